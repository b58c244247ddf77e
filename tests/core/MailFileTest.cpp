// The saved mail file: its exact bytes, reading every kind of line end, lines of any length, files that
// are not mail files or end early, and a round trip through the disk.
#include "core/mail/MailFile.h"
#include "TestFiles.h"
#include "core/IoError.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::mail;
using namespace telvara::test;

TEST(MailFile, WritesSixLinesForASmallMessage) {
    const MailDraft d{QStringLiteral("x"), {}, QStringLiteral("s"), {QStringLiteral("one"), QStringLiteral("two")}};
    EXPECT_EQ(FormatMailFile(d), "--Telvara--  Mail File\r\nx\r\n\r\ns\r\none\r\ntwo\r\n");
    // No message lines for an empty message; line breaks never split an item.
    EXPECT_EQ(FormatMailFile(MailDraft{QStringLiteral("a\r\nb"), QStringLiteral("c\nd"), {}, {}}),
              "--Telvara--  Mail File\r\na  b\r\nc d\r\n\r\n");
}

TEST(MailFile, ReadsEveryLineEndAndLinesOfAnyLength) {
    const QString longLine = Times(5000, u"ab\u00e9"); // 15,000 characters
    const MailDraft wanted{QStringLiteral("Ann <ann@x.org>"),
                           QStringLiteral("b@x.org"),
                           QStringLiteral("Gr\u00fc\u00dfe"),
                           {QStringLiteral("one"), {}, longLine, QStringLiteral(".dot"), {}}};
    const QByteArray crlf = FormatMailFile(wanted);
    QByteArray lf = crlf, cr = crlf;
    lf.replace("\r\n", "\n");
    cr.replace("\r\n", "\r");
    for (const QByteArray& bytes : {crlf, lf, cr}) {
        const auto got = ParseMailFile(bytes);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, wanted);
    }
    // The last line needs no line end; an old file's Windows-1252 text reads as such.
    const auto got = ParseMailFile("--Telvara--  Mail File\r\nx\r\n\r\nCaf\xe9\r\nlast");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->subject, QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(got->lines, QStringList{QStringLiteral("last")});
}

TEST(MailFile, RefusesOtherFilesAndFillsWhatAShortFileLacks) {
    for (const QByteArray& bytes :
         {QByteArray("--Telvara-- Mail File\r\nx\r\n"), QByteArray("--Telvara--  Mail File x\r\n"), QByteArray(""),
          QByteArray("\r\n--Telvara--  Mail File\r\n"), QByteArray("--Telvara--  Mail File") + QByteArray(300, ' ')})
        EXPECT_FALSE(ParseMailFile(bytes)) << bytes.left(40).constData();
    for (const QByteArray& bytes : {QByteArray("--Telvara--  Mail File"), QByteArray("--Telvara--  Mail File\r\n")})
        EXPECT_EQ(ParseMailFile(bytes), MailDraft{});
    const auto two = ParseMailFile("--Telvara--  Mail File\r\nto\r\ncc");
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (MailDraft{QStringLiteral("to"), QStringLiteral("cc"), {}, {}}));
}

TEST(MailFile, RoundTripThroughTheDisk) {
    ScratchDir dir;
    const QString path = dir.Path(QStringLiteral("draft.tvm"));
    const MailDraft d{QStringLiteral("x@y.org"),
                      {},
                      QStringLiteral("s"),
                      {QString(100000, u'q'), QStringLiteral("\u00e9t\u00e9"), {}}};
    WriteMailFile(path, d);
    EXPECT_EQ(ReadMailFile(path), d);
    WriteMailFile(path, MailDraft{QStringLiteral("z"), {}, {}, {}}); // replaced whole
    EXPECT_EQ(ReadMailFile(path), (MailDraft{QStringLiteral("z"), {}, {}, {}}));
    // A CR-only file, as other programs write it.
    WriteFile(path, "--Telvara--  Mail File\rto\rcc\rsubject\rline 1\rline 2\r");
    EXPECT_EQ(ReadMailFile(path), (MailDraft{QStringLiteral("to"),
                                             QStringLiteral("cc"),
                                             QStringLiteral("subject"),
                                             {QStringLiteral("line 1"), QStringLiteral("line 2")}}));
    // Not a mail file, however large: refused after its beginning.
    WriteFile(path, QByteArray(1 << 20, 'z'));
    EXPECT_FALSE(ReadMailFile(path));
    EXPECT_THROW(ReadMailFile(dir.Path(QStringLiteral("missing.tvm"))), IoError);
}
