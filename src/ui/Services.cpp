#include "ui/Services.h"

namespace telvara {

void ShowError(Dialogs& dialogs, const std::exception& error) {
    dialogs.Message(MsgKind::Error, QString::fromUtf8(error.what()), MsgButton::Ok);
}

} // namespace telvara
