#pragma once
// The mail servers' advanced settings, opened from the settings window's E-Mail page: each server's port and
// security, and the login for sending.
#include "core/Settings.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace telvara {

class TMailAdvanced : public QDialog {
    Q_OBJECT
public:
    explicit TMailAdvanced(QWidget* parent);

    // Shows the mail values of `settings` (ports, security, the sending login).
    void Load(const Settings& settings);
    // Copies the boxes into the mail values of `settings`; an empty port is 0, the default of the security.
    void Store(Settings& settings) const;

private:
    void ShowDefaults();
    void CheckPassword();

    QLineEdit* SMTPPortEDT = nullptr;
    QComboBox* SMTPSecurityCB = nullptr;
    QLineEdit* SMTPUsernameEDT = nullptr;
    QLineEdit* SMTPPasswordEDT = nullptr;
    QLineEdit* POPPortEDT = nullptr;
    QComboBox* POPSecurityCB = nullptr;
    QLabel* PasswordNote = nullptr;
    QLabel* SMTPPasswordProblem = nullptr;
    QPushButton* OkButton = nullptr;
};

} // namespace telvara
