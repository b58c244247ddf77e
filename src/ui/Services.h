#pragma once
// What every window is handed at creation: the platform services and the program folder.
#include "platform/Dialogs.h"
#include "platform/FirstStart.h"
#include "platform/LineService.h"
#include "platform/Sound.h"
#include "core/mail/MailTransport.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace telvara {

class TIntroForm;
class TForm1;
class TForm11;

struct Services {
    Dialogs& dialogs;
    Sound& sound;
    FirstStart& firstStart;
    LineService& line;
    QString programFolder; // every file of the program lives here
    // Makes the connection a mail window talks through, telling `owner` of its events (a TSocket in
    // the program; tests hand in fakes or a real socket of their own).
    std::function<std::unique_ptr<mail::MailTransport>(mail::TransportEvents& owner)> newTransport;

    QString File(const QString& name) const { return programFolder + QLatin1Char('/') + name; }
};

// The windows created at start, in their order; each lives until the program ends (the intro until
// the main window is shown).
struct AppWindows {
    TIntroForm* intro = nullptr;
    TForm1* main = nullptr;
    QWidget* about = nullptr;       // TForm2
    QWidget* eventPrompt = nullptr; // TCalData
    QWidget* calendar = nullptr;    // TForm6
    QWidget* eventEditor = nullptr; // TForm7
    QWidget* labels = nullptr;      // TForm8
    QWidget* compose = nullptr;     // TForm9
    TForm11* settings = nullptr;
    QWidget* mailViewer = nullptr; // TForm13
    QWidget* mailNotice = nullptr; // TForm14
};

// The program's general error box: a file or device failure, in the system's own words.
void ShowError(Dialogs& dialogs, const std::exception& error);

// Runs a command; a failure ends it where it happened and is shown in the general error box.
template <class F> bool RunCommand(Dialogs& dialogs, F&& command) {
    try {
        command();
        return true;
    } catch (const std::exception& e) {
        ShowError(dialogs, e);
        return false;
    }
}

} // namespace telvara
