#pragma once
// The real sound service: QSoundEffect on the desktop's sound server.
#include "platform/Sound.h"

#include <QString>
#include <functional>
#include <memory>

class QSoundEffect;

namespace telvara {

class QtSound : public Sound {
public:
    // What the user is told when a recording is asked for and the computer has no sound output.
    static const QString& NoOutputText();

    // `defaultSound` plays in place of a missing or unreadable recording.
    explicit QtSound(QString defaultSound);
    ~QtSound() override;
    // `notice` gets NoOutputText() the first time a recording is asked for with no sound output, once per
    // run, from the event loop after Play() has returned (Play never waits for the user).
    void SetNoOutputNotice(std::function<void(const QString& text)> notice) { notice_ = std::move(notice); }
    void Play(const QString& path) override;
    void Stop() override;
    void Beep() override;
    bool HasOutput() const override;

private:
    void TellNoOutput();

    QString defaultSound_;
    std::unique_ptr<QSoundEffect> effect_;
    std::function<void(const QString&)> notice_;
    bool told_ = false;
};

} // namespace telvara
