#pragma once
// The connection a mail session talks through, and what the connection tells its owner.
//
// A session (POP3 or SMTP) owns no socket: it asks its transport to look a host up, connect, send
// lines and close, and it is told of each outcome through `TransportEvents`, one call at a time, on
// the thread that runs the session. The real transport is `TSocket` (platform); tests use a fake that
// records the lines sent and plays the server's bytes back in any split.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace telvara::mail {

// Event codes of the socket notification, as the protocol handlers know them.
enum SocketEvent : std::uint16_t { FD_READ = 1, FD_WRITE = 2, FD_CONNECT = 16, FD_CLOSE = 32 };

// What the owner of a transport is told. Every call comes on the session's thread, never while
// another one of the same transport is running.
class TransportEvents {
public:
    virtual ~TransportEvents() = default;
    // A lookup started with LookupHost finished: error 0 is success (TakeHostAddress may then be
    // called), otherwise one of the socket error codes (11001..11004 for the resolver's refusals).
    virtual void HostLookupDone(int error) = 0;
    // The connect started with ConnectHost finished: error 0 is success, otherwise a socket error
    // code (10061 for a refused connection, 10060 for a timeout...).
    virtual void SocketConnected(int error) = 0;
    // Bytes arrived, in the order the peer sent them and in whatever pieces the network made.
    virtual void SocketRead(QByteArrayView bytes) = 0;
    // The socket can take more data (after the connect, and after queued lines have gone out).
    virtual void SocketWriteReady() = 0;
    // The peer closed the connection, or it broke (error 0 for an orderly close). Told once.
    virtual void SocketClosed(int error) = 0;
    // The encrypted channel asked for with StartTls could not be set up (a certificate that is not trusted
    // or names another host, a failed handshake, a server that dropped the connection meanwhile); `why`
    // says so in words. The connection is closed and nothing more of it is told. An owner that has no
    // words of its own for it hears it as a broken connection.
    virtual void SocketTlsFailed(const QString& why) {
        (void)why;
        SocketClosed(kTlsFailedError);
    }

    // The error a TLS failure is told with as a close.
    static constexpr int kTlsFailedError = 10053;
};

// What a session asks of its connection. Every operation returns at once; outcomes come as events.
// Failures the layer itself reports (a socket that can't be made, a send the system refuses) are
// shown to the user by the transport in words, as the socket layer does; the session is not told.
class MailTransport {
public:
    virtual ~MailTransport() = default;

    // Starts looking `hostName` up. A lookup still running is cancelled first; its late result is
    // never told. Told through HostLookupDone.
    virtual void LookupHost(const QByteArray& hostName) = 0;
    // After a successful lookup: keeps the first address found. False when there is none.
    virtual bool TakeHostAddress() = 0;
    // The kept address as dotted decimal text ("192.168.0.5").
    virtual QByteArray HostAddressText() const = 0;
    // Connects to the kept address at `port`. Told through SocketConnected. A connection still open
    // is closed first. False when no socket could be made (the reason was shown).
    virtual bool ConnectHost(std::uint16_t port) = 0;
    // Sends `line` followed by CR LF. Lines of any length go out whole and in order: what the system
    // does not take at once stays queued and goes out on the next write readiness.
    virtual void SendLine(QByteArrayView line) = 0;
    // Bytes that have already arrived and not yet been told, read without waiting (empty when none).
    // For a session that reads the reply to a command directly instead of waiting for SocketRead.
    virtual QByteArray ReceiveNow() = 0;
    // Turns the SocketRead/SocketWriteReady events off or on again. Queued lines still go out.
    virtual void SetNotificationsEnabled(bool enabled) = 0;
    // Ends the exchange: cancels a running lookup, shuts the connection down and closes it. No event
    // of this connection is told afterwards. Harmless when nothing is open.
    virtual void CloseHostSocket() = 0;
    // True while a connection is open (connecting or connected).
    virtual bool IsOpen() const = 0;
    // The local host name, as the system gives it; empty when it can't be had (the reason was shown).
    virtual QByteArray LocalHostName() = 0;

    // Encrypts the connection with TLS from here on: right after ConnectHost (TLS from the first byte) or in
    // the middle of an exchange (after the server agreed to STARTTLS or STLS). The server's certificate must
    // be trusted by the system's store and name `hostName`. Lines sent before the call go out as they are;
    // lines sent after it wait for the handshake and go out encrypted, never in clear. A connect started
    // before the call is told only once the handshake is done; a failure is told with SocketTlsFailed.
    // False when there is no connection to encrypt or this transport can't (the exchange must not go on).
    virtual bool StartTls(const QByteArray& hostName) {
        (void)hostName;
        return false;
    }
    // True once StartTls was asked for on the current connection.
    virtual bool IsTls() const { return false; }
    // Bytes sent with SendLine that the system has not taken yet: while a long message goes out to a slow
    // server, this shrinks although no event is told.
    virtual qint64 QueuedBytes() const { return 0; }
};

} // namespace telvara::mail
