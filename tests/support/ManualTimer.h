#pragma once
// A mail session's alarm whose time moves on only when the test says so.
#include "core/mail/MailSession.h"

#include <functional>
#include <utility>

namespace telvara::test {

// A pause of a session that waits without the event loop (it is being destroyed) lets a second pass.
class ManualTimer : public mail::MailTimer {
public:
    void Start(int milliseconds, std::function<void()> fired) override {
        due_ = now + milliseconds;
        fired_ = std::move(fired);
    }
    void Stop() override { fired_ = nullptr; }
    bool IsActive() const override { return bool(fired_); }
    void Pause() override {
        ++pauses;
        Advance(1000);
    }
    void Advance(qint64 milliseconds) {
        now += milliseconds;
        if (fired_ && now >= due_) std::exchange(fired_, nullptr)();
    }
    qint64 now = 0;
    int pauses = 0;

private:
    qint64 due_ = 0;
    std::function<void()> fired_;
};

} // namespace telvara::test
