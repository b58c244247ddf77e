/*
 * Tests the book's change history from the window: the Undo item naming the last change, Ctrl+Z
 * stepping back, the restore window going back to a chosen change, and an undo refused when the
 * file changed underneath. Each test starts on a book written by StartOn and compares the raw
 * bytes of Telvara.dat. An undo is therefore proved by getting back exactly an earlier file.
 */
#include "UndoTest.h"
#include "UiFixture.h"
#include "ui/RestoreWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <iterator>
#include <memory>

namespace telvara::test {

namespace {

void StartOn(UiFixture& f, const std::vector<std::pair<const char*, const char*>>& names) {
    f.WriteSettings(Settings{});
    f.WriteBook(names);
    f.Start();
    f.main->show();
    f.main->activateWindow();
    // The window is shown and made active so that keyboard shortcuts such as Ctrl+Z reach it.
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
}

QString UndoText(const UiFixture& f) {
    // The & marking the access key is removed before comparing.
    return f.Find<QAction>("Undo1")->text().remove(QLatin1Char('&'));
}

void PressCtrlZ(const UiFixture& f) {
    // The key goes to the focused widget, as a real key press would, so that a box with focus can
    // take Ctrl+Z before the menu does.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : f.main.get(), Qt::Key_Z, Qt::ControlModifier);
}

// File > Restore... opens the restore window without waiting for it; answers it.
TRestoreForm* OpenRestoreWindow(const UiFixture& f) {
    f.Trigger("Restore1");
    // Returns the first visible restore window among the top-level widgets, or null if the menu
    // item opened none.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TRestoreForm*>(w); form && form->isVisible()) return form;
    return nullptr;
}

} // namespace

void UndoTest::menuItemNamesTheChangeAndCtrlZStepsBack() {
    UiFixture f;
    StartOn(f, {{"Adams", "A"}, {"Baker", "B"}, {"Cole", "C"}});
    QCOMPARE(UndoText(f), QStringLiteral("Undo"));
    QVERIFY(!f.Enabled("Undo1"));
    QVERIFY(!f.Enabled("Restore1"));
    QCOMPARE(f.Find<QAction>("Undo1")->shortcut(), QKeySequence(QKeySequence::Undo));

    // states[k] is the file after k changes; the Clear All result is never stored, so the first
    // undo must give back states[3].
    std::vector<QByteArray> states{f.ReadFile("Telvara.dat")};
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete A Adams?"), MsgButton::Yes,
                     MsgButton::Yes | MsgButton::No);
    f.Click("DeleteBtn");
    QCOMPARE(UndoText(f), QStringLiteral("Undo Delete"));
    states.push_back(f.ReadFile("Telvara.dat"));
    f.Click("Editbtn");
    f.Type("LastNameEdt", QStringLiteral("Zed"));
    QVERIFY(!f.Enabled("Undo1")); // nothing is undone while a contact is typed
    f.Click("SaveBtn");
    QCOMPARE(UndoText(f), QStringLiteral("Undo Edit"));
    states.push_back(f.ReadFile("Telvara.dat"));
    f.Click("NewBtn");
    f.Type("LastNameEdt", QStringLiteral("Dunn"));
    f.Click("SaveBtn");
    QCOMPARE(UndoText(f), QStringLiteral("Undo Add"));
    states.push_back(f.ReadFile("Telvara.dat"));
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete all records?"),
                     MsgButton::Ok, MsgButton::Ok | MsgButton::Cancel);
    f.Trigger("ClearAll1");
    QCOMPARE(UndoText(f), QStringLiteral("Undo Clear All"));
    QVERIFY(f.Enabled("Undo1"));

    // The history outlives the program.
    f.Stop();
    f.Start();
    f.main->show();
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    QCOMPARE(UndoText(f), QStringLiteral("Undo Clear All"));
    const struct {
        const char* next;
        const char* shown;
        // Traced: undoing Add leaves Cole C and Zed B, with Cole C shown first; undoing Edit gives
        // Baker back, and undoing Delete gives Adams back, for 3 records.
        const char* total;
    } steps[] = {{"Undo Add", "Cole C", "Total Records:  3"},
                 {"Undo Edit", "Cole C", "Total Records:  2"},
                 {"Undo Delete", "Baker B", "Total Records:  2"},
                 {"Undo", "Adams A", "Total Records:  3"}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        PressCtrlZ(f);
        QCOMPARE(f.ReadFile("Telvara.dat"), states[states.size() - 1 - i]);
        QCOMPARE(UndoText(f), QString::fromLatin1(steps[i].next));
        // As after a load: the first contact, with the book's count.
        QCOMPARE(f.Shown(), QString::fromLatin1(steps[i].shown));
        QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:  1"));
        QCOMPARE(f.main->PanelText(2), QString::fromLatin1(steps[i].total));
    }
    // After the fourth undo nothing is left to undo.
    QVERIFY(!f.Enabled("Undo1"));
    VERIFY_DIALOGS(f);
}

