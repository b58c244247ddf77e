#include "core/Text.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::test;

namespace {

std::string Hex(const QByteArray& b) {
    return b.left(12).toHex(' ').toStdString() + (b.size() > 12 ? " ..." : "");
}

} // namespace

// A field stores UTF-8 when it fits, else Windows-1252 when that holds the whole text and reads back as it.
TEST(Text, StoredFormKeepsTheWholeTextOrNothing) {
    struct Case {
        const char* what;
        QString text;
        qsizetype max;
        std::optional<QByteArray> stored;
    };
    const QString lookalike = Times(100, u"\u00c3\u00a9"); // "Ã©": its Windows-1252 bytes are the UTF-8 of "é"
    const Case cases[] = {
        {"ASCII", QStringLiteral("Smith"), 255, "Smith"},
        {"UTF-8 while it fits", QStringLiteral("\u00e9mile"), 255, "\xc3\xa9mile"},
        {"127 two-byte characters and one byte", Times(127, u"\u0142") + u'a', 255,
         Times(127, u"\u0142").toUtf8() + 'a'},
        {"200 typed o-slash", Times(200, u"\u00f8"), 255, QByteArray(200, '\xf8')},
        {"255 e-acute of an old file", Times(255, u"\u00e9"), 255, QByteArray(255, '\xe9')},
        {"256 e-acute", Times(256, u"\u00e9"), 255, std::nullopt},
        {"the euro sign is in Windows-1252", Times(100, u"\u20ac"), 255, QByteArray(100, '\x80')},
        {"unassigned byte 81 reads as U+0081", Times(130, u"\u0081"), 255, QByteArray(130, '\x81')},
        {"l-stroke is not in Windows-1252", Times(128, u"\u0142"), 255, std::nullopt},
        {"one character outside spoils it", Times(200, u"\u00f8") + u'\u0142', 255, std::nullopt},
        {"CJK", Times(86, u"\u4e2d"), 255, std::nullopt},
        {"four-byte characters", Times(63, u"\U0001F600"), 255, Times(63, u"\U0001F600").toUtf8()},
        {"Windows-1252 bytes that are valid UTF-8", lookalike, 255, std::nullopt},
        {"one byte breaks the lookalike", lookalike + u'\u00ff', 255, lookalike.toLatin1() + '\xff'},
        {"small field", QStringLiteral("\u00e9\u00e9"), 3, "\xe9\xe9"},
        {"unpaired surrogate", QString(1, QChar(0xD800)), 255, std::nullopt},
        {"empty", QString(), 0, ""},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> stored = StoredForm(c.text, c.max);
        EXPECT_EQ(stored, c.stored) << c.what << ": " << (stored ? Hex(*stored) : "nothing");
        EXPECT_EQ(FitsStored(c.text, c.max), c.stored.has_value()) << c.what;
        if (stored) {
            EXPECT_EQ(FromStored(*stored), c.text) << c.what << " does not read back";
        }
    }
}

// Outside the window a text that does not fit is still cut, on a character boundary, and the caller is told.
TEST(Text, LastResortCutKeepsWholeCharactersAndSaysSo) {
    struct Case {
        QString text;
        qsizetype max;
        QByteArray stored;
        bool whole;
    };
    const Case cases[] = {
        {QStringLiteral("Smith"), 255, "Smith", true},
        {QStringLiteral("Smith"), 3, "Smi", false},
        {QStringLiteral("a\u0142"), 2, "a", false}, // the two bytes of l-stroke don't fit after a
        {QStringLiteral("\u0142\u0142"), 3, "\xc5\x82", false},
        {QString::fromUtf8("x\xf0\x9f\x98\x80"), 4, "x", false}, // four-byte character
        {QString(300, QLatin1Char('c')), 255, QByteArray(255, 'c'), false},
        {Times(300, u"\u00e9"), 255, QByteArray(255, '\xe9'), false}, // Windows-1252 keeps 255, UTF-8 only 127
        {Times(300, u"\u0142"), 255, Times(127, u"\u0142").toUtf8(), false},
    };
    for (const Case& c : cases) {
        bool whole = !c.whole;
        EXPECT_EQ(ToStored(c.text, c.max, &whole), c.stored) << c.text.left(8).toStdString();
        EXPECT_EQ(whole, c.whole) << c.text.left(8).toStdString();
    }
    EXPECT_EQ(ToStored(Times(300, u"\u00e9")), Times(300, u"\u00e9").toUtf8()); // no limit: UTF-8, whole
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
        // Past the first eight bytes, which are read eight at a time when they are plain ASCII.
        {"Abbott-Fairweather \xc3\xa9", QStringLiteral("Abbott-Fairweather \u00e9")},
        {"Abbott-Fairweather \xe9", QStringLiteral("Abbott-Fairweather \u00e9")},
        {"Abbott-Fairweather \xc3", QStringLiteral("Abbott-Fairweather \u00c3")},
        {"Abbott-Fairweather and Sons", QStringLiteral("Abbott-Fairweather and Sons")},
    };
    for (const Case& c : cases) EXPECT_EQ(FromStored(c.stored), c.text) << c.stored.toHex().toStdString();
}

TEST(Text, Utf8InPlaceIsTheUtf8OfTheTextOrNothing) {
    const QString texts[] = {
        QString(), QStringLiteral("Jones"), QStringLiteral("M\u00fcller \u00e9\u20ac \u4e2d\u6587"),
        QString::fromUtf16(u"a\U0001F600b"), // a pair of surrogates: one character of four bytes
    };
    for (const QString& text : texts) {
        char out[64];
        const qsizetype n = EncodeUtf8(text, out);
        EXPECT_EQ(QByteArray(out, n), text.toUtf8()) << text.toStdString();
    }
    // Unpaired surrogates have no UTF-8.
    const QString lone[] = {QStringLiteral("a") + QChar(0xD83D), QChar(0xD83D) + QStringLiteral("b"),
                            QString(QChar(0xDE00))};
    for (const QString& text : lone) {
        char out[16];
        EXPECT_EQ(EncodeUtf8(text, out), -1);
    }
}

TEST(Text, FoldingChangesOnlyAtoZ) {
    EXPECT_EQ(FoldAZ(QByteArray("smith, John-9 \xc3\xa9mile {~}")), QByteArray("SMITH, JOHN-9 \xc3\xa9MILE {~}"));
    EXPECT_EQ(SearchText(QStringLiteral("\u00e9mile")), QByteArray("\xc3\xa9MILE"));
}
