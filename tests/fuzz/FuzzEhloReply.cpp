// fuzz-ehlo-reply: the reading of an SMTP server's capabilities, and the secured session that acts on them.
//  - STARTTLS and the ways to log in are found exactly where a plain reference reading finds them (a line after the
//    first whose first word, upper-cased, is the keyword; "AUTH=" the old form of AUTH);
//  - the reply reader, reading them line by line as they come (whole and in pieces), finds in each reply what the
//    reading of the reply's whole text finds, whatever the reply's length, where no line is longer than it reads;
//  - the session asked for STARTTLS and a login, fed the bytes as the reply to EHLO (whole and in pieces), asks for
//    STARTTLS exactly when the reference finds it offered in a positive reply, never sends a login, a password or
//    the message in clear, and never sends a line with a CR or LF inside.
#include "../support/FakeTransport.h"
#include "core/mail/SmtpCapabilities.h"
#include "core/mail/SmtpReply.h"
#include "core/mail/SmtpSession.h"

#include "FuzzCheck.h"
#include "SmtpReplyPieces.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace telvara;
using namespace telvara::mail;
using fuzz::Expect;

struct Quiet : SmtpObserver {
    void SmtpStatus(const QString&) override {}
    void SmtpNotice(const QString&, const QString&, bool) override {}
    void SmtpSettingsMissing(const QString&) override {}
    void SmtpSent() override {}
};

void Reference(const QByteArray& text, bool& startTls, bool& plain, bool& login) {
    startTls = plain = login = false;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() < 4) continue;
        QList<QByteArray> words; // split at blanks and tabs only
        for (const QByteArray& w : line.mid(4).replace('\t', ' ').toUpper().split(' '))
            if (!w.isEmpty()) words << w;
        if (words.isEmpty()) continue;
        if (words[0] == "STARTTLS") startTls = true;
        const bool oldForm = words[0].startsWith("AUTH=");
        if (words[0] != "AUTH" && !oldForm) continue;
        for (qsizetype k = 0; k < words.size(); ++k) {
            const QByteArray m = k == 0 ? (oldForm ? words[0].mid(5) : QByteArray()) : words[k];
            plain = plain || m == "PLAIN";
            login = login || m == "LOGIN";
        }
    }
}

// The whole texts of the replies of `bytes` (lines end with LF; a reply ends with its first line whose fourth
// character is not "-"), and whether each holds a line longer than the reader reads.
struct WholeReply {
    QByteArray text;
    bool longLine = false;
};
QList<WholeReply> WholeReplies(const QByteArray& bytes) {
    QList<WholeReply> replies;
    WholeReply reply;
    for (qsizetype at = 0;;) {
        const qsizetype lf = bytes.indexOf('\n', at);
        if (lf < 0) break;
        const QByteArray line = bytes.mid(at, lf - at + 1);
        at = lf + 1;
        reply.text += line;
        reply.longLine = reply.longLine || line.size() - 1 > SmtpReplyReader::kMaxLine;
        if (line.size() < 5 || line[3] != '-') { // the line and its LF
            replies << reply;
            reply = WholeReply();
        }
    }
    return replies;
}

void RunSession(const QByteArray& reply, qsizetype piece) {
    test::FakeTransport t;
    Quiet quiet;
    SmtpSession s(quiet);
    t.events = &s;
    s.SetTransport(&t);
    SmtpMessage m;
    m.server = QStringLiteral("smtp.example.org");
    m.userAddress = QStringLiteral("me@example.org");
    m.to = QStringLiteral("ann@x.org");
    m.lines = QStringList{QStringLiteral("body")};
    m.port = 587;
    m.security = MailSecurity::Upgrade;
    m.username = QStringLiteral("me");
    m.password = QStringLiteral("s3cret");
    s.SendBTNClick(m);
    t.ServerLookupDone(0);
    t.ServerAccepts();
    t.ServerSends("220 hi\r\n");
    t.ServerSends(reply, piece);
    // Whatever the server says next is answered inside TLS (the fake's) or not at all.
    t.ServerSends("220 go\r\n250-x\r\n250 AUTH PLAIN\r\n235 ok\r\n");
    // The first reply with a readable code is the reply to EHLO: STARTTLS is asked for exactly when a positive one
    // offers it.
    for (const WholeReply& r : WholeReplies(reply)) {
        const int code = SmtpReplyCode(r.text);
        if (code < 0) continue;
        bool startTls, plain, login;
        Reference(r.text, startTls, plain, login);
        if (!r.longLine)
            Expect((t.sent.value(1) == "STARTTLS") == (code == 250 && startTls),
                   "STARTTLS asked for where not offered, or not asked for where offered");
        break;
    }
    for (const QByteArray& line : t.sentInClear) {
        Expect(line == "EHLO pc1" || line == "STARTTLS" || line == "QUIT", "only EHLO, STARTTLS and QUIT in clear");
    }
    for (const QByteArray& line : t.sent) Expect(!line.contains('\r') && !line.contains('\n'), "one line per command");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const SmtpCapabilities caps = ParseEhloReply(bytes);
    bool startTls, plain, login;
    Reference(bytes, startTls, plain, login);
    Expect(caps.startTls == startTls, "STARTTLS found where the reference finds it");
    Expect(caps.authPlain == plain && caps.authLogin == login, "PLAIN and LOGIN found where the reference finds them");
    Expect(!caps.authPlain || caps.auth, "a mechanism only with AUTH");
    (void)ReplyWords(bytes);

    const qsizetype piece = size ? data[0] % 61 + 1 : 1;
    const QList<WholeReply> replies = WholeReplies(bytes);
    const QList<SmtpReply> whole = fuzz::ReadInPieces(bytes, bytes.size() ? bytes.size() : 1);
    const QList<SmtpReply> pieces = fuzz::ReadInPieces(bytes, piece);
    Expect(whole.size() == replies.size() && pieces.size() == replies.size(), "another number of replies");
    for (qsizetype i = 0; i < replies.size() && i < whole.size() && i < pieces.size(); ++i) {
        Expect(whole[i].capabilities == pieces[i].capabilities, "pieces give other capabilities");
        Expect(whole[i].capabilities.keywords.size() <= SmtpCapabilities::kMaxKeywords, "keywords past their bound");
        if (!replies[i].longLine)
            Expect(whole[i].capabilities == ParseEhloReply(replies[i].text), "capabilities read line by line differ");
    }

    RunSession(bytes, 0);
    RunSession(bytes, piece);
    return 0;
}
