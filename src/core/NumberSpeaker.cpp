/*
 * Speaks a number one character per Step call, naming the sound file for each digit and setting
 * interval_ to the wait before the next step. Start resets the position; Step gives an empty name
 * for a non-digit or at the end, and clears running_ once the last character is taken.
 */
#include "core/NumberSpeaker.h"

namespace telvara {

QString NumberSpeaker::DigitFile(int digit, int voice) {
    // Voice 0 gives "m", any other "w": digit 7 with voice 0 is "sd7m.cls".
    return QStringLiteral("sd%1%2.cls").arg(digit).arg(voice == 0 ? QLatin1Char('m') : QLatin1Char('w'));
}

void NumberSpeaker::Start(const QString& number) {
    number_ = number;
    position_ = 0;
    running_ = !number.isEmpty();
}

QString NumberSpeaker::Step(int voice) {
    if (!running_ || position_ >= number_.size()) {
        running_ = false;
        return {};
    }
    const QChar c = number_[position_++];
    const bool last = position_ == number_.size();
    interval_ = kDigitInterval;
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
        interval_ = kSkipInterval;
        if (last) running_ = false;
        return {};
    }
    const int digit = c.unicode() - '0';
    // Six and two have intervals of their own; every other digit keeps kDigitInterval.
    if (digit == 6) interval_ = kSixInterval;
    if (digit == 2) interval_ = kTwoInterval;
    if (last) running_ = false;
    return DigitFile(digit, voice);
}

} // namespace telvara
