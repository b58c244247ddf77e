#pragma once
// Reads a phone number aloud one character per timer step: which recording each step starts and how long
// the pause before the next step is.
#include <QString>

namespace telvara {

class NumberSpeaker {
public:
    static constexpr int kDigitInterval = 600; // ms after an ordinary digit
    static constexpr int kSkipInterval = 200;  // after a character that is not a digit
    static constexpr int kSixInterval = 800;
    static constexpr int kTwoInterval = 500;

    // The recording of a digit: "sd<digit>m.cls" for the male voice (0), "sd<digit>w.cls" for any other.
    static QString DigitFile(int digit, int voice);
    static QString TestFile(bool male) { return male ? QStringLiteral("sdtm.cls") : QStringLiteral("sdtw.cls"); }

    // Starts over with a new number; the interval stays as the last speaking left it.
    void Start(const QString& number);
    // One step: takes the next character and answers the recording to start (empty for a character that is
    // not a digit). Afterwards Interval() is the pause before the next step and Running() whether there is one.
    QString Step(int voice);

    int Interval() const { return interval_; }
    bool Running() const { return running_; }
    int Position() const { return position_; }

private:
    QString number_;
    int position_ = 0;
    int interval_ = kDigitInterval;
    bool running_ = false;
};

} // namespace telvara
