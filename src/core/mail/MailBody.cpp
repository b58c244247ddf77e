#include "core/mail/MailBody.h"
#include "core/Text.h"

#include <algorithm>
#include <utility>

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

} // namespace

void AppendWireLine(QByteArray& out, QByteArrayView line) {
    if (line.startsWith('.')) out.append('.'); // a line of its own "." would end the data
    out.append(line.data(), line.size());
    out.append("\r\n", 2);
}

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

QList<bool> EditorWraps(const QString& text, const QStringList& lines) {
    const QList<bool> none(lines.size(), false);
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(u'\r', u'\n');
    QStringList paragraphs = plain.split(u'\n');
    if (paragraphs.size() > 1 && paragraphs.back().isEmpty()) paragraphs.pop_back(); // a final line break
    QList<bool> soft = none;
    qsizetype next = 0;
    for (const QString& paragraph : paragraphs) {
        // The paragraph's lines follow one another and make it up whole.
        for (qsizetype at = 0;;) {
            if (next >= lines.size()) return none;
            const QString& line = lines[next];
            if (!QStringView(paragraph).sliced(at).startsWith(line)) return none;
            at += line.size();
            if (at >= paragraph.size()) {
                ++next;
                break;
            }
            if (line.isEmpty()) return none;
            soft[next++] = true;
        }
    }
    return next == lines.size() ? soft : none;
}

namespace {

bool IsControl(char16_t c) {
    return (c < 0x20 && c != u'\t') || c == 0x7F;
}

// The flowed form of the lines: see OutgoingBody.
QStringList FlowedLines(const QStringList& lines, const QList<bool>& softBreaks) {
    QStringList out;
    QString pending; // a line the editor broke inside a word: it goes on in the next one
    const auto add = [&](QString line, bool soft) {
        line.prepend(std::exchange(pending, QString()));
        if (soft && !line.endsWith(u' ')) {
            pending = std::move(line);
            return;
        }
        if (!soft && line != QStringLiteral("-- ")) { // the signature's separator keeps its blank
            qsizetype end = line.size();
            while (end > 0 && line[end - 1] == u' ') --end;
            line.truncate(end);
        }
        if (line.startsWith(u' ') || line.startsWith(u'>') || line.startsWith(QStringLiteral("From ")))
            line.prepend(u' ');
        out << std::move(line);
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool soft = i + 1 < lines.size() && i < softBreaks.size() && softBreaks[i];
        if (!MayHoldLineBreak(lines[i])) {
            add(lines[i], soft);
            continue;
        }
        // Line breaks inside a line are breaks the person made.
        const QStringList parts = WithLineBreaks(lines[i], u"\n").split(u'\n');
        for (qsizetype k = 0; k < parts.size(); ++k) add(parts[k], soft && k + 1 == parts.size());
    }
    if (!pending.isEmpty()) add(QString(), false);
    return out;
}

char HexDigit(int v) {
    return "0123456789ABCDEF"[v & 15];
}

} // namespace

QList<QByteArray> QuotedPrintableLines(QByteArrayView line) {
    QList<QByteArray> out;
    QByteArray current;
    for (qsizetype k = 0; k < line.size(); ++k) {
        const uchar c = uchar(line[k]);
        const bool last = k + 1 == line.size();
        char token[3] = {char(c), 0, 0};
        qsizetype size = 1;
        if (!((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))) {
            token[0] = '=';
            token[1] = HexDigit(c >> 4);
            token[2] = HexDigit(c);
            size = 3;
        }
        if (current.size() + size > 75) { // with its "=", a line of at most 76
            out << current + '=';
            current.clear();
        }
        current.append(token, size);
    }
    out << current;
    return out;
}

OutgoingBody MakeBody(const QStringList& lines, const QList<bool>& softBreaks, bool eightBitOffered) {
    const QStringList flowed = FlowedLines(lines, softBreaks);
    OutgoingBody body;
    bool ascii = true;
    bool control = false;
    qsizetype longest = 0;
    QList<QByteArray> octets;
    octets.reserve(flowed.size());
    for (const QString& line : flowed) {
        for (const QChar c : line) {
            ascii = ascii && c.unicode() < 0x80;
            control = control || IsControl(c.unicode());
        }
        octets << ToStored(line);
        longest = std::max(longest, octets.back().size());
    }
    body.charset = ascii ? "US-ASCII" : "UTF-8";
    const bool plain = longest <= kMaxBodyLine && !control;
    body.encoding = !plain ? "quoted-printable" : ascii ? "7bit" : eightBitOffered ? "8bit" : "quoted-printable";
    if (body.encoding != "quoted-printable") {
        body.lines = std::move(octets);
        return body;
    }
    for (const QByteArray& line : octets) body.lines += QuotedPrintableLines(line);
    return body;
}

QByteArray BodyBytes(const QStringList& lines) {
    QByteArray out;
    if (lines.isEmpty()) return out;
    AppendBodyLines(out, lines, 0, lines.size());
    out.append("\r\n", 2); // an empty line after the last one
    return out;
}

} // namespace telvara::mail
