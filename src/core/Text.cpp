#include "core/Text.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace telvara {

QByteArray ToStored(QStringView text) {
    return text.toUtf8();
}

bool IsValidUtf8(const unsigned char* s, qsizetype n) {
    qsizetype i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            // Plain ASCII, most of every text: eight bytes at a time.
            uint64_t eight;
            while (i + 8 <= n && (std::memcpy(&eight, s + i, 8), (eight & 0x8080808080808080u) == 0)) i += 8;
            if (i < n && s[i] < 0x80) ++i;
            continue;
        }
        int extra;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= extra) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

qsizetype EncodeUtf8(QStringView text, char* out) {
    char* at = out;
    const qsizetype n = text.size();
    const char16_t* u = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = u[i];
        if (c < 0x80) {
            *at++ = char(c);
        } else if (c < 0x800) {
            *at++ = char(0xC0 | (c >> 6));
            *at++ = char(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *at++ = char(0xE0 | (c >> 12));
            *at++ = char(0x80 | ((c >> 6) & 0x3F));
            *at++ = char(0x80 | (c & 0x3F));
        } else if (c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
            *at++ = char(0xF0 | (cp >> 18));
            *at++ = char(0x80 | ((cp >> 12) & 0x3F));
            *at++ = char(0x80 | ((cp >> 6) & 0x3F));
            *at++ = char(0x80 | (cp & 0x3F));
        } else {
            return -1; // an unpaired surrogate
        }
    }
    return at - out;
}

namespace {
// Windows-1252 bytes 0x80 to 0x9F; the five unassigned ones keep their C1 control code.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
} // namespace

namespace {

bool IsAscii(const unsigned char* s, qsizetype n) {
    qsizetype i = 0;
    for (uint64_t eight; i + 8 <= n; i += 8) {
        std::memcpy(&eight, s + i, 8);
        if (eight & 0x8080808080808080u) return false;
    }
    for (; i < n; ++i)
        if (s[i] >= 0x80) return false;
    return true;
}

} // namespace

QString FromStored(const char* bytes, qsizetype length) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes);
    if (IsAscii(u, length)) return QString::fromLatin1(bytes, length); // most texts, and the quickest to read
    if (IsValidUtf8(u, length)) {
        // QString::fromUtf8 drops a byte order mark at the start, but in a stored text it is a character.
        if (length >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
            QStringDecoder utf8(QStringConverter::Utf8,
                                QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            return utf8.decode(QByteArrayView(bytes, length));
        }
        return QString::fromUtf8(bytes, length);
    }
    QString text(length, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < length; ++i)
        out[i] = QChar(u[i] >= 0x80 && u[i] <= 0x9F ? kCp1252High[u[i] - 0x80] : char16_t(u[i]));
    return text;
}

QByteArray StoredAsUtf8(const char* bytes, qsizetype length) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes);
    if (IsValidUtf8(u, length)) return QByteArray(bytes, length);
    QByteArray out;
    out.reserve(length * 2);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = u[i] >= 0x80 && u[i] <= 0x9F ? kCp1252High[u[i] - 0x80] : char16_t(u[i]);
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

QString FromCharset(const char* bytes, qsizetype length, QByteArrayView charset) {
    if (charset.isEmpty()) return FromStored(bytes, length);
    const QByteArray name = charset.toByteArray().trimmed().toUpper().replace('_', '-');
    // Windows-1252 holds Latin-1 and ASCII, and reading them as it also catches UTF-8 mislabelled as Latin-1.
    static const char* const kCp1252Names[] = {"WINDOWS-1252", "CP1252",  "ISO-8859-1", "ISO8859-1",
                                               "LATIN1",       "LATIN-1", "US-ASCII",   "ASCII"};
    const bool cp1252 =
        std::any_of(std::begin(kCp1252Names), std::end(kCp1252Names), [&](const char* n) { return name == n; });
    if (name.isEmpty() || name == "UTF-8" || name == "UTF8" || cp1252) return FromStored(bytes, length);
    QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
    if (decoder.isValid()) {
        QString text = decoder.decode(QByteArrayView(bytes, length));
        if (!decoder.hasError()) return text;
    }
    return FromStored(bytes, length);
}

