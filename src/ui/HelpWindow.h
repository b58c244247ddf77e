#pragma once
// The help window: the program's help file (HTML) in a browser that follows the file's own links.
#include "ui/TopWindow.h"

class QTextBrowser;

namespace telvara {

class THelpWindow : public TopWindow {
    Q_OBJECT
public:
    THelpWindow();

    // Shows the help file from its start, saying at its mark "<!--data-folder-->" that the user's files are in
    // `dataFolder`; false, with nothing shown, when it is missing or can't be read.
    bool ShowHelp(const QString& path, const QString& dataFolder = QString());
    QTextBrowser* Text() const { return HelpText; }

private:
    QTextBrowser* HelpText = nullptr;
};

} // namespace telvara
