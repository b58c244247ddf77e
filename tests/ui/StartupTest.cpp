#include "StartupTest.h"
#include "UiFixture.h"
#include "ui/Startup.h"

#include <QPushButton>
#include <QTimer>

namespace telvara::test {

void StartupTest::windowsAreCreatedInOrder() {
    UiFixture f;
    f.WriteSettings(Settings{});
    Startup start(f.services);
    start.Start();
    AppWindows& w = start.Windows();
    QVERIFY(!w.intro); // showing the main window destroyed it
    QVERIFY(w.main->isVisible());
    const struct {
        QWidget* window;
        const char* caption;
    } table[] = {{w.main, "Telvara 1.0"},           {w.about, "About..."},    {w.eventPrompt, "Event!"},
                 {w.calendar, "Calendar"},          {w.eventEditor, " "},     {w.labels, "Label Setup"},
                 {w.compose, "E-mail to"},          {w.settings, "Settings"}, {w.mailViewer, "New E-mail"},
                 {w.mailNotice, "Checking mail..."}};
    for (const auto& row : table) {
        QVERIFY2(row.window, row.caption);
        QCOMPARE(row.window->windowTitle(), QString::fromLatin1(row.caption));
        if (row.window != w.main) QVERIFY2(!row.window->isVisible(), row.caption);
    }
    QCOMPARE(w.settings->size(), QSize(299, 243));
    VERIFY_DIALOGS(f);
}

void StartupTest::mainWindowListensOnlyAfterTheIntrosTime() {
    UiFixture f;
    f.WriteSettings(Settings{});
    Startup start(f.services);
    start.Start();
    TForm1* main = start.Windows().main;
    QVERIFY(!main->isEnabled());
    QVERIFY(start.IntroTimer()->isActive());
    QCOMPARE(start.IntroTimer()->interval(), 3000);
    auto* newButton = main->findChild<QPushButton*>(QStringLiteral("NewBtn"));
    QTest::mouseClick(newButton, Qt::LeftButton);
    QVERIFY(!main->NewMode()); // a click before the time is up does nothing
    start.EnableMainWindow();  // what the timer does when it fires
    QVERIFY(main->isEnabled());
    QVERIFY(!start.IntroTimer()->isActive());
    QTest::mouseClick(newButton, Qt::LeftButton);
    QVERIFY(main->NewMode());
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
