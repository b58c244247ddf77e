#pragma once
// A transport for the mail sessions' tests: it records what the session asks for and plays the
// server's side back on demand, in any split of the bytes.
#include "core/mail/MailTransport.h"

#include <QByteArray>
#include <QList>
#include <algorithm>

namespace telvara::test {

class FakeTransport : public mail::MailTransport {
public:
    // Who is told of the server's side; set before the first Server* call.
    mail::TransportEvents* events = nullptr;

    // What the session asked for, in order: "LOOKUP host", "CONNECT 110", "SEND <line>",
    // "CLOSE", "NOTIFY off", "NOTIFY on", "RECEIVENOW", "STARTTLS host".
    QList<QByteArray> calls;
    // The lines sent, without their CR LF.
    QList<QByteArray> sent;

    // What the next TakeHostAddress gives, and the address kept.
    bool hasAddress = true;
    QByteArray address = "127.0.0.1";
    bool connectSucceeds = true;
    QByteArray localHostName = "pc1";
    // Bytes ReceiveNow hands out, one entry per call (empty when exhausted).
    QList<QByteArray> receivedNow;

    bool open = false;
    bool notificationsOn = true;
    // Whether StartTls succeeds, and whether it was asked for on this connection.
    bool tlsAvailable = true;
    bool tls = false;
    // The lines sent before StartTls was asked for on the current connection: what went out in clear.
    QList<QByteArray> sentInClear;

    void LookupHost(const QByteArray& hostName) override { calls << "LOOKUP " + hostName; }
    bool TakeHostAddress() override { return hasAddress; }
    QByteArray HostAddressText() const override { return address; }
    bool ConnectHost(std::uint16_t port) override {
        calls << "CONNECT " + QByteArray::number(port);
        open = connectSucceeds;
        tls = false;
        return connectSucceeds;
    }
    void SendLine(QByteArrayView line) override {
        sent << line.toByteArray();
        if (!tls) sentInClear << line.toByteArray();
        calls << "SEND " + line.toByteArray();
    }
    QByteArray ReceiveNow() override {
        calls << "RECEIVENOW";
        return receivedNow.isEmpty() ? QByteArray() : receivedNow.takeFirst();
    }
    void SetNotificationsEnabled(bool enabled) override {
        notificationsOn = enabled;
        calls << (enabled ? "NOTIFY on" : "NOTIFY off");
    }
    void CloseHostSocket() override {
        open = false;
        calls << "CLOSE";
    }
    bool IsOpen() const override { return open; }
    QByteArray LocalHostName() override { return localHostName; }
    bool StartTls(const QByteArray& hostName) override {
        calls << "STARTTLS " + hostName;
        if (!open || !tlsAvailable) return false;
        tls = true;
        return true;
    }
    bool IsTls() const override { return tls; }
    // What the system has not taken of the lines sent yet (the test sets it).
    qint64 queued = 0;
    qint64 QueuedBytes() const override { return queued; }

    // The server's side.
    void ServerLookupDone(int error = 0) { events->HostLookupDone(error); }
    void ServerAccepts() {
        events->SocketConnected(0);
        events->SocketWriteReady();
    }
    // Delivers `bytes` in pieces of at most `piece` bytes (0: all at once).
    void ServerSends(const QByteArray& bytes, qsizetype piece = 0) {
        if (piece <= 0) piece = bytes.size() ? bytes.size() : 1;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            events->SocketRead(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
    }
    void ServerCloses(int error = 0) {
        open = false;
        events->SocketClosed(error);
    }
    // The TLS handshake failed for `why`: the connection is closed.
    void ServerTlsFails(const QString& why) {
        open = false;
        events->SocketTlsFailed(why);
    }
};

} // namespace telvara::test
