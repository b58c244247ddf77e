#include "StartupTest.h"
#include "UiFixture.h"
#include "ui/Startup.h"

#include "ui/AboutWindow.h"
#include "ui/CalendarWindow.h"
#include "ui/ComposeWindow.h"
#include "ui/EventEditor.h"
#include "ui/EventPrompt.h"
#include "ui/IntroWindow.h"
#include "ui/LabelWindow.h"
#include "ui/MailNotice.h"
#include "ui/MailViewer.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <cstring>

namespace telvara::test {

void StartupTest::windowsAreCreatedInOrder() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.WriteFile("Data.pnb", {}); // no calendar note to offer
    Startup start(f.services);
    start.Start();
    const AppWindows& w = start.Windows();
    QVERIFY(!w.intro); // showing the main window destroyed it
    QVERIFY(w.main->isVisible());
    const struct {
        QWidget* window;
        const char* caption;
    } table[] = {{w.main, "Telvara 1.0"},           {w.about, "About..."},        {w.eventPrompt, "Event!"},
                 {w.calendar, "Calendar"},          {w.eventEditor, "Events - "}, {w.labels, "Label Setup"},
                 {w.compose, "E-mail to"},          {w.settings, "Settings"},     {w.mailViewer, "New E-mail"},
                 {w.mailNotice, "Checking mail..."}};
    for (const auto& row : table) {
        QVERIFY2(row.window, row.caption);
        // The editor's " " gives way at once to the start date of the today's-note check.
        if (row.window == w.eventEditor)
            QVERIFY(row.window->windowTitle().startsWith(QString::fromLatin1(row.caption)));
        else
            QCOMPARE(row.window->windowTitle(), QString::fromLatin1(row.caption));
        if (row.window != w.main) QVERIFY2(!row.window->isVisible(), row.caption);
    }
    QCOMPARE(w.settings->size(), QSize(299, 243));
    // The application's title and help file are set first of all.
    QCOMPARE(ApplicationTitle(), QStringLiteral("Telvara 1.0"));
    QCOMPARE(ApplicationHelpFile(), f.File("Help.hlp"));
    VERIFY_DIALOGS(f);
}

namespace {

// Catches the intro window when it is shown, and keeps a guarded pointer to it.
class IntroSpy : public QObject {
public:
    QPointer<QWidget> intro;
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("IntroForm")) {
            intro = static_cast<QWidget*>(watched);
            seen = true;
        }
        return false;
    }
};

} // namespace

// The intro object itself goes, not only the pointer to it, also with the first-use note shown at start
// (which shows the main window from inside its creation), once the event loop has run.
void StartupTest::introDiesWhenTheMainWindowShows() {
    for (bool firstStart : {false, true}) {
        UiFixture f;
        f.WriteSettings(Settings{});
        f.WriteFile("Data.pnb", {});
        f.firstStart.first = firstStart;
        if (firstStart) f.dialogs.ExpectStartingWith(MsgKind::Plain, QStringLiteral("FIRST USE NOTE:"), MsgButton::Ok);
        IntroSpy spy;
        qApp->installEventFilter(&spy);
        Startup start(f.services);
        start.Start();
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        qApp->removeEventFilter(&spy);
        QVERIFY(spy.seen);
        QVERIFY(!start.Windows().intro);
        QVERIFY2(spy.intro.isNull(), firstStart ? "first start" : "later start");
        VERIFY_DIALOGS(f);
    }
}

// While any other window is up during the start (a note, an error, the event prompt), the intro is no
// longer always on top and lies below it; once the last such window is gone it is on top again.
void StartupTest::introStepsBackBelowEveryBox() {
    TIntroForm intro(QStringLiteral("/nonexistent/intro.jpg"));
    intro.show();
    QVERIFY(QTest::qWaitForWindowExposed(&intro));
    auto onTop = [&] { return intro.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    QVERIFY(onTop());
    QDialog note, error;
    note.show();
    QVERIFY(intro.SteppedBack() && !onTop());
    error.show();
    note.hide();
    QVERIFY(intro.SteppedBack() && !onTop()); // one box is still up
    {
        QDialog gone;
        gone.show();
        error.hide();
        QVERIFY(!onTop());
    } // destroyed while shown
    QVERIFY(!intro.SteppedBack() && onTop());
}

// The intro's time may run out while a box of the start is up, before the main window is fully made: the main
// window listens all the same once the box is answered.
void StartupTest::introTimeRunningOutBehindAStartBoxEnablesTheMainWindow() {
    UiFixture f;
    f.WriteFile("Telvara.ini", FormatSettings(Settings{}).replace("Voice=0", "Voice=x"));
    f.WriteFile("Data.pnb", {});
    struct SlowDialogs : ScriptedDialogs {
        MsgButton Message(MsgKind kind, const QString& text, MsgButtons buttons, const QString& title,
                          MsgButton defaultButton) override {
            QTest::qWait(3200); // the person reads the box for longer than the intro lasts
            return ScriptedDialogs::Message(kind, text, buttons, title, defaultButton);
        }
    } slow;
    slow.ExpectStartingWith(MsgKind::Warning, QStringLiteral("The settings file "), MsgButton::Ok);
    Services services{slow, f.sound, f.firstStart, f.line, f.dir.path(), nullptr};
    Startup start(services);
    start.Start();
    QVERIFY(start.Windows().main->isEnabled());
    const QStringList problems = slow.Finish();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// A note for today: the prompt offering it is the active window once the main window is up, with the focus on
// "&Yes", so that Alt+Y opens the note.
void StartupTest::eventPromptIsTheActiveWindowAtStart() {
    UiFixture f;
    f.WriteSettings(Settings{});
    QByteArray record(264, '\0'); // one note, "x", on today's date
    record[0] = 1;
    record[1] = 'x';
    const double day = double(QDate::currentDate().toJulianDay() - QDate(1899, 12, 30).toJulianDay());
    std::memcpy(record.data() + 256, &day, 8);
    f.WriteFile("Data.pnb", record);
    Startup start(f.services);
    start.Start();
    const AppWindows& w = start.Windows();
    QVERIFY(w.eventPrompt->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(w.eventPrompt));
    QCOMPARE(QApplication::activeWindow(), w.eventPrompt);
    QCOMPARE(w.eventPrompt->focusWidget(), w.eventPrompt->findChild<QToolButton*>(QStringLiteral("SpeedButton1")));
    QTest::keyClick(w.eventPrompt, Qt::Key_Y, Qt::AltModifier);
    QTRY_VERIFY(w.eventEditor->isVisible()); // a button's key clicks it after showing it pressed
    QVERIFY(!w.eventPrompt->isVisible());
    QCOMPARE(w.eventEditor->Date(), QDate::currentDate());
    VERIFY_DIALOGS(f);
}

void StartupTest::mainWindowListensOnlyAfterTheIntrosTime() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.WriteFile("Data.pnb", {}); // no calendar note to offer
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
