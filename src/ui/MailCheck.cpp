#include "ui/MailCheck.h"
#include "ui/MailNotice.h"
#include "ui/MailViewer.h"
#include "ui/SettingsWindow.h"

#include <QAction>

namespace telvara {

TMailCheck::TMailCheck(Services& services, AppWindows& windows, const Settings& settings, QList<QAction*> checkItems,
                       std::function<void(const QString&)> setStatus)
    : services_(services), windows_(windows), settings_(settings), checkItems_(std::move(checkItems)),
      setStatus_(std::move(setStatus)),
      // The connection is made when the first check starts, by what the program (or a test) put in place.
      session_(
          [&services](mail::TransportEvents& owner) -> std::unique_ptr<mail::MailTransport> {
              return services.newTransport ? services.newTransport(owner) : nullptr;
          },
          *this) {}

TMailCheck::~TMailCheck() = default;

TForm13* TMailCheck::Viewer() const {
    return qobject_cast<TForm13*>(windows_.mailViewer);
}

TForm14* TMailCheck::Notice() {
    auto* notice = qobject_cast<TForm14*>(windows_.mailNotice);
    if (notice && notice != connectedNotice_) {
        connectedNotice_ = notice;
        connect(notice, &TForm14::CancelPressed, this, &TMailCheck::CancelBtnClick);
        connect(notice, &TForm14::OkPressed, this, &TMailCheck::EnableCheckItems);
    }
    return notice;
}

void TMailCheck::EnableCheckItems() {
    for (QAction* item : checkItems_) item->setEnabled(true);
}

void TMailCheck::CheckEmail1Click() {
    // The stored settings are the ones the exchange uses, so they are the ones tested.
    if (StopForDamagedMailSettings(services_, windows_.settings, settings_, MailServer::Pop)) return;
    if (settings_.popServer.isEmpty() || settings_.username.isEmpty() || settings_.password.isEmpty()) {
        services_.dialogs.Message(MsgKind::Plain,
                                  QStringLiteral("You must provide a POP Server address, username and password!"));
        if (windows_.settings) windows_.settings->ShowEmailPage();
        return;
    }
    for (QAction* item : checkItems_) item->setEnabled(false);
    if (TForm13* viewer = Viewer()) viewer->ClearMail();
    SetStatus(QStringLiteral("Status: Checking mail"));
    if (TForm14* notice = Notice()) notice->ShowProgress(QStringLiteral("Checking mail"));
    session_.SetSecurity(settings_.popSecurity, PopPort(settings_));
    session_.CheckMail(settings_.popServer, settings_.username, settings_.password);
}

void TMailCheck::CancelBtnClick() {
    session_.Cancel();
    EnableCheckItems();
}

void TMailCheck::PopStatus(const QString& text) {
    if (TForm14* notice = Notice()) notice->SetLabel(text);
}

void TMailCheck::PopNotice(const QString& caption, const QString& text) {
    if (TForm14* notice = Notice()) notice->ShowNotice(caption, text);
}

void TMailCheck::PopListLine(const QString& line) {
    if (TForm13* viewer = Viewer()) viewer->AddListLine(line);
}

void TMailCheck::PopListComplete() {
    if (TForm14* notice = Notice()) notice->hide();
    if (TForm13* viewer = Viewer()) viewer->ShowViewer();
}

void TMailCheck::PopMessageText(const QString& text, bool cut) {
    if (TForm13* viewer = Viewer()) viewer->ShowMessageText(text, session_.Fields().MessageText);
    if (cut)
        services_.dialogs.Message(MsgKind::Warning,
                                  QStringLiteral("This message is too large to be shown whole: only its first "
                                                 "4 MB are shown. Save keeps up to its first 64 MB as the server "
                                                 "sent them, with lines longer than 1 MB cut."));
}

void TMailCheck::PopMessageRemoved(int row) {
    if (TForm13* viewer = Viewer()) viewer->RemoveListLine(row);
}

} // namespace telvara
