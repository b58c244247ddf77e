// The printed sheets of a composed and of a received message on a recording canvas.
#include "core/print/MessagePrint.h"
#include "../support/RecordingCanvas.h"

#include <gtest/gtest.h>
#include <tuple>
#include <vector>

using namespace telvara;
using namespace telvara::test;

TEST(MessagePrint, ToThenMessageTwoStepsBelowAndLinesOnFurtherPages) {
    RecordingCanvas canvas(600, 4800, 2000); // q = 150; a page holds body lines from y 750 to 1700
    PrintState state;
    QStringList lines;
    for (int i = 0; i < 10; ++i) lines << QStringLiteral("line %1").arg(i);
    PrintComposedMessage(canvas, state, QStringLiteral("ann@x.org"), {}, {}, lines);
    auto at = [&](const QString& text) {
        for (const auto& t : canvas.Texts())
            if (t.text == text) return std::tuple(t.page, t.x, t.y);
        return std::tuple(0, 0, 0);
    };
    EXPECT_EQ(at(QStringLiteral("To:  ann@x.org")), std::tuple(1, 150, 750));
    EXPECT_EQ(at(QStringLiteral("Message:")), std::tuple(1, 150, 1050));
    EXPECT_EQ(at(QStringLiteral("line 0")), std::tuple(1, 150, 1200));
    EXPECT_EQ(at(QStringLiteral("line 3")), std::tuple(1, 150, 1650));
    EXPECT_EQ(at(QStringLiteral("line 4")), std::tuple(2, 150, 750));
    EXPECT_EQ(at(QStringLiteral("Page 2")), std::tuple(2, 4200, 261));
    EXPECT_FALSE(canvas.Printing());

    RecordingCanvas full(600, 4800, 8000);
    PrintComposedMessage(full, state, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), {});
    const auto& t = full.Texts();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[t.size() - 4].text, QStringLiteral("To:  a"));
    EXPECT_EQ(t[t.size() - 3].text, QStringLiteral("CC:  b"));
    EXPECT_EQ(t[t.size() - 2].text, QStringLiteral("Subject:  c"));
    EXPECT_EQ(t.back().text, QStringLiteral("Message:"));
    EXPECT_EQ(t.back().y, 750 + 4 * 150);
}

// A received message's lines, headers included, at a quarter inch under a numbered frame, on to further pages;
// each print of it is a document of its own, numbered from its first page.
TEST(MessagePrint, ReceivedLinesUnderTheFrameAndOnFurtherPages) {
    RecordingCanvas canvas(600, 4800, 2000); // q = 150; a page holds body lines from y 750 to 1700
    QStringList lines{QStringLiteral("From: a"), QStringLiteral("Subject: Printed mail"), QString()};
    for (int i = 0; i < 5; ++i) lines << QStringLiteral("line %1").arg(i);
    for (int print = 0; print < 2; ++print) {
        PrintReceivedMessage(canvas, lines);
        // The page item and the body, without the rules and the title.
        std::vector<std::tuple<int, int, int, QString>> shown;
        for (const auto& t : canvas.Texts())
            if (t.y >= 750 || t.x > 150) shown.emplace_back(t.page, t.x, t.y, t.text);
        const std::vector<std::tuple<int, int, int, QString>> expected{
            {1, 4200, 261, QStringLiteral("Page 1")},
            {1, 150, 750, QStringLiteral("From: a")},
            {1, 150, 900, QStringLiteral("Subject: Printed mail")},
            {1, 150, 1050, QString()},
            {1, 150, 1200, QStringLiteral("line 0")},
            {1, 150, 1350, QStringLiteral("line 1")},
            {1, 150, 1500, QStringLiteral("line 2")},
            {1, 150, 1650, QStringLiteral("line 3")},
            {2, 4200, 261, QStringLiteral("Page 2")},
            {2, 150, 750, QStringLiteral("line 4")},
        };
        EXPECT_EQ(shown, expected) << "print " << print;
        EXPECT_EQ(canvas.Ended(), print + 1);
        EXPECT_FALSE(canvas.Printing());
    }
}
