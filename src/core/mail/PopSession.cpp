#include "core/mail/PopSession.h"
#include "core/Text.h"
#include "core/mail/MailHeader.h"

#include <limits>

namespace telvara::mail {

namespace {

// A text that goes into a command: a CR or LF in it would end the command and start another.
QByteArray CommandText(const QString& text) {
    QByteArray bytes = ToStored(text);
    for (char& c : bytes)
        if (c == '\r' || c == '\n') c = ' ';
    return bytes;
}

QString Shown(const QByteArray& bytes) {
    return FromStored(bytes);
}

} // namespace

std::optional<int32_t> StatCount(const QByteArray& status, bool* readable) {
    if (readable) *readable = true;
    const qsizetype blank = status.indexOf(' ');
    if (blank < 0) return std::nullopt;
    QByteArray rest = status.mid(blank + 1);
    const qsizetype next = rest.indexOf(' ');
    if (next >= 0) rest.truncate(next);
    bool ok = false;
    const qlonglong n = rest.toLongLong(&ok);
    if (!ok || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
        if (readable) *readable = false;
        return std::nullopt;
    }
    return int32_t(n);
}

PopSession::PopSession(TransportFactory makeTransport, PopObserver& observer)
    : makeTransport_(std::move(makeTransport)), observer_(observer) {}

PopSession::~PopSession() {
    if (fields_.PopConnected && transport_ && transport_->IsOpen()) transport_->SendLine("QUIT");
}

bool PopSession::EnsureTransport() {
    if (!transport_ && makeTransport_) transport_ = makeTransport_(*this);
    return transport_ != nullptr;
}

void PopSession::SetPopState(int32_t state) {
    fields_.PopState = state;
}

// Every command is sent after the state that awaits its reply is set, and the reply is read afresh.
void PopSession::SendCommand(const QByteArray& line, int32_t state) {
    SetPopState(state);
    reader_.Expect(state == kPopTop || state == kPopRetr ? PopReplyReader::Kind::MultiLine
                                                         : PopReplyReader::Kind::StatusLine);
    transport_->SendLine(line);
}

// ---------------------------------------------------------------------------------------------
// Commands

void PopSession::SetSecurity(MailSecurity security, std::uint16_t port) {
    security_ = security;
    port_ = port;
}

void PopSession::CheckMail(const QString& server, const QString& username, const QString& password) {
    if (!EnsureTransport()) return;
    if (transport_->IsOpen()) transport_->CloseHostSocket(); // left open by an abandoned exchange
    reader_.Expect(PopReplyReader::Kind::None);
    fields_ = PopFields();
    deleteRow_ = -1;
    server_ = server;
    usernameBytes_ = CommandText(username);
    username_ = Shown(usernameBytes_);
    passwordBytes_ = CommandText(password);
    observer_.PopStatus(QStringLiteral("Looking up host ") + server_);
    SetPopState(kPopWelcome);
    transport_->LookupHost(ToStored(server_));
}

void PopSession::Cancel() {
    if (!transport_) return;
    if (fields_.PopConnected) {
        if (fields_.PopState != kPopQuit) SendCommand("QUIT", kPopQuit);
        return;
    }
    // Before the greeting nothing is sent: the lookup or the connection is simply dropped.
    transport_->CloseHostSocket();
    reader_.Expect(PopReplyReader::Kind::None);
    SetPopState(kPopNothing);
}

bool PopSession::RetrieveMessage(int row) {
    fields_.MessageText.clear();
    if (!transport_ || Busy() || row < 0 || row >= fields_.MessageNumbers.size()) return false;
    const QByteArray line = "RETR " + QByteArray::number(fields_.MessageNumbers[row]);
    if (!fields_.PopConnected) {
        transport_->SendLine(line); // the transport says why nothing can go out
        return false;
    }
    SendCommand(line, kPopRetr);
    return true;
}

bool PopSession::DeleteMessage(int row) {
    if (!transport_ || Busy() || row < 0 || row >= fields_.MessageNumbers.size()) return false;
    const QByteArray line = "DELE " + QByteArray::number(fields_.MessageNumbers[row]);
    if (!fields_.PopConnected) {
        transport_->SendLine(line);
        return false;
    }
    deleteRow_ = row;
    SendCommand(line, kPopDele);
    return true;
}

void PopSession::Quit() {
    if (transport_ && fields_.PopConnected && fields_.PopState != kPopQuit) SendCommand("QUIT", kPopQuit);
}

// ---------------------------------------------------------------------------------------------
// Notifications

void PopSession::LookupDone(int error) {
    if (error == 0) {
        ProcessPopLookup();
        return;
    }
    observer_.PopNotice(QStringLiteral("POP Error"),
                        QStringLiteral("POP Host could not be found. Check the POP server settings and try again."));
}

void PopSession::ProcessPopLookup() {
    observer_.PopStatus(QStringLiteral("Connecting to host ") + server_ + QStringLiteral("..."));
    if (transport_->TakeHostAddress()) {
        // TLS from the first byte: the connect is told once the server's certificate is accepted.
        if (transport_->ConnectHost(port_) && security_ == MailSecurity::Tls &&
            !transport_->StartTls(ToStored(server_.trimmed())))
            TlsFailed(QStringLiteral("A secure connection (TLS) can't be made here."));
    } else
        observer_.PopStatus(QStringLiteral("Cannot find host ") + server_ + QStringLiteral("."));
}

void PopSession::Connected(int error) {
    // A failed connect was shown by the transport; no greeting will come, and Cancel closes the window.
    if (error != 0) {
        reader_.Expect(PopReplyReader::Kind::None);
        SetPopState(kPopNothing);
        return;
    }
    ProcessPopConnect();
}

void PopSession::ProcessPopConnect() {
    observer_.PopStatus(QStringLiteral("Receiving welcome from host ") + server_ + QStringLiteral("..."));
    SetPopState(kPopWelcome);
    reader_.Expect(PopReplyReader::Kind::StatusLine);
}

void PopSession::Received(QByteArrayView bytes) {
    ProcessPopReceive(bytes);
}

// The dispatcher: the reader gathers the bytes, and the handler of the awaited reply gets it whole.
void PopSession::ProcessPopReceive(QByteArrayView bytes) {
    if (fields_.PopState == kPopNothing) return;
    const std::optional<PopReply> reply = reader_.Feed(bytes);
    if (!reply) return;
    switch (fields_.PopState) {
    case kPopWelcome:
        ProcessPopWelcome(*reply);
        break;
    case kPopUser:
        ProcessPopUser(*reply);
        break;
    case kPopPass:
        ProcessPopPass(*reply);
        break;
    case kPopQuit:
        ProcessPopQuit(*reply);
        break;
    case kPopStat:
        ProcessPopStat(*reply);
        break;
    case kPopRetr:
        ProcessPopRetr(*reply);
        break;
    case kPopDele:
        ProcessPopDele(*reply);
        break;
    case kPopTop:
        ProcessPopTop(*reply);
        break;
    case kPopStls:
        ProcessPopStls(*reply);
        break;
    default:
        break;
    }
}

void PopSession::Closed(int) {
    const int32_t state = fields_.PopState;
    reader_.Expect(PopReplyReader::Kind::None);
    SetPopState(kPopNothing);
    fields_.PopConnected = false;
    transport_->CloseHostSocket();
    if (state == kPopTop) observer_.PopStatus(QStringLiteral("Top of message not received."));
    if (state == kPopRetr) observer_.PopStatus(QStringLiteral("Message not received."));
    observer_.PopFinished();
}

// ---------------------------------------------------------------------------------------------
// Replies

void PopSession::ProcessPopWelcome(const PopReply& reply) {
    fields_.PopConnected = reply.positive;
    SetPopState(kPopNothing);
    observer_.PopStatus(QStringLiteral("Connected to host ") + server_ + QStringLiteral("..."));
    if (!fields_.PopConnected) return;
    if (security_ == MailSecurity::Upgrade) {
        SendCommand("STLS", kPopStls);
        return;
    }
    SendCommand("USER " + usernameBytes_, kPopUser);
}

// The server's answer to STLS: yes starts TLS, and USER follows inside it; no ends the check without a word of
// the login in clear.
void PopSession::ProcessPopStls(const PopReply& reply) {
    if (!reply.positive) {
        observer_.PopNotice(QStringLiteral("POP Error"),
                            QStringLiteral("The server does not offer STLS: ") + Shown(reply.status));
        SendCommand("QUIT", kPopQuit);
        return;
    }
    // Sending USER reads its reply afresh: nothing the server sent in clear behind its yes counts.
    if (!transport_->StartTls(ToStored(server_.trimmed()))) {
        TlsFailed(QStringLiteral("A secure connection (TLS) can't be made here."));
        return;
    }
    SendCommand("USER " + usernameBytes_, kPopUser);
}

void PopSession::TlsFailed(const QString& why) {
    if (fields_.PopState == kPopNothing && !fields_.PopConnected) return;
    reader_.Expect(PopReplyReader::Kind::None);
    SetPopState(kPopNothing);
    fields_.PopConnected = false;
    transport_->CloseHostSocket();
    observer_.PopNotice(QStringLiteral("POP Error"), why);
    observer_.PopFinished();
}

void PopSession::ProcessPopUser(const PopReply& reply) {
    if (!reply.positive) {
        observer_.PopNotice(QStringLiteral("POP Error"),
                            username_ + QStringLiteral(" is invalid. Check your username and try again."));
        SendCommand("QUIT", kPopQuit);
        return;
    }
    observer_.PopStatus(username_ + QStringLiteral(" accepted by host..."));
    SendCommand("PASS " + passwordBytes_, kPopPass);
}

void PopSession::ProcessPopPass(const PopReply& reply) {
    if (!reply.positive) {
        observer_.PopNotice(QStringLiteral("POP Error"),
                            QStringLiteral("Invalid password. Check your password and try again."));
        SendCommand("QUIT", kPopQuit);
        return;
    }
    observer_.PopStatus(QStringLiteral("Checking for new mail..."));
    SendCommand("STAT", kPopStat);
}

void PopSession::ProcessPopStat(const PopReply& reply) {
    SetPopState(kPopNothing);
    if (!reply.positive) return;
    bool readable = true;
    if (const std::optional<int32_t> count = StatCount(reply.status, &readable)) {
        fields_.MessageCount = *count;
        observer_.PopStatus(QStringLiteral("Retrieving %1 message(s)...").arg(*count));
    } else if (!readable) {
        return; // a count that is no number stops the check; Cancel ends it
    }
    if (fields_.MessageCount <= 0) {
        observer_.PopNotice(QString(), QStringLiteral("There are no new messages."));
        SendCommand("QUIT", kPopQuit);
        return;
    }
    fields_.CurrentMessage = 1;
    SendCommand("TOP 1 1", kPopTop);
}

void PopSession::ProcessPopTop(const PopReply& reply) {
    if (!reply.positive) {
        SetPopState(kPopNothing);
        return;
    }
    fields_.HeaderFrom.clear();
    fields_.HeaderSubject.clear();
    MatchTopHeader(reply.text, fields_.HeaderFrom, fields_.HeaderSubject);
    observer_.PopListLine(HeaderText(fields_.HeaderFrom) + QString(10, QLatin1Char(' ')) +
                          HeaderText(fields_.HeaderSubject));
    fields_.MessageNumbers.append(fields_.CurrentMessage);
    if (fields_.CurrentMessage < fields_.MessageCount) {
        ++fields_.CurrentMessage;
        SendCommand("TOP " + QByteArray::number(fields_.CurrentMessage) + " 1", kPopTop);
        return;
    }
    SetPopState(kPopNothing);
    observer_.PopListComplete();
}

void PopSession::ProcessPopRetr(const PopReply& reply) {
    SetPopState(kPopNothing);
    observer_.PopStatus(Shown(reply.status));
    if (!reply.positive) return;
    fields_.MessageText = reply.text;
    // Each line is preceded by CR LF: a text too long to be shown whole is cut before the line that would pass it.
    qsizetype shown = fields_.MessageText.size();
    if (shown > kMaxShownText) {
        shown = fields_.MessageText.lastIndexOf("\r\n", kMaxShownText);
        if (shown <= 0) shown = kMaxShownText;
    }
    observer_.PopMessageText(FromStored(fields_.MessageText.constData(), shown),
                             reply.cut || shown < fields_.MessageText.size());
}

void PopSession::ProcessPopDele(const PopReply& reply) {
    if (!reply.positive) {
        deleteRow_ = -1;
        SendCommand("QUIT", kPopQuit);
        return;
    }
    SetPopState(kPopNothing);
    const int row = std::exchange(deleteRow_, -1);
    if (row < 0 || row >= fields_.MessageNumbers.size()) return;
    fields_.MessageNumbers.removeAt(row);
    observer_.PopMessageRemoved(row);
}

void PopSession::ProcessPopQuit(const PopReply&) {
    SetPopState(kPopNothing);
    fields_.PopConnected = false;
    transport_->CloseHostSocket();
    observer_.PopFinished();
}

} // namespace telvara::mail
