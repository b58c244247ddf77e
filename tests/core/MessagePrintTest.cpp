// The printed sheet of a composed message on a recording canvas.
#include "core/print/MessagePrint.h"
#include "../support/RecordingCanvas.h"

#include <gtest/gtest.h>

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
