#include "platform/Socket.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace telvara {

bool WinsockReady = false;

namespace {

// Every TSocket alive, for the program's end of the layer (UI thread only).
std::set<TSocket*>& LiveSockets() {
    static std::set<TSocket*> sockets;
    return sockets;
}

std::atomic<int> lookupsInFlight{0};

struct ErrorText {
    int code;
    const char* text;
};

// The layer's texts, word for word as the user has always seen them.
constexpr ErrorText kErrorTexts[] = {
    {10004, "The call was canceled via WSACancelBlickingCall()."},
    {10009, "Bad file number."},
    {10013, "The address specified is a broadcast address, but the socket doesn't support sending broadcast "
            "packets."},
    {10014, "The address length supplied is too small."},
    {10022, "This function shouldn't be called at this time because listen() wasn't called before accept()."},
    {10024, "The queue is empty and no descriptors are available."},
    {10035, "This is a non-blocking socket and no connections are present."},
    {10036, "A blocking call is now in progress."},
    {10037, "The non-blocking routine has already finished."},
    {10038, "The socket number used isn't a socket."},
    {10039, "A destination address wasn't given."},
    {10040, "The datagram was too large for the buffer and was truncated."},
    {10041, "The socket can't use the protocol specified."},
    {10042, "The option is unknown or unsupported."},
    {10043, "This protocol isn't supported."},
    {10044, "This address family doesn't support the socket type specified."},
    {10045, "The socket referenced isn't open for connection oriented services."},
    {10046, "The address family specified isn't supported by this protocol."},
    {10047, "The address family specified isn't supported by this protocol."},
    {10048, "The address given is already in use."},
    {10049, "The address isn't available from this machine."},
    {10050, "WINSOCK.DLL has reported that the network subsystem has failed."},
    {10051, "The network can't be reached."},
    {10052, "Winsock dropped the connection."},
    {10053, "The connection was aborted due to a network failure."},
    {10054, "The connection was reset by the remote host."},
    {10055, "No buffer space is available."},
    {10056, "The socket is already connected."},
    {10057, "The socket isn't connected."},
    {10058, "The socket has been shut down."},
    {10059, ""},
    {10060, "A connection attempt timed out; no connection was established."},
    {10061, "The connection was refused."},
    {10062, ""},
    {10063, ""},
    {10064, ""},
    {10065, ""},
    {10066, ""},
    {10067, ""},
    {10068, ""},
    {10069, ""},
    {10070, ""},
    {10071, ""},
    {10091, "The network subsystem isn't ready for communications."},
    {10092, "The Winsock API version requested isn't supported."},
    {10093, "WSAStartup() must be called successfully before you can use this function."},
    {10101, "The message terminated gracefully."},
    {11001, "The Authoritative Answer Host isn't available."},
    {11002, "The Non-Authoritative Host isn't available."},
    {11003, "This is a non-recoverable error or SERVERFAIL."},
    {11004, "No data record of the type has been requested."},
};

struct ErrorCode {
    int systemError;
    int code;
};

// The system's errno values and the socket layer's codes for the same failures.
constexpr ErrorCode kErrnoCodes[] = {
    {EINTR, 10004},           {EBADF, 10038}, // a closed handle is no socket
    {EACCES, 10013},          {EPERM, 10013},           {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},          {ENFILE, 10024},
    {EAGAIN, 10035},          {EINPROGRESS, 10035}, // a connect under way, as a non-blocking connect reports it
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},
    {ENETRESET, 10052},       {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {ENOBUFS, 10055},         {ENOMEM, 10055},          {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {EPIPE, 10058}, // sending on a connection already shut down
    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},
    {ELOOP, 10062},           {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},
    {EDQUOT, 10069},          {ESTALE, 10070},          {EREMOTE, 10071},
};

// The resolver's refusals and the socket layer's codes for them.
constexpr ErrorCode kResolverCodes[] = {
    {0, 0},
    {EAI_NONAME, 11001},     // no such host
    {EAI_AGAIN, 11002},      // no answer for now
    {EAI_FAIL, 11003},       // the name server failed
    {EAI_NODATA, 11004},     // the host has no address
    {EAI_ADDRFAMILY, 11004}, // the host has no IPv4 address
    {EAI_MEMORY, 10055},
    {EAI_SYSTEM, 11003},
};

} // namespace

