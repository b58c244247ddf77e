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

// Appends `line` as the mail system carries it: a line beginning with "." gets another in front, and CR LF ends it.
void AppendWireLine(QByteArray& out, QByteArrayView line);

// Which of the editor's lines `lines` (as laid out from `text`) the editor wrapped: true for a line that goes on in
// the next one within the same paragraph. All false when the lines are not the text's paragraphs cut in pieces.
QList<bool> EditorWraps(const QString& text, const QStringList& lines);

// A message's text as it goes out: flowed text (a line the editor wrapped ends with a blank, a line the person ended
// keeps no blank at its end, and a line beginning with a blank, ">" or "From " gets a blank in front), in the
// character set and transfer encoding it needs.
struct OutgoingBody {
    QByteArray charset;      // "US-ASCII" when the text is ASCII throughout, else "UTF-8"
    QByteArray encoding;     // "7bit", "8bit" or "quoted-printable"
    QByteArray wire;         // the encoded lines as the mail system carries them: each dot-stuffed and ended by
                             // CR LF; none longer than kMaxBodyLine octets
};
// `softBreaks[i]`: line i was wrapped by the editor (missing entries count as false). `eightBitOffered`: the server
// takes 8-bit lines (8BITMIME); otherwise non-ASCII text goes quoted-printable, as does text with a line longer than
// kMaxBodyLine octets or with control characters.
OutgoingBody MakeBody(const QStringList& lines, const QList<bool>& softBreaks, bool eightBitOffered);

} // namespace telvara::mail
