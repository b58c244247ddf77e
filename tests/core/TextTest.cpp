#include "core/Text.h"

#include <gtest/gtest.h>

using namespace telvara;

TEST(Text, StoredTextIsUtf8CutOnACharacterBoundary) {
    struct Case {
        QString text;
        qsizetype max;
        QByteArray stored;
    };
    const Case cases[] = {
        {QStringLiteral("Smith"), 255, "Smith"},
        {QStringLiteral("Smith"), 3, "Smi"},
        {QStringLiteral("\u00e9mile"), 255, "\xc3\xa9mile"},
        {QStringLiteral("a\u00e9"), 2, "a"},                 // the two bytes of é don't fit after a
        {QStringLiteral("\u20ac\u20ac"), 5, "\xe2\x82\xac"}, // the second € would be cut
        {QString::fromUtf8("x\xf0\x9f\x98\x80"), 4, "x"},    // four-byte character
        {QString(300, QLatin1Char('c')), 255, QByteArray(255, 'c')},
    };
    for (const Case& c : cases) EXPECT_EQ(ToStored(c.text, c.max), c.stored) << c.text.toStdString();
}

TEST(Text, StoredBytesReadAsUtf8OrElseWindows1252) {
    struct Case {
        QByteArray stored;
        QString text;
    };
    const Case cases[] = {
        {"Jones", QStringLiteral("Jones")},
        {"\xc3\xa9mile", QStringLiteral("\u00e9mile")},
        {"\xe9mile", QStringLiteral("\u00e9mile")}, // Latin-1 é from an older book
        {"\x80 \x93quote\x94", QStringLiteral("\u20ac \u201cquote\u201d")},
        {"\x81\x8d", QStringLiteral("\u0081\u008d")},           // unassigned in Windows-1252
        {"\xc0\xaf", QStringLiteral("\u00c0\u00af")},           // an overlong form is not UTF-8
        {"\xed\xa0\x80", QStringLiteral("\u00ed\u00a0\u20ac")}, // nor is a surrogate
        {"ab\xc3", QStringLiteral("ab\u00c3")},                 // a cut-off character
        {QByteArray("a\0b", 3), QString::fromUtf16(u"a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(FromStored(c.stored), c.text) << c.stored.toHex().toStdString();
}

TEST(Text, FoldingChangesOnlyAtoZ) {
    EXPECT_EQ(FoldAZ(QByteArray("smith, John-9 \xc3\xa9mile {~}")), QByteArray("SMITH, JOHN-9 \xc3\xa9MILE {~}"));
    EXPECT_EQ(SearchText(QStringLiteral("\u00e9mile")), QByteArray("\xc3\xa9MILE"));
}
