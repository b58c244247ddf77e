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

// Nothing is told to the observer from here: it is being destroyed.
PopSession::~PopSession() {
    if (!fields_.PopConnected || !transport_ || !transport_->IsOpen() || fields_.PopState == kPopQuit) return;
    if (fields_.PopState != kPopRetr && fields_.PopState != kPopDele) {
        transport_->SendLine("QUIT");
        return;
    }
    // A message or a deletion's answer is still coming: closing now, with its rest unread, would reset the
    // connection before the server has taken QUIT, and the deletions would be lost.
    const bool came = ReadReplyHere();
    transport_->SendLine("QUIT");
    if (!came) return;
    reader_.Expect(PopReplyReader::Kind::StatusLine);
    ReadReplyHere();
}

bool PopSession::ReadReplyHere() {
    bool expired = false;
    const auto restart = [&] { Timer().Start(kReplyTimeLimit, [&expired] { expired = true; }); };
    restart();
    bool complete = false;
    while (!expired && !complete && transport_->IsOpen()) {
        const QByteArray bytes = transport_->ReceiveNow();
        if (bytes.isEmpty()) {
            Timer().Pause();
            continue;
        }
        complete = reader_.Feed(bytes).has_value();
        restart();
    }
    Timer().Stop();
    return complete;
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
    quitWanted_ = false;
    connected_ = false;
    server_ = server;
    usernameBytes_ = CommandText(username);
    username_ = Shown(usernameBytes_);
    passwordBytes_ = CommandText(password);
    observer_.PopStatus(QStringLiteral("Looking up host ") + server_);
    SetPopState(kPopWelcome);
    transport_->LookupHost(ToStored(server_));
    Rearm(true);
}

void PopSession::Cancel() {
    if (!transport_) return;
    quitWanted_ = false;
    if (fields_.PopConnected) {
        if (fields_.PopState != kPopQuit) SendCommand("QUIT", kPopQuit);
        Rearm(true);
        return;
    }
    // Before the greeting nothing is sent: the lookup or the connection is simply dropped.
    transport_->CloseHostSocket();
    reader_.Expect(PopReplyReader::Kind::None);
    SetPopState(kPopNothing);
    Rearm(false);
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
    Rearm(true);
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
    Rearm(true);
    return true;
}

void PopSession::Quit() {
    if (!transport_ || !fields_.PopConnected || fields_.PopState == kPopQuit) return;
    if (Busy()) {
        quitWanted_ = true;
        return;
    }
    SendCommand("QUIT", kPopQuit);
    Rearm(true);
}

void PopSession::QuitIfWanted() {
    if (!quitWanted_ || fields_.PopState != kPopNothing) return;
    quitWanted_ = false;
    if (fields_.PopConnected) SendCommand("QUIT", kPopQuit);
}

// ---------------------------------------------------------------------------------------------
// Failures

QString PopSession::AwaitedReply() const {
    switch (fields_.PopState) {
    case kPopWelcome:
        return QStringLiteral("greeting");
    case kPopUser:
        return QStringLiteral("reply to USER");
    case kPopPass:
        return QStringLiteral("reply to PASS");
    case kPopQuit:
        return QStringLiteral("reply to QUIT");
    case kPopStat:
        return QStringLiteral("reply to STAT");
    case kPopRetr:
        return QStringLiteral("reply to RETR");
    case kPopDele:
        return QStringLiteral("reply to DELE");
    case kPopTop:
        return QStringLiteral("reply to TOP");
    case kPopStls:
        return QStringLiteral("reply to STLS");
    default:
        return QStringLiteral("reply");
    }
}

void PopSession::Fail(const QString& text, const QString& status) {
    observer_.PopFailed(status.isEmpty() ? text : status);
    observer_.PopNotice(QStringLiteral("POP Error"), text);
}

void PopSession::Unexpected(const PopReply& reply) {
    const QString text = QStringLiteral("Unexpected ") + AwaitedReply() + QStringLiteral(" from the server: ") +
                         ServerWords(Shown(reply.status));
    quitWanted_ = false;
    SendCommand("QUIT", kPopQuit);
    Fail(text);
}

void PopSession::EndExchange() {
    reader_.Expect(PopReplyReader::Kind::None);
    SetPopState(kPopNothing);
    fields_.PopConnected = false;
    connected_ = false;
    quitWanted_ = false;
    transport_->CloseHostSocket();
}

// The time limit passed without a sign of the server: QUIT goes out where there is a connection, and the
// connection is closed without waiting for more. A server that never answered QUIT is let go without a word.
void PopSession::TimedOut() {
    const int32_t state = fields_.PopState;
    if (state == kPopNothing || !transport_) return;
    if (connected_ && state != kPopQuit) transport_->SendLine("QUIT");
    EndExchange();
    if (state != kPopQuit) Fail(QStringLiteral("The server did not answer."));
    observer_.PopFinished();
}

// ---------------------------------------------------------------------------------------------
// Notifications

