#pragma once
// The printed sheets of mail: a composed message (To, CC and Subject, then "Message:" and its lines) and a
// received message (its lines as the viewer shows them), each in the page frame.
#include "core/print/PageFrame.h"

#include <QStringList>

namespace telvara {

// Draws the message in the page frame from its first page to the end of the document; CC and Subject only
// when they are not empty. The lines go on to further pages as the page fills.
void PrintComposedMessage(PrintCanvas& canvas, PrintState& state, const QString& to, const QString& cc,
                          const QString& subject, const QStringList& lines);

// Draws a received message's lines, headers included, in the page frame from its first page to the end of the
// document, going on to further pages as the page fills. The sheet keeps print values of its own, so those of
// the other documents stay as they are.
void PrintReceivedMessage(PrintCanvas& canvas, const QStringList& lines);

} // namespace telvara