// One host lookup: the resolver's request and its result, shared between the socket that started it and the
// resolver's notification, whichever ends last releases it. The notification tells `receiver` unless the socket
// let go of the lookup first.
struct TSocket::Lookup {
    Lookup() { ++lookupsInFlight; }
    ~Lookup() {
        if (request.ar_result) freeaddrinfo(request.ar_result);
        --lookupsInFlight;
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    std::string name;
    addrinfo hints{};
    gaicb request{};
    quint64 id = 0;
    int error = 0;                             // the resolver's result, once it is known
    std::shared_ptr<Lookup>* ticket = nullptr; // what the notification owns, while it may still come
    std::mutex mutex;                          // guards receiver
    TSocket* receiver = nullptr;
};

namespace {

// Runs on a thread of the resolver: hands the outcome to the socket's thread, never running anything of the
// socket here.
void LookupNotification(sigval value) {
    std::unique_ptr<std::shared_ptr<TSocket::Lookup>> ticket(
        static_cast<std::shared_ptr<TSocket::Lookup>*>(value.sival_ptr));
    TSocket::Lookup& lookup = **ticket;
    lookup.error = gai_error(&lookup.request);
    std::lock_guard lock(lookup.mutex);
    if (TSocket* receiver = lookup.receiver) {
        // Posted to the socket's own thread; if the socket goes first, the posted call goes with it.
        QMetaObject::invokeMethod(receiver, "LookupNotified", Qt::QueuedConnection, Q_ARG(quint64, lookup.id));
    }
}

} // namespace

// --- TLS

namespace {

// OpenSSL reads and writes the socket through these, so that a send to a peer that is gone never raises SIGPIPE
// and every call stays non-blocking whatever the socket's flags.
int BioSocket(BIO* bio) {
    return int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(BioSocket(bio), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return int(n);
}

// Receives what has arrived and has it acknowledged at once. A server that answers in two writes with the
// system's coalescing of small writes on (after TLS is up, a mail server sends its session ticket and then its
// reply) holds the second write back until the first is acknowledged, and the system here delays that
// acknowledgement by up to 40 ms while it has nothing of its own to send. Quick acknowledgement lasts only until
// the system's next decision, so it is asked for after every read.
ssize_t ReceiveAndAcknowledge(int fd, void* data, size_t size) {
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    return n;
}

int BioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ReceiveAndAcknowledge(BioSocket(bio), data, size_t(size));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return int(n);
}

long BioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "telvara socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

QString NameText(const X509_NAME* name) {
    if (!name) return QStringLiteral("(no subject)");
    BIO* out = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    QString text = QString::fromUtf8(data, size);
    BIO_free(out);
    return text.isEmpty() ? QStringLiteral("(no subject)") : text;
}

// The last reason OpenSSL queued, in its own words ("wrong version number"), with a plainer word first for the
// faults a person can do something about.
QString OpenSslReason() {
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error ? ERR_reason_error_string(error) : nullptr;
    const QString words = reason ? QString::fromLatin1(reason) : QString();
    switch (error ? ERR_GET_REASON(error) : 0) {
    case SSL_R_WRONG_VERSION_NUMBER:
        return QStringLiteral("the server did not answer in TLS (%1); check the port and the security setting")
            .arg(words);
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        return QStringLiteral("the server offers no TLS version of 1.2 or newer (%1)").arg(words);
    default:
        return words;
    }
}

} // namespace

// The TLS state of one connection: OpenSSL's context and connection, the host the certificate must name, and
// the first fault the certificate check found, in words.
struct TSocket::TlsChannel {
    enum class Stage { Waiting, Handshaking, Up };

    ~TlsChannel() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    }

    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    QByteArray host;
    Stage stage = Stage::Waiting;
    bool tellConnect = false;    // the connect was started before: it is told once the handshake is done
    bool wantWrite = true;       // the handshake waits for the socket to take data (else for data to come)
    bool readWantsWrite = false; // a read waits for the socket to take data
    bool writeWantsRead = false; // a write waits for data to come
    int verifyError = X509_V_OK;
    QString verifySubject; // the subject of the certificate the check failed on

