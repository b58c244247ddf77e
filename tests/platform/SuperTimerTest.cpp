// The thread timer on a clock the test moves by hand: ticks, stopwatch value, limits, pauses and its end.
#include "platform/SuperTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace telvara;

namespace {

// A clock that stands still until the test moves it.
class FakeClock final : public TimerClock {
public:
    explicit FakeClock(std::uint32_t start) : now_(start) {}
    std::uint32_t NowMs() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void SleepUntil(std::uint32_t due, std::uint32_t maxMs) override {
        std::unique_lock lock(mutex_);
        moved_.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return ClockReached(now_, due); });
    }
    void Advance(std::uint32_t ms) {
        {
            std::lock_guard lock(mutex_);
            now_ += ms;
        }
        moved_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable moved_;
    std::uint32_t now_;
};

// Runs the event loop until `done` holds; the bound is generous and only there to end a broken test.
template <class Pred> bool PumpUntil(Pred done, int limitMs = 20000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while, for checking that nothing happens.
void Pump(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

class SuperTimerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance()) return;
        static int argc = 1;
        static char name[] = "accessories-tests";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }

    // Records every tick's stopwatch value and the stops, in order.
    void Record(TSuperTimer& timer) {
        timer.OnTimer = [this](TSuperTimer& t) { events_.push_back("tick " + std::to_string(t.ElapsedTime())); };
        timer.OnStop = [this](TSuperTimer&) { events_.push_back("stop"); };
    }
    // Moves the clock by `ms` and waits for the tick that this brings.
    void Step(FakeClock& clock, std::uint32_t ms) {
        const size_t before = events_.size();
        clock.Advance(ms);
        ASSERT_TRUE(PumpUntil([&] { return events_.size() > before; })) << "no tick after " << ms << " ms";
    }

    static inline QCoreApplication* app_ = nullptr;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

} // namespace

TEST_F(SuperTimerTest, CountsUpAcrossTheClockWrapAndStopsAtTheTickLimit) {
    auto clock = std::make_shared<FakeClock>(0xFFFFFF00u); // wraps 256 ms after the start
    TSuperTimer timer(clock);
    Record(timer);
    timer.SetInterval(100);
    timer.SetTickLimit(3);
    timer.SetEnabled(true);
    Step(*clock, 100);
    Step(*clock, 100);
    Step(*clock, 130); // a late tick: the next one is due 100 ms after it, not on the old beat
    EXPECT_EQ(events_, (Events{"tick 100", "tick 200", "tick 330", "stop"}));
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.TickCount(), 3);
    clock->Advance(1000);
    Pump(200);
    EXPECT_EQ(events_.size(), 4u);
}

TEST_F(SuperTimerTest, TheLateTickSetsTheBeatAndAPauseIsNotCounted) {
    auto clock = std::make_shared<FakeClock>(5000);
    TSuperTimer timer(clock);
    Record(timer);
    timer.SetInterval(100);
    timer.SetEnabled(true);
    Step(*clock, 150); // due at 100, seen at 150
    clock->Advance(90);
    Pump(150);
    EXPECT_EQ(events_, (Events{"tick 150"})); // the next is due at 250, not at 200
    Step(*clock, 10);
    timer.SetEnabled(false);
    clock->Advance(5000);
    Pump(200);
    EXPECT_EQ(events_, (Events{"tick 150", "tick 250"}));
    timer.SetEnabled(true); // the stopwatch goes on from 250
    Step(*clock, 100);
    EXPECT_EQ(events_, (Events{"tick 150", "tick 250", "tick 350"}));
}

TEST_F(SuperTimerTest, CountDownTurnsWhereItStandsAndStopsAtZeroAfterTheTick) {
    auto clock = std::make_shared<FakeClock>(0);
    TSuperTimer timer(clock);
    Record(timer);
    timer.OnTimer = [this](TSuperTimer& t) {
        events_.push_back("tick " + std::to_string(t.ElapsedTime()));
        if (t.ElapsedTime() == 3000) t.SetCountDown(true);
    };
    timer.SetEnabled(true); // Interval 1000 by default
    for (int i = 0; i < 6; ++i) Step(*clock, 1000);
    EXPECT_EQ(events_, (Events{"tick 1000", "tick 2000", "tick 3000", "tick 2000", "tick 1000", "tick 0", "stop"}));
    EXPECT_FALSE(timer.Enabled());
}

TEST_F(SuperTimerTest, IntervalZeroAndAFailingHandlerStopTheTicks) {
    auto clock = std::make_shared<FakeClock>(0);
    TSuperTimer timer(clock);
    Record(timer);
    timer.SetInterval(10);
    timer.SetEnabled(true);
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Enabled());
    timer.SetEnabled(true);
    EXPECT_FALSE(timer.Enabled()); // nothing to wait for: it stays off
    clock->Advance(100);
    Pump(150);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(timer.TickCount(), 0);

    std::vector<QString> errors;
    timer.OnTimer = [](TSuperTimer&) { throw std::runtime_error("handler failed"); };
    timer.OnError = [&](TSuperTimer&, const QString& message) { errors.push_back(message); };
    timer.SetInterval(10);
    timer.SetEnabled(true);
    clock->Advance(10);
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    EXPECT_FALSE(timer.Enabled());
    clock->Advance(100);
    Pump(150);
    EXPECT_EQ(errors, (std::vector<QString>{"handler failed"}));
}

TEST_F(SuperTimerTest, EndsCleanlyWhileATickIsOnItsWayOrTheWorkerWaits) {
    for (int round = 0; round < 20; ++round) {
        int ticks = 0;
        {
            TSuperTimer timer; // the real clock
            timer.SetInterval(1);
            timer.OnTimer = [&](TSuperTimer&) { ++ticks; };
            timer.SetEnabled(true);
            if (round % 2 == 0) {
                ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
            }
            QThread::msleep(10); // a tick is posted and the worker waits for it
        }
        Pump(5); // a dropped tick must not reach the destroyed timer
    }
    auto clock = std::make_shared<FakeClock>(0);
    auto sleeping = std::make_unique<TSuperTimer>(clock);
    sleeping->SetInterval(60000);
    sleeping->SetEnabled(true);
    QThread::msleep(20);
    sleeping.reset(); // the worker is between its waits for a far due time
}

TEST_F(SuperTimerTest, RealClockTicksRoughlyOnTimeAndPriorityIsBestEffort) {
    TSuperTimer timer;
    int ticks = 0;
    std::int32_t last = 0;
    bool rising = true;
    timer.OnTimer = [&](TSuperTimer& t) {
        rising = rising && t.ElapsedTime() > last;
        last = t.ElapsedTime();
        ++ticks;
    };
    timer.SetInterval(20);
    timer.SetThreadPriority(TThreadPriority::tpNormal);
    timer.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 5; }));
    timer.SetEnabled(false);
    EXPECT_TRUE(rising);
    EXPECT_GE(last, 5 * 20); // each tick is at least an interval after the one before

    ASSERT_TRUE(PumpUntil([&] { return timer.WorkerThreadId() != 0; }));
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(timer.WorkerThreadId()));
    timer.SetThreadPriority(TThreadPriority::tpIdle); // lowering needs no privilege
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(timer.WorkerThreadId())), std::max(before, 19));
    timer.SetThreadPriority(TThreadPriority::tpTimeCritical); // refused without privilege, and that is fine
}
