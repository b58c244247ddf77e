/*
 * Finds where a line ends for LineReader: NextEnd applies the reader's end rule and returns where
 * the end begins and how many bytes it spans.
 */
#include "core/mail/MailLines.h"

namespace telvara::mail {

qsizetype FindLineEnd(QByteArrayView area, qsizetype from) {
    // A CR as the last byte gives -1, so Feed keeps it and waits for a possible LF in the next
    // receive.
    for (qsizetype at = area.indexOf('\r', from); at >= 0 && at + 1 < area.size(); at = area.indexOf('\r', at + 1))
        if (area[at + 1] == '\n') return at;
    return -1;
}

LineReader::LineEnd LineReader::NextEnd(QByteArrayView bytes, qsizetype from) const {
    switch (end_) {
    case End::CrLf:
        return {FindLineEnd(bytes, from), 2};
    case End::Lf: {
        const void* lf = std::memchr(bytes.data() + from, '\n', size_t(bytes.size() - from));
        // A CR before this LF stays in the line; EndLine chops it.
        return {lf ? static_cast<const char*>(lf) - bytes.data() : -1, 1};
    }
    case End::CrOrLf:
        for (qsizetype at = from; at < bytes.size(); ++at)
            if (bytes[at] == '\r' || bytes[at] == '\n') return {at, 1};
        return {-1, 1};
    }
    return {-1, 1};
}

} // namespace telvara::mail
