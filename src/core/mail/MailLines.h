#pragma once
// Cuts the text a mail server sends into lines: a line ends only at CR LF, and lengths, not zero
// bytes, say where the text ends.
#include <QByteArray>
#include <QByteArrayView>

namespace telvara::mail {

// Where the first CR LF at or after `from` begins in `area`, or -1 when there is none. A lone CR or
// LF is part of a line; a CR as the very last byte may still begin a CR LF with the next bytes.
qsizetype FindLineEnd(QByteArrayView area, qsizetype from = 0);

// Moves the first complete line of `area` into `line` (without its CR LF) and answers true. Without a
// complete line, `line` takes the unfinished text (a CR at its end included), `area` is emptied and
// the answer is false, so that the caller can join it with what arrives next.
bool ExtractLine(QByteArray& line, QByteArray& area);

} // namespace telvara::mail
