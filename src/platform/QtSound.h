#pragma once
// The real sound service: QSoundEffect on the desktop's sound server.
#include "platform/Sound.h"

#include <QString>
#include <memory>

class QSoundEffect;

namespace telvara {

class QtSound : public Sound {
public:
    // `defaultSound` plays in place of a missing or unreadable recording.
    explicit QtSound(QString defaultSound);
    ~QtSound() override;
    void Play(const QString& path) override;
    void Stop() override;
    void Beep() override;
    bool HasOutput() const override;

private:
    QString defaultSound_;
    std::unique_ptr<QSoundEffect> effect_;
};

} // namespace telvara
