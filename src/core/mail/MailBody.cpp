#include "core/mail/MailBody.h"
#include "core/Text.h"

#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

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

namespace {

// Appends the quoted-printable lines of one line of octets, in wire form: "=" soft breaks keep each under 77
// octets, and a blank at the line's end is encoded so it survives.
void AppendQuotedPrintable(QByteArray& wire, QByteArrayView line) {
    qsizetype lineAt = wire.size(); // where the current wire line begins
    const auto endLine = [&] {
        if (wire.size() > lineAt && wire[lineAt] == '.') wire.insert(lineAt, '.');
        wire.append("\r\n", 2);
        lineAt = wire.size();
    };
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
        if (wire.size() - lineAt + size > 75) { // with its "=", a line of at most 76
            wire.append('=');
            endLine();
        }
        wire.append(token, size);
    }
    endLine();
}

// A line of the flowed text: a piece of one of the editor's lines, with a blank in front or not.
struct FlowedLine {
    QStringView text;
    bool blankInFront = false;
    qsizetype octets = 0;       // the text's length in UTF-8
    bool loneSurrogate = false; // half a character: written as "?", as QString::toUtf8 does
    // The length of its wire form: the blank, or a "." in front of a line beginning with one, then CR LF.
    qsizetype WireSize() const {
        return octets + 2 + ((blankInFront || text.startsWith(u'.')) ? 1 : 0);
    }
};

// What a line that goes out as it was typed needs: its blanks at the end go (but the signature's separator's), and
// a line beginning with a blank, ">" or "From " gets a blank in front.
FlowedLine HardLine(QStringView line) {
    if (line != u"-- ") {
        qsizetype end = line.size();
        while (end > 0 && line[end - 1] == u' ') --end;
        line.truncate(end);
    }
    return {line, line.startsWith(u' ') || line.startsWith(u'>') || line.startsWith(u"From ")};
}

// What a look at a line finds.
struct LineScan {
    qsizetype octets = 0; // its length in UTF-8, as QString::toUtf8 writes it (a lone surrogate: one "?")
    bool ascii = true;
    bool control = false;   // a control character other than the tab
    bool lineBreak = false; // a character an editor breaks lines at (see MayHoldLineBreak)
    bool loneSurrogate = false;
};

// Whether four UTF-16 characters, read as one word, hold one outside the printable ASCII range (blank to "~").
bool AnyUnprintable(uint64_t four) {
    constexpr uint64_t ones = 0x0001000100010001u, highs = 0x8000800080008000u;
    const uint64_t below = (four - ones * 0x20) & ~four & highs;  // a character under the blank
    const uint64_t above = ((four + ones * (0x7FFF - 0x7E)) | four) & highs; // a character over "~"
    return (below | above) != 0;
}

LineScan Scan(QStringView text) {
    const char16_t* c = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (uint64_t four; i + 4 <= n && (std::memcpy(&four, c + i, 8), !AnyUnprintable(four));) i += 4;
    while (i < n && c[i] >= 0x20 && c[i] < 0x7F) ++i;
    LineScan scan;
    scan.octets = i; // printable ASCII so far: most of every text is nothing else
    for (; i < n; ++i) {
        const char16_t u = c[i];
        scan.control = scan.control || IsControl(u);
        scan.lineBreak = scan.lineBreak || u == u'\n' || u == u'\r' || u >= 0x2028;
        if (u < 0x80) {
            ++scan.octets;
            continue;
        }
        scan.ascii = false;
        if (u < 0x800) {
            scan.octets += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(c[i + 1])) {
            scan.octets += 4;
            ++i;
        } else if (QChar::isSurrogate(u)) {
            scan.octets += 1;
            scan.loneSurrogate = true;
        } else {
            scan.octets += 3;
        }
    }
    return scan;
}

} // namespace

OutgoingBody MakeBody(const QStringList& lines, const QList<bool>& softBreaks, bool eightBitOffered) {
    // A body without wrapped lines or breaks inside a line, which is most mail, is read where it stands; any other
    // is laid out as flowed lines first.
    std::vector<FlowedLine> flowed;
    bool ascii = true;
    bool control = false;
    qsizetype longest = 0;
    qsizetype wireSize = 0;
    const auto add = [&](FlowedLine f, const LineScan& scan) {
        f.octets = scan.octets;
        f.loneSurrogate = scan.loneSurrogate;
        ascii = ascii && scan.ascii;
        control = control || scan.control;
        longest = std::max(longest, f.octets + (f.blankInFront ? 1 : 0));
        wireSize += f.WireSize();
        flowed.push_back(f);
    };
    bool simple = !std::any_of(softBreaks.begin(), softBreaks.end(), [](bool soft) { return soft; });
    if (simple) {
        flowed.reserve(size_t(lines.size()));
        for (const QString& line : lines) {
            const FlowedLine f = HardLine(line);
            const LineScan scan = Scan(f.text);
            if (scan.lineBreak) {
                simple = false;
                break;
            }
            add(f, scan);
        }
    }
    QStringList laidOut;
    if (!simple) {
        flowed.clear();
        ascii = true;
        control = false;
        longest = wireSize = 0;
        laidOut = FlowedLines(lines, softBreaks); // each with its blank in front already
        flowed.reserve(size_t(laidOut.size()));
        for (const QString& line : laidOut) add(FlowedLine{line}, Scan(line));
    }

    OutgoingBody body;
    body.charset = ascii ? "US-ASCII" : "UTF-8";
    const bool plain = longest <= kMaxBodyLine && !control;
    body.encoding = !plain ? "quoted-printable" : ascii ? "7bit" : eightBitOffered ? "8bit" : "quoted-printable";
    QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const auto write = [&utf8](char* out, const FlowedLine& f) {
        if (!f.loneSurrogate) return utf8.appendToBuffer(out, f.text);
        const QByteArray bytes = f.text.toUtf8();
        return std::copy(bytes.begin(), bytes.end(), out);
    };
    if (body.encoding != "quoted-printable") {
        // Written in place: the size is known to the octet.
        body.wire.resize(wireSize);
        char* out = body.wire.data();
        for (const FlowedLine& f : flowed) {
            if (f.blankInFront)
                *out++ = ' ';
            else if (f.text.startsWith(u'.'))
                *out++ = '.'; // a line of its own "." would end the data
            out = write(out, f);
            *out++ = '\r';
            *out++ = '\n';
        }
        body.wire.truncate(out - body.wire.constData());
        return body;
    }
    body.wire.reserve(wireSize * 3 / 2);
    QByteArray octets;
    for (const FlowedLine& f : flowed) {
        const qsizetype front = f.blankInFront ? 1 : 0;
        octets.resize(front + f.octets);
        if (front) octets[0] = ' ';
        octets.truncate(write(octets.data() + front, f) - octets.constData());
        AppendQuotedPrintable(body.wire, octets);
    }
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
