#include "core/exchange/VCardSyntax.h"
#include "core/Text.h"

#include <QDate>
#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace telvara::exchange {

namespace {

bool EqualsUpper(const char* s, qsizetype n, const char* upper) {
    const qsizetype m = qsizetype(std::strlen(upper));
    if (n != m) return false;
    for (qsizetype i = 0; i < n; ++i)
        if (FoldAZ(s[i]) != upper[i]) return false;
    return true;
}

QByteArray Upper(const char* s, qsizetype n) {
    QByteArray out(s, n);
    FoldAZ(out.data(), out.size());
    return out;
}

// The properties the mapping reads, and those it reports without their data.
enum class Use { Skip, Keep, Report };

struct KnownName {
    char name[16]; // upper case
    qsizetype size;
    Use use;
    bool structured; // components between semicolons
};

// The property named by these bytes, in any case, when the mapping reads or reports it; nullptr otherwise.
const KnownName* Known(const char* name, qsizetype size) {
    // One small table side by side in memory, each name once: every property line of a file looks here.
    static const std::vector<KnownName> kNames = [] {
        std::vector<KnownName> names;
        auto add = [&](std::string_view n, Use use) {
            for (const KnownName& k : names)
                if (std::string_view(k.name, size_t(k.size)) == n) return;
            KnownName k{};
            std::memcpy(k.name, n.data(), std::min(n.size(), sizeof k.name - 1));
            k.size = qsizetype(n.size());
            k.use = use;
            k.structured = n == "N" || n == "ADR" || n == "ORG" || n == "GENDER";
            names.push_back(k);
        };
        for (const char* k : {"N", "FN", "ADR", "TEL", "EMAIL", "NOTE"}) add(k, Use::Keep);
        for (const char* k : {"PHOTO", "LOGO", "SOUND", "KEY"}) add(k, Use::Report);
        for (const ExchangeItem& item : ExchangeItems())
            if (item.property && LineItemFor(item.property, 0)) add(item.property, Use::Keep);
        return names;
    }();
    for (const KnownName& k : kNames) {
        if (k.size != size) continue;
        qsizetype i = 0;
        while (i < size && FoldAZ(name[i]) == k.name[i]) ++i;
        if (i == size) return &k;
    }
    return nullptr;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

QByteArray DecodeQuotedPrintable(const char* s, qsizetype n) {
    QByteArray out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] == '=' && i + 2 < n) {
            const int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        if (s[i] == '=' && i == n - 1) break; // a soft line break at the very end
        out.append(s[i]);
    }
    return out;
}

// 3.0 and 4.0 escapes: \\ \, \; \n (or \N); version 2.1 escapes only the semicolon.
QByteArray Unescape(const QByteArray& value, bool v21) {
    if (!value.contains('\\')) return value;
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const char next = value[i + 1];
        if (v21) {
            if (next == ';') {
                out.append(';');
                ++i;
            } else {
                out.append(c);
            }
            continue;
        }
        ++i;
        if (next == 'n' || next == 'N')
            out.append('\n');
        else
            out.append(next); // \\ \, \; and anything else escaped stand for themselves
    }
    return out;
}

struct Params {
    TypeSet types = 0;
    int pref = 0;
    QByteArray encoding;
    QByteArray charset;
};

// Splits at `separator` outside double quotes.
template <class F> void ForEachOutsideQuotes(const char* s, qsizetype n, char separator, F&& each) {
    if (!std::memchr(s, '"', size_t(n))) { // no quotes, as most often: from separator to separator
        const char* end = s + n;
        for (const char* at = s;;) {
            const char* next = static_cast<const char*>(std::memchr(at, separator, size_t(end - at)));
            each(at, (next ? next : end) - at);
            if (!next) return;
            at = next + 1;
        }
    }
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && s[i] == '"') quoted = !quoted;
        if (i == n || (!quoted && s[i] == separator)) {
            each(s + start, i - start);
            start = i + 1;
        }
    }
}

QByteArrayView Trimmed(QByteArrayView v) {
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t')) v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t')) v.chop(1);
    return v;
}

bool IsUpper(QByteArrayView v, const char* upper) {
    return EqualsUpper(v.data(), v.size(), upper);
}

