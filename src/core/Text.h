#pragma once
// Converts between the program's strings and the 8-bit text kept in files and sent on the wire.
#include <QByteArray>
#include <QString>
#include <QStringView>

namespace telvara {

// The longest text a stored field holds.
inline constexpr int kShortTextMax = 255;

// UTF-8 of `text`, cut to at most `maxBytes` bytes without splitting a character.
QByteArray ToStored(QStringView text, qsizetype maxBytes = -1);

// Reads stored bytes: UTF-8 when they are valid UTF-8, otherwise Windows-1252, so that files
// written by older installations read correctly.
QString FromStored(const char* bytes, qsizetype length);
inline QString FromStored(const QByteArray& bytes) {
    return FromStored(bytes.constData(), bytes.size());
}

bool IsValidUtf8(const unsigned char* bytes, qsizetype length);

// Case folding for keys and comparisons: only the bytes a to z change.
constexpr char FoldAZ(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
void FoldAZ(char* bytes, qsizetype length);
QByteArray FoldAZ(QByteArray bytes);

// What a typed search text becomes before it is compared with stored names.
inline QByteArray SearchText(QStringView typed) {
    return FoldAZ(ToStored(typed));
}

} // namespace telvara
