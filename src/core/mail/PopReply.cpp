#include "core/mail/PopReply.h"
#include "core/mail/MailLines.h"

#include <algorithm>

namespace telvara::mail {

void PopReplyReader::Expect(Kind kind) {
    kind_ = kind;
    statusSeen_ = false;
    reply_ = PopReply();
    line_.clear();
    lineCut_ = false;
    lastKept_ = true;
    endsInCr_ = false;
    textFull_ = false;
}

std::optional<QByteArray> PopReplyReader::PendingLine() const {
    if (kind_ != Kind::MultiLine || !statusSeen_) return std::nullopt;
    return line_;
}

std::optional<PopReply> PopReplyReader::Feed(QByteArrayView bytes) {
    if (kind_ == Kind::None || bytes.isEmpty()) return std::nullopt;
    qsizetype at = 0;
    if (endsInCr_) {
        endsInCr_ = false;
        if (bytes[0] == '\n') {
            // The CR at the end of the last receive and this LF end the line together.
            if (lastKept_) line_.chop(1);
            at = 1;
            if (auto reply = EndLine()) return reply;
        }
    }
    while (at < bytes.size()) {
        const qsizetype end = FindLineEnd(bytes, at);
        if (end < 0) {
            Append(bytes.sliced(at));
            endsInCr_ = bytes.back() == '\r';
            break;
        }
        Append(bytes.sliced(at, end - at));
        at = end + 2;
        if (auto reply = EndLine()) return reply;
    }
    return std::nullopt;
}

void PopReplyReader::Append(QByteArrayView piece) {
    const qsizetype room = kMaxLine - line_.size();
    if (piece.size() <= room) {
        line_.append(piece);
        lastKept_ = true;
        return;
    }
    line_.append(piece.first(std::max<qsizetype>(room, 0)));
    lineCut_ = true;
    lastKept_ = false;
}

std::optional<PopReply> PopReplyReader::EndLine() {
    QByteArray line = std::exchange(line_, QByteArray());
    const bool cut = std::exchange(lineCut_, false);
    lastKept_ = true;
    if (!statusSeen_) {
        statusSeen_ = true;
        reply_.positive = line.startsWith("+OK");
        reply_.status = std::move(line);
        reply_.cut = cut;
        if (kind_ == Kind::StatusLine || !reply_.positive) return Finish();
        return std::nullopt;
    }
    if (line == ".") return Finish();
    const qsizetype skip = line.startsWith('.') ? 1 : 0;
    const qsizetype size = line.size() - skip;
    reply_.cut = reply_.cut || cut;
    if (textFull_ || reply_.text.size() + 2 + size > kMaxText) {
        textFull_ = true; // the rest of the reply is dropped up to its "." line
        reply_.cut = true;
        return std::nullopt;
    }
    // A large text gets the room for all it may keep at once: grown step by step, each step would leave the
    // memory of the one before it behind, and the reading of a large message would hold half as much again as
    // it keeps. Room that is never written costs no memory.
    if (reply_.text.size() + 2 + size > std::max(reply_.text.capacity(), kReserveFrom)) reply_.text.reserve(kMaxText);
    reply_.text.append("\r\n", 2);
    reply_.text.append(line.constData() + skip, size);
    return std::nullopt;
}

std::optional<PopReply> PopReplyReader::Finish() {
    kind_ = Kind::None;
    statusSeen_ = false;
    textFull_ = false;
    return std::exchange(reply_, PopReply());
}

} // namespace telvara::mail