Params ParseParams(const char* s, qsizetype n) {
    Params p;
    ForEachOutsideQuotes(s, n, ';', [&](const char* part, qsizetype size) {
        const QByteArrayView param = Trimmed(QByteArrayView(part, size));
        if (param.isEmpty()) return;
        const qsizetype eq = param.indexOf('=');
        if (eq < 0) { // 2.1's bare parameters: an encoding, or a type
            for (const char* encoding : {"QUOTED-PRINTABLE", "BASE64", "B", "8BIT", "7BIT"})
                if (IsUpper(param, encoding)) {
                    p.encoding = encoding;
                    return;
                }
            p.types |= TypeOf(param);
            return;
        }
        const QByteArrayView key = Trimmed(param.first(eq));
        const QByteArrayView values = param.sliced(eq + 1);
        auto eachValue = [&](auto&& take) {
            ForEachOutsideQuotes(values.data(), values.size(), ',', [&](const char* v, qsizetype vn) {
                QByteArrayView value = Trimmed(QByteArrayView(v, vn));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.sliced(1, value.size() - 2);
                // A quoted list ("home,voice") is a list too.
                qsizetype start = 0;
                for (qsizetype i = 0; i <= value.size(); ++i)
                    if (i == value.size() || value[i] == ',') {
                        const QByteArrayView one = Trimmed(value.sliced(start, i - start));
                        if (!one.isEmpty()) take(one);
                        start = i + 1;
                    }
            });
        };
        if (IsUpper(key, "TYPE")) {
            eachValue([&](QByteArrayView v) { p.types |= TypeOf(v); });
        } else if (IsUpper(key, "PREF")) {
            eachValue([&](QByteArrayView v) { p.pref = std::clamp(v.toInt(), 1, 100); });
        } else if (IsUpper(key, "ENCODING")) {
            eachValue([&](QByteArrayView v) { p.encoding = Upper(v.data(), v.size()); });
        } else if (IsUpper(key, "CHARSET")) {
            eachValue([&](QByteArrayView v) { p.charset = v.toByteArray(); });
        }
    });
    if ((p.types & kPrefType) && p.pref == 0) p.pref = 1;
    return p;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading

VCardReader::VCardReader(Take take, VCardLimits limits) : take_(std::move(take)), limits_(limits) {}

// Keeps at most maxLine bytes of a line and marks it too long past that: an endless line costs no more memory.
void VCardReader::Append(QByteArray& to, bool& tooLong, const char* data, qsizetype size) const {
    if (tooLong) return;
    const qsizetype room = limits_.maxLine - to.size();
    if (size > room) {
        to.append(data, room);
        tooLong = true;
        return;
    }
    if (size == 0) return;
    const qsizetype had = to.size();
    to.resize(had + size);
    std::memcpy(to.data() + had, data, size_t(size));
}

void VCardReader::Feed(const char* data, qsizetype size) {
    while (size > 0) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
        const qsizetype n = lf ? lf - data : size;
        if (!lf) {
            Append(line_, lineTooLong_, data, n);
            return;
        }
        if (line_.isEmpty() && !lineTooLong_) {
            // The whole line is in this piece: no copy.
            PhysicalLine(data, std::min(n, limits_.maxLine), n > limits_.maxLine);
        } else {
            Append(line_, lineTooLong_, data, n);
            PhysicalLine(line_.constData(), line_.size(), lineTooLong_);
            line_.resize(0); // keeps its room for the next line
            lineTooLong_ = false;
        }
        data += n + 1;
        size -= n + 1;
    }
}

void VCardReader::Finish() {
    if (!line_.isEmpty() || lineTooLong_) PhysicalLine(line_.constData(), line_.size(), lineTooLong_);
    line_.clear();
    lineTooLong_ = false;
    if (havePending_) LogicalLine();
    havePending_ = false;
    if (inCard_) {
        card_.notes << QStringLiteral("The file ends inside this contact (END:VCARD is missing).");
        EndCard();
    }
}

bool VCardReader::PendingIsSoftBroken() const {
    if (pendingTooLong_ || !pending_.endsWith('=')) return false;
    const qsizetype colon = pending_.indexOf(':');
    if (colon < 0) return false;
    return Upper(pending_.constData(), colon).contains("QUOTED-PRINTABLE");
}

