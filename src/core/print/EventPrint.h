#pragma once
// The printed sheet of one day's note: the page frame with the note's date where other documents have the page
// number, then the note's lines.
#include "core/print/PageFrame.h"

#include <QStringList>

namespace telvara {

// Draws the note from its first page to the end of the document, `title` (the date) at the right of the first
// page's header. Lines past a page's end, as in a note of many empty lines on small paper, go on to a further
// page, numbered as every document's further pages are. The sheet keeps print values of its own, so those of the
// other documents stay as they are.
void PrintEventSheet(PrintCanvas& canvas, const QString& title, const QStringList& lines);

} // namespace telvara
