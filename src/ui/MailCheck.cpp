#include "ui/MailCheck.h"
#include "core/mail/MimeMessage.h"

#include <utility>

namespace telvara {

TMailCheck::TMailCheck(Services& services, const Settings& settings, TStatusLine& status)
    : services_(services), settings_(settings), status_(status),
      // The connection is made when the first check starts, by what the program (or a test) put in place.
      session_(
          [&services](mail::TransportEvents& owner) -> std::unique_ptr<mail::MailTransport> {
              return services.newTransport ? services.newTransport(owner) : nullptr;
          },
          *this) {}

TMailCheck::~TMailCheck() = default;

void TMailCheck::EnableCheckItems() {
    emit CheckItemsEnabled(true);
}

void TMailCheck::CheckEmail1Click() {
    // The stored settings are the ones the exchange uses, so they are the ones tested.
    if (StopForDamagedMailSettings(services_, settings_, MailServer::Pop,
                                   [this](MailSettingsPage page) { emit MailSettingsWanted(page); }))
        return;
    if (settings_.popServer.isEmpty() || settings_.username.isEmpty() || settings_.password.isEmpty()) {
        services_.dialogs.Message(MsgKind::Plain,
                                  QStringLiteral("You must provide a POP Server address, username and password!"));
        emit MailSettingsWanted(MailSettingsPage::Email);
        return;
    }
    enableWhenFinished_ = false;
    emit CheckItemsEnabled(false);
    emit MailCleared();
    SetStatus(QStringLiteral("Status: Checking mail"));
    emit ProgressShown(QStringLiteral("Checking mail"));
    session_.SetSecurity(settings_.popSecurity, PopPort(settings_));
    session_.CheckMail(settings_.popServer, settings_.username, settings_.password);
}

void TMailCheck::CancelBtnClick() {
    session_.Cancel();
    EnableCheckItems();
}

void TMailCheck::ViewerClosed() {
    session_.Quit();
    enableWhenFinished_ = session_.QuitWanted();
    if (!enableWhenFinished_) EnableCheckItems();
}

void TMailCheck::PopFinished() {
    if (std::exchange(enableWhenFinished_, false)) EnableCheckItems();
}

void TMailCheck::PopStatus(const QString& text) {
    emit ProgressText(text);
}

void TMailCheck::PopNotice(const QString& caption, const QString& text) {
    emit NoticeShown(caption, text);
}

void TMailCheck::PopListLine(const QString& line) {
    emit ListLine(line);
}

void TMailCheck::PopListComplete() {
    emit ProgressEnded();
    emit ListComplete();
}

// A MIME message is shown readable, its text decoded and its attachments named; any other as it stands. The bytes
// kept for saving are the server's either way.
void TMailCheck::PopMessageText(const QString& text, bool cut) {
    const QByteArray& bytes = session_.Fields().MessageText;
    const std::optional<mail::MimeMessage> mime = mail::ReadMime(bytes, mail::PopSession::kMaxShownText);
    emit MessageFetched(mime ? mime->Text() : text, bytes);
    if (cut || (mime && mime->cut))
        services_.dialogs.Message(MsgKind::Warning,
                                  QStringLiteral("This message is too large to be shown whole: only its first "
                                                 "4 MB are shown. Save keeps up to its first 64 MB as the server "
                                                 "sent them, with lines longer than 1 MB cut."));
}

void TMailCheck::PopMessageRemoved(int row) {
    emit MessageRemoved(row);
}

// A check that failed says so on the status line too, which would otherwise still say it is checking.
void TMailCheck::PopFailed(const QString& status) {
    SetStatus(QStringLiteral("Status: ") + status);
}

} // namespace telvara
