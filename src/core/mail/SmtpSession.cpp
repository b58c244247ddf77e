#include "core/mail/SmtpSession.h"
#include "core/Text.h"
#include "core/mail/MailBody.h"
#include "core/mail/MailHeader.h"

#include <QRandomGenerator>
#include <atomic>

namespace telvara::mail {

namespace {

const QString kSmtpError = QStringLiteral("SMTP Error");
const QString kUnavailableStatus = QStringLiteral("Status:  The service is unavailable.");
const QString kUnavailableText = QStringLiteral("The service is unavailable. Try again later.");
const QString kNotSentStatus = QStringLiteral("Status:  The message was not sent.");
const QString kNotAcceptedText = QStringLiteral("The server did not accept your message. Please try again later.");
const QString kNoSecurityStatus = QStringLiteral("Status:  The connection could not be secured.");
const QString kLoginStatus = QStringLiteral("Status:  The server refused the login.");
const QString kNoAnswer = QStringLiteral("The server did not answer.");

} // namespace

SmtpSession::SmtpSession(SmtpObserver& observer)
    : observer_(observer), clock_([] { return QDateTime::currentDateTime(); }) {}

void SmtpSession::SetTransport(MailTransport* transport) {
    transport_ = transport;
}

void SmtpSession::SetSmtpState(int32_t state) {
    state_ = state;
}

void SmtpSession::Send(const QString& line) {
    if (!transport_) return;
    if (line == QLatin1String("QUIT")) quitSent_ = true;
    transport_->SendLine(ToStored(line));
}

void SmtpSession::SendBytes(QByteArrayView bytes) {
    if (transport_) transport_->SendLine(bytes);
}

void SmtpSession::CloseSocket() {
    connected_ = false;
    if (transport_) transport_->CloseHostSocket();
}

void SmtpSession::QuitAndClose() {
    if (connected_ && !quitSent_ && transport_ && transport_->IsOpen()) Send(QStringLiteral("QUIT"));
    CloseSocket();
}

// ---------------------------------------------------------------------------------------------
// Starting and ending

void SmtpSession::SendBTNClick(const SmtpMessage& message) {
    if (message.server.trimmed().isEmpty() || message.userAddress.trimmed().isEmpty()) {
        observer_.SmtpSettingsMissing(
            QStringLiteral("You must provide a SMTP Server address and your E-mail address!"));
        return;
    }
    // A new Send starts a new lookup and a new connection; the old one is closed, never reused.
    // (A lookup still running is cancelled by the new one.)
    SetSmtpState(kIdle);
    if (transport_ && transport_->IsOpen()) CloseSocket();
    reader_.Reset();
    message_ = message;
    mailSent_ = false;
    welcomed_ = false;
    bodySent_ = false;
    readNow_ = false;
    bodyMade_ = false;
    tlsStarted_ = false;
    connected_ = false;
    quitSent_ = false;
    capabilities_ = SmtpCapabilities();
    pendingCC_.clear();
    observer_.SmtpStatus(QStringLiteral("Status: Looking up host ") + message_.server + QStringLiteral("..."));
    SetSmtpState(kWelcome);
    if (transport_) transport_->LookupHost(ToStored(message_.server.trimmed()));
    if (!message_.cc.isEmpty()) pendingCC_ = message_.cc;
    Rearm(true);
    // Greeted with HELO, the server tells nothing that changes the body: it is made while the name is looked up,
    // the connection is made and the server greets.
    if (!WantsEhlo()) MakeBodyNow();
}

void SmtpSession::Stop() {
    SetSmtpState(kIdle);
    CloseSocket();
    reader_.Reset();
    Rearm(false);
}

// The time limit passed without a sign of the server: QUIT goes out where there is a connection, and it is closed.
// Once the message went, only the answer to QUIT was missing: nothing is said.
void SmtpSession::TimedOut() {
    if (state_ == kIdle) return;
    SetSmtpState(kIdle);
    QuitAndClose();
    reader_.Reset();
    if (mailSent_) return;
    observer_.SmtpStatus(QStringLiteral("Status:  ") + kNoAnswer);
    observer_.SmtpNotice(kSmtpError, kNoAnswer, true);
}

// ---------------------------------------------------------------------------------------------
// What the transport tells

void SmtpSession::LookupDone(int error) {
    if (state_ != kWelcome) return; // an exchange that has already ended
    if (error != 0) {
        SetSmtpState(kIdle);
        observer_.SmtpStatus(QStringLiteral("Status:  Cannot find host ") + message_.server + QStringLiteral(": ") +
                             TransportErrorWords(error) + u'.');
        observer_.SmtpNotice(
            kSmtpError, QStringLiteral("Could not find SMTP server. Check your SMTP server settings and try again."),
            false);
        return;
    }
    ProcessHostLookup();
}

void SmtpSession::ProcessHostLookup() {
    observer_.SmtpStatus(QStringLiteral("Connecting to ") + message_.server + QStringLiteral("..."));
    if (transport_ && transport_->TakeHostAddress()) {
        // A socket that can't be made was reported by the transport; the exchange ends there.
        if (!transport_->ConnectHost(message_.port)) {
            SetSmtpState(kIdle);
            observer_.SmtpStatus(QStringLiteral("Status:  Could not connect to ") + message_.server + u'.');
            return;
        }
        // TLS from the first byte: the connect is told once the server's certificate is accepted.
        if (message_.security == MailSecurity::Tls && !transport_->StartTls(ToStored(message_.server.trimmed())))
            SecurityFailure(kNoSecurityStatus, QStringLiteral("A secure connection (TLS) can't be made here."));
        return;
    }
    SetSmtpState(kIdle);
    observer_.SmtpStatus(QStringLiteral("Status:  Cannot find host ") + message_.server + u'.');
    observer_.SmtpNotice(kSmtpError,
                         QStringLiteral("Cannot find Host ") + message_.server +
                             QStringLiteral(". Check your SMTP server settings and try again."),
                         true);
}

void SmtpSession::Connected(int error) {
    if (state_ != kWelcome) return;
    if (error != 0) {
        // Nothing will answer on this connection: the status line and the notice say why.
        SetSmtpState(kIdle);
        CloseSocket();
        const QString why = QStringLiteral("Could not connect to ") + message_.server + QStringLiteral(": ") +
                            TransportErrorWords(error) + u'.';
        observer_.SmtpStatus(QStringLiteral("Status:  ") + why);
        observer_.SmtpNotice(kSmtpError, why, true);
        return;
    }
    ProcessHostConnect();
}

void SmtpSession::ProcessHostConnect() {
    connected_ = true;
    observer_.SmtpStatus(QStringLiteral("Receiving welcome from ") + message_.server + QStringLiteral("..."));
    SetSmtpState(kWelcome);
}

void SmtpSession::Received(QByteArrayView bytes) {
    reader_.Feed(bytes);
    DispatchReplies();
}

void SmtpSession::Closed(int error) {
    if (state_ == kIdle) return;
    const QString awaited = AwaitedReply();
    SetSmtpState(kIdle);
    CloseSocket();
    if (mailSent_) return; // the message went; only the answer to QUIT did not come
    // The server went away before the exchange was done: the message did not go.
    observer_.SmtpStatus(kNotSentStatus);
    const QString why = error == 0 ? QStringLiteral("closed by the server") : TransportErrorWords(error);
    observer_.SmtpNotice(kSmtpError,
                         QStringLiteral("The connection was lost (") + why +
                             QStringLiteral(") while waiting for the ") + awaited +
                             QStringLiteral(". The message was not sent."),
                         true);
}

void SmtpSession::DispatchReplies() {
    // A handler may show a modal notice, during which more bytes can arrive and be dispatched; the
    // state is always set before a notice, so such replies find the exchange where it is.
    while (std::optional<SmtpReply> reply = reader_.Next()) {
        ProcessHostReceive(*reply);
        // The end of the data went out in the handler: its reply is read before any reply that came with the last.
        if (std::exchange(readNow_, false)) ReadBodyReplyNow();
    }
}

void SmtpSession::ProcessHostReceive(const SmtpReply& reply) {
    if (!reply.Readable()) return; // dropped; the state stays
    switch (state_) {
    case kWelcome:
        ProcessHostWelcome(reply);
        break;
    case kHelo:
        ProcessHostHelo(reply);
        break;
    case kMailFrom:
        ProcessHostMailFrom(reply);
        break;
    case kRcptTo:
        ProcessHostRcptTo(reply);
        break;
    case kData:
        ProcesshostData(reply);
        break;
    case kQuit:
        ProcessHostQuit(reply);
        break;
    case kEhlo:
        ProcessHostEhlo(reply);
        break;
    case kStartTls:
        ProcessHostStartTls(reply);
        break;
    case kAuth:
        ProcessHostAuth(reply);
        break;
    case kAuthUsername:
        ProcessHostAuthUsername(reply);
        break;
    case kAuthPassword:
        ProcessHostAuthPassword(reply);
        break;
    default:
        break; // nothing awaited
    }
}

// ---------------------------------------------------------------------------------------------
// The handlers

// The server closes the transmission channel (421): it is told QUIT, as any server is.
void SmtpSession::ServiceUnavailable() {
    welcomed_ = false;
    SetSmtpState(kIdle);
    QuitAndClose();
    observer_.SmtpStatus(kUnavailableStatus);
    observer_.SmtpNotice(kSmtpError, kUnavailableText, true);
}

QString SmtpSession::AwaitedReply() const {
    switch (state_) {
    case kWelcome:
        return QStringLiteral("greeting");
    case kHelo:
        return QStringLiteral("reply to HELO");
    case kMailFrom:
        return QStringLiteral("reply to MAIL FROM");
    case kRcptTo:
        return QStringLiteral("reply to RCPT TO");
    case kData:
        return bodySent_ ? QStringLiteral("reply to the message") : QStringLiteral("reply to DATA");
    case kQuit:
        return mailSent_ ? QStringLiteral("reply to QUIT") : QStringLiteral("reply to the message");
    case kEhlo:
        return QStringLiteral("reply to EHLO");
    case kStartTls:
        return QStringLiteral("reply to STARTTLS");
    case kAuth:
    case kAuthUsername:
    case kAuthPassword:
        return QStringLiteral("reply to AUTH");
    default:
        return QStringLiteral("reply");
    }
}

void SmtpSession::Unexpected(const SmtpReply& reply) {
    const QString text = QStringLiteral("Unexpected ") + AwaitedReply() + QStringLiteral(" from the server: ") +
                         ServerWords(FromStored(reply.text));
    Refused(kNotSentStatus, kSmtpError, text);
}

void SmtpSession::Refused(const QString& status, const QString& caption, const QString& text) {
    SetSmtpState(kIdle);
    QuitAndClose();
    observer_.SmtpStatus(status);
    observer_.SmtpNotice(caption, text, true);
}

void SmtpSession::ProcessHostWelcome(const SmtpReply& reply) {
    if (reply.code == 421) {
        ServiceUnavailable();
        return;
    }
    if (reply.code != 220) {
        Unexpected(reply);
        return;
    }
    welcomed_ = true;
    if (WantsEhlo()) {
        SendEhlo();
        return;
    }
    SetSmtpState(kHelo);
    const QByteArray host = transport_ ? transport_->LocalHostName() : QByteArray();
    if (host.isEmpty()) { // the transport has shown why; no greeting can go out
        Refused(kNotSentStatus, kSmtpError, QStringLiteral("This computer's name could not be had for HELO."));
        return;
    }
    Send(QStringLiteral("HELO ") + OneLine(FromStored(host)));
}

void SmtpSession::ProcessHostHelo(const SmtpReply& reply) {
    if (reply.code == 421) {
        ServiceUnavailable();
        return;
    }
    if (reply.code != 250) {
        Unexpected(reply);
        return;
    }
    SendMailFrom();
}

void SmtpSession::ProcessHostMailFrom(const SmtpReply& reply) {
    if (reply.code == 421) {
        ServiceUnavailable();
        return;
    }
    if (reply.code >= 500) {
        const QString address = OneLine(message_.userAddress);
        Refused(QStringLiteral("Status:  ") + address + QStringLiteral(" is not a valid address."), kSmtpError,
                address + QStringLiteral(" is not a valid address. Please correct and try again."));
        return;
    }
    if (reply.code != 250) {
        Unexpected(reply);
        return;
    }
    SetSmtpState(kRcptTo);
    Send(QStringLiteral("RCPT TO:<") + EnvelopeAddress(message_.to) + u'>');
}

void SmtpSession::ProcessHostRcptTo(const SmtpReply& reply) {
    if (reply.code == 421) {
        ServiceUnavailable();
        return;
    }
    if (reply.code >= 500) {
        Refused(QStringLiteral("Status:  Recipient is not a valid address."), QStringLiteral("Error"),
                QStringLiteral("Recipient is not a valid address. Please correct and try again."));
        return;
    }
    if (reply.code != 250 && reply.code != 251) {
        Unexpected(reply);
        return;
    }
    // The next CC address, in the order written; empty items are skipped.
    while (!pendingCC_.isEmpty()) {
        const qsizetype comma = pendingCC_.indexOf(u',');
        const QString item = comma >= 0 ? pendingCC_.left(comma) : pendingCC_;
        pendingCC_ = comma >= 0 ? pendingCC_.mid(comma + 1) : QString();
        const QString address = EnvelopeAddress(item);
        if (address.isEmpty()) continue;
        Send(QStringLiteral("RCPT TO:<") + address + u'>');
        return; // the state stays: the next reply is this address's
    }
    SetSmtpState(kData);
    Send(QStringLiteral("DATA"));
}

void SmtpSession::ProcesshostData(const SmtpReply& reply) {
    if (!bodySent_) {
        // The reply to DATA: only 354 lets the message go.
        if (reply.code == 421) {
            ServiceUnavailable();
            return;
        }
        if (reply.code != 354) {
            Unexpected(reply);
            return;
        }
        SetSmtpState(kIdle);
        SendMessageHeader();
        return;
    }
    // The reply to the end of the body, read at once after it.
    if (reply.code == 250)
        ReportSent();
    else if (reply.code >= 400)
        ReportRefused(false, reply);
    else
        Unexpected(reply);
}

void SmtpSession::SendMessageHeader() {
    observer_.SmtpStatus(QStringLiteral("Sending headers..."));
    if (transport_) transport_->SetNotificationsEnabled(false);
    QByteArray to = "To: " + HeaderAddresses(OneLine(message_.to));
    if (!message_.cc.isEmpty()) to += "\r\nCC: " + HeaderAddresses(OneLine(message_.cc));
    SendBytes(to);
    SendBytes("From: " + HeaderAddresses(OneLine(message_.userAddress)));
    SendBytes("Subject: " + HeaderWords(OneLine(message_.subject)));
    const QDateTime when = clock_();
    SendBytes("Date: " + HeaderDate(when));
    // Unique: the time, a number drawn at random and a count of this program's messages.
    static std::atomic<quint64> sentCount{0};
    QByteArray left = when.toUTC().toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1() + '.' +
                      QByteArray::number(QRandomGenerator::global()->generate64(), 36) + '.' +
                      QByteArray::number(++sentCount);
    const QByteArray title(kMessageIdTitle);
    if (!title.contains(' ')) left.prepend(title + '.');
    SendBytes("Message-Id: " + MessageId(left, OneLine(message_.userAddress)));
    SendBytes("MIME-Version: 1.0");
    SendBytes("Content-Type: text/plain; charset=" + body_.charset + "; format=flowed");
    SendBytes("Content-Transfer-Encoding: " + body_.encoding);
    Send(QString()); // the empty line that ends the header
    SendMessage();
}

void SmtpSession::SendMessage() {
    observer_.SmtpStatus(QStringLiteral("Sending message..."));
    // The body goes to the transport in pieces of whole lines (the server reads the first while the next is handed
    // over). The transport ends each piece with CR LF, so a piece leaves out its last line's; the last piece keeps
    // it, and the one the transport adds makes the empty line after the last line.
    const QByteArray& wire = body_.wire;
    for (qsizetype from = 0; from < wire.size();) {
        qsizetype to = wire.size();
        if (to - from > kBodyPiece) {
            const qsizetype lineEnd = wire.lastIndexOf("\r\n", from + kBodyPiece);
            to = lineEnd > from ? lineEnd + 2 : wire.indexOf("\r\n", from) + 2;
        }
        SendBytes(QByteArrayView(wire).sliced(from, to == wire.size() ? to - from : to - from - 2));
        from = to;
    }
    // The end of the data: an empty line and a line of its own ".".
    Send(QStringLiteral("\r\n."));
    bodySent_ = true;
    SetSmtpState(kData);
    readNow_ = true;
}

// The message's reply may already be there: two reads without waiting, each handed to the dispatcher.
void SmtpSession::ReadBodyReplyNow() {
    for (int i = 0; i < 2 && transport_; ++i) {
        const QByteArray bytes = transport_->ReceiveNow();
        if (bytes.isEmpty()) continue;
        reader_.Feed(bytes);
        DispatchReplies();
        if (state_ != kData) return;
    }
    SendQuitAfterBody();
}

// The message's reply has not come yet: QUIT follows, and the reply is read as it comes.
void SmtpSession::SendQuitAfterBody() {
    SetSmtpState(kQuit);
    Send(QStringLiteral("QUIT"));
    if (transport_) transport_->SetNotificationsEnabled(true);
}

void SmtpSession::ProcessHostQuit(const SmtpReply& reply) {
    SetSmtpState(kIdle);
    if (mailSent_) {
        CloseSocket(); // the reply to QUIT
        return;
    }
    // The first reply after the body: the message's.
    if (reply.code >= 400) {
        ReportRefused(true, reply);
        return;
    }
    mailSent_ = true;
    observer_.SmtpStatus(QStringLiteral("Status: Mail sent to ") + OneLine(message_.to) + u'.');
    if (welcomed_) CloseSocket(); // QUIT went out after the body
    observer_.SmtpNotice(QStringLiteral("Message Sent"), QStringLiteral("Your message has been sent!"), true);
    observer_.SmtpSent();
}

void SmtpSession::ReportSent() {
    mailSent_ = true;
    SetSmtpState(kQuit);
    observer_.SmtpStatus(QStringLiteral("Status: Mail sent to ") + OneLine(message_.to) + u'.');
    Send(QStringLiteral("QUIT"));
    observer_.SmtpNotice(QStringLiteral("Message Sent"), QStringLiteral("Your message has been sent!"), true);
    observer_.SmtpSent();
}

// ---------------------------------------------------------------------------------------------
// Security and login: EHLO, STARTTLS and EHLO again, then AUTH PLAIN or LOGIN, as the settings ask. What the
// settings ask for and the server doesn't offer ends the exchange in words; nothing falls back to clear text.

bool SmtpSession::WantsEhlo() const {
    return message_.security != MailSecurity::None || !message_.username.isEmpty();
}

void SmtpSession::SendEhlo() {
    SetSmtpState(kEhlo);
    const QByteArray host = transport_ ? transport_->LocalHostName() : QByteArray();
    if (host.isEmpty()) { // the transport has shown why; no greeting can go out
        Refused(kNotSentStatus, kSmtpError, QStringLiteral("This computer's name could not be had for EHLO."));
        return;
    }
    Send(QStringLiteral("EHLO ") + OneLine(FromStored(host)));
}

void SmtpSession::MakeBodyNow() {
    body_ = MakeBody(message_.lines, message_.softBreaks, capabilities_.eightBitMime);
    bodyMade_ = true;
}

void SmtpSession::SendMailFrom() {
    SetSmtpState(kMailFrom);
    // The body's encoding depends on what the server offered (nothing after HELO); an 8-bit body is declared.
    if (!bodyMade_) MakeBodyNow();
    bodyMade_ = false; // the next message is made anew
    Send(QStringLiteral("MAIL FROM:<") + EnvelopeAddress(message_.userAddress) + u'>' +
         (body_.encoding == "8bit" ? QStringLiteral(" BODY=8BITMIME") : QString()));
}

void SmtpSession::SecurityFailure(const QString& status, const QString& text) {
    SetSmtpState(kIdle);
    observer_.SmtpStatus(status);
    if (transport_ && transport_->IsOpen()) Send(QStringLiteral("QUIT"));
    CloseSocket();
    observer_.SmtpNotice(kSmtpError, text, true);
}

void SmtpSession::TlsFailed(const QString& why) {
    if (state_ == kIdle) return;
    SetSmtpState(kIdle);
    CloseSocket();
    observer_.SmtpStatus(kNoSecurityStatus);
    observer_.SmtpNotice(kSmtpError, why, true);
}

void SmtpSession::ProcessHostEhlo(const SmtpReply& reply) {
    if (reply.code == 421) {
        ServiceUnavailable();
        return;
    }
    if (reply.code != 250) {
        SecurityFailure(kNoSecurityStatus, QStringLiteral("The server did not accept EHLO, which a secure connection "
                                                          "and a login need: ") +
                                               FromStored(ReplyWords(reply.text)));
        return;
    }
    capabilities_ = reply.capabilities; // read line by line, however long the reply
    if (message_.security == MailSecurity::Upgrade && !tlsStarted_) {
        if (!capabilities_.startTls) {
            SecurityFailure(kNoSecurityStatus, QStringLiteral("The server does not offer STARTTLS."));
            return;
        }
        SetSmtpState(kStartTls);
        Send(QStringLiteral("STARTTLS"));
        return;
    }
    if (message_.username.isEmpty()) {
        SendMailFrom();
        return;
    }
    if (!capabilities_.auth) {
        SecurityFailure(kLoginStatus, QStringLiteral("The server does not offer a login (AUTH)."));
        return;
    }
    const QByteArray user = ToStored(message_.username);
    const QByteArray password = ToStored(message_.password);
    if (capabilities_.authPlain) {
        SetSmtpState(kAuthPassword);
        SendBytes("AUTH PLAIN " + (QByteArray(1, '\0') + user + QByteArray(1, '\0') + password).toBase64());
        MakeBodyNow(); // while the server checks the login
        return;
    }
    if (capabilities_.authLogin) {
        SetSmtpState(kAuth);
        Send(QStringLiteral("AUTH LOGIN"));
        MakeBodyNow(); // while the server answers
        return;
    }
    SecurityFailure(kLoginStatus,
                    QStringLiteral("The server offers no login this program knows (AUTH PLAIN or LOGIN)."));
}

void SmtpSession::ProcessHostStartTls(const SmtpReply& reply) {
    if (reply.code != 220) {
        SecurityFailure(kNoSecurityStatus,
                        QStringLiteral("The server refused STARTTLS: ") + FromStored(ReplyWords(reply.text)));
        return;
    }
    // Whatever came after the server's yes came in clear: it is no reply of the encrypted exchange.
    reader_.Reset();
    if (!transport_ || !transport_->StartTls(ToStored(message_.server.trimmed()))) {
        SecurityFailure(kNoSecurityStatus, QStringLiteral("A secure connection (TLS) can't be made here."));
        return;
    }
    tlsStarted_ = true;
    SendEhlo(); // goes out encrypted, once the handshake is done
}

void SmtpSession::ProcessHostAuth(const SmtpReply& reply) {
    if (reply.code != 334) {
        ProcessHostAuthPassword(reply);
        return;
    }
    SetSmtpState(kAuthUsername);
    SendBytes(ToStored(message_.username).toBase64());
}

void SmtpSession::ProcessHostAuthUsername(const SmtpReply& reply) {
    if (reply.code != 334) {
        ProcessHostAuthPassword(reply);
        return;
    }
    SetSmtpState(kAuthPassword);
    SendBytes(ToStored(message_.password).toBase64());
}

void SmtpSession::ProcessHostAuthPassword(const SmtpReply& reply) {
    if (reply.code == 235) {
        SendMailFrom();
        return;
    }
    SecurityFailure(kLoginStatus,
                    QStringLiteral("The server refused the login: ") + FromStored(ReplyWords(reply.text)));
}

// A 4xx reply is a passing refusal, worth another try later; a 5xx one is final and says why in the server's words.
void SmtpSession::ReportRefused(bool quitSent, const SmtpReply& reply) {
    SetSmtpState(kIdle);
    observer_.SmtpStatus(kNotSentStatus);
    if (!quitSent) Send(QStringLiteral("QUIT"));
    CloseSocket();
    const QByteArray words = ReplyWords(reply.text);
    observer_.SmtpNotice(QStringLiteral("Error"),
                         reply.code >= 500
                             ? QStringLiteral("The server refused your message") +
                                   (words.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + FromStored(words))
                             : kNotAcceptedText,
                         true);
}

} // namespace telvara::mail
