/*
 * NumberSpeaker is driven one Step at a time: Start takes a number, each Step names the recording
 * for its next character or gives an empty name, and Interval gives the pause after that step,
 * until Running turns false. The tests run whole speakings and also a restart in the middle of
 * one.
 */
#include "core/NumberSpeaker.h"

#include <gtest/gtest.h>

using namespace telvara;

namespace {

// Runs a whole speaking: each step as "<recording or ->/<pause after it>".
std::vector<std::string> Speak(NumberSpeaker& speaker, const QString& number, int voice) {
    std::vector<std::string> steps;
    speaker.Start(number);
    // Step is called only while Running, so the list ends with the last character's step and
    // pause.
    while (speaker.Running()) {
        const QString file = speaker.Step(voice);
        steps.push_back((file.isEmpty() ? std::string("-") : file.toStdString()) + "/" +
                        std::to_string(speaker.Interval()));
    }
    return steps;
}

} // namespace

TEST(NumberSpeaker, StepsAndPauses) {
    struct Case {
        const char* number;
        int voice;
        std::vector<std::string> steps;
    };
    // In these cases a digit names "sd", the digit, m for voice 0 or w otherwise, then ".cls"; any
    // other character gives no file and 200, and the pause is 500 after 2, 800 after 6, 600 after
    // the other digits shown.
    const Case cases[] = {
        {"555-1234",
         0,
         {"sd5m.cls/600", "sd5m.cls/600", "sd5m.cls/600", "-/200", "sd1m.cls/600", "sd2m.cls/500", "sd3m.cls/600",
          "sd4m.cls/600"}},
        {"(305) 555-0126",
         1,
         {"-/200", "sd3w.cls/600", "sd0w.cls/600", "sd5w.cls/600", "-/200", "-/200", "sd5w.cls/600", "sd5w.cls/600",
          "sd5w.cls/600", "-/200", "sd0w.cls/600", "sd1w.cls/600", "sd2w.cls/500", "sd6w.cls/800"}},
        {"6 x", 7, {"sd6w.cls/800", "-/200", "-/200"}}, // any voice but 0 is the female one
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        NumberSpeaker speaker;
        EXPECT_EQ(Speak(speaker, QString::fromLatin1(c.number), c.voice), c.steps) << c.number;
        EXPECT_FALSE(speaker.Running());
    }
}

TEST(NumberSpeaker, StartingOverTakesTheNewNumberFromItsFirstCharacter) {
    NumberSpeaker speaker;
    speaker.Start(QStringLiteral("1234"));
    speaker.Step(0);
    speaker.Step(0);
    EXPECT_EQ(speaker.Interval(), 500); // after the 2
    // Start in the middle of a speaking drops the rest of "1234" and begins "98" at its first
    // character.
    speaker.Start(QStringLiteral("98"));
    EXPECT_EQ(speaker.Interval(), 500); // the pause left by the last speaking stays
    EXPECT_EQ(speaker.Step(0), QStringLiteral("sd9m.cls"));
    EXPECT_EQ(speaker.Step(0), QStringLiteral("sd8m.cls"));
    EXPECT_FALSE(speaker.Running());
    EXPECT_EQ(NumberSpeaker::TestFile(true), QStringLiteral("sdtm.cls"));
    EXPECT_EQ(NumberSpeaker::TestFile(false), QStringLiteral("sdtw.cls"));
}