void PopSession::LookupDone(int error) {
    if (fields_.PopState != kPopWelcome || fields_.PopConnected) return; // an exchange that has already ended
    if (error == 0) {
        ProcessPopLookup();
        return;
    }
    EndExchange();
    Fail(QStringLiteral("POP Host could not be found. Check the POP server settings and try again."),
         QStringLiteral("Cannot find host ") + server_ + QStringLiteral(": ") + TransportErrorWords(error) + u'.');
}

void PopSession::ProcessPopLookup() {
    observer_.PopStatus(QStringLiteral("Connecting to host ") + server_ + QStringLiteral("..."));
    if (!transport_->TakeHostAddress()) {
        EndExchange();
        Fail(QStringLiteral("Cannot find host ") + server_ + QStringLiteral("."));
        return;
    }
    if (!transport_->ConnectHost(port_)) { // no socket could be made; the transport has shown why
        EndExchange();
        Fail(QStringLiteral("Could not connect to host ") + server_ + QStringLiteral("."));
        return;
    }
    // TLS from the first byte: the connect is told once the server's certificate is accepted.
    if (security_ == MailSecurity::Tls && !transport_->StartTls(ToStored(server_.trimmed())))
        TlsFailed(QStringLiteral("A secure connection (TLS) can't be made here."));
}

void PopSession::Connected(int error) {
    if (fields_.PopState != kPopWelcome || fields_.PopConnected) return;
    // No greeting will come: the connection is let go, and the notice says why with OK.
    if (error != 0) {
        EndExchange();
        Fail(QStringLiteral("Could not connect to host ") + server_ + QStringLiteral(": ") +
             TransportErrorWords(error) + u'.');
        observer_.PopFinished();
        return;
    }
    ProcessPopConnect();
}

void PopSession::ProcessPopConnect() {
    connected_ = true;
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
    QuitIfWanted();
}

void PopSession::Closed(int error) {
    const int32_t state = fields_.PopState;
    const QString awaited = AwaitedReply();
    EndExchange();
    if (state == kPopTop) observer_.PopStatus(QStringLiteral("Top of message not received."));
    if (state == kPopRetr) observer_.PopStatus(QStringLiteral("Message not received."));
    // While a reply was awaited the check failed; after QUIT, or with nothing awaited, nothing was lost.
    if (state != kPopNothing && state != kPopQuit) {
        const QString why = error == 0 ? QStringLiteral("closed by the server") : TransportErrorWords(error);
        Fail(QStringLiteral("The connection was lost (") + why + QStringLiteral(") while waiting for the ") + awaited +
                 u'.',
             QStringLiteral("The connection to host ") + server_ + QStringLiteral(" was lost: ") + why + u'.');
    }
    observer_.PopFinished();
}

// ---------------------------------------------------------------------------------------------
// Replies

void PopSession::ProcessPopWelcome(const PopReply& reply) {
    // The connection is the exchange's from here on: a refusing server is told QUIT too.
    fields_.PopConnected = true;
    if (!reply.positive) {
        Unexpected(reply);
        return;
    }
    SetPopState(kPopNothing);
    observer_.PopStatus(QStringLiteral("Connected to host ") + server_ + QStringLiteral("..."));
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
        SendCommand("QUIT", kPopQuit);
        Fail(QStringLiteral("The server does not offer STLS: ") + Shown(reply.status));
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
        SendCommand("QUIT", kPopQuit);
        Fail(username_ + QStringLiteral(" is invalid. Check your username and try again."));
        return;
    }
    observer_.PopStatus(username_ + QStringLiteral(" accepted by host..."));
    SendCommand("PASS " + passwordBytes_, kPopPass);
}

void PopSession::ProcessPopPass(const PopReply& reply) {
    if (!reply.positive) {
        SendCommand("QUIT", kPopQuit);
        Fail(QStringLiteral("Invalid password. Check your password and try again."));
        return;
    }
    observer_.PopStatus(QStringLiteral("Checking for new mail..."));
    SendCommand("STAT", kPopStat);
}

void PopSession::ProcessPopStat(const PopReply& reply) {
    // A refusal, and a reply without a count that is a number, say nothing of the mailbox: the check ends.
    const std::optional<int32_t> count = reply.positive ? StatCount(reply.status) : std::nullopt;
    if (!count) {
        Unexpected(reply);
        return;
    }
    SetPopState(kPopNothing);
    fields_.MessageCount = *count;
    observer_.PopStatus(QStringLiteral("Retrieving %1 message(s)...").arg(*count));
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
        Unexpected(reply);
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
    if (quitWanted_ && reply.positive) { // the viewer has closed: the message is read only to reach QUIT
        SetPopState(kPopNothing);
        return;
    }
    observer_.PopStatus(Shown(reply.status));
    if (!reply.positive) {
        Unexpected(reply);
        return;
    }
    SetPopState(kPopNothing);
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
        Unexpected(reply);
        return;
    }
    SetPopState(kPopNothing);
    const int row = std::exchange(deleteRow_, -1);
    if (row < 0 || row >= fields_.MessageNumbers.size()) return;
    fields_.MessageNumbers.removeAt(row);
    observer_.PopMessageRemoved(row);
}

void PopSession::ProcessPopQuit(const PopReply&) {
    EndExchange();
    observer_.PopFinished();
}

} // namespace telvara::mail
