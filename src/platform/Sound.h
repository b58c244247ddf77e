#pragma once
// Asynchronous sound: one recording at a time, a new one stopping the one playing.
#include <QString>

namespace telvara {

class Sound {
public:
    virtual ~Sound() = default;
    // Starts playing a recording (RIFF WAVE) and returns at once. A missing or unreadable file plays the
    // bundled default sound; with no sound output nothing is heard, and the backend says so once.
    virtual void Play(const QString& path) = 0;
    virtual void Stop() = 0;
    // The desktop's short warning sound.
    virtual void Beep() = 0;
    virtual bool HasOutput() const = 0;
};

} // namespace telvara
