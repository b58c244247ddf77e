#pragma once
// The mail check behind the Check E-mail commands: runs the POP3 session and tells what it finds through
// its signals, which the notice window, the mail viewer and the main window follow.
#include "core/Settings.h"
#include "core/mail/PopSession.h"
#include "ui/Services.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusLine.h"

#include <QByteArray>
#include <QObject>

namespace telvara {

class TMailCheck : public QObject, private mail::PopObserver {
    Q_OBJECT
public:
    // `status` is the main window's first status panel.
    TMailCheck(Services& services, const Settings& settings, TStatusLine& status);
    ~TMailCheck() override; // a connected exchange ends with QUIT, so that deletions are kept

    // Check E-mail: refuses without a server, user name and password in the settings; otherwise empties
    // the viewer and starts the session.
    void CheckEmail1Click();
    // The notice's Cancel: ends the exchange and lets a new check start.
    void CancelBtnClick();
    // The viewer has closed: the exchange ends with QUIT. While a reply is still coming QUIT waits for it, and a new
    // check, which would drop the connection, may start only once the exchange is over.
    void ViewerClosed();
    void EnableCheckItems();
    void SetStatus(const QString& text) { status_.SetText(text); }

    mail::PopSession& Session() { return session_; }
    const mail::PopSession& Session() const { return session_; }

signals:
    // The Check E-mail commands may be used (false while a check runs until its end is acknowledged).
    void CheckItemsEnabled(bool on);
    void MailSettingsWanted(MailSettingsPage page);
    // For the notice window.
    void ProgressShown(const QString& caption);
    void ProgressText(const QString& text);
    void NoticeShown(const QString& caption, const QString& text);
    void ProgressEnded();
    // For the mail viewer.
    void MailCleared();
    void ListLine(const QString& line);
    void ListComplete();
    // The fetched message: `text` for reading, `bytes` as the server sent them, for saving.
    void MessageFetched(const QString& text, const QByteArray& bytes);
    void MessageRemoved(int row);

private:
    void PopStatus(const QString& text) override;
    void PopNotice(const QString& caption, const QString& text) override;
    void PopListLine(const QString& line) override;
    void PopListComplete() override;
    void PopMessageText(const QString& text, bool cut) override;
    void PopMessageRemoved(int row) override;
    void PopFailed(const QString& status) override;
    void PopFinished() override;

    Services& services_;
    const Settings& settings_;
    TStatusLine& status_;
    mail::PopSession session_;
    bool enableWhenFinished_ = false; // the Check E-mail commands come back once the exchange is over
};

} // namespace telvara
