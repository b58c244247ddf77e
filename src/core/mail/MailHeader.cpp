#include "core/mail/MailHeader.h"
#include "core/Text.h"

#include <optional>

namespace telvara::mail {

namespace {

// Whether only blanks stand between the name of `line` (its first `nameSize` units) and a colon.
template <class View> bool ColonAfterName(View line, qsizetype nameSize) {
    for (qsizetype i = nameSize; i < line.size(); ++i) {
        const auto c = line[i];
        if (c == u':') return true;
        if (c != u' ' && c != u'\t') return false;
    }
    return false;
}

} // namespace

bool IsHeaderField(QByteArrayView line, QByteArrayView name) {
    return line.size() > name.size() && line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
           ColonAfterName(line, name.size());
}

bool IsHeaderField(QStringView line, QLatin1StringView name) {
    return line.size() > name.size() && line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
           ColonAfterName(line, name.size());
}

void MatchTopHeader(const QByteArray& text, QByteArray& from, QByteArray& subject) {
    // The text is a list of lines, each preceded by CR LF; no line holds a CR LF of its own. A header line and the
    // folded lines that continue it stand side by side in the text, parted only by the CR LF before each
    // continuation: they are looked at in place, one header line at a time, so that a header of millions of lines
    // costs no more than the value taken from it. Only the field name at the start of a line counts.
    const QByteArrayView all(text);
    const auto take = [&](qsizetype start, qsizetype end) {
        const QByteArrayView line = all.sliced(start, end - start);
        const bool isFrom = IsHeaderField(line, "From");
        const bool isSubject = !isFrom && IsHeaderField(line, "Subject");
        if (!isFrom && !isSubject) return;
        QByteArray value = line.sliced(line.indexOf(':') + 1).toByteArray();
        value.replace("\r\n", ""); // a folded line goes on the line before it
        qsizetype lead = 0;
        while (lead < value.size() && (value[lead] == ' ' || value[lead] == '\t')) ++lead;
        value.remove(0, lead);
        if (isFrom) from = std::move(value);
        if (isSubject) subject = std::move(value);
    };
    qsizetype start = -1, end = -1; // the header line being read, with its continuations
    for (qsizetype at = 0; at + 2 <= text.size();) {
        const qsizetype lineStart = at + 2;
        qsizetype lineEnd = text.indexOf("\r\n", lineStart);
        if (lineEnd < 0) lineEnd = text.size();
        at = lineEnd;
        if (lineEnd == lineStart) break; // the body begins
        if (start >= 0 && (text[lineStart] == ' ' || text[lineStart] == '\t')) {
            end = lineEnd;
            continue;
        }
        if (start >= 0) take(start, end);
        start = lineStart;
        end = lineEnd;
    }
    if (start >= 0) take(start, end);
}

namespace {

// The bytes an encoded word stands for, or nothing when it is no valid one.
std::optional<QByteArray> DecodeWord(char encoding, QByteArrayView text) {
    if (encoding == 'B' || encoding == 'b') {
        const auto decoded =
            QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        return *decoded;
    }
    if (encoding != 'Q' && encoding != 'q') return std::nullopt;
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            bool ok = false;
            const int value = text.sliced(i + 1, std::min<qsizetype>(2, text.size() - i - 1)).toInt(&ok, 16);
            if (!ok || i + 2 >= text.size()) return std::nullopt;
            out += char(value);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString HeaderText(const QByteArray& value) {
    QString out;
    qsizetype at = 0;
    bool afterWord = false; // blanks between two encoded words are dropped
    while (at < value.size()) {
        const qsizetype start = value.indexOf("=?", at);
        const qsizetype charsetEnd = start < 0 ? -1 : value.indexOf('?', start + 2);
        if (charsetEnd < 0) break;
        // The encoded text holds no "?" and no blank: it ends at the next "?", which must begin "?=". Looking no
        // further keeps a long value of things that are almost encoded words from being read again and again.
        const qsizetype textEnd =
            charsetEnd + 3 > value.size() || value[charsetEnd + 2] != '?' ? -1 : value.indexOf('?', charsetEnd + 3);
        if (textEnd < 0 || textEnd + 1 >= value.size() || value[textEnd + 1] != '=') {
            out += FromStored(value.mid(at, start + 2 - at)); // not an encoded word: its bytes stay
            at = start + 2;
            afterWord = false;
            continue;
        }
        const QByteArray between = value.mid(at, start - at);
        QByteArray charset = value.mid(start + 2, charsetEnd - start - 2);
        if (const qsizetype language = charset.indexOf('*'); language >= 0) charset.truncate(language);
        const QByteArrayView text = QByteArrayView(value).sliced(charsetEnd + 3, textEnd - charsetEnd - 3);
        const std::optional<QByteArray> decoded =
            charset.isEmpty() || text.contains(' ') ? std::nullopt : DecodeWord(value[charsetEnd + 1], text);
        if (!decoded) {
            out += FromStored(value.mid(at, start + 2 - at)); // not an encoded word: its bytes stay
            at = start + 2;
            afterWord = false;
            continue;
        }
        if (!(afterWord && between.trimmed().isEmpty())) out += FromStored(between);
        // A header is one line: a line break an encoded word carries would show as a header line of its own.
        out += OneLine(FromCharset(decoded->constData(), decoded->size(), charset));
        at = textEnd + 2;
        afterWord = true;
    }
    out += FromStored(value.mid(at));
    return out;
}

QString OneLine(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c == u'\r' || c == u'\n') c = u' ';
    return out;
}

QString EnvelopeAddress(const QString& item) {
    const QString s = OneLine(item);
    const qsizetype open = s.indexOf(u'<');
    if (open >= 0) {
        const qsizetype close = s.indexOf(u'>', open + 1);
        if (close > open) return s.mid(open + 1, close - open - 1).trimmed();
    }
    return s.trimmed();
}

QString MessageIdDate(const QDateTime& when, const QLocale& locale) {
    // The long time format without its time-zone fields (runs of "t" outside quoted literal text).
    const QString longTime = locale.timeFormat(QLocale::LongFormat);
    QString format;
    bool quoted = false;
    for (const QChar c : longTime) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        format += c;
    }
    format = format.trimmed();
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' + locale.toString(when.time(), format);
}

namespace {

bool PlainHeaderText(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x7F || (c.unicode() < 0x20 && c != u'\t')) return false;
    return true;
}

// The items of an address list, each with the commas that end it; a comma inside quotes or <...> parts nothing.
QStringList AddressItems(const QString& items) {
    QStringList out;
    QString item;
    bool quoted = false;
    bool angle = false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QChar c = items[i];
        item += c;
        if (quoted && c == u'\\' && i + 1 < items.size()) {
            item += items[++i];
            continue;
        }
        if (c == u'"' && !angle) quoted = !quoted;
        if (!quoted && c == u'<') angle = true;
        if (!quoted && c == u'>') angle = false;
        if (c == u',' && !quoted && !angle) out << std::exchange(item, QString());
    }
    if (!item.isEmpty()) out << item;
    return out;
}

