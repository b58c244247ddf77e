#pragma once
// The owner of a transport in the socket tests: it records each event it is told, in words, keeps the bytes
// read, and runs a test's own reaction to each read.
#include "core/mail/MailTransport.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace telvara::test {

struct TransportRecorder : mail::TransportEvents {
    QStringList events; // "lookup 0", "connected 10061", "write", "closed 0", "tls failed: why"
    QByteArray received;
    bool keepBytes = true;
    qsizetype largestRead = 0;
    int reads = 0;
    std::function<void(QByteArrayView)> onRead;
    bool socketGone = false; // set by a test that destroyed the socket: nothing may be told any more
    int toldWhenGone = 0;

    void HostLookupDone(int error) override { Told(QStringLiteral("lookup %1").arg(error)); }
    void SocketConnected(int error) override { Told(QStringLiteral("connected %1").arg(error)); }
    void SocketRead(QByteArrayView bytes) override {
        toldWhenGone += socketGone;
        if (keepBytes) received.append(bytes.data(), bytes.size());
        largestRead = std::max(largestRead, bytes.size());
        ++reads;
        if (onRead) onRead(bytes);
    }
    void SocketWriteReady() override { Told(QStringLiteral("write")); }
    void SocketClosed(int error) override { Told(QStringLiteral("closed %1").arg(error)); }
    void SocketTlsFailed(const QString& why) override { Told(QStringLiteral("tls failed: ") + why); }

    int Count(const QString& event) const { return int(events.count(event)); }
    bool Has(const QString& prefix) const {
        return std::any_of(events.begin(), events.end(), [&](const QString& e) { return e.startsWith(prefix); });
    }

private:
    void Told(const QString& event) {
        toldWhenGone += socketGone;
        events << event;
    }
};

} // namespace telvara::test
