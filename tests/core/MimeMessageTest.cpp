// A fetched message made readable: transfer encodings and character sets decoded, the plain text chosen over its
// HTML form, attachments named and sized, header names in any case, and hostile structures read in bounded time.
#include "core/mail/MimeMessage.h"
#include "core/mail/MailHeader.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace telvara::mail;

namespace {

// A message as it goes over the wire, in the form the POP session keeps it: each line preceded by CR LF.
QByteArray Kept(QByteArray wire) {
    // Drops one trailing CR LF and puts one in front, so "A\r\nB\r\n" becomes "\r\nA\r\nB": every
    // line, the first included, follows a CR LF and none trails the last.
    if (wire.endsWith("\r\n")) wire.chop(2);
    return "\r\n" + wire;
}

// 4 << 20 is 4,194,304 bytes, well above what the decoding cases produce, so those cases expect
// cut to stay false.
constexpr qsizetype kLimit = qsizetype(4) << 20;

// The alternative body shared by two cases: the quoted-printable UTF-8 plain part comes first, the
// HTML part second, and the "--alt--" line closes it; both cases expect the plain part as the
// body.
const QByteArray kAlternative = "--alt\r\n"
                                "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                "Content-Transfer-Encoding: quoted-printable\r\n"
                                "\r\n"
                                "Plain =C3=BCber alles\r\n"
                                "--alt\r\n"
                                "Content-Type: text/html; charset=utf-8\r\n"
                                "\r\n"
                                "<p>HTML form</p>\r\n"
                                "--alt--\r\n";

} // namespace

TEST(MimeMessage, DecodesTheTextAndNamesTheAttachments) {
    // Each case pairs a message in wire form with the body expected and the attachments expected,
    // in order, each as a name and a decoded size.
    const struct {
        const char* what;
        QByteArray message;
        QString body;
        QList<MimeAttachment> attachments;
    } cases[] = {
        {"base64 UTF-8",
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "R3LDvMOfZSBhdXMgS8O2\r\nbG4NClp3ZWl0ZSBaZWlsZQ0K\r\n",
         QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln\r\nZweite Zeile\r\n"),
         {}},
        {"quoted-printable Latin-1, soft line breaks",
         "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Caf=E9 cr=E8me, a line that is=  \r\n continued; 1+1=3D2, =zz stays\r\n",
         QStringLiteral("Caf\u00e9 cr\u00e8me, a line that is continued; 1+1=2, =zz stays"),
         {}},
        {"Windows-1252",
         "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "=80 5 =93quoted=94\r\n",
         QStringLiteral("\u20ac 5 \u201cquoted\u201d"),
         {}},
        {"header names in any case",
         "mime-version: 1.0\r\ncontent-type: TEXT/PLAIN; CHARSET=utf-8\r\nCONTENT-TRANSFER-ENCODING: BASE64\r\n\r\n"
         "w6k=\r\n",
         QStringLiteral("\u00e9"),
         {}},
        {"multipart/alternative: the plain text wins",
         "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\nPreamble\r\n" + kAlternative +
             "Epilogue\r\n",
         QStringLiteral("Plain \u00fcber alles"),
         {}},
        {"HTML only",
         "Content-Type: text/html; charset=iso-8859-1\r\n\r\n"
         "<html><head><title>t</title><style>p { color: red }</style></head>\r\n"
         "<body><p>Hello   &amp;\r\n welcome,<br>M\xfcller &lt;m@x&gt; &#8364;&#x41;&nbsp;!</p>"
         "<!-- a <p> in a comment --><SCRIPT>alert('<p>')</SCRIPT><div>Bye &unknown;</div></body></html>\r\n",
         QStringLiteral("Hello & welcome,\nM\u00fcller <m@x> \u20acA\u00a0!\n\nBye &unknown;"),
         {}},
        {"multipart/mixed with an attachment",
         "Content-Type: multipart/mixed;\r\n boundary=\"==mix (1)==\"\r\n\r\n"
         "--==mix (1)==\r\nContent-Type: text/plain\r\n\r\nSee the report.\r\n"
         "--==mix (1)==  \r\nContent-Type: application/pdf; name=ignored.pdf\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQg\r\nZmFrZQ==\r\n--==mix (1)==--\r\n",
         QStringLiteral("See the report."),
         {{QStringLiteral("report.pdf"), 13}}},
        {"nested multipart, encoded names",
         "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
         "--outer\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n" +
             kAlternative +
             "\r\n--outer\r\nContent-Type: image/png\r\nContent-Disposition: attachment;\r\n"
             " filename*0*=UTF-8''%C3%A9t%C3%A9; filename*1=\".png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
             "AAEC\r\nAw\r\n"
             "--outer\r\nContent-Type: text/plain; name=\"=?ISO-8859-1?Q?r=E9sum=E9?=.txt\"\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\nab=\r\nc\r\n"
             "--outer\r\nContent-Type: application/octet-stream\r\n\r\nxyz\r\n"
             "--outer--\r\n",
         QStringLiteral("Plain \u00fcber alles"),
         {{QStringLiteral("\u00e9t\u00e9.png"), 4},
          {QStringLiteral("r\u00e9sum\u00e9.txt"), 3},
          {QStringLiteral("(no name)"), 3}}},
        {"no boundary: the body as it stands",
         "Content-Type: multipart/mixed\r\n\r\nline one\r\n--x\r\n",
         QStringLiteral("line one\r\n--x"),
         {}},
        {"boundary never met",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\ntext\r\n--bb\r\n",
         QStringLiteral("text\r\n--bb"),
         {}},
        {"unterminated part and broken base64",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "SGVs*bG8=!!\r\nIQ",
         QStringLiteral("Hello!"),
         {}},
    };
    // SCOPED_TRACE tags every failure below with the case's label, since one loop runs all cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each message goes through Kept first, so ReadMime sees the CR LF-led form the POP
        // session keeps rather than the wire form.
        const std::optional<MimeMessage> got = ReadMime(Kept(c.message), kLimit);
        ASSERT_TRUE(got);
        // Compared as std::string so that a failure prints both texts readably.
        EXPECT_EQ(got->body.toStdString(), c.body.toStdString());
        EXPECT_EQ(got->attachments, c.attachments);
        EXPECT_FALSE(got->cut);
    }
}