    static int VerifyCallback(int ok, X509_STORE_CTX* store) {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* channel = ssl ? static_cast<TlsChannel*>(SSL_get_app_data(ssl)) : nullptr;
        if (!ok && channel && channel->verifyError == X509_V_OK) {
            channel->verifyError = X509_STORE_CTX_get_error(store);
            const X509* certificate = X509_STORE_CTX_get_current_cert(store);
            channel->verifySubject = NameText(certificate ? X509_get_subject_name(certificate) : nullptr);
        }
        return ok;
    }
};

bool StartSocketLayer() {
    // Sockets need no start on this system; what would stop them is a missing IPv4 stack.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    WinsockReady = probe >= 0;
    if (probe >= 0) ::close(probe);
    return WinsockReady;
}

void StopSocketLayer() {
    if (!WinsockReady) return;
    for (TSocket* socket : std::set<TSocket*>(LiveSockets())) socket->StopWinsock();
    WinsockReady = false;
}

TSocket::TSocket(mail::TransportEvents& owner, Dialogs& dialogs, QObject* parent)
    : QObject(parent), owner_(owner), dialogs_(dialogs) {
    LiveSockets().insert(this);
}

TSocket::~TSocket() {
    LiveSockets().erase(this);
    CancelLookup();
    CloseFd();
}

bool TSocket::StartWinsock() {
    return true;
}

void TSocket::StopWinsock() {
    CloseHostSocket();
}

QString TSocket::SocketErrorText(int code) {
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code) return QString::fromLatin1(e.text);
    return QStringLiteral("Unknown Error Occured.");
}

int TSocket::SocketErrorCode(int systemError) {
    if (systemError == 0) return 0;
    for (const ErrorCode& e : kErrnoCodes)
        if (e.systemError == systemError) return e.code;
    return kSystemErrorBase + systemError;
}

int TSocket::LookupErrorCode(int resolverError) {
    for (const ErrorCode& e : kResolverCodes)
        if (e.systemError == resolverError) return e.code;
    return 11003;
}

int TSocket::LookupsInFlight() {
    return lookupsInFlight.load();
}

void TSocket::ShowError(int code) {
    // The box runs its own event loop: nothing of this socket is told to the owner until it is closed.
    QPointer<TSocket> self(this);
    ++busy_;
    dialogs_.Message(MsgKind::Plain, SocketErrorText(code), MsgButton::Ok);
    if (!self) return;
    if (--busy_ == 0) {
        Rearm();
        if (!pending_.empty()) ScheduleDrain();
    }
}

template <class F> bool TSocket::Tell(F&& tell) {
    QPointer<TSocket> self(this);
    // While the owner is told, the read notifier stays off (ReadReady switched it off) and a write readiness is
    // only noted, so that an event loop the owner runs (a modal box) tells nothing of this socket.
    ++busy_;
    tell();
    if (!self) return false;
    if (--busy_ == 0) {
        Rearm();
        if (!pending_.empty()) ScheduleDrain();
    }
    return true;
}

void TSocket::Post(Pending event) {
    pending_.push_back(event);
    ScheduleDrain();
}

void TSocket::ScheduleDrain() {
    if (drainScheduled_) return;
    drainScheduled_ = true;
    // Always told from the event loop, never inside the call that caused it.
    QTimer::singleShot(0, this, [this] {
        drainScheduled_ = false;
        Drain();
    });
}

void TSocket::Drain() {
    while (busy_ == 0 && !pending_.empty()) {
        const Pending event = pending_.front();
        pending_.pop_front();
        switch (event.kind) {
        case Pending::LookupDone:
            if (!lookup_ || event.identity != lookupId_) break; // a lookup since replaced or cancelled
            lookupDone_ = event.error == 0;
            if (!Tell([&] { owner_.HostLookupDone(event.error); })) return;
            break;
        case Pending::Connected:
            if (event.identity != connection_) break;
            if (!Tell([&] { owner_.SocketConnected(event.error); })) return;
            break;
        case Pending::PeerClosed:
            if (event.identity != connection_) break;
            if (!Tell([&] { owner_.SocketClosed(event.error); })) return;
            break;
        }
    }
}

// --- Lookup

