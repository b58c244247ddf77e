#include "core/ModemReply.h"

#include <utility>

namespace telvara {

ModemReply ModemReplyParser::Classify(const QByteArray& line) {
    using Kind = ModemReply::Kind;
    const QByteArray text = line.trimmed().toUpper();
    static const std::pair<const char*, Kind> verbose[] = {
        {"OK", Kind::Ok},
        {"ERROR", Kind::Error},
        {"BUSY", Kind::Busy},
        {"NO CARRIER", Kind::NoCarrier},
        {"NO DIALTONE", Kind::NoDialtone},
        {"NO DIAL TONE", Kind::NoDialtone},
        {"NO ANSWER", Kind::NoAnswer},
    };
    for (const auto& [code, kind] : verbose)
        if (text == code) return {kind, line};
    if (text.startsWith("CONNECT")) return {Kind::Connect, line};
    // Numeric result codes, for a modem whose stored profile has V0.
    static const std::pair<char, Kind> numeric[] = {
        {'0', Kind::Ok},         {'1', Kind::Connect}, {'3', Kind::NoCarrier}, {'4', Kind::Error},
        {'6', Kind::NoDialtone}, {'7', Kind::Busy},    {'8', Kind::NoAnswer},
    };
    for (const auto& [code, kind] : numeric)
        if (text.size() == 1 && text[0] == code) return {kind, line};
    return {Kind::Info, line};
}

QList<ModemReply> ModemReplyParser::Feed(const QByteArray& bytes) {
    QList<ModemReply> replies;
    for (const char ch : bytes) {
        if (ch == '\r' || ch == '\n') {
            const QByteArray line = line_.trimmed();
            const bool discarded = std::exchange(discarding_, false);
            line_.clear();
            if (discarded || line.isEmpty()) continue;
            if (line.size() >= 2 && line.first(2).toUpper() == "AT") continue; // our command, echoed
            replies << Classify(line);
        } else if (!discarding_) {
            line_ += ch;
            if (line_.size() > kMaxLine) {
                line_.clear();
                discarding_ = true;
            }
        }
    }
    return replies;
}

void ModemReplyParser::Reset() {
    line_.clear();
    discarding_ = false;
}

} // namespace telvara
