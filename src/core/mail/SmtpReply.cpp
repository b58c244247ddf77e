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
        const qsizetype lineRoom = kMaxLine - line_.size();
        if (lineRoom > 0) line_.append(at, std::min(n, lineRoom));
        const qsizetype textRoom = kMaxText - text_.size();
        if (textRoom > 0) text_.append(at, std::min(n, textRoom));
        lineInText_ = lineInText_ && n <= textRoom;
        lineLength_ += n;
        at = stop;
        if (lf) {
            EndLine();
            ++at;
        }
    }
}

void SmtpReplyReader::EndLine() {
    // The CR of a CR LF belongs to the line end, not to the text; a line cut short lost its end with its
    // other bytes.
    const bool crLf = lineLength_ > 0 && lineLength_ == line_.size() && line_.endsWith('\r');
    if (crLf) line_.chop(1);
    if (crLf && lineInText_) text_.chop(1);
    const bool last = line_.size() < 4 || line_[3] != '-';
    if (!firstLine_) AddEhloLine(capabilities_, line_);
    if (text_.size() + 2 <= kMaxText) text_.append("\r\n", 2);
    firstLine_ = false;
    line_.resize(0); // keeps its room for the next line
    lineLength_ = 0;
    lineInText_ = true;
    if (!last) return;
    SmtpReply reply;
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
    line_.clear();
    lineLength_ = 0;
    lineInText_ = true;
}

} // namespace telvara::mail
