#pragma once
// How the windows made at start are joined. A window is handed at construction what it calls (the mail
// check, the compose window, the printer, the status line); what it asks of a window made after it, it asks
// through a signal, connected here. The program's start and the window tests join windows the same way.
namespace telvara {

class TForm1;
class TForm2;
class TForm6;
class TForm8;
class TForm9;
class TForm11;
class TForm13;
class TForm14;
class TMailCheck;

// The main window's commands that another window carries out.
void Connect(TForm1& main, TForm2& about);
void Connect(TForm1& main, TForm6& calendar);
void Connect(TForm1& main, TForm8& labels);
void Connect(TForm1& main, TForm9& compose);
void Connect(TForm1& main, TForm11& settings);
// The mail check's progress, notices and their OK and Cancel in the notice window.
void Connect(TMailCheck& check, TForm14& notice);
// The mail windows' ways to the settings window's mail pages.
void Connect(TMailCheck& check, TForm11& settings);
void Connect(TForm9& compose, TForm11& settings);
void Connect(TForm13& viewer, TForm11& settings);
void Connect(TForm14& notice, TForm11& settings);

} // namespace telvara
