#pragma once
// Options > Sync Settings...: the contacts server's address, user name and password, and a Test that finds the
// address book with what the boxes hold (on a thread: the window keeps answering) and says what it found.
#include "ui/SyncCommands.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace telvara {

class TSyncSettingsWindow : public QDialog {
    Q_OBJECT
public:
    TSyncSettingsWindow(TSyncCommands& sync, QWidget* parent);

    // OK: the boxes become the settings and the settings file is written.
    void accept() override;

private:
    SyncLogin Typed() const;
    void TestClick();
    void CheckPassword();

    TSyncCommands& sync_;
    QLineEdit* UrlEDT = nullptr;
    QLineEdit* UserEDT = nullptr;
    QLineEdit* PasswordEDT = nullptr;
    QLabel* PasswordProblem = nullptr;
    QPushButton* TestBTN = nullptr;
    QLabel* TestResult = nullptr;
    QPushButton* OkBTN = nullptr;
    int tests_ = 0; // Tests asked for; only the answer to the last one is shown
};

} // namespace telvara
