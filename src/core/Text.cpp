#include "core/Text.h"

#include <QStringDecoder>

namespace telvara {

QByteArray ToStored(QStringView text, qsizetype maxBytes) {
    QByteArray bytes = text.toUtf8();
    if (maxBytes >= 0 && bytes.size() > maxBytes) {
        qsizetype cut = maxBytes;
        // Step back over continuation bytes so the cut falls on a character boundary.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes.truncate(cut);
    }
    return bytes;
}

bool IsValidUtf8(const unsigned char* s, qsizetype n) {
    qsizetype i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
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

namespace {
// Windows-1252 bytes 0x80 to 0x9F; the five unassigned ones keep their C1 control code.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
} // namespace

QString FromStored(const char* bytes, qsizetype length) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes);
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

void FoldAZ(char* bytes, qsizetype length) {
    for (qsizetype i = 0; i < length; ++i) bytes[i] = FoldAZ(bytes[i]);
}

QByteArray FoldAZ(QByteArray bytes) {
    FoldAZ(bytes.data(), bytes.size());
    return bytes;
}

} // namespace telvara
