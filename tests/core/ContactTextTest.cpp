// How the contact boxes' texts become record fields: stored whole, comments with CR LF, untouched fields kept.
#include "core/ContactRecord.h"
#include "TestFiles.h"
#include "core/Text.h"

#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::test;

namespace {

QByteArray Bytes(const ShortText& t) {
    return QByteArray(t.data(), t.size());
}

// A record as an older program wrote it: every field given as raw bytes.
TContactRecord OldRecord(const std::array<QByteArray, kFieldCount>& raw) {
    TContactRecord rec{};
    for (int i = 0; i < kFieldCount; ++i) rec.field[i].Set(raw[i].constData(), int(raw[i].size()));
    return rec;
}

} // namespace

TEST(ContactText, TypedTextIsStoredWholeAndReadsBack) {
    struct Case {
        const char* what;
        int field;
        QString typed;
        QByteArray stored;
    };
    const Case cases[] = {
        {"200 o-slash fit in Windows-1252", kLastName, Times(200, u"\u00f8"), QByteArray(200, '\xf8')},
        {"UTF-8 while it fits", kFirstName, QStringLiteral("J\u00f8rgen"), "J\xc3\xb8rgen"},
        {"comment lines get CR LF", kComments, QStringLiteral("ab\ncd"), "ab\r\ncd"},
        {"85 lines of one letter fill 255 bytes", kComments, Times(85, u"x\n"), Times(85, u"x\r\n").toLatin1()},
        {"accented comment in Windows-1252, CR LF too", kComments, Times(200, u"\u00e9") + QStringLiteral("\n\u00e9"),
         QByteArray(200, '\xe9') + "\r\n\xe9"},
    };
    for (const Case& c : cases) {
        ContactFields f;
        f[kLastName] = QStringLiteral("Name");
        f[c.field] = c.typed;
        EXPECT_TRUE(FieldFits(c.field, c.typed)) << c.what;
        EXPECT_EQ(FieldThatDoesNotFit(f), -1) << c.what;
        bool whole = false;
        const TContactRecord rec = MakeRecord(f, nullptr, &whole);
        EXPECT_TRUE(whole) << c.what;
        EXPECT_EQ(Bytes(rec.field[c.field]), c.stored) << c.what;
        EXPECT_EQ(ReadFields(rec)[c.field], c.typed) << c.what;
    }
}

TEST(ContactText, TextThatDoesNotFitIsReportedNotCutSilently) {
    struct Case {
        const char* what;
        int field;
        QString typed;
    };
    const Case cases[] = {
        {"256 e-acute", kAddress1, Times(256, u"\u00e9")},
        {"l-stroke is outside Windows-1252", kLastName, Times(128, u"\u0142")},
        {"CJK", kEmail, Times(86, u"\u4e2d")},
        {"Windows-1252 bytes that read as other UTF-8", kFirstName, Times(100, u"\u00c3\u00a9")},
        {"each line break counts two bytes", kComments, Times(85, u"x\n") + u'x'},
        {"a line break in a full accented comment", kComments, Times(254, u"\u00e9") + u'\n'},
    };
    for (const Case& c : cases) {
        ContactFields f;
        f[kLastName] = QStringLiteral("Name");
        f[c.field] = c.typed;
        EXPECT_FALSE(FieldFits(c.field, c.typed)) << c.what;
        EXPECT_EQ(FieldThatDoesNotFit(f), c.field) << c.what;
        bool whole = true;
        const TContactRecord rec = MakeRecord(f, nullptr, &whole);
        EXPECT_FALSE(whole) << c.what;
        // The last resort keeps a beginning of the text, never a broken character.
        const QString kept = ReadFields(rec)[c.field];
        EXPECT_TRUE(c.typed.startsWith(kept)) << c.what;
        EXPECT_GT(kept.size(), 0) << c.what;
    }
}

// Saving an edit of one field writes every other field back byte for byte.
TEST(ContactText, FieldsTheUserDidNotChangeKeepTheirBytes) {
    const std::array<QByteArray, kFieldCount> raw = {
        "Jos\xe9",                                                      // Windows-1252, would become UTF-8 if rewritten
        "Ann",                                                          // first name, the one edited
        QByteArray(255, '\xe9'),                                        // 255 é in Windows-1252
        "line\nline\rline",                                             // lone LF and CR in a one-line box
        "\xc3\xa9t\xc3\xa9",                                            // UTF-8
        QByteArray("a\0b", 3),                                          // a NUL byte
        "\x81\x8d\x8f\x90\x9d",                                         // bytes Windows-1252 leaves unassigned
        QByteArray(127, 'c').append('\n').append(QByteArray(127, 'd')), // 255 bytes, a lone LF: 256 with CR LF
    };
    const TContactRecord original = OldRecord(raw);
    ContactFields shown = ReadFields(original);
    EXPECT_EQ(shown[kComments], QString(127, u'c') + u'\n' + QString(127, u'd'));
    EXPECT_FALSE(FieldFits(kComments, shown[kComments])); // as new text it would not fit ...
    shown[kFirstName] = QStringLiteral("Anne");
    EXPECT_EQ(FieldThatDoesNotFit(shown, &original), -1); // ... but unchanged it is kept as it was

    bool whole = false;
    const TContactRecord saved = MakeRecord(shown, &original, &whole);
    EXPECT_TRUE(whole);
    for (int i = 0; i < kFieldCount; ++i) {
        if (i == kFirstName) continue;
        EXPECT_EQ(Bytes(saved.field[i]), raw[i]) << "field " << i;
    }
    EXPECT_EQ(Bytes(saved.field[kFirstName]), "Anne");

    // Without the original, or once changed, a field is stored afresh from its text.
    EXPECT_EQ(Bytes(MakeRecord(shown).field[kLastName]), "Jos\xc3\xa9");
    shown[kComments] += u'e';
    EXPECT_EQ(FieldThatDoesNotFit(shown, &original), kComments);
    shown[kComments] = QStringLiteral("c\nd");
    EXPECT_EQ(Bytes(MakeRecord(shown, &original).field[kComments]), "c\r\nd");
}

TEST(ContactText, CommentLineBreaksOfAnyKindShowAsNewLines) {
    struct Case {
        QByteArray stored;
        QString shown;
    };
    const Case cases[] = {
        {"a\r\nb", QStringLiteral("a\nb")},
        {"a\nb", QStringLiteral("a\nb")},
        {"a\rb", QStringLiteral("a\nb")},
        {"a\n\rb", QStringLiteral("a\n\nb")}, // LF then a lone CR: two breaks
        {"a\r\r\nb\r", QStringLiteral("a\n\nb\n")},
        {"a\xe2\x80\xa9"
         "b",
         QStringLiteral("a\nb")}, // paragraph separator
        {"a\xe2\x80\xa8"
         "b",
         QStringLiteral("a\u2028b")}, // a line separator stays within its line
    };
    for (const Case& c : cases) {
        const TContactRecord rec = OldRecord({"x", "", "", "", "", "", "", c.stored});
        EXPECT_EQ(ReadFields(rec)[kComments], c.shown) << c.stored.toHex().toStdString();
        EXPECT_EQ(ReadFields(rec)[kLastName], QStringLiteral("x"));
    }
}
