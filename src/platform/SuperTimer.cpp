#include "platform/SuperTimer.h"

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace telvara {

namespace {

// Longest single wait of the worker: it looks at pause and end requests at least this often.
constexpr std::uint32_t kSliceMs = 50;

std::uint64_t MonotonicMs(timespec& ts) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

class MonotonicClock final : public TimerClock {
public:
    std::uint32_t NowMs() override {
        timespec ts{};
        return static_cast<std::uint32_t>(MonotonicMs(ts));
    }
    void SleepUntil(std::uint32_t due, std::uint32_t maxMs) override {
        timespec ts{};
        const std::uint64_t now = MonotonicMs(ts);
        const std::int32_t left = static_cast<std::int32_t>(due - static_cast<std::uint32_t>(now));
        if (left <= 0) return;
        // Wake at the start of the millisecond the clock reads `due` (or at the end of the slice).
        const std::uint64_t target = now + std::min<std::uint64_t>(static_cast<std::uint64_t>(left), maxMs);
        timespec at{};
        at.tv_sec = static_cast<time_t>(target / 1000u);
        at.tv_nsec = static_cast<long>((target % 1000u) * 1000000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
};

} // namespace

std::shared_ptr<TimerClock> MonotonicTimerClock() {
    return std::make_shared<MonotonicClock>();
}

int NiceValueFor(TThreadPriority priority) {
    switch (priority) {
    case TThreadPriority::tpIdle:
        return 19;
    case TThreadPriority::tpLowest:
        return 10;
    case TThreadPriority::tpLower:
        return 5;
    case TThreadPriority::tpNormal:
        return 0;
    case TThreadPriority::tpHigher:
        return -5;
    case TThreadPriority::tpHighest:
        return -10;
    case TThreadPriority::tpTimeCritical:
        return -20;
    }
    return 0;
}

TSuperTimer::TSuperTimer(std::shared_ptr<TimerClock> clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : MonotonicTimerClock()) {
    worker_ = std::make_unique<TTimerThread>(*this);
}

TSuperTimer::~TSuperTimer() {
    enabled_ = false;
    {
        std::lock_guard lock(mutex_);
        terminate_ = true;
        running_ = false;
    }
    wake_.notify_all();
    worker_->Join();
    // A tick posted but not yet run is dropped with this object's pending events.
}

void TSuperTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    {
        std::lock_guard lock(mutex_);
        if (enabled) {
            if (interval_ == 0) return; // it would tick without pause and divide by zero
            elapsedAtStart_ = elapsedTime_.load();
            startedAt_ = clock_->NowMs();
            nextDue_ = startedAt_ + interval_;
        }
        enabled_ = enabled;
        running_ = enabled;
    }
    wake_.notify_all();
}

void TSuperTimer::SetInterval(std::uint16_t interval) {
    if (interval == interval_) return;
    if (interval == 0) SetEnabled(false);
    interval_ = interval;
}

void TSuperTimer::SetThreadPriority(TThreadPriority priority) {
    if (priority == priority_) return;
    priority_ = priority;
    ApplyPriority();
}

void TSuperTimer::ApplyPriority() {
    const int tid = workerTid_;
    // Best effort: a nice value below the process's needs privileges, and EPERM or EACCES leave it as it is.
    if (tid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValueFor(priority_));
}

void TSuperTimer::SetCountDown(bool countDown) {
    if (countDown == countDown_) return;
    std::lock_guard lock(mutex_);
    countDown_ = countDown;
    if (enabled_) {
        startedAt_ = clock_->NowMs();
        elapsedAtStart_ = elapsedTime_.load();
    }
}

std::int32_t TSuperTimer::TickCount() const {
    const std::int32_t interval = interval_;
    return interval == 0 ? 0 : elapsedTime_ / interval;
}

void TSuperTimer::TimerTick(std::uint64_t ticket) {
    // A tick that was on its way when the timer was disabled is not delivered.
    if (enabled_) {
        bool failed = false;
        QString message;
        try {
            if (OnTimer) OnTimer(*this);
        } catch (const std::exception& e) {
            failed = true;
            message = QString::fromUtf8(e.what());
        } catch (...) {
            failed = true;
        }
        if (failed) {
            SetEnabled(false);
            if (OnError) OnError(*this, message);
        } else if (enabled_) {
            const std::int32_t ticks = TickCount();
            const std::int32_t limit = tickLimit_;
            const bool goOn = countDown_ ? (ticks > limit && elapsedTime_ > 0) : (ticks < limit || limit <= 0);
            if (!goOn) {
                SetEnabled(false);
                if (OnStop) OnStop(*this);
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        delivered_ = ticket;
    }
    wake_.notify_all();
}

TTimerThread::TTimerThread(TSuperTimer& timer) : timer_(timer), thread_([this] { Run(); }) {}

TTimerThread::~TTimerThread() {
    Join();
}

void TTimerThread::Join() {
    if (thread_.joinable()) thread_.join();
}

void TTimerThread::Run() {
    TSuperTimer& t = timer_;
    t.workerTid_ = static_cast<int>(gettid());
    t.ApplyPriority();
    std::unique_lock lock(t.mutex_);
    for (;;) {
        t.wake_.wait(lock, [&] { return t.terminate_ || t.running_; });
        if (t.terminate_) return;
        const std::uint32_t due = t.nextDue_;
        lock.unlock();
        const std::uint32_t now = t.clock_->NowMs();
        if (!ClockReached(now, due)) {
            t.clock_->SleepUntil(due, kSliceMs);
            lock.lock();
            continue; // looks at pause, end and a new due time before waiting on
        }
        lock.lock();
        if (t.terminate_) return;
        if (!t.running_ || t.nextDue_ != due) continue; // disabled or re-enabled meanwhile
        // The next tick is counted from this one's moment, not from its due time.
        t.nextDue_ = now + t.interval_;
        const std::int32_t run = static_cast<std::int32_t>(now - t.startedAt_);
        t.elapsedTime_ = t.countDown_ ? t.elapsedAtStart_ - run : t.elapsedAtStart_ + run;
        const std::uint64_t ticket = ++t.posted_;
        lock.unlock();
        QMetaObject::invokeMethod(
            &t, [&t, ticket] { t.TimerTick(ticket); }, Qt::QueuedConnection);
        lock.lock();
        // Waits for the owning thread to run the tick; the timer's end releases the wait instead.
        t.wake_.wait(lock, [&] { return t.terminate_ || t.delivered_ == ticket; });
        if (t.terminate_) return;
    }
}

} // namespace telvara