void VCardReader::PhysicalLine(const char* line, qsizetype size, bool tooLong) {
    if (size > 0 && line[size - 1] == '\r' && !tooLong) --size;
    auto goOn = [&](const char* more, qsizetype moreSize) {
        Append(pending_, pendingTooLong_, more, moreSize);
        if (tooLong) pendingTooLong_ = true;
    };
    if (havePending_ && size > 0 && (line[0] == ' ' || line[0] == '\t')) {
        goOn(line + 1, size - 1); // a folded line goes on
        return;
    }
    if (havePending_ && PendingIsSoftBroken()) {
        pending_.chop(1); // quoted-printable's soft line break: "=" at the end, and the value goes on
        goOn(line, size);
        return;
    }
    if (havePending_) LogicalLine();
    pending_.resize(0);
    pendingTooLong_ = false;
    havePending_ = true;
    goOn(line, size);
}

void VCardReader::LogicalLine() {
    if (pendingTooLong_) {
        if (inCard_) card_.notes << QStringLiteral("A line of more than %1 bytes is left out.").arg(limits_.maxLine);
        pendingTooLong_ = false;
        pending_.resize(0);
        return;
    }
    const char* s = pending_.constData();
    const qsizetype n = pending_.size();
    // The value starts after the first colon outside double quotes (a parameter may be quoted).
    qsizetype colon = -1;
    const char* first = static_cast<const char*>(std::memchr(s, ':', size_t(n)));
    if (first && !std::memchr(s, '"', size_t(first - s))) {
        colon = first - s; // no quote before it, as most often
    } else if (first) {
        bool quoted = false;
        for (qsizetype i = 0; i < n; ++i) {
            if (s[i] == '"') quoted = !quoted;
            if (s[i] == ':' && !quoted) {
                colon = i;
                break;
            }
        }
    }
    if (colon > 0) Property(s, colon, s + colon + 1, n - colon - 1);
    pending_.resize(0);
}