void TSocket::LookupHost(const QByteArray& hostName) {
    CancelLookup();
    hostAddress_.clear();
    auto lookup = std::make_shared<Lookup>();
    lookup->id = ++lookupId_;
    lookup->receiver = this;
    lookup_ = lookup;
    if (hostName.contains('\0')) { // no host has such a name
        Post({Pending::LookupDone, lookup->id, 11001});
        return;
    }
    lookup->name = hostName.toStdString();
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_request = &lookup->hints;
    lookup->ticket = new std::shared_ptr<Lookup>(lookup);

    sigevent notice{};
    notice.sigev_notify = SIGEV_THREAD;
    notice.sigev_notify_function = LookupNotification;
    notice.sigev_value.sival_ptr = lookup->ticket;
    gaicb* requests[] = {&lookup->request};
    const int started = getaddrinfo_a(GAI_NOWAIT, requests, 1, &notice);
    if (started != 0) {
        // No notification will come; the owner still learns that the lookup failed.
        delete lookup->ticket;
        lookup->ticket = nullptr;
        const int code = LookupErrorCode(started);
        Post({Pending::LookupDone, lookup->id, code});
        ShowError(code);
    }
}

void TSocket::LookupNotified(quint64 id) {
    if (!lookup_ || id != lookupId_) return;
    Post({Pending::LookupDone, id, LookupErrorCode(lookup_->error)});
}

void TSocket::CancelLookup() {
    if (!lookup_) return;
    {
        std::lock_guard lock(lookup_->mutex);
        lookup_->receiver = nullptr;
    }
    if (lookup_->ticket && gai_cancel(&lookup_->request) == EAI_CANCELED) {
        delete lookup_->ticket; // the resolver never started it: no notification will own the ticket
    }
    lookup_.reset();
    lookupDone_ = false;
    ++lookupId_; // a result already posted is dropped
}

bool TSocket::TakeHostAddress() {
    if (!lookup_ || !lookupDone_) return false;
    for (const addrinfo* a = lookup_->request.ar_result; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in address;
        std::memcpy(&address, a->ai_addr, sizeof address);
        hostAddress_ = QByteArray(reinterpret_cast<const char*>(&address.sin_addr), 4);
        return true;
    }
    return false;
}

QByteArray TSocket::HostAddressText() const {
    QByteArray text;
    for (qsizetype i = 0; i < hostAddress_.size() && i < 4; ++i) {
        if (i) text += '.';
        text += QByteArray::number(static_cast<unsigned char>(hostAddress_[i]));
    }
    return text;
}

QByteArray TSocket::LocalHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        ShowError(SocketErrorCode(errno));
        return {};
    }
    return QByteArray(name);
}

// --- Connection

int TSocket::NewStreamSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ShowError(SocketErrorCode(errno));
        return fd;
    }
    // Every line is handed over whole in one write, so nothing is gained by holding a short write back: without
    // this, the end of a message (the last bytes of the body, the "." and QUIT) waited in the system until the
    // server acknowledged the body, which it delays by up to 40 ms when it has nothing to answer yet.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool TSocket::ConnectHost(std::uint16_t port) {
    CloseFd();
    const int fd = NewStreamSocket();
    if (fd < 0) return false;
    fd_ = fd;
    ++connection_;
    phase_ = Phase::Connecting;
    peerClosed_ = false;
    writeReadyDue_ = false;
    out_.clear();
    outAt_ = 0;
    readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, &TSocket::ReadReady);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &TSocket::WriteReady);

    int error = 0;
    if (hostAddress_.size() != 4) {
        error = 10049; // no address was kept to connect to
    } else {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        std::memcpy(&remote.sin_addr, hostAddress_.constData(), 4);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
            error = SocketErrorCode(errno);
    }
    if (error) {
        // Told as the connect's outcome all the same, so that the owner does not wait for a greeting.
        const quint64 connection = connection_;
        CloseFd();
        connection_ = connection;
        Post({Pending::Connected, connection, error});
        ShowError(error);
        return true;
    }
    Rearm(); // the outcome comes with the first write readiness
    return true;
}

