#pragma once
// The socket layer of the mail windows: looks mail servers up without blocking, connects a non-blocking TCP
// socket whose connect, read, write and close are told to the owner on the event loop, sends lines whole and in
// order, encrypts the connection with TLS when asked (from the first byte or in the middle of an exchange), and
// shows the layer's errors to the user in its own words.
#include "core/mail/MailTransport.h"
#include "platform/Dialogs.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>

class QSocketNotifier;

namespace telvara {

// Whether the socket layer could be started for the program; set once as the program starts, before any window.
extern bool WinsockReady;
// The program's start of the socket layer (sets WinsockReady) and its end: the end cancels every lookup still
// running and closes every socket still open, so that nothing is told once the program stops.
bool StartSocketLayer();
void StopSocketLayer();

class TSocket : public QObject, public mail::MailTransport {
    Q_OBJECT
public:
    // Each read event takes at most this many bytes, as each owner's receive area holds.
    static constexpr int kReceiveSize = 8192;
    // A socket error that has no code of the socket layer is told as this base plus the system's errno.
    static constexpr int kSystemErrorBase = 20000;

    // Tells `owner` of every outcome; shows errors through `dialogs`.
    TSocket(mail::TransportEvents& owner, Dialogs& dialogs, QObject* parent = nullptr);
    ~TSocket() override;

    // The object's start and end of the layer, paired by each owner: the start has nothing to do on this system
    // and gives true; the end cancels the running lookup and closes the socket.
    bool StartWinsock();
    void StopWinsock();

    // The text shown for a socket error code; every code not known gives "Unknown Error Occured.".
    static QString SocketErrorText(int code);
    // The socket layer's code for a system errno (EAGAIN and EINPROGRESS: 10035, ECONNREFUSED: 10061...).
    static int SocketErrorCode(int systemError);
    // The socket layer's code for a resolver result (EAI_NONAME: 11001 ... 11004); 0 for success.
    static int LookupErrorCode(int resolverError);

    // A new non-blocking IPv4 stream socket, or -1 after showing why none could be made.
    int NewStreamSocket();

    // mail::MailTransport
    void LookupHost(const QByteArray& hostName) override;
    bool TakeHostAddress() override;
    QByteArray HostAddressText() const override;
    bool ConnectHost(std::uint16_t port) override;
    void SendLine(QByteArrayView line) override;
    QByteArray ReceiveNow() override;
    void SetNotificationsEnabled(bool enabled) override;
    void CloseHostSocket() override;
    bool IsOpen() const override;
    QByteArray LocalHostName() override;
    bool StartTls(const QByteArray& hostName) override;
    bool IsTls() const override;
    qint64 QueuedBytes() const override { return Queued() + clearOut_.size(); }

    // True once the TLS handshake of the current connection is done and the certificate was accepted.
    bool TlsEstablished() const;
    // The TLS version agreed on ("TLSv1.3"); empty before the handshake is done.
    QString TlsVersion() const;

    // The socket's handle; -1 when none is open.
    int Handle() const { return fd_; }
    // Bytes of sent lines that the system has not taken yet.
    qsizetype Queued() const { return out_.size() - outAt_; }
    // Lookups started by any TSocket whose resolver work has not ended yet (cancelled ones included).
    static int LookupsInFlight();

    struct Lookup;
    struct TlsChannel;

private:
    // The resolver finished lookup `id` (posted from its thread).
    Q_INVOKABLE void LookupNotified(quint64 id);

    enum class Phase { Closed, Connecting, Connected };
    // An outcome waiting to be told, for the connection or lookup that was current when it happened.
    struct Pending {
        enum Kind { LookupDone, Connected, PeerClosed } kind;
        quint64 identity; // the lookup's or the connection's
        int error;
    };

    void ShowError(int code);
    void CancelLookup();
    void CloseFd();
    void ReadReady();
    void WriteReady();
    void Flush();
    void FlushClear();
    void Handshake();
    // Closes the connection and tells the owner why; `later`: from the event loop, not inside the caller's call.
    void TlsFailed(const QString& why, bool later = false);
    void ScheduleTlsRead();
    void Rearm();
    void Post(Pending event);
    void Drain();
    void ScheduleDrain();
    // Tells the owner through `tell` unless something of this object is being told or shown; answers false
    // when this object was destroyed meanwhile.
    template <class F> bool Tell(F&& tell);

    mail::TransportEvents& owner_;
    Dialogs& dialogs_;

    std::shared_ptr<Lookup> lookup_; // the current lookup, until the next one or a close
    quint64 lookupId_ = 0;
    bool lookupDone_ = false; // the current lookup's success was told
    QByteArray hostAddress_;  // the 4 bytes of the kept IPv4 address

    int fd_ = -1;
    quint64 connection_ = 0; // identity of the current socket; each connect and close makes a new one
    Phase phase_ = Phase::Closed;
    bool peerClosed_ = false;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QByteArray out_; // lines not yet taken by the system, from outAt_ on
    qsizetype outAt_ = 0;
    bool writeReadyDue_ = false; // the owner is to be told that the socket takes data again
    bool notify_ = true;
    std::unique_ptr<TlsChannel> tls_; // the TLS channel of the current connection, once asked for
    QByteArray clearOut_;             // lines sent before StartTls that still go out in clear, ahead of the handshake
    bool tlsReadScheduled_ = false;   // decrypted bytes wait inside the channel: a read is due without a notifier

    int busy_ = 0; // while the owner is being told or a box is shown, nothing else is told
    std::deque<Pending> pending_;
    bool drainScheduled_ = false;
};

} // namespace telvara
