#include "KeyboardTest.h"
#include "UiFixture.h"
#include "ui/IntroWindow.h"
#include "ui/TopWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace telvara::test {

namespace {

// A window with a box, two push buttons and a tool button, each counting its clicks.
struct KeyWindow {
    FixedWindow window{"Keys", QStringLiteral("Keys"), {300, 120}};
    QLineEdit* box = new QLineEdit(&window);
    QPushButton* ok = new QPushButton(QStringLiteral("OK"), &window);
    QPushButton* close = new QPushButton(QStringLiteral("Close"), &window);
    QToolButton* tool = new QToolButton(&window);
    QSignalSpy okClicks{ok, &QPushButton::clicked};
    QSignalSpy closeClicks{close, &QPushButton::clicked};
    QSignalSpy toolClicks{tool, &QToolButton::clicked};

    KeyWindow() {
        ok->move(0, 40);
        close->move(100, 40);
        tool->move(200, 40);
        tool->setFocusPolicy(Qt::StrongFocus);
    }
    QString Clicks() const {
        return QStringLiteral("ok %1 close %2 tool %3")
            .arg(okClicks.size())
            .arg(closeClicks.size())
            .arg(toolClicks.size());
    }
};

} // namespace

void KeyboardTest::windowsAreDialogsWithTheirCaption() {
    FixedWindow fixed("Fixed", QStringLiteral("Label Setup"), {200, 100});
    TopWindow plain(Qt::Window);
    plain.setWindowTitle(QStringLiteral("Telvara Help"));
    for (QWidget* w : {static_cast<QWidget*>(&fixed), static_cast<QWidget*>(&plain)}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Dialog);
        QCOMPARE(a->text(QAccessible::Name), w->windowTitle());
    }
    // The intro has no caption: it is a window named by the program.
    TIntroForm intro(QString{});
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&intro);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Window);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Telvara"));
}

void KeyboardTest::returnAndEscape_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("withDefault");
    QTest::addColumn<int>("escape"); // 0: no Escape action, 1: the Close button, 2: Escape closes the window
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<bool>("visibleAfter");
    // Return presses the focused button, whatever the window's default.
    QTest::newRow("Return on a push button")
        << "ok" << true << 0 << int(Qt::Key_Return) << "ok 1 close 0 tool 0" << true;
    QTest::newRow("Return on another push button")
        << "close" << true << 0 << int(Qt::Key_Return) << "ok 0 close 1 tool 0" << true;
    QTest::newRow("keypad Enter on a tool button")
        << "tool" << false << 0 << int(Qt::Key_Enter) << "ok 0 close 0 tool 1" << true;
    // In a box, Return presses the default button where there is one, and nothing where there is none (a dialog
    // would pick its first button and send, or close, on Return).
    QTest::newRow("Return in a box, default")
        << "box" << true << 0 << int(Qt::Key_Return) << "ok 1 close 0 tool 0" << true;
    QTest::newRow("Return in a box, no default")
        << "box" << false << 0 << int(Qt::Key_Return) << "ok 0 close 0 tool 0" << true;
    // Escape presses Close; with no Escape action it does nothing (a dialog would hide).
    QTest::newRow("Escape presses Close") << "box" << true << 1 << int(Qt::Key_Escape) << "ok 0 close 1 tool 0" << true;
    QTest::newRow("Escape on a button presses Close")
        << "ok" << false << 1 << int(Qt::Key_Escape) << "ok 0 close 1 tool 0" << true;
    QTest::newRow("Escape without an action")
        << "box" << false << 0 << int(Qt::Key_Escape) << "ok 0 close 0 tool 0" << true;
    QTest::newRow("Escape closes the window")
        << "box" << false << 2 << int(Qt::Key_Escape) << "ok 0 close 0 tool 0" << false;
}

void KeyboardTest::returnAndEscape() {
    QFETCH(QString, focus);
    QFETCH(bool, withDefault);
    QFETCH(int, escape);
    QFETCH(int, key);
    QFETCH(QString, clicks);
    KeyWindow k;
    if (withDefault) k.window.SetDefaultButton(k.ok);
    if (escape == 1) k.window.SetEscapeButton(k.close);
    k.window.SetEscapeCloses(escape == 2);
    k.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&k.window));
    QWidget* target = focus == QLatin1String("ok")      ? static_cast<QWidget*>(k.ok)
                      : focus == QLatin1String("close") ? static_cast<QWidget*>(k.close)
                      : focus == QLatin1String("tool")  ? static_cast<QWidget*>(k.tool)
                                                        : static_cast<QWidget*>(k.box);
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(k.Clicks(), clicks);
    QTEST(k.window.isVisible(), "visibleAfter");
}

void KeyboardTest::titleBarCloseClosesEvenWithoutEscape() {
    KeyWindow k;
    k.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&k.window));
    QVERIFY(k.window.close());
    QVERIFY(!k.window.isVisible());
    QCOMPARE(k.Clicks(), QStringLiteral("ok 0 close 0 tool 0"));
}

// A dialog the window owns (the settings' Advanced dialog) is a window of its own: showing the owner again leaves its
// buttons alone, so Return on its Cancel still cancels.
void KeyboardTest::aDialogOfTheWindowKeepsItsOwnReturn() {
    FixedWindow owner("Owner", QStringLiteral("Owner"), {300, 200});
    auto* dialog = new QDialog(&owner);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    owner.show();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    dialog->hide();
    owner.hide();
    owner.show(); // shown again while the dialog exists
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    QCOMPARE(accepted.size(), 0);
    QCOMPARE(rejected.size(), 1);
}

// The real message box: Return presses the button named as the default, Cancel where OK would come first.
void KeyboardTest::returnInAMessageBoxPressesItsDefault() {
    QtDialogs dialogs;
    // The box is found among the windows (another test's window may hold the activation), and Return goes to it.
    QTimer::singleShot(0, [] {
        QMessageBox* box = nullptr;
        for (int i = 0; i < 100 && !box; ++i, QTest::qWait(20))
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        if (box) QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
    });
    const MsgButton pressed = dialogs.Message(MsgKind::Confirmation, QStringLiteral("Delete all?"),
                                              MsgButton::Ok | MsgButton::Cancel, {}, MsgButton::Cancel);
    QCOMPARE(int(pressed), int(MsgButton::Cancel));
}

void KeyboardTest::returnPressesTheMainWindowsFocusedButton() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    auto* newBtn = f.Find<QPushButton>("NewBtn");
    newBtn->setFocus();
    QTest::keyClick(newBtn, Qt::Key_Return);
    QVERIFY(f.main->NewMode());
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
