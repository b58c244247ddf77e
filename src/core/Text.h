#pragma once
// Converts between the program's strings and the 8-bit text kept in files and sent on the wire.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace telvara {

// The longest text a stored field holds.
inline constexpr int kShortTextMax = 255;

// UTF-8 of `text`, whole: for files and lines that have no byte limit.
QByteArray ToStored(QStringView text);

// The fewest bytes that store `text` so that it reads back as exactly `text`: its UTF-8, or one byte per character
// in Windows-1252 when every character has a byte there and those bytes are not themselves valid UTF-8 (which would
// read back as other text). -1 when no bytes do, as for a string with an unpaired surrogate.
qsizetype StoredSize(QStringView text);

// The bytes that store `text` whole in a field of `maxBytes` bytes: UTF-8 when it fits, so that new files stay
// UTF-8, else Windows-1252 when that fits and reads back the same (a 255-character accented text of an old file).
// Nothing when the text does not fit either way.
std::optional<QByteArray> StoredForm(QStringView text, qsizetype maxBytes = kShortTextMax);
inline bool FitsStored(QStringView text, qsizetype maxBytes = kShortTextMax) {
    if (text.size() > maxBytes) return false; // no form takes fewer bytes than UTF-16 units, so skip the work
    const qsizetype n = StoredSize(text);
    return n >= 0 && n <= maxBytes;
}

// StoredForm, or for a text that does not fit, the bytes of its longest beginning that is found to store whole,
// never splitting a character; `whole` tells which. Edit boxes refuse text that does not fit, so the cut is a last
// resort for other callers, which learn of it through `whole`.
QByteArray ToStored(QStringView text, qsizetype maxBytes, bool* whole);

// Reads stored bytes: UTF-8 when they are valid UTF-8, otherwise Windows-1252, so that files
// written by older installations read correctly.
QString FromStored(const char* bytes, qsizetype length);
inline QString FromStored(const QByteArray& bytes) {
    return FromStored(bytes.constData(), bytes.size());
}

bool IsValidUtf8(const unsigned char* bytes, qsizetype length);

// Writes the UTF-8 of `text` to `out`, which has room for 3 bytes a UTF-16 unit, and gives how many bytes it wrote;
// -1 for a text with an unpaired surrogate, which has no UTF-8. The same bytes as ToStored(text), without a copy.
qsizetype EncodeUtf8(QStringView text, char* out);

// Stored bytes as UTF-8: the bytes themselves when they are valid UTF-8, else their Windows-1252 characters in
// UTF-8; the same as ToStored(FromStored(...)), without the detour through a string.
QByteArray StoredAsUtf8(const char* bytes, qsizetype length);

// Text from another program's file in the character set it names (a CHARSET parameter): UTF-8; Windows-1252
// for Windows-1252, ISO-8859-1, Latin-1 and ASCII, which it contains; any other set the system converts.
// Bytes that are not valid in the named set, and an empty or unknown set, read as FromStored reads them.
QString FromCharset(const char* bytes, qsizetype length, QByteArrayView charset);

// `text` with every line break a multi-line box makes (CR LF, a lone CR or LF, a paragraph separator) written as
// `lineBreak`: "\r\n" for the multi-line texts in files, where each break counts two bytes, "\n" for a box.
QString WithLineBreaks(QStringView text, QStringView lineBreak);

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
