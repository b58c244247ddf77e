#pragma once
// Waiting in a test for what the event loop brings: a reply, a connect, a close.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace telvara::test {

// How long a wait may last before the test counts it as a failure; every wait normally ends on an event.
inline constexpr int kWaitGuardMs = 30000;

// Runs the event loop until `done` holds; false when the guard ran out first.
inline bool WaitUntil(const std::function<bool()>& done, int guardMs = kWaitGuardMs) {
    QDeadlineTimer deadline(guardMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace telvara::test
