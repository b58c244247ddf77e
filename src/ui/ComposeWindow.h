#pragma once
// The compose window: one message to one recipient with copies, sent over SMTP, printed, saved to and
// opened from a mail file.
#include "core/Settings.h"
#include "core/mail/MailFile.h"
#include "core/mail/SmtpSession.h"
#include "ui/ComposeMail.h"
#include "ui/Services.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusLine.h"
#include "ui/TopWindow.h"

#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace telvara {

class TForm14;
class TMainPrinter;

class TForm9 : public FixedWindow, public ComposeMail, private mail::SmtpObserver {
    Q_OBJECT
public:
    // `status` is the main window's first status panel, which says so while this window is active.
    TForm9(Services& services, const Settings& settings, TMainPrinter& printer, TStatusLine& status);
    ~TForm9() override;

    // ComposeMail
    void ComposeTo(const QString& address) override { SendEmail2Click(address); }
    void ComposeDraft(const MailDraft& draft) override;
    MailDraft Draft() const override { return {ToText(), CcText(), SubjectText(), MessageText()}; }
    void ShowDraft(const MailDraft& d, DraftBox focus) override {
        ShowMessageDraft(d.to, d.cc, d.subject, d.body, focus);
    }

    // The main window's Send E-mail: the window opens for `address` (the contact's), emptied.
    void SendEmail2Click(const QString& address);
    // Fills the boxes (a reply or a forward from the viewer) and shows the window with the focus in `focus`.
    void ShowMessageDraft(const QString& to, const QString& cc, const QString& subject, const QString& body,
                          DraftBox focus = DraftBox::To);

    void ToEdtChange();
    void SendBTNClick();
    void SaveBTNClick();
    void OpenBTNClick();
    void PrintBtnClick();
    void CancelBTNClick();
    void Image1Click();

    QString ToText() const;
    QString CcText() const;
    QString SubjectText() const;
    QString MessageText() const;
    // The message's lines as the editor shows them: what is sent, saved and printed.
    QStringList MessageLines() const;
    QString StatusText() const;
    const mail::SmtpSession& Session() const { return session_; }
    // The window's own notice window: the exchange's results and errors, apart from a mail check's.
    TForm14& Notice() const { return *notice_; }

signals:
    void MailSettingsWanted(MailSettingsPage page);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // SmtpObserver
    void SmtpStatus(const QString& text) override;
    void SmtpNotice(const QString& caption, const QString& text, bool modal) override;
    void SmtpSettingsMissing(const QString& text) override;
    void SmtpSent() override;

    void FormShow();
    void FormActivate();
    void FormClose();
    void SetStatus(const QString& text);
    void ShowEmailSettings();
    void EmptyBoxes();
    void SetMessageLines(const QStringList& lines);
    // OK was pressed on the window's notice.
    void NoticeClosed(const QString& caption);
    // Lets the window's connection go: closed at once, the object itself only once no call of it can
    // still be running (a notice may be open from inside one of its events).
    void ReleaseSocket();

    Services& services_;
    const Settings& settings_;
    TMainPrinter& printer_;
    TStatusLine& status_;
    mail::SmtpSession session_;
    std::unique_ptr<mail::MailTransport> socket_;
    std::unique_ptr<mail::MailTransport> released_;
    std::unique_ptr<TForm14> notice_;
    bool closeAfterNotice_ = false; // the message went: its notice's OK closes the window and empties it

    QLineEdit* ToEdt = nullptr;
    QLineEdit* CCEDT = nullptr;
    QLineEdit* SubjectEDT = nullptr;
    QPlainTextEdit* MessageMEMO = nullptr;
    QPushButton* OpenBTN = nullptr;
    QPushButton* SaveBTN = nullptr;
    QPushButton* PrintBtn = nullptr;
    QPushButton* SendBTN = nullptr;
    QPushButton* cancelBTN = nullptr;
    QToolButton* Image1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
};

} // namespace telvara
