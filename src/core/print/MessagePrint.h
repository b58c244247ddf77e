#pragma once
// The printed sheet of a composed message: To, CC and Subject, then "Message:" and the message's lines.
#include "core/print/PageFrame.h"

#include <QStringList>

namespace telvara {

// Draws the message in the page frame from its first page to the end of the document; CC and Subject only
// when they are not empty. The lines go on to further pages as the page fills.
void PrintComposedMessage(PrintCanvas& canvas, PrintState& state, const QString& to, const QString& cc,
                          const QString& subject, const QStringList& lines);

} // namespace telvara
