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
    // "CLOSE", "NOTIFY off", "NOTIFY on", "RECEIVENOW".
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

    void LookupHost(const QByteArray& hostName) override { calls << "LOOKUP " + hostName; }
    bool TakeHostAddress() override { return hasAddress; }
    QByteArray HostAddressText() const override { return address; }
    bool ConnectHost(std::uint16_t port) override
    {
        calls << "CONNECT " + QByteArray::number(port);
        open = connectSucceeds;
        return connectSucceeds;
    }
    void SendLine(QByteArrayView line) override
    {
        sent << line.toByteArray();
        calls << "SEND " + line.toByteArray();
    }
    QByteArray ReceiveNow() override
    {
        calls << "RECEIVENOW";
        return receivedNow.isEmpty() ? QByteArray() : receivedNow.takeFirst();
    }
    void SetNotificationsEnabled(bool enabled) override
    {
        notificationsOn = enabled;
        calls << (enabled ? "NOTIFY on" : "NOTIFY off");
    }
    void CloseHostSocket() override
    {
        open = false;
        calls << "CLOSE";
    }
    bool IsOpen() const override { return open; }
    QByteArray LocalHostName() override { return localHostName; }

    // The server's side.
    void ServerLookupDone(int error = 0) { events->HostLookupDone(error); }
    void ServerAccepts() { events->SocketConnected(0); events->SocketWriteReady(); }
    // Delivers `bytes` in pieces of at most `piece` bytes (0: all at once).
    void ServerSends(const QByteArray& bytes, qsizetype piece = 0)
    {
        if (piece <= 0) piece = bytes.size() ? bytes.size() : 1;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            events->SocketRead(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
    }
    void ServerCloses(int error = 0)
    {
        open = false;
        events->SocketClosed(error);
    }
};

} // namespace telvara::test
