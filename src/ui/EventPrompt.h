#pragma once
// The start-up prompt that says the calendar holds a note for today and offers to open it.
#include "ui/TopWindow.h"

class QLabel;
class QToolButton;

namespace telvara {

class TForm6;

class TCalData : public FixedWindow {
    Q_OBJECT
public:
    TCalData();
    // Set once the calendar is made, which is after this window.
    void SetCalendar(TForm6* calendar) { calendar_ = calendar; }

    // Shows the prompt as the active window with the focus on "&Yes", so that Return or Alt+Y opens the note.
    void Present();

    // "&Yes": the note of the day the program started on, even if the calendar was moved meanwhile.
    void SpeedButton1Click();
    // "&No".
    void SpeedButton2Click() { hide(); }

private:
    TForm6* calendar_ = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
};

} // namespace telvara