// An item whose name is not ASCII, with that name as encoded words; others as they stand.
QByteArray HeaderAddress(const QString& item) {
    if (PlainHeaderText(item)) return ToStored(item);
    const qsizetype open = item.indexOf(u'<');
    const qsizetype close = open < 0 ? -1 : item.indexOf(u'>', open);
    if (close < 0) return ToStored(item); // an address alone stays as typed
    QString name = item.left(open).trimmed();
    if (PlainHeaderText(name)) return ToStored(item);
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
        name = name.mid(1, name.size() - 2);
        name.replace(QStringLiteral("\\\""), QStringLiteral("\""))
            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    qsizetype lead = 0;
    while (lead < item.size() && item[lead].isSpace()) ++lead;
    return ToStored(item.left(lead)) + HeaderWords(name) + ' ' + ToStored(item.mid(open));
}

} // namespace

QByteArray HeaderWords(const QString& text) {
    if (PlainHeaderText(text)) return ToStored(text);
    // 39 octets make 52 characters of base64: with "=?UTF-8?B?" and "?=", a word of 64.
    constexpr qsizetype kWordOctets = 39;
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty()) return;
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray octets = ToStored(QStringView(text).sliced(i, n)); // a character is never split
        if (chunk.size() + octets.size() > kWordOctets) flush();
        chunk += octets;
        i += n;
    }
    flush();
    return out;
}

QByteArray HeaderAddresses(const QString& items) {
    QByteArray out;
    qsizetype lineStart = 0;
    for (const QString& item : AddressItems(items)) {
        QByteArray piece = HeaderAddress(item);
        // Past about 70 octets on a line, the next item begins a folded line (it begins with its blank).
        const qsizetype firstBreak = piece.indexOf('\r');
        const qsizetype firstLine = firstBreak < 0 ? piece.size() : firstBreak;
        if (out.size() > lineStart && out.size() - lineStart + firstLine > 70 && !piece.isEmpty() &&
            (piece[0] == ' ' || piece[0] == '\t')) {
            out += "\r\n";
            lineStart = out.size();
        }
        out += piece;
        const qsizetype lastBreak = out.lastIndexOf('\n');
        if (lastBreak >= lineStart) lineStart = lastBreak + 1;
    }
    return out;
}

QByteArray HeaderDate(const QDateTime& when) {
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = when.date();
    const QTime time = when.time();
    const int offset = when.offsetFromUtc() / 60;
    const int minutes = offset < 0 ? -offset : offset;
    return QString::asprintf("%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[date.dayOfWeek() - 1], date.day(),
                             kMonths[date.month() - 1], date.year(), time.hour(), time.minute(), time.second(),
                             offset < 0 ? '-' : '+', minutes / 60, minutes % 60)
        .toLatin1();
}

QByteArray MessageId(const QByteArray& left, const QString& sender) {
    const QString address = EnvelopeAddress(sender);
    const qsizetype at = address.lastIndexOf(u'@');
    QString host = at < 0 ? QString() : address.mid(at + 1);
    bool usable =
        !host.isEmpty() && !host.startsWith(u'.') && !host.endsWith(u'.') && !host.contains(QStringLiteral(".."));
    for (const QChar c : host)
        usable = usable && c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'-' || c == u'.');
    if (!usable) host = QStringLiteral("telvara.invalid");
    return '<' + left + '@' + host.toLatin1() + '>';
}

} // namespace telvara::mail
