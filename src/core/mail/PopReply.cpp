#include "core/mail/PopReply.h"

#include <algorithm>

namespace telvara::mail {

void PopReplyReader::Expect(Kind kind) {
    kind_ = kind;
    statusSeen_ = false;
    reply_ = PopReply();
    done_.reset();
    lines_.Reset();
    textFull_ = false;
}

std::optional<QByteArray> PopReplyReader::PendingLine() const {
    if (kind_ != Kind::MultiLine || !statusSeen_) return std::nullopt;
    return lines_.Partial();
}

std::optional<PopReply> PopReplyReader::Feed(QByteArrayView bytes) {
    if (kind_ == Kind::None) return std::nullopt;
    lines_.Feed(bytes, [this](QByteArray& line, bool cut) { return EndLine(line, cut); });
    return std::exchange(done_, std::nullopt);
}

// The end-of-reply rule: a status line, and for a positive multi-line reply the lines up to a single ".".
bool PopReplyReader::EndLine(QByteArray& line, bool cut) {
    if (!statusSeen_) {
        statusSeen_ = true;
        reply_.positive = line.startsWith("+OK");
        reply_.status = std::move(line);
        reply_.cut = cut;
        if (kind_ == Kind::StatusLine || !reply_.positive) Finish();
        return !done_;
    }
    if (line == ".") {
        Finish();
        return false;
    }
    const qsizetype skip = line.startsWith('.') ? 1 : 0;
    const qsizetype size = line.size() - skip;
    reply_.cut = reply_.cut || cut;
    if (textFull_ || reply_.text.size() + 2 + size > kMaxText) {
        textFull_ = true; // the rest of the reply is dropped up to its "." line
        reply_.cut = true;
        return true;
    }
    // A large text gets the room for all it may keep at once: grown step by step, each step would leave the
    // memory of the one before it behind, and the reading of a large message would hold half as much again as
    // it keeps. Room that is never written costs no memory.
    if (reply_.text.size() + 2 + size > std::max(reply_.text.capacity(), kReserveFrom)) reply_.text.reserve(kMaxText);
    reply_.text.append("\r\n", 2);
    reply_.text.append(line.constData() + skip, size);
    return true;
}

// The reply is complete: the bytes of the receive after its end are dropped, as no command is sent before its
// reply is read.
void PopReplyReader::Finish() {
    kind_ = Kind::None;
    statusSeen_ = false;
    textFull_ = false;
    lines_.Reset();
    done_ = std::exchange(reply_, PopReply());
}

} // namespace telvara::mail