// The box shows the header as it stood, encoded words decoded, then the text and a line for each attachment; a
// message without MIME fields is left to be shown as it stands.
TEST(MimeMessage, ShowsHeaderTextAndAttachments) {
    // A header with Q- and B-encoded words and a Subject folded onto a second line, then a zip
    // part whose name holds a percent sign that must come through unchanged.
    const QByteArray message =
        "From: =?UTF-8?Q?Zo=C3=AB?= <z@x>\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
        "  and more\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\n\r\nHello\r\n--b\r\nContent-Type: application/zip; name=\"a%2.zip\"\r\n\r\nPK\r\n"
        "--b--\r\n";
    const std::optional<MimeMessage> got = ReadMime(Kept(message), kLimit);
    ASSERT_TRUE(got);
    // Text() keeps the header lines as they stood, with the leading CR LF from Kept, and decodes
    // only the encoded words; an empty line, the body, an empty line and one Attachment line with
    // the decoded size follow.
    EXPECT_EQ(got->Text().toStdString(),
              QStringLiteral("\r\nFrom: Zo\u00eb <z@x>\r\nSubject: Gr\u00fc\u00dfe\r\n  and more\r\nMIME-Version: 1.0"
                             "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\nHello\r\n\r\n"
                             "Attachment: a%2.zip (2 bytes)")
                  .toStdString());

    // Neither input has a MIME field in its header: the first has only X-Content-Type there, and
    // its Content-Type line stands after the empty line, in the body; the second has no header at
    // all. ReadMime gives no value for either.
    for (const QByteArray& plain : {QByteArray("From: a\r\nX-Content-Type: text/html\r\n\r\nContent-Type: x\r\n"),
                                    QByteArray("no header at all")})
        EXPECT_FALSE(ReadMime(Kept(plain), kLimit)) << plain.toStdString();
}

