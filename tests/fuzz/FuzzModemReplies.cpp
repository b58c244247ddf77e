// fuzz-modem-replies: the reader of what a modem sends.
//  - the replies do not depend on how the bytes arrive: whole, or in pieces of any size;
//  - they are exactly the complete lines of a plain reference reader (split on CR and LF, lines longer than
//    the limit dropped, blanks and echoed commands skipped, each trimmed), in order;
//  - each reply's kind is what Classify says of its text, and never the service's own Timeout;
//  - the bytes held back never exceed the limit.
#include "core/ModemReply.h"

#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace telvara;
using fuzz::Expect;

QList<QByteArray> ReferenceLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    QByteArray raw;
    for (const char ch : bytes) {
        if (ch != '\r' && ch != '\n') {
            raw += ch;
            continue;
        }
        const QByteArray line = raw.trimmed();
        const bool tooLong = raw.size() > ModemReplyParser::kMaxLine;
        raw.clear();
        if (tooLong || line.isEmpty()) continue;
        if (line.size() >= 2 && (line[0] == 'A' || line[0] == 'a') && (line[1] == 'T' || line[1] == 't')) continue;
        lines << line;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qsizetype piece = data[0] % 7 + 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    ModemReplyParser whole;
    const QList<ModemReply> replies = whole.Feed(bytes);
    Expect(whole.Pending() <= ModemReplyParser::kMaxLine, "held back past the limit");

    ModemReplyParser pieces;
    QList<ModemReply> again;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        again += pieces.Feed(bytes.mid(at, piece));
        Expect(pieces.Pending() <= ModemReplyParser::kMaxLine, "held back past the limit, in pieces");
    }
    Expect(again.size() == replies.size(), "pieces give another number of replies");
    for (qsizetype i = 0; i < replies.size(); ++i)
        Expect(again[i].kind == replies[i].kind && again[i].text == replies[i].text, "pieces give another reply");

    const QList<QByteArray> lines = ReferenceLines(bytes);
    Expect(lines.size() == replies.size(), "another number of lines than the reference");
    for (qsizetype i = 0; i < replies.size(); ++i) {
        Expect(replies[i].text == lines[i], "a reply is not the reference's line");
        Expect(replies[i].kind != ModemReply::Kind::Timeout, "a reply read as a timeout");
        Expect(ModemReplyParser::Classify(replies[i].text).kind == replies[i].kind, "kind differs from Classify");
    }
    return 0;
}
