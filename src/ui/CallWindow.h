#pragma once
// The window of a call: asks the person to pick up the receiver and to talk or hang up, and says in plain
// words why a call did not get through.
#include "platform/LineService.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace telvara {

class CallWindow : public QDialog, public CallView {
    Q_OBJECT
public:
    // Shows the calls of `line` from now on, until the window goes.
    explicit CallWindow(LineService& line, QWidget* parent = nullptr);
    ~CallWindow() override;

    void CallStarted() override;
    void ShowPickUp() override;
    void ShowOutcome(CallOutcome outcome) override;
    void HideCall() override;

    // What the window says about each outcome.
    static QString OutcomeText(CallOutcome outcome);

    // Escape and the title bar's close button: a call waiting for the receiver is hung up.
    void reject() override;

private:
    void Present();

    LineService& line_;
    QLabel* icon_; // a warning, beside an outcome
    QLabel* text_;
    QPushButton* talk_;
    QPushButton* hangUp_;
    QPushButton* close_;
    bool pickingUp_ = false;
};

} // namespace telvara
