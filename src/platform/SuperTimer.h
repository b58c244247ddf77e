#pragma once
// A timer whose ticks come from a worker thread of its own and are handed to the thread that owns the
// timer (the user-interface thread), one at a time, with a stopwatch value that pauses while disabled.
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace telvara {

// The worker's clock: a 32-bit millisecond count that wraps, and a way to wait for a reading.
class TimerClock {
public:
    virtual ~TimerClock() = default;
    virtual std::uint32_t NowMs() = 0;
    // Returns once the clock reads `due` or later (compared wrap-safely), or after at most `maxMs`, so that
    // the caller can look at its own state between waits.
    virtual void SleepUntil(std::uint32_t due, std::uint32_t maxMs) = 0;
};

// Milliseconds since an arbitrary point from CLOCK_MONOTONIC; waits with an absolute clock_nanosleep.
std::shared_ptr<TimerClock> MonotonicTimerClock();

// True when the reading `now` has reached `due`, also across the wrap of the 32-bit count.
constexpr bool ClockReached(std::uint32_t now, std::uint32_t due) {
    return static_cast<std::int32_t>(now - due) >= 0;
}

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The nice value a priority asks for (raising above the process's own needs privileges and may not happen).
int NiceValueFor(TThreadPriority priority);

class TTimerThread;

// Ticks every Interval milliseconds while Enabled; OnTimer and OnStop run on the owning thread.
class TSuperTimer : public QObject {
public:
    using Event = std::function<void(TSuperTimer& sender)>;
    using ErrorEvent = std::function<void(TSuperTimer& sender, const QString& message)>;

    explicit TSuperTimer(std::shared_ptr<TimerClock> clock = MonotonicTimerClock(), QObject* parent = nullptr);
    // Stops the worker, drops a tick that is still on its way and waits for the worker to end.
    ~TSuperTimer() override;

    bool Enabled() const { return enabled_; }
    // Enabling continues the stopwatch from its value; with Interval 0 the timer stays disabled.
    void SetEnabled(bool enabled);
    std::uint16_t Interval() const { return interval_; }
    void SetInterval(std::uint16_t interval); // 0 disables the timer first
    TThreadPriority ThreadPriority() const { return priority_; }
    void SetThreadPriority(TThreadPriority priority);
    bool CountDown() const { return countDown_; }
    void SetCountDown(bool countDown); // while enabled, the value turns round where it stands

    std::int32_t ElapsedTime() const { return elapsedTime_; }
    void SetElapsedTime(std::int32_t ms) { elapsedTime_ = ms; }
    std::int32_t TickLimit() const { return tickLimit_; }
    void SetTickLimit(std::int32_t ticks) { tickLimit_ = ticks; }
    std::int32_t TickCount() const; // ElapsedTime div Interval; 0 with Interval 0

    Event OnTimer; // an exception from it disables the timer and is reported once through OnError
    Event OnStop;  // the timer stopped itself (tick limit or count-down at zero)
    ErrorEvent OnError;

    // The worker's kernel thread id (0 until it runs), for its scheduling priority.
    int WorkerThreadId() const { return workerTid_; }

private:
    friend class TTimerThread;
    void TimerTick(std::uint64_t ticket);
    void ApplyPriority();

    std::shared_ptr<TimerClock> clock_;
    std::atomic<bool> enabled_{false};
    std::atomic<std::uint16_t> interval_{1000};
    std::atomic<TThreadPriority> priority_{TThreadPriority::tpHigher};
    std::atomic<bool> countDown_{false};
    std::atomic<std::int32_t> elapsedTime_{0};
    std::atomic<std::int32_t> tickLimit_{-1};
    std::atomic<std::int32_t> elapsedAtStart_{0};
    std::atomic<std::uint32_t> startedAt_{0};
    std::atomic<std::uint32_t> nextDue_{0};
    std::atomic<int> workerTid_{0};

    // Shared with the worker under mutex_: whether it may run, whether it must end, and the tick handshake.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool terminate_ = false;
    std::uint64_t posted_ = 0;
    std::uint64_t delivered_ = 0;
    std::unique_ptr<TTimerThread> worker_;
};

// The worker of one TSuperTimer: waits for the due time, computes the stopwatch value and hands the tick
// over, waiting until the owning thread has run it.
class TTimerThread {
public:
    explicit TTimerThread(TSuperTimer& timer);
    ~TTimerThread(); // joins; the timer has told the worker to end before
    void Join();

private:
    void Run();
    TSuperTimer& timer_;
    std::thread thread_;
};

} // namespace telvara
