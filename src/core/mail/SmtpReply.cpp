/*
 * Gathers the lines handed over by the line splitter into whole replies, reading the capabilities
 * of each line after the first as it comes. Finished replies wait in a queue until Next takes
 * them, oldest first.
 */
#include "core/mail/SmtpReply.h"

#include <algorithm>

namespace telvara::mail {

int SmtpReplyCode(QByteArrayView text) {
    // "25" gives -1 and "250-x" gives 250; any non-digit among the first three characters also
    // gives -1.
    if (text.size() < 3) return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        code = code * 10 + (c - '0');
    }
    return code;
}

void SmtpReplyReader::Feed(QByteArrayView bytes) {
    lines_.Feed(bytes, [this](const QByteArray& line, bool) {
        EndLine(line);
        return true;
    });
}

// The end-of-reply rule: a reply ends with its first line whose fourth character is not "-".
void SmtpReplyReader::EndLine(const QByteArray& line) {
    const bool last = line.size() < 4 || line[3] != '-';
    if (!firstLine_) AddEhloLine(capabilities_, line);
    // The text is kept to kMaxText bytes: a line is cut to the room left, which the max keeps from
    // going below zero. CR LF is added only when both bytes fit.
    text_.append(line.first(std::min(line.size(), std::max<qsizetype>(kMaxText - text_.size(), 0))));
    if (text_.size() + 2 <= kMaxText) text_.append("\r\n", 2);
    firstLine_ = false;
    if (!last) return;
    SmtpReply reply;
    // The code is read from the start of the gathered text, so it is the first line's code.
    reply.code = SmtpReplyCode(text_);
    reply.text = std::move(text_);
    reply.capabilities = std::exchange(capabilities_, SmtpCapabilities());
    text_.clear();
    firstLine_ = true;
    ready_.push_back(std::move(reply));
}

std::optional<SmtpReply> SmtpReplyReader::Next() {
    if (ready_.empty()) return std::nullopt;
    SmtpReply reply = std::move(ready_.front());
    ready_.pop_front();
    return reply;
}

void SmtpReplyReader::Reset() {
    ready_.clear();
    text_.clear();
    capabilities_ = SmtpCapabilities();
    firstLine_ = true;
    lines_.Reset();
}

} // namespace telvara::mail
