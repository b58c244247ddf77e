#include "core/mail/SmtpReply.h"

#include <algorithm>
#include <cstring>

namespace telvara::mail {

int SmtpReplyCode(QByteArrayView text) {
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
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const char* stop = lf ? lf : end;
        const qsizetype n = stop - at;
        for (qsizetype i = 0; i < n && lineLength_ + i < 4; ++i) lineStart_[lineLength_ + i] = at[i];
        const qsizetype room = kMaxText - text_.size();
        if (room > 0) text_.append(at, std::min(n, room));
        lineLength_ += n;
        at = stop;
        if (lf) {
            EndLine();
            ++at;
        }
    }
}

void SmtpReplyReader::EndLine() {
    // The CR of a CR LF belongs to the line end, not to the text.
    if (lineLength_ > 0 && text_.endsWith('\r')) text_.chop(1);
    const bool last = lineLength_ < 4 || lineStart_[3] != '-';
    if (text_.size() + 2 <= kMaxText) text_.append("\r\n", 2);
    lineLength_ = 0;
    if (!last) return;
    SmtpReply reply;
    reply.code = SmtpReplyCode(text_);
    reply.text = std::move(text_);
    text_.clear();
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
    lineLength_ = 0;
}

} // namespace telvara::mail
