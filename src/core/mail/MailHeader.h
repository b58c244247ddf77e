#pragma once
// The header lines of a message: read from a fetched message's top, and made for a message that goes out.
#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>

namespace telvara::mail {

// Sender and subject of a message's top: the header lines (up to the first empty line, folded lines
// joined) whose field name is "From" or "Subject", in any case, give the text after their colon without
// the blanks that begin it; a later line replaces an earlier one. A line that merely holds "From:" in its
// value is no From line.
void MatchTopHeader(const QByteArray& text, QByteArray& from, QByteArray& subject);

// Whether `line` begins the header field `name` (ASCII): that name at its start in any case, then its colon;
// blanks may stand before the colon. A folded line (beginning with a blank) begins no field.
bool IsHeaderField(QByteArrayView line, QByteArrayView name);
bool IsHeaderField(QStringView line, QLatin1StringView name);

// A header's value as text: encoded words ("=?UTF-8?B?...?=", "=?ISO-8859-1?Q?...?=") decoded in their
// character set, the blanks between two of them dropped; other bytes as stored text is read. An encoded word that
// can't be decoded stays as it stands, and CR and LF in a decoded word become blanks.
QString HeaderText(const QByteArray& value);

// `text` with every CR and LF made a blank, for a command or a header line.
QString OneLine(const QString& text);
// The address a command carries for a box's item: what stands inside <...> when there is such a part,
// otherwise the item trimmed of blanks ("Ann Lee <ann@x.org>" gives ann@x.org).
QString EnvelopeAddress(const QString& item);
// The date and time of a message identifier: the locale's short date, a blank, and its long time without
// the name of a time zone.
QString MessageIdDate(const QDateTime& when, const QLocale& locale);

// `text` as encoded words ("=?UTF-8?B?...?="), each of at most 64 characters, parted by a folding line break
// (CR LF and a blank); `text` itself when it is ASCII without control characters.
QByteArray HeaderWords(const QString& text);
// A box's addresses for a header line ("To", "CC", "From"): each item whose name is not ASCII gets its name as
// encoded words and keeps its address as typed; every other item stays as it stands, commas and blanks included.
// A long list is folded after a comma.
QByteArray HeaderAddresses(const QString& items);
// The date of a header line in English whatever the locale, with the zone's offset: "Sun, 13 Dec 2026 16:40:05 +0100".
QByteArray HeaderDate(const QDateTime& when);
// A message identifier "<left@host>" without blanks: `left` as given, the host the domain of `sender`'s address, or
// "telvara.invalid" when that is none a message identifier can carry.
QByteArray MessageId(const QByteArray& left, const QString& sender);

} // namespace telvara::mail