namespace {

// The Windows-1252 byte that reads back as `c`, or -1. Characters below 0x80 and from 0xA0 to 0xFF are their own
// byte; the five C1 codes that reading gives the unassigned bytes 81, 8D, 8F, 90 and 9D go back to them.
int Cp1252Byte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c) return 0x80 + i;
    return -1;
}

// The Windows-1252 bytes of the first characters of `text`, as many as have a byte, up to `maxBytes`.
QByteArray Cp1252Prefix(QStringView text, qsizetype maxBytes) {
    QByteArray bytes;
    const qsizetype n = std::min(text.size(), maxBytes);
    bytes.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const int b = Cp1252Byte(text[i].unicode());
        if (b < 0) break;
        bytes.append(char(b));
    }
    return bytes;
}

bool IsUtf8(const QByteArray& b) {
    return IsValidUtf8(reinterpret_cast<const unsigned char*>(b.constData()), b.size());
}

// Windows-1252 stores the whole text and reads back as it: bytes that happen to be valid UTF-8 would not.
bool Cp1252Holds(QStringView text, const QByteArray& bytes) {
    return bytes.size() == text.size() && !IsUtf8(bytes);
}

} // namespace

qsizetype StoredSize(QStringView text) {
    if (!text.isValidUtf16()) return -1; // an unpaired surrogate has no bytes, in UTF-8 or Windows-1252
    const qsizetype utf8 = QStringView(text).toUtf8().size();
    if (utf8 == text.size()) return utf8; // plain ASCII: nothing is shorter
    return Cp1252Holds(text, Cp1252Prefix(text, text.size())) ? text.size() : utf8;
}

std::optional<QByteArray> StoredForm(QStringView text, qsizetype maxBytes) {
    // UTF-8 needs at least one byte per UTF-16 unit and Windows-1252 exactly one, so a longer text never fits.
    if (text.size() > maxBytes || !text.isValidUtf16()) return std::nullopt;
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes) return utf8;
    QByteArray cp1252 = Cp1252Prefix(text, maxBytes);
    if (Cp1252Holds(text, cp1252)) return cp1252;
    return std::nullopt;
}

QByteArray ToStored(QStringView text, qsizetype maxBytes, bool* whole) {
    if (std::optional<QByteArray> bytes = StoredForm(text, maxBytes)) {
        if (whole) *whole = true;
        return *std::move(bytes);
    }
    if (whole) *whole = false;
    // UTF-8 cut on a character boundary, which reads back as a beginning of the text ...
    QByteArray utf8 = text.toUtf8();
    qsizetype cut = std::min(utf8.size(), std::max<qsizetype>(maxBytes, 0));
    if (cut < utf8.size())
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.truncate(cut);
    // ... or Windows-1252 when that keeps more of the text and reads back the same.
    QByteArray cp1252 = Cp1252Prefix(text, std::max<qsizetype>(maxBytes, 0));
    if (!IsUtf8(cp1252) && cp1252.size() > FromStored(utf8).size()) return cp1252;
    return utf8;
}

void FoldAZ(char* bytes, qsizetype length) {
    for (qsizetype i = 0; i < length; ++i) bytes[i] = FoldAZ(bytes[i]);
}

QByteArray FoldAZ(QByteArray bytes) {
    FoldAZ(bytes.data(), bytes.size());
    return bytes;
}

namespace {

// The characters a multi-line box starts a new line at; CR LF counts as one break.
bool IsLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == 0x2029 /* paragraph separator */ || u == 0xFDD0 || u == 0xFDD1;
}

} // namespace

QString WithLineBreaks(QStringView text, QStringView lineBreak) {
    // Most texts have no break but a plain "\n", if any: written with "\n", they stay as they are.
    if (lineBreak == u"\n" &&
        std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c != u'\n' && IsLineBreak(c); }))
        return text.toString();
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!IsLineBreak(text[i])) {
            out.append(text[i]);
            continue;
        }
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        out.append(lineBreak);
    }
    return out;
}

} // namespace telvara
