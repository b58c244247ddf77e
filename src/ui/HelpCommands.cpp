/*
 * Runs the Help menu's commands and reports each failure as a plain message through the dialogs it
 * was given. The help window is made on the first call and kept after it; a URL is opened through
 * the TGoToWeb member.
 */
#include "ui/HelpCommands.h"
#include "ui/HelpWindow.h"

#include <utility>

namespace telvara {

THelpCommands::THelpCommands(Dialogs& dialogs, QString helpFile, QString dataFolder)
    : dialogs_(dialogs), helpFile_(std::move(helpFile)), dataFolder_(std::move(dataFolder)) {}

THelpCommands::~THelpCommands() = default;

void THelpCommands::ShowHelp() {
    if (!help_) help_ = std::make_unique<THelpWindow>();
    if (!help_->ShowHelp(helpFile_, dataFolder_))
        dialogs_.Message(MsgKind::Plain, QStringLiteral("Help File Not Found!"), MsgButton::Ok);
}

void THelpCommands::OpenHomePage(const char* url) {
    GoToWeb1.SetUrl(QString::fromLatin1(url));
    if (!GoToWeb1.OpenUrl()) dialogs_.Message(MsgKind::Plain, QString::fromLatin1(kBrowserErrorMessage), MsgButton::Ok);
}

} // namespace telvara