void TSocket::WriteReady() {
    if (writeNotifier_) writeNotifier_->setEnabled(false); // one event per readiness; armed again when wanted
    if (fd_ < 0) return;
    if (phase_ == Phase::Connecting) {
        if (busy_) return;
        int soError = 0;
        socklen_t length = sizeof soError;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
        if (soError != 0) {
            const int code = SocketErrorCode(soError);
            const quint64 connection = connection_;
            CloseFd();
            connection_ = connection; // the refusal is this connection's last event
            Tell([&] { owner_.SocketConnected(code); });
            return;
        }
        phase_ = Phase::Connected;
        writeReadyDue_ = true;           // a connected socket can take data: told next
        if (tls_ && tls_->tellConnect) { // told once the handshake is done
            FlushClear();
            Rearm();
            return;
        }
        Flush(); // lines sent while connecting
        if (!Tell([&] { owner_.SocketConnected(0); })) return;
        Rearm();
        return;
    }
    if (tls_) {
        if (!clearOut_.isEmpty()) FlushClear();
        if (fd_ < 0) return;
        if (tls_->stage == TlsChannel::Stage::Handshaking) {
            if (!busy_)
                Handshake();
            else
                Rearm();
            return;
        }
        if (tls_->stage == TlsChannel::Stage::Up && tls_->readWantsWrite) {
            tls_->readWantsWrite = false;
            ScheduleTlsRead(); // the read that waited can go on
        }
    }
    Flush();
    if (fd_ >= 0 && Queued() == 0 && writeReadyDue_ && notify_ && !busy_ && !peerClosed_) {
        writeReadyDue_ = false;
        if (!Tell([&] { owner_.SocketWriteReady(); })) return;
    }
    Rearm();
}

void TSocket::ReadReady() {
    // The plain case, bytes of an open connection to tell the owner, leaves the notifier on: switching it off and
    // on again for every read costs the event loop two wake-ups. Every other case switches it off until Rearm
    // arms it again, above all a readiness seen by an event loop the owner runs while it is being told.
    const bool plainRead = fd_ >= 0 && !busy_ && notify_ && !peerClosed_ &&
                           (!tls_ || (tls_->stage == TlsChannel::Stage::Up && !tls_->writeWantsRead));
    if (readNotifier_ && !plainRead) readNotifier_->setEnabled(false);
    if (fd_ < 0 || busy_) return;
    if (tls_ && tls_->stage == TlsChannel::Stage::Handshaking) {
        Handshake();
        return;
    }
    if (tls_ && tls_->writeWantsRead) {
        tls_->writeWantsRead = false;
        Flush();
        if (fd_ < 0) return;
    }
    if (!notify_ || peerClosed_) return;
    if (tls_ && tls_->stage != TlsChannel::Stage::Up) return; // nothing is read in clear once TLS is asked for
    char bytes[kReceiveSize];
    if (tls_) {
        ERR_clear_error();
        const int n = SSL_read(tls_->ssl, bytes, sizeof bytes);
        if (n > 0) {
            if (!Tell([&] { owner_.SocketRead(QByteArrayView(bytes, n)); })) return;
        } else {
            const int error = SSL_get_error(tls_->ssl, n);
            if (error == SSL_ERROR_WANT_WRITE) {
                tls_->readWantsWrite = true;
            } else if (error != SSL_ERROR_WANT_READ) {
                // An orderly end (close_notify, or the end of the stream without it, as mail servers do after QUIT)
                // is told as such; a broken connection as broken.
                int code = 0;
                if (error == SSL_ERROR_SYSCALL && errno != 0)
                    code = SocketErrorCode(errno);
                else if (error == SSL_ERROR_SSL)
                    code = 10053;
                peerClosed_ = true;
                if (!Tell([&] { owner_.SocketClosed(code); })) return;
            }
        }
        Rearm();
        return;
    }
    const ssize_t n = ReceiveAndAcknowledge(fd_, bytes, sizeof bytes);
    if (n > 0) {
        if (!Tell([&] { owner_.SocketRead(QByteArrayView(bytes, n)); })) return;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        const int code = n == 0 ? 0 : SocketErrorCode(errno);
        peerClosed_ = true; // told once; nothing more is read
        if (!Tell([&] { owner_.SocketClosed(code); })) return;
    }
    Rearm();
}

