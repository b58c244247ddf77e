#pragma once
// The body of a message that goes out: the editor's lines as the bytes the mail system carries.
#include <QByteArray>
#include <QStringList>

namespace telvara::mail {

// Longest line the body sends, in octets before CR LF: a line the mail system never has to break.
inline constexpr qsizetype kMaxBodyLine = 998;

// The bytes the body's lines go out as, each ended by CR LF: a line beginning with "." gets another in
// front, a line longer than kMaxBodyLine octets is cut into pieces at character boundaries, and the last
// line is followed by an empty one. The end of the data ("." on a line of its own) is not included.
QByteArray BodyBytes(const QStringList& lines);
// Appends the wire form of lines `from` to `to` of `lines` to `out`, each line ended by CR LF, as BodyBytes makes
// them; for a body that goes out in pieces.
void AppendBodyLines(QByteArray& out, const QStringList& lines, qsizetype from, qsizetype to);

} // namespace telvara::mail
