// fuzz-pop-replies: what a POP3 server sends, read by the reply reader and by a whole mail check.
//  - a reply does not depend on how its bytes arrive: whole, or in pieces of any size;
//  - it is exactly what a plain reference reader makes of the bytes (lines cut at CR LF, the status line, then
//    for a positive multi-line reply the lines up to ".", each with a leading "." taken off);
//  - the sender and subject of its text, read as a message's top, are those a plain reference finds (the header
//    lines gathered into a list, folded lines joined, a later line replacing an earlier one);
//  - a check driven by the same bytes, with the viewer's commands in between, never crashes, keeps its state
//    among the known ones, lists no more lines than it asked tops for, and holds no more than its bounds.
#include "core/mail/MailHeader.h"
#include "core/mail/PopReply.h"
#include "core/mail/PopSession.h"

#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace telvara;
using namespace telvara::mail;
using fuzz::Expect;

std::optional<PopReply> Reference(const QByteArray& bytes, bool multiLine) {
    PopReply reply;
    qsizetype at = 0;
    bool status = false;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n", at);
        if (end < 0) return std::nullopt;
        const QByteArray line = bytes.mid(at, end - at);
        at = end + 2;
        if (!status) {
            status = true;
            reply.status = line;
            reply.positive = line.startsWith("+OK");
            if (!multiLine || !reply.positive) return reply;
            continue;
        }
        if (line == ".") return reply;
        reply.text += "\r\n" + (line.startsWith('.') ? line.mid(1) : line);
    }
}

void ReferenceTop(const QByteArray& text, QByteArray& from, QByteArray& subject) {
    QList<QByteArray> header;
    QList<QByteArray> cut; // the text cut at each CR LF
    for (qsizetype at = 0;;) {
        const qsizetype end = text.indexOf("\r\n", at);
        cut << text.mid(at, end < 0 ? -1 : end - at);
        if (end < 0) break;
        at = end + 2;
    }
    for (qsizetype i = 1; i < cut.size(); ++i) { // the text begins with a CR LF
        if (cut[i].isEmpty()) break;
        if (!header.isEmpty() && (cut[i][0] == ' ' || cut[i][0] == '\t'))
            header.back() += "\r\n" + cut[i]; // kept, so that a name can't run on into a folded line
        else
            header << cut[i];
    }
    // A field's name in any case, maybe blanks, then its colon; the value without the blanks that begin it.
    const auto value = [](const QByteArray& h, const char* name) -> std::optional<QByteArray> {
        const qsizetype colon = h.indexOf(':');
        if (colon < 0) return std::nullopt;
        QByteArray field = h.left(colon);
        while (field.endsWith(' ') || field.endsWith('\t')) field.chop(1);
        if (field.toLower() != name) return std::nullopt;
        QByteArray v = h.mid(colon + 1).replace("\r\n", "");
        while (v.startsWith(' ') || v.startsWith('\t')) v.remove(0, 1);
        return v;
    };
    for (const QByteArray& h : header) {
        if (const auto v = value(h, "from")) from = *v;
        if (const auto v = value(h, "subject")) subject = *v;
    }
}

class QuietTransport : public MailTransport {
public:
    void LookupHost(const QByteArray&) override {}
    bool TakeHostAddress() override { return true; }
    QByteArray HostAddressText() const override { return "127.0.0.1"; }
    bool ConnectHost(std::uint16_t) override { return open = true; }
    void SendLine(QByteArrayView) override { ++sent; }
    QByteArray ReceiveNow() override { return {}; }
    void SetNotificationsEnabled(bool) override {}
    void CloseHostSocket() override { open = false; }
    bool IsOpen() const override { return open; }
    QByteArray LocalHostName() override { return "pc1"; }
    bool open = false;
    int sent = 0;
};

class Listener : public PopObserver {
public:
    void PopStatus(const QString&) override {}
    void PopNotice(const QString&, const QString&) override {}
    void PopListLine(const QString&) override { ++lines; }
    void PopListComplete() override {}
    void PopMessageText(const QString&, bool) override {}
    void PopMessageRemoved(int) override { --lines; }
    int lines = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const qsizetype piece = data[0] % 13 + 1;
    const bool multiLine = data[1] & 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    PopReplyReader whole;
    whole.Expect(multiLine ? PopReplyReader::Kind::MultiLine : PopReplyReader::Kind::StatusLine);
    const std::optional<PopReply> reply = whole.Feed(bytes);
    const std::optional<PopReply> expected = Reference(bytes, multiLine);
    Expect(reply.has_value() == expected.has_value(), "complete where the reference is not, or not where it is");
    if (reply) {
        Expect(reply->status == expected->status && reply->positive == expected->positive, "another status");
        Expect(reply->text == expected->text, "another text than the reference");
        Expect(!reply->cut, "a short reply cut");
        QByteArray from = "old", subject = "old", referenceFrom = "old", referenceSubject = "old";
        MatchTopHeader(reply->text, from, subject);
        ReferenceTop(reply->text, referenceFrom, referenceSubject);
        Expect(from == referenceFrom && subject == referenceSubject, "another sender or subject than the reference");
    }

    PopReplyReader pieces;
    pieces.Expect(multiLine ? PopReplyReader::Kind::MultiLine : PopReplyReader::Kind::StatusLine);
    std::optional<PopReply> again;
    for (qsizetype at = 0; at < bytes.size() && !again; at += piece) {
        again = pieces.Feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        if (const auto pending = pieces.PendingLine())
            Expect(pending->size() <= PopReplyReader::kMaxLine, "pending line past its bound");
    }
    Expect(again.has_value() == reply.has_value(), "pieces complete another way");
    if (again) Expect(again->status == reply->status && again->text == reply->text, "pieces give another reply");

    // A whole check on the same bytes, the viewer asking for messages whenever the exchange is idle.
    Listener listener;
    QuietTransport* transport = nullptr;
    PopSession session(
        [&](TransportEvents&) {
            auto t = std::make_unique<QuietTransport>();
            transport = t.get();
            return t;
        },
        listener);
    session.CheckMail(QStringLiteral("pop"), QStringLiteral("u"), QStringLiteral("p"));
    session.HostLookupDone(0);
    session.SocketConnected(0);
    int turn = 0;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        session.SocketRead(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        const PopFields& f = session.Fields();
        const int32_t s = f.PopState;
        Expect(s == 0 || s == 1 || s == 2 || s == 3 || s == 4 || s == 5 || s == 7 || s == 8 || s == 11,
               "unknown state");
        Expect(f.MessageNumbers.size() == listener.lines, "list and numbers differ");
        Expect(f.MessageNumbers.size() <= std::max(f.CurrentMessage, 0), "more lines than tops asked for");
        if (!session.Busy() && !f.MessageNumbers.isEmpty()) {
            const int row = (turn++ * 7) % f.MessageNumbers.size();
            if (turn % 3 == 0)
                session.DeleteMessage(row);
            else
                session.RetrieveMessage(row);
        }
    }
    session.SocketClosed(0);
    Expect(!session.Busy() && !session.Fields().PopConnected, "still busy after the close");
    Expect(transport != nullptr && transport->sent >= 0, "no transport");
    return 0;
}
