#pragma once
// What every mail session hears from its transport, answered once for all of them: each event goes to the
// session's own step for it, and nothing is done when the socket can take more.
//
// Nothing waits forever: while a session awaits the lookup, the connect or a reply, its alarm runs, restarted
// by every event of the connection (every byte received among them), so that a large message that keeps coming
// is never cut, and a server that falls silent for longer than the time limit ends the exchange.
#include "core/mail/MailTransport.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

namespace telvara::mail {

// The alarm of a session: one at a time, set again by each Start. The program's runs on the event loop; tests
// put one in place whose time they move on by hand.
class MailTimer {
public:
    virtual ~MailTimer() = default;
    // Calls `fired` once `milliseconds` have passed without another Start or a Stop.
    virtual void Start(int milliseconds, std::function<void()> fired) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    // For a session that can no longer wait on the event loop (it is being destroyed): lets a moment pass,
    // and calls `fired` when the time is up meanwhile.
    virtual void Pause() = 0;
};

// The event loop's alarm. Where the thread has no event loop (a tool, a test without one) it never fires.
class EventLoopTimer final : public MailTimer {
public:
    EventLoopTimer() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
    }
    void Start(int milliseconds, std::function<void()> fired) override {
        fired_ = std::move(fired);
        limit_ = milliseconds;
        started_.start();
        if (QThread::currentThread()->eventDispatcher()) timer_.start(milliseconds);
    }
    void Stop() override {
        timer_.stop();
        started_.invalidate();
        fired_ = nullptr;
    }
    bool IsActive() const override { return started_.isValid(); }
    void Pause() override {
        if (!started_.isValid()) return;
        if (started_.hasExpired(limit_)) {
            Fire();
            return;
        }
        QThread::msleep(10);
    }

private:
    void Fire() {
        timer_.stop();
        started_.invalidate();
        if (std::function<void()> fired = std::exchange(fired_, nullptr)) fired();
    }

    QTimer timer_;
    QElapsedTimer started_;
    int limit_ = 0;
    std::function<void()> fired_;
};

// The system's reason for a lookup's or a connection's error code, in a few plain words ("Connection refused",
// "Host not found"); a code without words of its own is given by its number.
inline QString TransportErrorWords(int code) {
    struct Words {
        int code;
        const char* words;
    };
    static constexpr Words kWords[] = {
        {10013, "Permission denied"},
        {10024, "Too many open files"},
        {10048, "Address already in use"},
        {10049, "Address not available"},
        {10050, "Network is down"},
        {10051, "Network is unreachable"},
        {10052, "Network dropped the connection"},
        {10053, "Connection aborted"},
        {10054, "Connection reset by peer"},
        {10055, "No buffer space available"},
        {10057, "Not connected"},
        {10058, "Connection shut down"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10064, "Host is down"},
        {10065, "No route to host"},
        {11001, "Host not found"},
        {11002, "Host not found for now; try again later"},
        {11003, "The name server failed"},
        {11004, "The host has no address"},
    };
    for (const Words& w : kWords)
        if (w.code == code) return QString::fromLatin1(w.words);
    // The socket layer tells an error it has no code for as 20000 plus the system's errno.
    if (code > 20000 && code < 30000) return qt_error_string(code - 20000);
    return QStringLiteral("Network error %1").arg(code);
}

// A server's reply as a notice shows it: on one line, and no longer than a notice can hold (a reply line may be far
// longer than any server sends on purpose).
inline QString ServerWords(const QString& reply) {
    constexpr qsizetype kMaxShown = 300;
    QString words = reply.left(kMaxShown * 4).simplified();
    if (words.size() > kMaxShown) words = words.left(kMaxShown) + QStringLiteral("...");
    return words;
}

class MailSession : public TransportEvents {
public:
    // How long a lookup, a connect or a reply may keep the session waiting without a sign of the server.
    static constexpr int kReplyTimeLimit = 60 * 1000;

    // TransportEvents: each event of the connection restarts the alarm while the session still waits.
    void HostLookupDone(int error) final {
        LookupDone(error);
        Rearm(true);
    }
    void SocketConnected(int error) final {
        Connected(error);
        Rearm(true);
    }
    void SocketRead(QByteArrayView bytes) final {
        Received(bytes);
        Rearm(true);
    }
    // Lines wait in the transport until they can go out, and received bytes wait in the session's reply reader
    // until their reply is complete: nothing is left to send when the socket can take more. That the queued
    // lines went out is a sign of the server all the same.
    void SocketWriteReady() final { Rearm(true); }
    void SocketClosed(int error) final {
        Closed(error);
        Rearm(false);
    }
    void SocketTlsFailed(const QString& why) final {
        TlsFailed(why);
        Rearm(false);
    }

    // Puts another alarm in place (tests drive theirs by hand).
    void SetTimer(std::unique_ptr<MailTimer> timer) {
        timer_ = std::move(timer);
        Rearm(true);
    }
    // Whether the alarm runs: something of the server is awaited.
    bool Waiting() const { return timer_->IsActive(); }

protected:
    MailSession() = default;
    ~MailSession() override = default;

    // After a command or an event: the alarm runs while the session awaits something (started afresh when
    // `restart`, or when it was not running) and is stopped when it awaits nothing.
    void Rearm(bool restart) {
        if (!Awaiting()) {
            timer_->Stop();
            return;
        }
        if (restart || !timer_->IsActive()) StartAlarm();
    }
    MailTimer& Timer() { return *timer_; }

private:
    // The session's steps: a lookup or a connect that finished (error 0: success), bytes received (read into
    // replies, each handed to the handler of the awaited one), the connection closed or its TLS failed.
    virtual void LookupDone(int error) = 0;
    virtual void Connected(int error) = 0;
    virtual void Received(QByteArrayView bytes) = 0;
    virtual void Closed(int error) = 0;
    virtual void TlsFailed(const QString& why) = 0;
    // Whether a lookup, a connect or a reply is awaited.
    virtual bool Awaiting() const = 0;
    // The time limit passed without a sign of the server.
    virtual void TimedOut() = 0;
    // What the session's connection still holds to send (0 without one).
    virtual qint64 QueuedOut() const = 0;

    void StartAlarm() {
        queuedAtStart_ = QueuedOut();
        timer_->Start(kReplyTimeLimit, [this] { AlarmRang(); });
    }
    // A server that is still taking a long message has not gone silent, though the reply waits for its end.
    void AlarmRang() {
        if (QueuedOut() < queuedAtStart_) {
            StartAlarm();
            return;
        }
        TimedOut();
    }

    qint64 queuedAtStart_ = 0;

    std::unique_ptr<MailTimer> timer_ = std::make_unique<EventLoopTimer>();
};

} // namespace telvara::mail
