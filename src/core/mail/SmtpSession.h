#pragma once
// Sends one message over SMTP: the state machine from the lookup to QUIT, one handler per awaited reply.
#include "core/Settings.h"
#include "core/mail/MailBody.h"
#include "core/mail/MailSession.h"
#include "core/mail/MailTransport.h"
#include "core/mail/SmtpCapabilities.h"
#include "core/mail/SmtpReply.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace telvara::mail {

// What an exchange tells the window that owns it. Every call comes from a handler of the session, which
// has set its state before any notice: a notice may stay open while the handler goes on, and replies
// that come meanwhile find the exchange where it is.
class SmtpObserver {
public:
    virtual ~SmtpObserver() = default;
    // The text of the status bar.
    virtual void SmtpStatus(const QString& text) = 0;
    // The mail notice window with `caption` and `text` and its OK button; `modal`: the other windows take
    // no input until the user has pressed OK.
    virtual void SmtpNotice(const QString& caption, const QString& text, bool modal) = 0;
    // A plain message box, then the settings window on its E-Mail page (a setting is missing).
    virtual void SmtpSettingsMissing(const QString& text) = 0;
    // The message was accepted and the user was told (the notice came just before): the window closes and
    // empties its boxes once the user has pressed the notice's OK.
    virtual void SmtpSent() = 0;
};

// One message as the window hands it over: the settings it is sent with and the boxes' texts; `lines`
// are the message's lines as the editor shows them, `softBreaks` which of them the editor wrapped.
struct SmtpMessage {
    QString server;      // "SMTP Server"
    QString userAddress; // "E-Mail address"
    QString to;
    QString cc; // addresses separated by commas
    QString subject;
    QStringList lines;
    QList<bool> softBreaks; // true: the line goes on in the next one (see EditorWraps); missing entries are false
    // How the server is reached: its port, the connection's security, and the login (none when `username`
    // is empty). With security or a login the exchange greets with EHLO, as only EHLO offers them.
    std::uint16_t port = 25;
    MailSecurity security = MailSecurity::None;
    QString username;
    QString password;
};

// The application title; it begins a message identifier only when it holds no blank.
inline constexpr char kMessageIdTitle[] = "Telvara 1.0";
inline constexpr std::uint16_t kSmtpPort = 25;
// The body goes to the transport in pieces of about this many characters, many lines to a piece.
inline constexpr qsizetype kBodyPiece = 64 * 1024;

class SmtpSession : public MailSession {
public:
    // Which reply is awaited.
    enum : int32_t {
        kIdle = 0,          // nothing: replies are ignored
        kWelcome = 1,       // the greeting (and the lookup and connect before it)
        kHelo = 2,          // the reply to HELO
        kMailFrom = 3,      // the reply to MAIL FROM
        kRcptTo = 4,        // the reply to a RCPT TO
        kData = 6,          // the reply to DATA, or to the end of the body
        kQuit = 15,         // the reply after the body, or to QUIT
        kEhlo = 20,         // the reply to EHLO: the server's capabilities
        kStartTls = 21,     // the reply to STARTTLS
        kAuth = 22,         // the reply to AUTH LOGIN: the server asks for the user name
        kAuthUsername = 23, // the reply to the user name: the server asks for the password
        kAuthPassword = 24, // the reply to the password, or to AUTH PLAIN: the login's outcome
    };

    explicit SmtpSession(SmtpObserver& observer);

    // The connection the exchange talks through; null when the window has let it go (nothing is sent
    // then, and every later reply is ignored).
    void SetTransport(MailTransport* transport);
    MailTransport* Transport() const { return transport_; }
    // The clock the message's date and identifier come from.
    void SetClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    // The Send button: checks the settings, then starts the lookup of the server. A connection still
    // open from an earlier Send is closed first.
    void SendBTNClick(const SmtpMessage& message);
    // Ends the exchange where it stands (the window closes): state 0 and the connection closed.
    void Stop();

    int32_t SmtpState() const { return state_; }
    bool Welcomed() const { return welcomed_; }
    bool MailSent() const { return mailSent_; }
    const QString& PendingCC() const { return pendingCC_; }
    bool BodySent() const { return bodySent_; }

