#pragma once
// The settings window: edits the settings in memory; they reach the file when the program ends.
#include "core/Settings.h"
#include "ui/Services.h"

#include "ui/TopWindow.h"
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace telvara {

class TMailAdvanced;

// The page of the settings window a mail window asks for: the E-Mail page, or over it the advanced settings.
enum class MailSettingsPage { Email, Advanced };

class TForm11 : public TopWindow {
    Q_OBJECT
public:
    TForm11(Services& services, Settings& settings);

    bool SoundChecked() const;
    // The mail features open the window on its E-Mail page, and over it the advanced mail settings.
    void ShowEmailPage();
    void ShowAdvancedMailSettings();
    void ShowMailSettings(MailSettingsPage page);

signals:
    // The Sound box was ticked or cleared: the main window and the About box follow it.
    void SoundChanged(bool on);

public:
    void FormActivate();
    void SaveBTNClick();
    void Button1Click();
    void BitBtn1Click();
    // The E-Mail page's "Advanced...": the servers' ports and security and the sending login, kept with the
    // window's other values until "&Save".
    void AdvancedBTNClick();

protected:
    void changeEvent(QEvent* event) override;

private:
    void PairColours(QRadioButton* first, QRadioButton* second);
    void SoundCBClick();
    void PasswordEdited(const QString& text);

    Services& services_;
    Settings& settings_;
    QTabWidget* PageControl1 = nullptr;
    QWidget* EMailTAB = nullptr;
    QCheckBox* SoundCB = nullptr;
    QLabel* Image1 = nullptr;
    QRadioButton* MaleRB = nullptr;
    QRadioButton* FemaleRB = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QRadioButton* ImperialRB = nullptr;
    QRadioButton* MetricRB = nullptr;
    QLineEdit* SMTPServerEDT = nullptr;
    QLineEdit* ReplyEDT = nullptr;
    QLineEdit* POPServerEDT = nullptr;
    QLineEdit* UsernameEDT = nullptr;
    QLineEdit* PasswordEDT = nullptr;
    QLabel* PasswordNote = nullptr;
    QPushButton* AdvancedBTN = nullptr;
    TMailAdvanced* advanced_ = nullptr;
    Settings mail_;                 // the advanced mail values shown, saved with "&Save"
    bool backFromAdvanced_ = false; // the next activation is the return from the advanced dialog: typing stays
    QLineEdit* Edit1 = nullptr;
    QRadioButton* COM1 = nullptr;
    QRadioButton* COM2 = nullptr;
    QPushButton* SaveBTN = nullptr;
    QPushButton* Button1 = nullptr;
    QString lastGoodPassword_;
};

// When the settings file held a line of `server`'s settings damaged, says which and where, opens the settings to
// set them again (through `showPage`) and returns true: no connection may be made to that server until then.
bool StopForDamagedMailSettings(Services& services, const Settings& settings, MailServer server,
                                const std::function<void(MailSettingsPage)>& showPage);

} // namespace telvara
