#pragma once
// The main window's mail check: runs the POP3 session for the Check E-mail commands and shows its
// progress in the notice window and its findings in the mail viewer.
#include "core/Settings.h"
#include "core/mail/PopSession.h"
#include "ui/Services.h"

#include <QObject>
#include <functional>

class QAction;

namespace telvara {

class TForm13;
class TForm14;

class TMailCheck : public QObject, private mail::PopObserver {
    Q_OBJECT
public:
    // `checkItems` are the main window's two Check E-mail commands; `setStatus` sets its first status panel.
    TMailCheck(Services& services, AppWindows& windows, const Settings& settings, QList<QAction*> checkItems,
               std::function<void(const QString&)> setStatus);
    ~TMailCheck() override; // a connected exchange ends with QUIT, so that deletions are kept

    // Check E-mail: refuses without a server, user name and password in the settings; otherwise empties
    // the viewer and starts the session.
    void CheckEmail1Click();
    // The notice's Cancel: ends the exchange and lets a new check start.
    void CancelBtnClick();
    void EnableCheckItems();
    void SetStatus(const QString& text) { setStatus_(text); }

    mail::PopSession& Session() { return session_; }
    const mail::PopSession& Session() const { return session_; }

private:
    void PopStatus(const QString& text) override;
    void PopNotice(const QString& caption, const QString& text) override;
    void PopListLine(const QString& line) override;
    void PopListComplete() override;
    void PopMessageText(const QString& text, bool cut) override;
    void PopMessageRemoved(int row) override;

    TForm13* Viewer() const;
    TForm14* Notice();

    Services& services_;
    AppWindows& windows_;
    const Settings& settings_;
    QList<QAction*> checkItems_;
    std::function<void(const QString&)> setStatus_;
    mail::PopSession session_;
    TForm14* connectedNotice_ = nullptr;
};

} // namespace telvara
