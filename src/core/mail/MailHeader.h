#pragma once
// The header lines of a message: read from a fetched message's top, and made for a message that goes out.
#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace telvara::mail {

// Sender and subject of a message's top: the header lines (up to the first empty line, folded lines
// joined) that hold "From:" or "Subject:" anywhere give the text after their first blank; a later line
// replaces an earlier one.
void MatchTopHeader(const QByteArray& text, QByteArray& from, QByteArray& subject);

// A header's value as text: encoded words ("=?UTF-8?B?...?=", "=?ISO-8859-1?Q?...?=") decoded in their
// character set, the blanks between two of them dropped; other bytes as stored text is read. An encoded word that
// can't be decoded stays as it stands.
QString HeaderText(const QByteArray& value);

// `text` with every CR and LF made a blank, for a command or a header line.
QString OneLine(const QString& text);
// The address a command carries for a box's item: what stands inside <...> when there is such a part,
// otherwise the item trimmed of blanks ("Ann Lee <ann@x.org>" gives ann@x.org).
QString EnvelopeAddress(const QString& item);
// The date and time of a message identifier: the locale's short date, a blank, and its long time without
// the name of a time zone.
QString MessageIdDate(const QDateTime& when, const QLocale& locale);

} // namespace telvara::mail
