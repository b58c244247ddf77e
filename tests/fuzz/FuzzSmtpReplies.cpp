// fuzz-smtp-replies: the reader of an SMTP server's replies, and the session that acts on them.
//  - the replies (their text and what their lines offer) do not depend on how the bytes arrive: whole, or in
//    pieces of any size;
//  - they are the replies of a plain reference reader (lines end with LF, a CR before it dropped; a reply
//    ends with its first line whose fourth character is not "-"), with the same codes, and the same text
//    wherever it fits the reader's bound;
//  - the session, fed the same bytes as a server's side after Send, stays in one of its states, never
//    reports a success without a reply to the body, and never sends a line with a CR or LF inside.
#include "../support/FakeTransport.h"
#include "core/mail/SmtpSession.h"

#include "FuzzCheck.h"
#include "SmtpReplyPieces.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace telvara;
using namespace telvara::mail;
using fuzz::Expect;

QList<SmtpReply> ReferenceReplies(const QByteArray& bytes) {
    QList<SmtpReply> replies;
    QByteArray text, line;
    for (const char ch : bytes) {
        if (ch != '\n') {
            line += ch;
            continue;
        }
        if (line.endsWith('\r')) line.chop(1);
        text += line + "\r\n";
        const bool last = line.size() < 4 || line[3] != '-';
        line.clear();
        if (!last) continue;
        replies << SmtpReply{SmtpReplyCode(text), text, {}};
        text.clear();
    }
    return replies;
}

struct Quiet : SmtpObserver {
    int sent = 0;
    void SmtpStatus(const QString&) override {}
    void SmtpNotice(const QString&, const QString&, bool) override {}
    void SmtpSettingsMissing(const QString&) override {}
    void SmtpSent() override { ++sent; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qsizetype piece = data[0] % 7 + 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QList<SmtpReply> whole = fuzz::ReadInPieces(bytes, bytes.size() ? bytes.size() : 1);
    const QList<SmtpReply> pieces = fuzz::ReadInPieces(bytes, piece);
    const QList<SmtpReply> reference = ReferenceReplies(bytes);
    Expect(whole.size() == reference.size() && pieces.size() == reference.size(), "another number of replies");
    for (qsizetype i = 0; i < reference.size(); ++i) {
        Expect(whole[i].code == reference[i].code && pieces[i].code == reference[i].code, "another reply code");
        Expect(whole[i].text == pieces[i].text, "pieces give another text");
        Expect(whole[i].capabilities == pieces[i].capabilities, "pieces give other capabilities");
        Expect(whole[i].text.size() <= SmtpReplyReader::kMaxText, "a reply's text past the bound");
        if (reference[i].text.size() <= SmtpReplyReader::kMaxText)
            Expect(whole[i].text == reference[i].text, "a reply's text is not the reference's");
    }

    // The session on the server's side of these bytes.
    test::FakeTransport t;
    Quiet quiet;
    SmtpSession session(quiet);
    t.events = &session;
    session.SetTransport(&t);
    SmtpMessage m;
    m.server = QStringLiteral("mail.example.org");
    m.userAddress = QStringLiteral("me@example.org");
    m.to = QStringLiteral("ann@x.org");
    m.cc = QStringLiteral("b@x.org,c@x.org");
    m.lines = QStringList{QStringLiteral("one"), QStringLiteral(".two")};
    session.SendBTNClick(m);
    t.ServerLookupDone(0);
    t.ServerAccepts();
    if (data[0] & 0x80) t.receivedNow = {bytes.left(bytes.size() / 2)};
    t.ServerSends(bytes, piece);
    const int32_t state = session.SmtpState();
    Expect(state == 0 || state == 1 || state == 2 || state == 3 || state == 4 || state == 6 || state == 15,
           "a state the session does not have");
    Expect(quiet.sent <= 1, "success reported twice");
    Expect(quiet.sent == 0 || (session.MailSent() && session.BodySent()), "success without a reply to the body");
    for (const QByteArray& line : t.sent) {
        const qsizetype breaks = line.count('\r') + line.count('\n');
        Expect(breaks == 0 || line.startsWith("To: ") || line.startsWith("Content-Type") || line.startsWith("\r\n.") ||
                   session.BodySent(),
               "a command with a line break inside");
    }
    return 0;
}
