#include "ui/Services.h"

#include <new>

namespace telvara {

void ShowError(Dialogs& dialogs, const std::exception& error) {
    // "std::bad_alloc" means nothing to a user; a file error already says what failed and what to do.
    const QString text = dynamic_cast<const std::bad_alloc*>(&error)
                             ? QStringLiteral("There is not enough memory to finish this command, so it was stopped. "
                                              "Close other programs to free some memory, then try again.")
                             : QString::fromUtf8(error.what());
    dialogs.Message(MsgKind::Error, text, MsgButton::Ok);
}

} // namespace telvara
