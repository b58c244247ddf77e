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

// The end-of-reply rule: every line that is not empty, not cut and not our command's echo is a reply.
QList<ModemReply> ModemReplyParser::Feed(const QByteArray& bytes) {
    QList<ModemReply> replies;
    lines_.Feed(bytes, [&replies](const QByteArray& raw, bool cut) {
        const QByteArray line = raw.trimmed();
        if (cut || line.isEmpty()) return true;
        if (line.size() >= 2 && line.first(2).toUpper() == "AT") return true; // our command, echoed
        replies << Classify(line);
        return true;
    });
    return replies;
}

void ModemReplyParser::Reset() {
    lines_.Reset();
}

} // namespace telvara