void VCardReader::Property(const char* head, qsizetype headSize, const char* value, qsizetype valueSize) {
    // The name ends at the first ';'; a group prefix ends at its last '.'.
    const char* semi = static_cast<const char*>(std::memchr(head, ';', size_t(headSize)));
    qsizetype nameEnd = semi ? semi - head : headSize;
    qsizetype nameStart = 0;
    for (qsizetype i = 0; i < nameEnd; ++i)
        if (head[i] == '.') nameStart = i + 1;
    if (nameEnd - nameStart >= 3 && std::memcmp(head + nameStart, "\xEF\xBB\xBF", 3) == 0) nameStart += 3; // a BOM
    while (nameStart < nameEnd && (head[nameStart] == ' ' || head[nameStart] == '\t')) ++nameStart;
    while (nameEnd > nameStart && (head[nameEnd - 1] == ' ' || head[nameEnd - 1] == '\t')) --nameEnd;
    const char* name = head + nameStart;
    const qsizetype nameSize = nameEnd - nameStart;
    auto valueIs = [&](const char* upper) {
        const QByteArrayView v = QByteArrayView(value, valueSize).trimmed();
        return EqualsUpper(v.data(), v.size(), upper);
    };

    if (EqualsUpper(name, nameSize, "BEGIN") && valueIs("VCARD")) {
        if (inCard_) {
            card_.notes << QStringLiteral("This contact has no END:VCARD; the next one begins after it.");
            EndCard();
        }
        inCard_ = true;
        card_.properties.reserve(16);
        return;
    }
    if (!inCard_) return;
    if (EqualsUpper(name, nameSize, "END") && valueIs("VCARD")) {
        EndCard();
        return;
    }
    if (EqualsUpper(name, nameSize, "VERSION")) {
        card_.version = QByteArray(value, valueSize).trimmed();
        return;
    }
    const KnownName* known = Known(name, nameSize);
    if (!known || cardFull_) return;
    if (int(card_.properties.size()) >= limits_.maxProperties || cardBytes_ + valueSize > limits_.maxCardBytes) {
        cardFull_ = true;
        card_.notes << QStringLiteral("The contact is too large; its properties from %1 on are left out.")
                           .arg(QString::fromLatin1(known->name, known->size));
        return;
    }
    cardBytes_ += valueSize + headSize;

    const Params params = semi ? ParseParams(semi + 1, headSize - (semi + 1 - head)) : Params{};
    VProperty p;
    p.name = QByteArray::fromRawData(known->name, known->size); // no count kept: threads share the table
    p.types = params.types;
    p.pref = params.pref;
    if (known->use == Use::Report) {
        card_.properties.push_back(std::move(p));
        return;
    }
    QByteArray decoded;
    QByteArrayView bytes(value, valueSize);
    if (params.encoding == "QUOTED-PRINTABLE")
        bytes = decoded = DecodeQuotedPrintable(value, valueSize);
    else if (params.encoding == "B" || params.encoding == "BASE64")
        bytes = decoded = QByteArray::fromBase64(QByteArray(value, valueSize));
    const bool v21 = card_.version == "2.1";
    auto text = [&](QByteArrayView component) {
        if (!component.contains('\\')) return FromCharset(component.data(), component.size(), params.charset);
        const QByteArray plain = Unescape(component.toByteArray(), v21);
        return FromCharset(plain.constData(), plain.size(), params.charset);
    };
    if (known->structured) {
        // Components end at the semicolons that are not escaped.
        p.values.reserve(7);
        if (!bytes.isEmpty() && !bytes.contains('\\')) { // nothing escaped, as most often: semicolon to semicolon
            const char* const end = bytes.data() + bytes.size();
            for (const char* at = bytes.data();;) {
                const char* semi = static_cast<const char*>(std::memchr(at, ';', size_t(end - at)));
                p.values << text(QByteArrayView(at, (semi ? semi : end) - at));
                if (!semi) break;
                at = semi + 1;
            }
        } else {
            qsizetype start = 0, i = 0;
            while (i < bytes.size()) {
                if (bytes[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (bytes[i] == ';') {
                    p.values << text(bytes.sliced(start, i - start));
                    start = i + 1;
                }
                ++i;
            }
            p.values << text(bytes.sliced(std::min(start, bytes.size())));
        }
    } else {
        p.values << text(bytes);
    }
    card_.properties.push_back(std::move(p));
}

qsizetype LastCardCut(QByteArrayView bytes, bool atFileStart) {
    const std::string_view s(bytes.data(), size_t(bytes.size()));
    constexpr std::string_view kEnd = "END:VCARD";
    for (size_t from = std::string_view::npos;;) {
        const size_t found = s.rfind("\nBEGIN:VCARD", from);
        if (found == std::string_view::npos || found == 0) return -1;
        from = found - 1;
        // The line before the cut is END:VCARD, with or without CR, and a line of its own.
        qsizetype endLine = qsizetype(found);
        if (s[size_t(endLine) - 1] == '\r') --endLine;
        endLine -= qsizetype(kEnd.size());
        if (endLine < 0 || s.substr(size_t(endLine), kEnd.size()) != kEnd) continue;
        if (endLine == 0) {
            if (atFileStart) return qsizetype(found) + 1; // nothing came before it
            continue;
        }
        if (s[size_t(endLine) - 1] != '\n') continue;
        // The line before END:VCARD does not carry a quoted-printable value on into it: its last character (before
        // a CR) is within `bytes` and is not '='. An empty line, and a folded line that may add nothing (a last
        // character that is a blank), can't be told.
        const qsizetype last = endLine - 2;
        if (last < 0) continue;
        char c = s[size_t(last)];
        if (c == '\r') {
            if (last == 0) continue;
            c = s[size_t(last) - 1];
        }
        if (c == '\n' || c == '=' || c == ' ' || c == '\t') continue;
        return qsizetype(found) + 1;
    }
}

void VCardReader::EndCard() {
    inCard_ = false;
    cardFull_ = false;
    cardBytes_ = 0;
    if (take_) take_(std::move(card_));
    // The next card starts empty, in the room this one had.
    card_.version.clear();
    card_.properties.clear();
    card_.notes.clear();
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Appends `text` in UTF-8 with the escapes of 3.0 and 4.0: \\ \, \; and a line break as \n.
void Escape(QByteArray& out, const QString& text) {
    // A text of a field is short: its UTF-8 is made in place. A longer one (or one with an unpaired surrogate)
    // takes the long way.
    char utf8[3 * 2 * kShortTextMax];
    QByteArray longer;
    const char* p = utf8;
    qsizetype n = text.size() <= 2 * kShortTextMax ? EncodeUtf8(text, utf8) : -1;
    if (n < 0) {
        longer = ToStored(text);
        p = longer.constData();
        n = longer.size();
    }
    qsizetype plain = 0; // the start of the run of bytes that need no escape
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c != '\\' && c != ',' && c != ';' && c != '\r' && c != '\n') continue;
        out.append(p + plain, i - plain);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
            out += "\\n";
        } else {
            out += '\\';
            out += c;
        }
        plain = i + 1;
    }
    out.append(p + plain, n - plain);
}

