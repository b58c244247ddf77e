#pragma once
// The Help menu's commands: the help file in its window, and the home pages in the person's browser.
#include "platform/Browser.h"
#include "platform/Dialogs.h"

#include <QString>
#include <memory>

namespace telvara {

class THelpWindow;

class THelpCommands {
public:
    // The help says that the user's files are in `dataFolder`.
    THelpCommands(Dialogs& dialogs, QString helpFile, QString dataFolder = QString());
    ~THelpCommands();

    // Shows the help file, or says it is not found.
    void ShowHelp();
    // Opens `url` in the browser, or says the browser can't be reached.
    void OpenHomePage(const char* url);

private:
    Dialogs& dialogs_;
    QString helpFile_;
    QString dataFolder_;
    TGoToWeb GoToWeb1;
    std::unique_ptr<THelpWindow> help_; // made the first time Help is asked for
};

} // namespace telvara