QByteArray TSocket::ReceiveNow() {
    if (fd_ < 0 || phase_ != Phase::Connected || peerClosed_) return {};
    QByteArray bytes(kReceiveSize, Qt::Uninitialized);
    if (tls_) {
        if (tls_->stage != TlsChannel::Stage::Up) return {};
        ERR_clear_error();
        const int n = SSL_read(tls_->ssl, bytes.data(), int(bytes.size()));
        if (n > 0) {
            bytes.truncate(n);
            return bytes;
        }
        const int error = SSL_get_error(tls_->ssl, n);
        if (error == SSL_ERROR_WANT_WRITE) tls_->readWantsWrite = true;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            peerClosed_ = true;
            Post({Pending::PeerClosed, connection_, error == SSL_ERROR_ZERO_RETURN ? 0 : 10053});
        }
        Rearm();
        return {};
    }
    const ssize_t n = ReceiveAndAcknowledge(fd_, bytes.data(), size_t(bytes.size()));
    if (n > 0) {
        bytes.truncate(n);
        return bytes;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        peerClosed_ = true;
        Post({Pending::PeerClosed, connection_, n == 0 ? 0 : SocketErrorCode(errno)});
    }
    return {};
}

void TSocket::SendLine(QByteArrayView line) {
    if (fd_ < 0) {
        ShowError(10038); // no socket: nothing is written to whatever else may hold that handle now
        return;
    }
    if (outAt_ > 0 && outAt_ >= out_.size() / 2) { // keep the queue from growing with what already went out
        out_.remove(0, outAt_);
        outAt_ = 0;
    }
    out_.append(line.data(), line.size());
    out_.append("\r\n", 2);
    if (phase_ == Phase::Connected) Flush();
    Rearm();
}

void TSocket::Flush() {
    if (tls_) {
        // Nothing goes out in clear once TLS is asked for: the lines wait for the handshake.
        if (tls_->stage != TlsChannel::Stage::Up) return;
        while (fd_ >= 0 && outAt_ < out_.size()) {
            ERR_clear_error();
            const int n = SSL_write(tls_->ssl, out_.constData() + outAt_,
                                    int(std::min<qsizetype>(out_.size() - outAt_, 1 << 20)));
            if (n > 0) {
                outAt_ += n;
                continue;
            }
            const int error = SSL_get_error(tls_->ssl, n);
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                tls_->writeWantsRead = error == SSL_ERROR_WANT_READ;
                writeReadyDue_ = true;
                return;
            }
            const int code = error == SSL_ERROR_SYSCALL && errno != 0 ? SocketErrorCode(errno) : 10053;
            out_.clear();
            outAt_ = 0;
            ShowError(code);
            return;
        }
        out_.clear();
        outAt_ = 0;
        return;
    }
    while (fd_ >= 0 && outAt_ < out_.size()) {
        const ssize_t n = ::send(fd_, out_.constData() + outAt_, out_.size() - outAt_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            outAt_ += n;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            writeReadyDue_ = true; // the rest goes out, then the owner hears the socket takes data again
            return;
        }
        const int code = SocketErrorCode(errno);
        out_.clear(); // the connection can take nothing more
        outAt_ = 0;
        ShowError(code);
        return;
    }
    out_.clear();
    outAt_ = 0;
}