void UndoTest::ctrlZInABoxUndoesTheTyping() {
    UiFixture f;
    StartOn(f, {{"Adams", "A"}, {"Baker", "B"}});
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete A Adams?"), MsgButton::Yes,
                     MsgButton::Yes | MsgButton::No);
    f.Click("DeleteBtn");
    const QByteArray before = f.ReadFile("Telvara.dat");
    // The same check runs for a new contact and for an edited one.
    for (const char* command : {"NewBtn", "Editbtn"}) {
        f.Click(command);
        auto* box = f.Find<QLineEdit>("FirstNameEdt");
        box->setFocus();
        const QString was = box->text();
        QTest::keyClicks(box, QStringLiteral("xyz"));
        QCOMPARE(box->text(), was + QStringLiteral("xyz"));
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->text(), was); // the typing is undone, not the book
        QCOMPARE(f.ReadFile("Telvara.dat"), before);
        // The box's own undo took the key, so the history still names the Delete.
        QCOMPARE(UndoText(f), QStringLiteral("Undo Delete"));
        f.Click("Cancelbtn");
    }
    VERIFY_DIALOGS(f);
}

void UndoTest::restoreWindowGoesBackToAChosenChange() {
    UiFixture f;
    StartOn(f, {{"Adams", "A"}, {"Baker", "B"}, {"Cole", "C"}});
    const QByteArray original = f.ReadFile("Telvara.dat");
    for (const char* name : {"Dunn", "Eves"}) {
        f.Click("NewBtn");
        f.Type("LastNameEdt", QString::fromLatin1(name));
        f.Click("SaveBtn");
    }
    const QByteArray added = f.ReadFile("Telvara.dat");
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete all records?"),
                     MsgButton::Ok, MsgButton::Ok | MsgButton::Cancel);
    f.Trigger("ClearAll1");
    QVERIFY(f.Enabled("Restore1"));

    // Escape leaves the book as it is.
    QPointer<TRestoreForm> form = OpenRestoreWindow(f);
    QVERIFY(form);
    // Escape closes the window, which may delete it, hence the QPointer and the test for null.
    QTest::keyClick(form->focusWidget(), Qt::Key_Escape);
    QVERIFY(!form || !form->isVisible());
    // The book is still as Clear All left it.
    QCOMPARE(f.ReadFile("Telvara.dat"), QByteArray());

    // By keyboard: the list holds the focus, newest first; Down twice and Return go back to before the first Add.
    form = OpenRestoreWindow(f);
    QVERIFY(form);
    auto* list = form->findChild<QListWidget*>(QStringLiteral("StepList"));
    QStringList listed;
    for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
    QCOMPARE(form->focusWidget(), list);
    QCOMPARE(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name), QStringLiteral("Changes"));
    QStringList buttons;
    for (const char* button : {"RestoreBtn", "CancelBtn"})
        buttons << form->findChild<QPushButton*>(QString::fromLatin1(button))->text();
    QCOMPARE(buttons, QStringList({"&Restore", "Cancel"}));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(!form || !form->isVisible());
    QCOMPARE(listed.size(), 3);
    QVERIFY2(listed[0].endsWith(QStringLiteral("  Clear All")), qPrintable(listed[0]));
    QVERIFY2(listed[2].endsWith(QStringLiteral("  Add")), qPrintable(listed[2]));
    // Each entry starts with a "yyyy-MM-dd HH:mm:ss" time, followed by two spaces and the name of
    // the change.
    QVERIFY(QDateTime::fromString(listed[0].left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
    QCOMPARE(f.ReadFile("Telvara.dat"), original);
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  3"));
    QCOMPARE(UndoText(f), QStringLiteral("Undo Restore"));

    // The restore is a change of its own: undone, the book is empty again; the next undo takes back the Clear All.
    f.Trigger("Undo1");
    QCOMPARE(f.ReadFile("Telvara.dat"), QByteArray());
    f.Trigger("Undo1");
    QCOMPARE(f.ReadFile("Telvara.dat"), added);
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  5"));
    VERIFY_DIALOGS(f);
}

void UndoTest::failedUndoSaysWhyAndChangesNothing() {
    UiFixture f;
    StartOn(f, {{"Adams", "A"}, {"Baker", "B"}});
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete A Adams?"), MsgButton::Yes,
                     MsgButton::Yes | MsgButton::No);
    f.Click("DeleteBtn");
    // Another program writes the book behind the window's back.
    const QByteArray other = f.ReadFile("Telvara.dat") + f.ReadFile("Telvara.dat");
    f.WriteFile("Telvara.dat", other);
    f.dialogs.ExpectStartingWith(MsgKind::Error, f.File("Telvara.dat") + QStringLiteral(": the contact file is not"),
                                 MsgButton::Ok);
    f.Trigger("Undo1");
    QCOMPARE(f.ReadFile("Telvara.dat"), other);
    QCOMPARE(UndoText(f), QStringLiteral("Undo Delete"));
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  1")); // the screen is left as it was
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
