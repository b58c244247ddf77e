/*
 * Prints a note as one document: the header carrying its title, then its lines as body text.
 */
#include "core/print/EventPrint.h"

namespace telvara {

void PrintEventSheet(PrintCanvas& canvas, const QString& title, const QStringList& lines) {
    PrintState state;
    BeginPrintDocument(canvas, state);
    state.PageNumber = 1; // a further page is "Page 2"
    const int32_t q = state.QuarterInch;
    PrintPageHeader(canvas, q, title, 25 * q);
    StartPrintBody(canvas, state);
    // Each line is indented by one and a half of q.
    for (const QString& line : lines) PrintBodyLine(canvas, state, q + q / 2, line);
    canvas.EndDoc();
}

} // namespace telvara
