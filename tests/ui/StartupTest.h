#pragma once
// The program's start: the intro, the windows in their order, and the main window deaf for 3000 ms.
#include <QObject>

namespace telvara::test {

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void windowsAreCreatedInOrder();
    void mainWindowListensOnlyAfterTheIntrosTime();
    void introTimeRunningOutBehindAStartBoxEnablesTheMainWindow();
    void introDiesWhenTheMainWindowShows();
    void introStepsBackBelowEveryBox();
    void eventPromptIsTheActiveWindowAtStart();
};

} // namespace telvara::test