    // What the server offered in its last reply to EHLO.
    const SmtpCapabilities& Capabilities() const { return capabilities_; }

private:
    // MailSession: the lookup, the connect, received bytes and the close.
    void LookupDone(int error) override;
    void Connected(int error) override;
    void Received(QByteArrayView bytes) override;
    void Closed(int error) override;
    void TlsFailed(const QString& why) override;
    bool Awaiting() const override { return state_ != kIdle; }
    void TimedOut() override;
    qint64 QueuedOut() const override { return transport_ ? transport_->QueuedBytes() : 0; }

    // The handlers, one per awaited reply.
    void ProcessHostLookup();
    void ProcessHostConnect();
    // The dispatcher: hands a complete reply to the handler of the awaited one.
    void ProcessHostReceive(const SmtpReply& reply);
    void ProcessHostWelcome(const SmtpReply& reply);
    void ProcessHostHelo(const SmtpReply& reply);
    void ProcessHostMailFrom(const SmtpReply& reply);
    void ProcessHostRcptTo(const SmtpReply& reply);
    void ProcesshostData(const SmtpReply& reply);
    void ProcessHostQuit(const SmtpReply& reply);
    void ProcessHostEhlo(const SmtpReply& reply);
    void ProcessHostStartTls(const SmtpReply& reply);
    void ProcessHostAuth(const SmtpReply& reply);
    void ProcessHostAuthUsername(const SmtpReply& reply);
    void ProcessHostAuthPassword(const SmtpReply& reply);

    // The steps of the message: the header and the body go out, and the end of the data.
    void SendMessageHeader();
    void SendMessage();
    // After the end of the data: the message's reply, read at once if it is already there, else QUIT.
    void ReadBodyReplyNow();
    void SendQuitAfterBody();

    // Whether the exchange greets with EHLO: a secure connection or a login is asked for.
    bool WantsEhlo() const;
    void SendEhlo();
    void SendMailFrom();
    // Makes the body for what the server offered; done while the server checks a login, else before MAIL FROM.
    void MakeBodyNow();
    // Ends the exchange for a reason of the secure connection or the login, in words.
    void SecurityFailure(const QString& status, const QString& text);
    void SetSmtpState(int32_t state);
    void Send(const QString& line);
    void SendBytes(QByteArrayView bytes);
    // Dispatches every complete reply received so far.
    void DispatchReplies();
    void ReportSent();
    void ReportRefused(bool quitSent, const SmtpReply& reply);
    void ServiceUnavailable();
    // What the awaited reply is, in words: "greeting" or "reply to HELO".
    QString AwaitedReply() const;
    // A reply the step does not go on with: QUIT and the close, then the server's words in the notice.
    void Unexpected(const SmtpReply& reply);
    // A refusal in the program's own words ("... is not a valid address."): QUIT and the close, then the notice.
    void Refused(const QString& status, const QString& caption, const QString& text);
    // Sends QUIT where a connection stands and closes it; the state is idle already.
    void QuitAndClose();
    void CloseSocket();

    SmtpObserver& observer_;
    MailTransport* transport_ = nullptr;
    std::function<QDateTime()> clock_;
    SmtpReplyReader reader_;
    SmtpMessage message_;
    OutgoingBody body_; // made when MAIL FROM goes out, which tells whether it is 8-bit

    int32_t state_ = kIdle;
    bool welcomed_ = false;
    bool mailSent_ = false;
    bool bodySent_ = false; // the end of the data has gone out: the next reply is the message's
    bool readNow_ = false;  // the end of the data has just gone out: its reply is read without waiting
    QString pendingCC_;
    SmtpCapabilities capabilities_;
    bool bodyMade_ = false;   // body_ is made for this message and what the server offered
    bool tlsStarted_ = false; // STARTTLS was agreed: the connection is encrypted from there on
    bool connected_ = false;  // the connect succeeded, and the connection was not closed since
    bool quitSent_ = false;   // QUIT went out on this connection
};

} // namespace telvara::mail