// Sends what was queued before StartTls, in clear as it was meant; the handshake begins once it is gone.
void TSocket::FlushClear() {
    while (fd_ >= 0 && !clearOut_.isEmpty()) {
        const ssize_t n = ::send(fd_, clearOut_.constData(), clearOut_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            clearOut_.remove(0, n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        const int code = SocketErrorCode(errno);
        clearOut_.clear();
        TlsFailed(QStringLiteral("The connection to %1 broke before the secure connection (TLS) could be set up: %2")
                      .arg(QString::fromUtf8(tls_->host), SocketErrorText(code)),
                  true);
        return;
    }
    if (tls_ && clearOut_.isEmpty() && tls_->stage == TlsChannel::Stage::Waiting && phase_ == Phase::Connected) {
        tls_->stage = TlsChannel::Stage::Handshaking;
        tls_->wantWrite = true;
    }
}

bool TSocket::StartTls(const QByteArray& hostName) {
    if (fd_ < 0 || phase_ == Phase::Closed || peerClosed_ || tls_) return false;
    auto channel = std::make_unique<TlsChannel>();
    channel->host = hostName;
    channel->context = SSL_CTX_new(TLS_client_method());
    if (channel->context) {
        SSL_CTX_set_min_proto_version(channel->context, TLS1_2_VERSION);
        // The system's store; SSL_CERT_FILE and SSL_CERT_DIR point it elsewhere.
        SSL_CTX_set_default_verify_paths(channel->context);
        SSL_CTX_set_verify(channel->context, SSL_VERIFY_PEER, &TlsChannel::VerifyCallback);
        SSL_CTX_set_mode(channel->context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Mail servers often end the stream after QUIT without TLS's own close: that is an end, not an attack
        // (the protocols end their replies themselves).
        SSL_CTX_set_options(channel->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
        channel->ssl = SSL_new(channel->context);
    }
    BIO* bio = channel->ssl ? BIO_new(SocketBioMethod()) : nullptr;
    bool ok = bio != nullptr;
    if (ok) {
        BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd_)));
        SSL_set_bio(channel->ssl, bio, bio);
        SSL_set_app_data(channel->ssl, channel.get());
        SSL_set_connect_state(channel->ssl);
        const std::string host = hostName.toStdString();
        in6_addr probe{};
        const bool literal =
            inet_pton(AF_INET, host.c_str(), &probe) == 1 || inet_pton(AF_INET6, host.c_str(), &probe) == 1;
        X509_VERIFY_PARAM* param = SSL_get0_param(channel->ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (literal) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
        } else {
            ok = !host.empty() && hostName.indexOf('\0') < 0 &&
                 X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1 &&
                 SSL_set_tlsext_host_name(channel->ssl, host.c_str()) == 1;
        }
    }
    if (!ok) {
        tls_ = std::move(channel);
        TlsFailed(QStringLiteral("The secure connection (TLS) to %1 could not be set up: %2.")
                      .arg(QString::fromUtf8(hostName), OpenSslReason().isEmpty()
                                                            ? QStringLiteral("the host name can't be checked")
                                                            : OpenSslReason()),
                  true);
        return true; // told as a failure
    }
    channel->tellConnect = phase_ == Phase::Connecting;
    clearOut_ = out_.mid(outAt_);
    out_.clear();
    outAt_ = 0;
    tls_ = std::move(channel);
    if (phase_ == Phase::Connected) FlushClear();
    Rearm();
    return true;
}

void TSocket::Handshake() {
    ERR_clear_error();
    errno = 0;
    const int result = SSL_connect(tls_->ssl);
    if (result == 1) {
        tls_->stage = TlsChannel::Stage::Up;
        writeReadyDue_ = true;
        Flush(); // the lines that waited for the handshake
        if (fd_ < 0) return;
        if (tls_->tellConnect) {
            tls_->tellConnect = false;
            if (!Tell([&] { owner_.SocketConnected(0); })) return;
        }
        Rearm();
        ScheduleTlsRead(); // the server may have sent its first words with the handshake's last message
        return;
    }
    const int error = SSL_get_error(tls_->ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        tls_->wantWrite = error == SSL_ERROR_WANT_WRITE;
        Rearm();
        return;
    }
    const QString host = QString::fromUtf8(tls_->host);
    const long verify = tls_->verifyError != X509_V_OK ? tls_->verifyError : SSL_get_verify_result(tls_->ssl);
    const unsigned long last = ERR_peek_last_error();
    QString why;
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        why = QStringLiteral("The server's certificate does not name the host %1: it was issued to %2.")
                  .arg(host, tls_->verifySubject);
    } else if (verify != X509_V_OK) {
        why = QStringLiteral("The server's certificate is not trusted (%1): %2.")
                  .arg(QString::fromLatin1(X509_verify_cert_error_string(verify)), tls_->verifySubject);
    } else if ((error == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET || errno == EPIPE)) ||
               error == SSL_ERROR_ZERO_RETURN || (last && ERR_GET_REASON(last) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        why = QStringLiteral("The server %1 closed the connection during the secure connection's setup (TLS "
                             "handshake).")
                  .arg(host);
    } else {
        const QString reason = error == SSL_ERROR_SYSCALL ? SocketErrorText(SocketErrorCode(errno)) : OpenSslReason();
        why = QStringLiteral("The secure connection (TLS) to %1 could not be set up: %2.")
                  .arg(host, reason.isEmpty() ? QStringLiteral("the handshake failed") : reason);
    }
    TlsFailed(why);
}

