/*
 * Builds the error text that is shown when printing fails.
 */
#include "core/print/PrintCanvas.h"

namespace telvara {

PrintError::PrintError(const QString& reason)
    : std::runtime_error((QStringLiteral("The document could not be printed: ") + reason).toStdString()) {}

} // namespace telvara
