#pragma once
// Waiting in a test for what the event loop brings: a reply, a connect, a close.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace telvara::test {

// How long a wait may last before the test counts it as a failure; every wait normally ends on an event.
inline constexpr int kWaitGuardMs = 30000;

// Runs the event loop until `done` holds; false when the guard ran out first.
inline bool WaitUntil(const std::function<bool()>& done, int guardMs = kWaitGuardMs) {
    QDeadlineTimer deadline(guardMs);
    QTimer tick; // wakes the wait below now and then, so that the guard and `done` are looked at when nothing comes
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Sleeps until something comes (the overload with a time leaves out WaitForMoreEvents and spins).
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace telvara::test