void TSocket::TlsFailed(const QString& why, bool later) {
    const quint64 connection = connection_;
    CloseFd();
    connection_ = connection; // the failure is this connection's last event
    if (busy_ || later) {
        // Told from the event loop, not inside the owner's own call.
        QTimer::singleShot(0, this, [this, connection, why] {
            if (connection == connection_) Tell([&] { owner_.SocketTlsFailed(why); });
        });
        return;
    }
    Tell([&] { owner_.SocketTlsFailed(why); });
}

void TSocket::ScheduleTlsRead() {
    if (tlsReadScheduled_ || !tls_ || tls_->stage != TlsChannel::Stage::Up) return;
    if (SSL_pending(tls_->ssl) <= 0 && !SSL_has_pending(tls_->ssl) && !tls_->readWantsWrite) return;
    tlsReadScheduled_ = true;
    const quint64 connection = connection_;
    QTimer::singleShot(0, this, [this, connection] {
        tlsReadScheduled_ = false;
        if (connection == connection_) ReadReady();
    });
}

bool TSocket::IsTls() const {
    return tls_ != nullptr;
}

bool TSocket::TlsEstablished() const {
    return tls_ && tls_->stage == TlsChannel::Stage::Up;
}

QString TSocket::TlsVersion() const {
    return TlsEstablished() ? QString::fromLatin1(SSL_get_version(tls_->ssl)) : QString();
}

void TSocket::SetNotificationsEnabled(bool enabled) {
    notify_ = enabled;
    Rearm();
}

void TSocket::Rearm() {
    if (fd_ < 0 || !readNotifier_ || !writeNotifier_) return;
    const bool idle = busy_ == 0;
    if (tls_ && phase_ == Phase::Connected && tls_->stage != TlsChannel::Stage::Up) {
        // Before the handshake is done, only the handshake (or the clear lines ahead of it) moves.
        const bool handshaking = tls_->stage == TlsChannel::Stage::Handshaking;
        readNotifier_->setEnabled(idle && handshaking && !tls_->wantWrite);
        writeNotifier_->setEnabled(!clearOut_.isEmpty() || (idle && handshaking && tls_->wantWrite));
        return;
    }
    const bool tlsUp = tls_ && phase_ == Phase::Connected;
    // While the owner is told, a read notifier that is on stays on (ReadReady switches it off should it fire
    // meanwhile), and one that is off stays off until the owner is done.
    if (!(phase_ == Phase::Connected && !peerClosed_ && (notify_ || (tlsUp && tls_->writeWantsRead))))
        readNotifier_->setEnabled(false);
    else if (idle)
        readNotifier_->setEnabled(true);
    // Switching the write notifier off and on again would cost it its turn behind a busy read notifier, so it is
    // only switched when its want changes. While the owner is being told, a readiness that would only be told is
    // left as it is: WriteReady switches it off if it fires meanwhile, and it is armed again afterwards.
    const bool flush = phase_ == Phase::Connected && Queued() > 0 && !(tlsUp && tls_->writeWantsRead);
    const bool tell = phase_ == Phase::Connecting ||
                      (phase_ == Phase::Connected && writeReadyDue_ && notify_ && !peerClosed_) ||
                      (tlsUp && tls_->readWantsWrite);
    if (flush || (idle && tell))
        writeNotifier_->setEnabled(true);
    else if (idle)
        writeNotifier_->setEnabled(false);
    if (idle && tlsUp && notify_ && !peerClosed_) ScheduleTlsRead(); // bytes already decrypted wake no notifier
}

void TSocket::CloseFd() {
    if (readNotifier_) {
        readNotifier_->setEnabled(false);
        readNotifier_->deleteLater();
        readNotifier_ = nullptr;
    }
    if (writeNotifier_) {
        writeNotifier_->setEnabled(false);
        writeNotifier_->deleteLater();
        writeNotifier_ = nullptr;
    }
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    ++connection_; // whatever was waiting to be told of this connection is dropped
    tls_.reset();  // after the socket: OpenSSL says nothing more on it
    clearOut_.clear();
    phase_ = Phase::Closed;
    peerClosed_ = false;
    out_.clear();
    outAt_ = 0;
    writeReadyDue_ = false;
}

void TSocket::CloseHostSocket() {
    CancelLookup();
    CloseFd();
}

bool TSocket::IsOpen() const {
    return fd_ >= 0 && !peerClosed_;
}

} // namespace telvara
