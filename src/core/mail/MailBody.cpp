#include "core/mail/MailBody.h"
#include "core/Text.h"

namespace telvara::mail {

namespace {

// Where a UTF-8 text may be cut at or before `at` without splitting a character.
qsizetype CharBoundary(const QByteArray& bytes, qsizetype at) {
    while (at > 0 && at < bytes.size() && (uchar(bytes[at]) & 0xC0) == 0x80) --at;
    return at;
}

// Whether `line` may hold one of the characters an editor breaks lines at: a quick test that lets every
// such line through (CR, LF, and everything from U+2028 on).
bool MayHoldLineBreak(QStringView line) {
    for (const QChar c : line)
        if (c.unicode() == u'\n' || c.unicode() == u'\r' || c.unicode() >= 0x2028) return true;
    return false;
}

void AppendWireLine(QByteArray& out, QByteArrayView line) {
    if (line.startsWith('.')) out.append('.'); // a line of its own "." would end the data
    out.append(line.data(), line.size());
    out.append("\r\n", 2);
}

} // namespace

void AppendBodyLines(QByteArray& out, const QStringList& lines, qsizetype from, qsizetype to) {
    // The lines as one text, each ended by LF, converted at once. An editor's line holds no line break;
    // should one come, it is a line break and nothing else.
    qsizetype size = 0;
    for (qsizetype i = from; i < to; ++i) size += lines[i].size() + 1;
    QString text;
    text.reserve(size);
    for (qsizetype i = from; i < to; ++i) {
        if (MayHoldLineBreak(lines[i]))
            text += WithLineBreaks(lines[i], u"\n");
        else
            text += lines[i];
        text += u'\n';
    }
    const QByteArray bytes = ToStored(text);
    out.reserve(out.size() + bytes.size() + bytes.size() / 32 + 64);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype lineEnd = bytes.indexOf('\n', at); // the text ends with one
        do {
            const qsizetype limit = kMaxBodyLine - (lineEnd > at && bytes[at] == '.' ? 1 : 0);
            qsizetype end = lineEnd; // an empty line too goes out whole
            if (end - at > limit) {
                end = CharBoundary(bytes, at + limit);
                if (end <= at) end = at + limit; // not UTF-8: cut anywhere
            }
            AppendWireLine(out, QByteArrayView(bytes).sliced(at, end - at));
            at = end;
        } while (at < lineEnd);
        at = lineEnd + 1;
    }
}

QByteArray BodyBytes(const QStringList& lines) {
    QByteArray out;
    if (lines.isEmpty()) return out;
    AppendBodyLines(out, lines, 0, lines.size());
    out.append("\r\n", 2); // an empty line after the last one
    return out;
}

} // namespace telvara::mail
