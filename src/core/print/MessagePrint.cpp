/*
 * Prints composed and received messages in the page frame: StartPrintPage opens the document and
 * draws the first header, PrintBodyLine places each line and turns the page when full, and EndDoc
 * closes the document.
 */
#include "core/print/MessagePrint.h"

namespace telvara {

void PrintComposedMessage(PrintCanvas& canvas, PrintState& state, const QString& to, const QString& cc,
                          const QString& subject, const QStringList& lines) {
    // Clearing the request first makes StartPrintPage begin a new document rather than turn a page
    // left over from an earlier one.
    state.NewPageRequested = false;
    StartPrintPage(canvas, state);
    const int32_t q = state.QuarterInch;
    canvas.TextOut(q, state.CurrentY, QStringLiteral("To:  ") + to);
    if (!cc.isEmpty()) {
        state.CurrentY += q;
        canvas.TextOut(q, state.CurrentY, QStringLiteral("CC:  ") + cc);
    }
    if (!subject.isEmpty()) {
        state.CurrentY += q;
        canvas.TextOut(q, state.CurrentY, QStringLiteral("Subject:  ") + subject);
    }
    state.CurrentY += 2 * q;
    canvas.TextOut(q, state.CurrentY, QStringLiteral("Message:"));
    state.CurrentY += q;
    for (const QString& line : lines) PrintBodyLine(canvas, state, q, line);
    canvas.EndDoc();
}

void PrintReceivedMessage(PrintCanvas& canvas, const QStringList& lines) {
    // A fresh state has NewPageRequested false, so StartPrintPage always begins a document here.
    PrintState state;
    StartPrintPage(canvas, state);
    for (const QString& line : lines) PrintBodyLine(canvas, state, state.QuarterInch, line);
    canvas.EndDoc();
}

} // namespace telvara