// Whatever the input, the reading ends soon, decodes no more than the limit, and leaves what is too deep unread.
TEST(MimeMessage, HostileInputStaysBounded) {
    // 5000 nested multipart levels, each part opening the next boundary; the innermost text must
    // stay unread, so the body and the attachments both come back empty.
    QByteArray deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i < 5000; ++i)
        deep += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                QByteArray::number(i) + "\r\n\r\n";
    deep += "--b4999\r\n\r\ntoo deep\r\n";
    // Six nested levels, b0 to b5, of mixed and related multipart; at this depth the text is still
    // reached and becomes the body.
    QByteArray shallow = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i < 6; ++i)
        shallow += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/related; boundary=b" +
                   QByteArray::number(i) + "\r\n\r\n";
    shallow += "--b5\r\n\r\nfound\r\n";

    // 6 MiB of base64 decoded under a limit of 1000: the result is marked cut, and the body must
    // stay between 900 and 1000.
    const QByteArray big = "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray(6 << 20, 'Q');
    QByteArray parts = "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
    // 20000 one-part attachments: only kMaxListed are named, and unlisted counts the rest up to
    // kMaxParts; since Text() must end with "9000 more", that difference is 9000 here.
    for (int i = 0; i < 20000; ++i) parts += "--p\r\nContent-Type: image/gif\r\n\r\nG\r\n";
    // A megabyte of dashes after the header, each run of them a possible boundary line; only a
    // result in time is required.
    const QByteArray dashes = "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + QByteArray(1 << 20, '-');
    // A 1 MiB run of quote marks in a name parameter, then a Subject of 2 MiB of spaces.
    const QByteArray longHeader = "Content-Type: text/plain; name=" + QByteArray(1 << 20, '"') + "\r\n" +
                                  "Subject: " + QByteArray(2 << 20, ' ') + "\r\n\r\nx";

    // One clock spans all the reads below, and they share a single bound of 20 seconds.
    QElapsedTimer clock;
    clock.start();
    {
        const auto got = ReadMime(Kept(deep), kLimit);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->body.isEmpty());
        EXPECT_TRUE(got->attachments.isEmpty());
        EXPECT_EQ(ReadMime(Kept(shallow), kLimit)->body, QStringLiteral("found"));
    }
    {
        const auto got = ReadMime(Kept(big), 1000);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->cut);
        EXPECT_LE(got->body.size(), 1000);
        EXPECT_GT(got->body.size(), 900);
    }
    {
        const auto got = ReadMime(Kept(parts), kLimit);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->attachments.size(), MimeMessage::kMaxListed);
        EXPECT_EQ(got->unlisted, MimeMessage::kMaxParts - MimeMessage::kMaxListed);
        EXPECT_TRUE(got->Text().endsWith(QStringLiteral("and 9000 more attachments")));
    }
    EXPECT_TRUE(ReadMime(Kept(dashes), kLimit));
    EXPECT_TRUE(ReadMime(Kept(longHeader), kLimit));
    EXPECT_LT(clock.elapsed(), 20000);
}

// A cut text ends at a line's end, or else not inside a character.
TEST(MimeMessage, CutTextEndsCleanly) {
    // After Kept drops the last CR LF the body is "one\r\ntwo\r\nthree"; the limit of 10 holds
    // "one\r\ntwo\r\n" exactly, so the cut falls at that line end and not inside "three".
    const QByteArray lines = "Content-Type: text/plain; charset=utf-8\r\n\r\none\r\ntwo\r\nthree\r\n";
    auto got = ReadMime(Kept(lines), 10);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->cut);
    EXPECT_EQ(got->body, QStringLiteral("one\r\ntwo\r\n"));
    // 40 two-byte characters, 80 bytes with no line end: a limit of 11 holds five whole characters
    // (10 bytes), and the sixth would be split, so only five are kept.
    const QByteArray accents = "Content-Type: text/plain; charset=utf-8\r\n\r\n" + QByteArray("\xc3\xa9").repeated(40);
    got = ReadMime(Kept(accents), 11);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, QString(5, QChar(0xe9)));
}

// Encoded words are looked for once each, however many things in a value almost are one.
TEST(MimeMessage, HeaderTextTakesTimeInStepWithItsLength) {
    // 300000 copies of a near-encoded word, then a closing "?=", about 2.1 million bytes in all;
    // the value must come back unchanged within 5 seconds.
    QByteArray value = QByteArray("=?a?Q? ").repeated(300000) + "?=";
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(HeaderText(value), QString::fromLatin1(value));
    EXPECT_LT(clock.elapsed(), 5000);
    // The first "=?" starts no word, the search goes on from the next "=?", which does, and the
    // text before it stays as it stood.
    EXPECT_EQ(HeaderText("=?x=?UTF-8?Q?caf=C3=A9?="), QStringLiteral("=?xcaf\u00e9"));
    // An encoded line break makes no header line of its own.
    EXPECT_EQ(HeaderText("=?UTF-8?Q?hi=0D=0AFrom:_evil@x?="), QStringLiteral("hi  From: evil@x"));
}