// Appends `line` folded: at most 75 octets a line, a continuation starting with a space, never inside a character.
void AppendFolded(QByteArray& out, const QByteArray& line) {
    constexpr qsizetype kOctets = 75;
    qsizetype at = 0;
    bool first = true;
    while (true) {
        const qsizetype room = first ? kOctets : kOctets - 1;
        if (line.size() - at <= room) {
            if (!first) out += ' ';
            out.append(line.constData() + at, line.size() - at);
            out += "\r\n";
            return;
        }
        qsizetype cut = at + room;
        while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        if (!first) out += ' ';
        out.append(line.constData() + at, cut - at);
        out += "\r\n";
        at = cut;
        first = false;
    }
}

} // namespace

bool IsDateValue(QStringView value) {
    // Only ASCII digits and '-' make a date; anything else is text.
    auto digits = [&](qsizetype at, qsizetype n, int& out) {
        if (at + n > value.size()) return false;
        out = 0;
        for (qsizetype i = at; i < at + n; ++i) {
            if (value[i] < u'0' || value[i] > u'9') return false;
            out = out * 10 + (value[i].unicode() - u'0');
        }
        return true;
    };
    const qsizetype n = value.size();
    int year = 0, month = 0, day = 0;
    if (value.startsWith(u"---")) return n == 5 && digits(3, 2, day) && day >= 1 && day <= 31; // ---DD
    if (value.startsWith(u"--")) {                                                             // --MMDD, --MM-DD
        const bool dash = n == 7 && value[4] == u'-';
        if (!(n == 6 || dash) || !digits(2, 2, month) || !digits(dash ? 5 : 4, 2, day)) return false;
        return QDate(2000, month, day).isValid(); // a leap year: 29 February is a day
    }
    if (!digits(0, 4, year)) return false;
    if (n == 4) return true;                                                                 // YYYY
    if (n == 7) return value[4] == u'-' && digits(5, 2, month) && month >= 1 && month <= 12; // YYYY-MM
    if (n == 8) return digits(4, 2, month) && digits(6, 2, day) && QDate(year, month, day).isValid();
    if (n == 10)
        return value[4] == u'-' && value[7] == u'-' && digits(5, 2, month) && digits(8, 2, day) &&
               QDate(year, month, day).isValid();
    return false;
}

void WriteCard(QByteArray& out, const VCard& card, VCardVersion version) {
    const bool v40 = version == VCardVersion::V40;
    out += v40 ? "BEGIN:VCARD\r\nVERSION:4.0\r\n" : "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    QByteArray line; // one property, unfolded
    line.reserve(512);
    for (const VProperty& p : card.properties) {
        line.resize(0);
        line += p.name;
        const TypeSet types = p.types | (p.pref > 0 && !v40 ? kPrefType : 0);
        if (types) {
            const bool quoted = v40 && std::popcount(types) > 1;
            line += quoted ? ";TYPE=\"" : ";TYPE=";
            AppendTypeNames(line, types);
            if (quoted) line += '"';
        }
        if (p.pref > 0 && v40) {
            line += ";PREF=";
            line += QByteArray::number(p.pref);
        }
        if (v40 && (Named(p, "BDAY") || Named(p, "ANNIVERSARY")) && !IsDateValue(p.Value())) line += ";VALUE=text";
        line += ':';
        for (qsizetype i = 0; i < p.values.size(); ++i) {
            if (i > 0) line += ';';
            Escape(line, p.values[i]);
        }
        AppendFolded(out, line);
    }
    out += "END:VCARD\r\n";
}

} // namespace telvara::exchange
