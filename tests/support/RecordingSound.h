#pragma once
// A sound service for tests: remembers what was played, in order, and plays nothing.
#include "platform/Sound.h"

#include <QStringList>

namespace telvara {

class RecordingSound : public Sound {
public:
    void Play(const QString& path) override { played << path; }
    void Stop() override { played << QStringLiteral("<stop>"); }
    void Beep() override { played << QStringLiteral("<beep>"); }
    bool HasOutput() const override { return true; }

    QStringList played;
};

} // namespace telvara
