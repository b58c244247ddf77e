#include "CalendarTest.h"
#include "UiFixture.h"
#include "ui/CalendarWindow.h"
#include "ui/EventEditor.h"
#include "ui/EventPrompt.h"
#include "ui/SpinButton.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <cstring>
#include <memory>

namespace telvara::test {

namespace {

// One record as a writer of the file format makes it, independently of the code under test.
QByteArray Record(QDate date, const QByteArray& text) {
    QByteArray r(264, '\xAA'); // bytes past the text are not defined
    r[0] = char(text.size());
    std::memcpy(r.data() + 1, text.constData(), size_t(text.size()));
    const double day = double(date.toJulianDay() - QDate(1899, 12, 30).toJulianDay());
    std::memcpy(r.data() + 256, &day, 8);
    return r;
}

const QDate kStart(1997, 3, 14);

// The three calendar windows made in the program's order on the fixture's folder, started on `start`.
struct Calendar {
    explicit Calendar(UiFixture& f, QDate start = kStart)
        : prompt(std::make_unique<TCalData>()), window(std::make_unique<TForm6>(f.services, start)) {
        prompt->SetCalendar(window.get());
        editor = std::make_unique<TForm7>(f.services, *window, prompt.get());
    }
    ~Calendar() {
        editor.reset();
        window.reset();
        prompt.reset();
    }
    template <class T = QWidget> T* In(QWidget* w, const char* name) const {
        T* found = w->findChild<T*>(QString::fromLatin1(name));
        if (!found) qFatal("no control named %s", name);
        return found;
    }
    TMonthGrid* Grid() const { return In<TMonthGrid>(window.get(), "Calendar1"); }
    QPlainTextEdit* Memo() const { return In<QPlainTextEdit>(editor.get(), "Memo1"); }
    QLabel* DateLabel() const { return In<QLabel>(editor.get(), "Label1"); }
    QColor LabelColour() const { return DateLabel()->palette().color(QPalette::WindowText); }
    void DoubleClick(int day) const {
        window->show();
        QTest::mouseDClick(Grid(), Qt::LeftButton, {}, Grid()->CellCentre(day));
    }
    void Click(QWidget* w, const char* name) const { In<QAbstractButton>(w, name)->click(); }
    // Typed at the end, a character at a time.
    void Type(const QString& text) const {
        for (QChar c : text) {
            Memo()->moveCursor(QTextCursor::End);
            if (c == u'\n') {
                QTest::keyClick(Memo(), Qt::Key_Return);
                continue;
            }
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(Memo(), &key);
        }
    }

    std::unique_ptr<TCalData> prompt;
    std::unique_ptr<TForm6> window;
    std::unique_ptr<TForm7> editor;
};

// The text of a PDF file in reading order, page breaks as form feeds.
QString PdfText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

const QColor kRed = Qt::red;
const QColor kNavy(0, 0, 128);

} // namespace

void CalendarTest::monthAndYearStepsStayInsideTheCalendar() {
    UiFixture f;
    f.WriteFile("Data.pnb", {});
    Calendar c(f);
    enum Step { MonthUp, MonthDown, YearUp, YearDown };
    const struct {
        QDate from;
        Step step;
        QDate to;
    } table[] = {
        {{1997, 1, 31}, MonthDown, {1997, 1, 31}}, // no step back into December
        {{1997, 12, 31}, MonthUp, {1997, 12, 31}}, // nor on into January
        {{2000, 1, 30}, MonthUp, {2000, 2, 28}},   // 28 February even in a leap year
        {{2000, 1, 31}, MonthUp, {2000, 2, 28}},   {{1997, 3, 31}, MonthDown, {1997, 2, 28}},
        {{1997, 8, 31}, MonthDown, {1997, 7, 30}}, {{1997, 5, 31}, MonthUp, {1997, 6, 30}},
        {{2000, 2, 29}, YearUp, {2001, 2, 28}}, // no 29 February in 2001
        {{2000, 2, 29}, YearDown, {1999, 2, 28}},  {{1997, 3, 14}, YearUp, {1998, 3, 14}},
        {{9999, 12, 31}, YearUp, {9999, 12, 31}}, // past the last year: ignored
        {{1, 1, 1}, YearDown, {1, 1, 1}},         // before the first: ignored
        {{1, 12, 31}, MonthDown, {1, 11, 30}},
    };
    for (const auto& row : table) {
        c.window->SetCalendarDate(row.from);
        TSpinButton* spin = c.In<TSpinButton>(c.window.get(), row.step <= MonthDown ? "SpinButton1" : "SpinButton2");
        (row.step == MonthUp || row.step == YearUp ? spin->Up() : spin->Down())->click();
        QCOMPARE(c.window->CalendarDate(), row.to);
        QCOMPARE(c.In<QLineEdit>(c.window.get(), "Edit1")->text(), QLocale::c().monthName(row.to.month()));
        QCOMPARE(c.In<QLineEdit>(c.window.get(), "Edit2")->text(), QString::number(row.to.year()));
    }
}

void CalendarTest::showingOpensOnTheStartDate() {
    UiFixture f;
    f.WriteFile("Data.pnb", {});
    Calendar c(f);
    QCOMPARE(c.window->windowTitle(), QStringLiteral("Calendar"));
    c.window->show();
    c.In<TSpinButton>(c.window.get(), "SpinButton1")->Up()->click();
    c.In<TSpinButton>(c.window.get(), "SpinButton2")->Down()->click();
    QCOMPARE(c.window->CalendarDate(), QDate(1996, 4, 14));
    c.Click(c.window.get(), "Button1");
    QVERIFY(!c.window->isVisible());
    c.window->show();
    QCOMPARE(c.window->CalendarDate(), kStart);
    QCOMPARE(c.In<QLineEdit>(c.window.get(), "Edit1")->text(), QStringLiteral("March"));
    QCOMPARE(c.In<QLineEdit>(c.window.get(), "Edit2")->text(), QStringLiteral("1997"));
    QCOMPARE(c.window->size(), QSize(342, 217));
}

// 1 March 1997 is a Saturday: the first row's six cells before it are empty.
void CalendarTest::emptyCellsTakeNoClicks() {
    UiFixture f;
    f.WriteFile("Data.pnb", Record({1997, 3, 14}, "x"));
    Calendar c(f);
    c.window->show();
    TMonthGrid* grid = c.Grid();
    for (int day : {-5, 0, 32, 36}) { // Sunday and Friday of the first row, cells after the 31st
        QVERIFY(!grid->DayAt(grid->CellCentre(day)).isValid());
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->CellCentre(day));
        QCOMPARE(c.window->CalendarDate(), kStart);
        QTest::mouseDClick(grid, Qt::LeftButton, {}, grid->CellCentre(day));
        QVERIFY(!c.editor->isVisible());
    }
    QCOMPARE(grid->DayAt(grid->CellCentre(1)), QDate(1997, 3, 1));
    QCOMPARE(grid->DayAt(grid->CellCentre(1)).dayOfWeek(), 6);
    QVERIFY(grid->CellCentre(1).x() > grid->width() * 6 / 7); // the last column
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->CellCentre(31));
    QCOMPARE(c.window->CalendarDate(), QDate(1997, 3, 31));
}

void CalendarTest::keysMoveAcrossMonthsAndYears_data() {
    QTest::addColumn<QDate>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<QDate>("to");
    auto row = [](const char* name, QDate from, Qt::Key key, bool ctrl, QDate to) {
        QTest::newRow(name) << from << int(key) << ctrl << to;
    };
    // Within the month.
    row("Right", {1997, 3, 14}, Qt::Key_Right, false, {1997, 3, 15});
    row("Up", {1997, 3, 8}, Qt::Key_Up, false, {1997, 3, 1});
    row("Down", {1997, 3, 1}, Qt::Key_Down, false, {1997, 3, 8});
    row("Home", {1997, 3, 14}, Qt::Key_Home, false, {1997, 3, 1});
    row("End", {1997, 3, 14}, Qt::Key_End, false, {1997, 3, 31});
    // Across the month's edges, into the next or the previous month and year.
    row("Up into February", {1997, 3, 1}, Qt::Key_Up, false, {1997, 2, 22});
    row("Left into February", {1997, 3, 1}, Qt::Key_Left, false, {1997, 2, 28});
    row("Down into April", {1997, 3, 31}, Qt::Key_Down, false, {1997, 4, 7});
    row("Right into April", {1997, 3, 31}, Qt::Key_Right, false, {1997, 4, 1});
    row("Right into January", {1997, 12, 31}, Qt::Key_Right, false, {1998, 1, 1});
    row("Left into December", {1997, 1, 1}, Qt::Key_Left, false, {1996, 12, 31});
    // A month and a year; a day past the end of the shorter month becomes its last day.
    row("Page Up", {1997, 3, 14}, Qt::Key_PageUp, false, {1997, 2, 14});
    row("Page Up from a 31st", {1997, 3, 31}, Qt::Key_PageUp, false, {1997, 2, 28});
    row("Page Down from a 31st", {2000, 1, 31}, Qt::Key_PageDown, false, {2000, 2, 29});
    row("Page Down to a 30th", {1997, 5, 31}, Qt::Key_PageDown, false, {1997, 6, 30});
    row("Page Down into January", {1997, 12, 15}, Qt::Key_PageDown, false, {1998, 1, 15});
    row("Page Up into December", {1997, 1, 15}, Qt::Key_PageUp, false, {1996, 12, 15});
    row("Ctrl+Page Down", {1997, 3, 14}, Qt::Key_PageDown, true, {1998, 3, 14});
    row("Ctrl+Page Up from 29 February", {2000, 2, 29}, Qt::Key_PageUp, true, {1999, 2, 28});
    // Never out of the years 1 to 9999.
    row("Left before year 1", {1, 1, 1}, Qt::Key_Left, false, {1, 1, 1});
    row("Page Up before year 1", {1, 1, 31}, Qt::Key_PageUp, false, {1, 1, 31});
    row("Ctrl+Page Up before year 1", {1, 6, 1}, Qt::Key_PageUp, true, {1, 6, 1});
    row("Down past 9999", {9999, 12, 30}, Qt::Key_Down, false, {9999, 12, 30});
    row("Ctrl+Page Down past 9999", {9999, 1, 1}, Qt::Key_PageDown, true, {9999, 1, 1});
}

void CalendarTest::keysMoveAcrossMonthsAndYears() {
    QFETCH(QDate, from);
    QFETCH(int, key);
    QFETCH(bool, ctrl);
    QFETCH(QDate, to);
    UiFixture f;
    f.WriteFile("Data.pnb", {});
    Calendar c(f);
    c.window->show();
    c.window->SetCalendarDate(from);
    QTest::keyClick(c.Grid(), Qt::Key(key), ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(c.window->CalendarDate(), to);
    // The month shown follows, as when the month is stepped.
    QCOMPARE(c.In<QLineEdit>(c.window.get(), "Edit1")->text(), QLocale::c().monthName(to.month()));
    QCOMPARE(c.In<QLineEdit>(c.window.get(), "Edit2")->text(), QString::number(to.year()));
    QCOMPARE(c.Grid()->DayAt(c.Grid()->CellCentre(to.day())), to);
    // Return opens the day the keys went to.
    QTest::keyClick(c.Grid(), Qt::Key_Return);
    QVERIFY(c.editor->isVisible());
    QCOMPARE(c.editor->Date(), to);
    c.Click(c.editor.get(), "Button1");
}

// However the window was left (its Close clicked, Escape on a stepper, a click in the month box), it opens again
// with the focus on the grid: Return, typed to the window, opens the start date's note.
void CalendarTest::gridHasTheFocusWhenTheWindowOpens_data() {
    QTest::addColumn<QString>("leave");
    QTest::newRow("Close clicked") << QStringLiteral("click Close");
    QTest::newRow("Escape on a stepper") << QStringLiteral("escape");
    QTest::newRow("month box clicked") << QStringLiteral("click box");
}

void CalendarTest::gridHasTheFocusWhenTheWindowOpens() {
    QFETCH(QString, leave);
    UiFixture f;
    f.WriteFile("Data.pnb", {});
    Calendar c(f);
    auto open = [&] {
        c.window->show();
        c.window->raise();
        c.window->activateWindow();
        return QTest::qWaitForWindowActive(c.window.get());
    };
    QVERIFY(open());
    QCOMPARE(c.window->focusWidget(), c.Grid());
    if (leave == QLatin1String("click Close")) {
        QTest::mouseClick(c.In(c.window.get(), "Button1"), Qt::LeftButton);
    } else if (leave == QLatin1String("escape")) {
        QWidget* stepper = c.In(c.window.get(), "SpinButton2");
        stepper->setFocus();
        QTest::keyClick(stepper, Qt::Key_Escape);
    } else {
        QTest::mouseClick(c.In(c.window.get(), "Edit1"), Qt::LeftButton);
        QCOMPARE(c.window->focusWidget(), c.Grid()); // not a panel that does nothing
        c.Click(c.window.get(), "Button1");
    }
    QVERIFY(!c.window->isVisible());
    QVERIFY(open());
    QCOMPARE(c.window->focusWidget(), c.Grid());
    QTest::keyClick(c.window->windowHandle(), Qt::Key_Return);
    QVERIFY(c.editor->isVisible());
    QCOMPARE(c.editor->Date(), kStart);
    c.Click(c.editor.get(), "Button1");
}

// Tab goes from the grid to the month stepper, the year stepper and Close, and round to the grid.
void CalendarTest::tabReachesTheSteppersInOrder() {
    UiFixture f;
    f.WriteFile("Data.pnb", {});
    Calendar c(f);
    c.window->show();
    QCOMPARE(c.window->focusWidget(), c.Grid());
    const char* order[] = {"SpinButton1", "SpinButton2", "Button1", "Calendar1"};
    for (const char* name : order) {
        QTest::keyClick(c.window->focusWidget(), Qt::Key_Tab);
        QCOMPARE(c.window->focusWidget(), c.In(c.window.get(), name));
    }
    QTest::keyClick(c.window->focusWidget(), Qt::Key_Backtab);
    QCOMPARE(c.window->focusWidget(), c.In(c.window.get(), "Button1"));
}

// Escape in the calendar closes it; in the editor it stores the note and closes, as "C&lose" and the window's
// own close do (no button of the editor leaves without storing); on the prompt it answers No.
void CalendarTest::escapeDoesWhatCloseDoes() {
    UiFixture f;
    f.WriteFile("Data.pnb", Record(kStart, "today"));
    Calendar c(f);
    QVERIFY(c.prompt->isVisible());
    QTest::keyClick(c.prompt->focusWidget() ? c.prompt->focusWidget() : c.prompt.get(), Qt::Key_Escape);
    QVERIFY(!c.prompt->isVisible());
    QVERIFY(!c.editor->isVisible());

    c.DoubleClick(15);
    QVERIFY(c.editor->isVisible());
    c.Type(QStringLiteral("kept"));
    QTest::keyClick(c.Memo(), Qt::Key_Escape);
    QVERIFY(!c.editor->isVisible());
    QCOMPARE(f.ReadFile("Data.pnb").size(), 2 * 264);
    QCOMPARE(f.ReadFile("Data.pnb").mid(264, 5), QByteArray("\x04kept"));

    QVERIFY(c.window->isVisible());
    QTest::keyClick(c.Grid(), Qt::Key_Escape);
    QVERIFY(!c.window->isVisible());
    QVERIFY(!c.editor->isVisible());
}

void CalendarTest::controlsAreNamedForAScreenReader_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    auto row = [](const char* window, const char* control, const char* name) {
        QTest::addRow("%s %s", window, control)
            << QString::fromLatin1(window) << QString::fromLatin1(control) << QString::fromLatin1(name);
    };
    row("calendar", "Calendar1", "Calendar");
    row("calendar", "Edit1", "Month");
    row("calendar", "Edit2", "Year");
    row("calendar", "SpinButton1", "Month");
    row("calendar", "SpinButton2", "Year");
    row("calendar", "Button1", "Close");
    row("editor", "Memo1", "Event");
    row("editor", "Button2", "Clear");
    row("editor", "Button3", "Clear All");
    row("editor", "PrintBtn", "Print");
    row("editor", "Button1", "Close");
    row("prompt", "SpeedButton1", "Yes");
    row("prompt", "SpeedButton2", "No");
}

// The named controls say what they are; beyond them, nothing in the three windows that can take the focus is
// without a name.
void CalendarTest::controlsAreNamedForAScreenReader() {
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, name);
    UiFixture f;
    f.WriteFile("Data.pnb", {});
    Calendar c(f);
    c.DoubleClick(14);
    c.prompt->show();
    QWidget* w = window == QLatin1String("calendar") ? static_cast<QWidget*>(c.window.get())
                 : window == QLatin1String("editor") ? static_cast<QWidget*>(c.editor.get())
                                                     : static_cast<QWidget*>(c.prompt.get());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.In(w, qPrintable(control)));
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), name);
    for (QWidget* child : w->findChildren<QWidget*>()) {
        if (child->focusPolicy() == Qt::NoFocus || child->focusProxy()) continue;
        QAccessibleInterface* ca = QAccessible::queryAccessibleInterface(child);
        QVERIFY2(ca && !ca->text(QAccessible::Name).isEmpty(),
                 qPrintable(child->objectName() + u' ' + child->metaObject()->className()));
    }
    if (control == QLatin1String("Memo1")) // with the day it is for
        QCOMPARE(a->text(QAccessible::Description), EventDateText(kStart));
}

// The grid is a list with an item per day of the month, named by its date; the calendar date is its value, its
// selected item and, with the focus in the grid, its focused item.
void CalendarTest::gridSaysEachDayByItsDate() {
    UiFixture f;
    f.WriteFile("Data.pnb", {});
    Calendar c(f);
    c.window->show();
    c.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    TMonthGrid* grid = c.Grid();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(grid);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::List);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Calendar"));
    QCOMPARE(a->text(QAccessible::Value), QStringLiteral("Friday 14 March 1997"));
    QCOMPARE(a->childCount(), 31);
    QAccessibleInterface* first = a->child(0);
    QVERIFY(first);
    QCOMPARE(first->role(), QAccessible::ListItem);
    QCOMPARE(first->text(QAccessible::Name), QStringLiteral("Saturday 1 March 1997"));
    QCOMPARE(first->parent(), a);
    QCOMPARE(a->indexOfChild(first), 0);
    QAccessibleInterface* today = a->child(13);
    QCOMPARE(today->text(QAccessible::Name), QStringLiteral("Friday 14 March 1997"));
    QVERIFY(today->state().selected && !first->state().selected);
    QCOMPARE(a->childAt(grid->mapToGlobal(grid->CellCentre(1)).x(), grid->mapToGlobal(grid->CellCentre(1)).y()), first);
    QCOMPARE(today->rect().center(), grid->mapToGlobal(grid->CellCentre(14)));
    QCOMPARE(a->focusChild(), today);
    QVERIFY(today->state().focused);

    QTest::keyClick(grid, Qt::Key_PageDown); // 14 April 1997
    QCOMPARE(a->childCount(), 30);
    QVERIFY(!a->child(30));
    QCOMPARE(a->focusChild()->text(QAccessible::Name), QStringLiteral("Monday 14 April 1997"));
    QCOMPARE(a->text(QAccessible::Value), QStringLiteral("Monday 14 April 1997"));
    QVERIFY(first->isValid());
    QCOMPARE(first->text(QAccessible::Name), QStringLiteral("Tuesday 1 April 1997"));
    c.window->SetCalendarDate({1997, 2, 10});
    QVERIFY(!a->child(29));
}

void CalendarTest::doubleClickOpensTheDaysNote() {
    UiFixture f;
    const QByteArray file = Record({1997, 3, 14}, "Dentist\r\n9:30") + Record({1997, 3, 20}, "");
    f.WriteFile("Data.pnb", file);
    Calendar c(f);
    // The start date has a note: the prompt is up; answered No here.
    QVERIFY(c.prompt->isVisible());
    c.Click(c.prompt.get(), "SpeedButton2");
    QVERIFY(!c.prompt->isVisible());
    QVERIFY(!c.editor->isVisible());

    c.DoubleClick(14);
    QVERIFY(c.editor->isVisible());
    QVERIFY(c.editor->Existing());
    QCOMPARE(c.Memo()->toPlainText(), QStringLiteral("Dentist\n9:30"));
    QCOMPARE(c.DateLabel()->text(), EventDateText(kStart));
    QCOMPARE(c.editor->windowTitle(), QStringLiteral("Events - ") + EventDateText(kStart));
    QCOMPARE(c.LabelColour(), kRed);
    QVERIFY(c.In<QPushButton>(c.editor.get(), "PrintBtn")->isEnabled());
    c.Click(c.editor.get(), "Button1"); // unchanged: the file is not written
    QVERIFY(!c.editor->isVisible());
    QCOMPARE(f.ReadFile("Data.pnb"), file);

    // A day without a note: empty, navy, Print off until a character is typed; closing adds one record.
    c.DoubleClick(15);
    QVERIFY(!c.editor->Existing());
    QCOMPARE(c.Memo()->toPlainText(), QString());
    QCOMPARE(c.LabelColour(), kNavy);
    QVERIFY(!c.In<QPushButton>(c.editor.get(), "PrintBtn")->isEnabled());
    c.Type(QStringLiteral("L"));
    QVERIFY(c.In<QPushButton>(c.editor.get(), "PrintBtn")->isEnabled());
    c.Click(c.editor.get(), "Button1");
    QCOMPARE(f.ReadFile("Data.pnb").size(), file.size() + 264);
    QCOMPARE(f.ReadFile("Data.pnb").mid(file.size(), 2), QByteArray("\x01L"));

    // Opening and closing without typing changes nothing.
    const QByteArray before = f.ReadFile("Data.pnb");
    c.DoubleClick(16);
    c.editor->findChild<QAction*>(QStringLiteral("Close1"))->trigger();
    QVERIFY(!c.editor->isVisible());
    QCOMPARE(f.ReadFile("Data.pnb"), before);

    // An existing empty note opens as existing: closing it removes it and never adds another.
    c.DoubleClick(20);
    QVERIFY(c.editor->Existing());
    QCOMPARE(c.LabelColour(), kRed);
    c.Click(c.editor.get(), "Button1");
    QCOMPARE(f.ReadFile("Data.pnb"), before.left(264) + before.mid(528));
}

void CalendarTest::doubleClickWhileOpenStoresTheOpenNoteFirst() {
    UiFixture f;
    f.WriteFile("Data.pnb", Record({1997, 3, 14}, "old") + Record({1997, 3, 20}, "twentieth"));
    Calendar c(f);
    c.Click(c.prompt.get(), "SpeedButton2");
    c.DoubleClick(14);
    c.Type(QStringLiteral(" and new"));
    c.DoubleClick(20); // the 14th's change is stored as its Close would store it
    QVERIFY(c.editor->isVisible());
    QCOMPARE(c.editor->Date(), QDate(1997, 3, 20));
    QVERIFY(c.editor->Existing());
    QCOMPARE(c.Memo()->toPlainText(), QStringLiteral("twentieth"));
    QCOMPARE(f.ReadFile("Data.pnb").left(264).mid(0, 12), QByteArray("\x0Bold and new"));
    c.DoubleClick(21); // the mode is set afresh: the 21st is new
    QVERIFY(!c.editor->Existing());
    QCOMPARE(c.LabelColour(), kNavy);
    c.Type(QStringLiteral("x"));
    c.DoubleClick(14);
    QVERIFY(c.editor->Existing());
    QCOMPARE(c.Memo()->toPlainText(), QStringLiteral("old and new"));
    QCOMPARE(f.ReadFile("Data.pnb").size(), 3 * 264);
    // Closed otherwise than by its button (the window manager, the program's end), the editor stores as well.
    c.Type(QStringLiteral("!"));
    QVERIFY(c.editor->close());
    QVERIFY(!c.editor->isVisible());
    QCOMPARE(f.ReadFile("Data.pnb").left(13), QByteArray("\x0Cold and new!"));
}

void CalendarTest::missingFileIsMadeAndReported() {
    UiFixture f;
    f.dialogs.Expect(MsgKind::Plain, QString::fromLatin1(kEventFileNotFoundText), MsgButton::Ok);
    Calendar c(f); // the start-up check finds no file
    QVERIFY(!c.prompt->isVisible());
    QVERIFY(QFile::exists(f.File("Data.pnb")));
    QCOMPARE(QFile(f.File("Data.pnb")).size(), 0);
    VERIFY_DIALOGS(f);
    QFile::remove(f.File("Data.pnb"));
    f.dialogs.Expect(MsgKind::Plain, QString::fromLatin1(kEventFileNotFoundText), MsgButton::Ok);
    c.DoubleClick(14);
    QVERIFY(!c.editor->isVisible()); // the next double-click opens it
    QVERIFY(QFile::exists(f.File("Data.pnb")));
    VERIFY_DIALOGS(f);
    c.DoubleClick(14);
    QVERIFY(c.editor->isVisible());
}

// 255 stored bytes: a "ж" takes two in UTF-8 (and has no single byte), a line break two. An "é" has one byte in
// Windows-1252, so 255 of them fit.
void CalendarTest::noteIsLimitedToItsStoredBytes() {
    UiFixture f;
    f.WriteFile("Data.pnb", {});
    Calendar c(f);
    c.DoubleClick(14);
    const QString full(127, u'ж'); // 254 bytes
    c.Type(full);
    c.Type(QStringLiteral("ж\n")); // neither fits in the one byte left
    QCOMPARE(c.Memo()->toPlainText(), full);
    QApplication::clipboard()->setText(QStringLiteral("ab"));
    c.Memo()->moveCursor(QTextCursor::End);
    c.editor->findChild<QAction*>(QStringLiteral("Paste1"))->trigger(); // two bytes: refused whole
    QCOMPARE(c.Memo()->toPlainText(), full);
    c.Type(QStringLiteral("z"));
    QCOMPARE(c.Memo()->toPlainText(), full + u'z');
    c.Click(c.editor.get(), "Button1");
    QByteArray file = f.ReadFile("Data.pnb");
    QCOMPARE(file.size(), 264);
    QCOMPARE(quint8(file[0]), quint8(255));
    QCOMPARE(QString::fromUtf8(file.mid(1, 255)), full + u'z');

    c.DoubleClick(15);
    c.Type(QString(256, u'é'));
    QCOMPARE(c.Memo()->toPlainText(), QString(255, u'é'));
    c.Click(c.editor.get(), "Button1");
    file = f.ReadFile("Data.pnb");
    QCOMPARE(file.size(), 2 * 264);
    QCOMPARE(file.mid(264, 256), QByteArray(1, char(255)) + QByteArray(255, char(0xE9)));
}

void CalendarTest::clearRemovesTheDayAndClearAllWipesAfterYes() {
    UiFixture f;
    const QByteArray a = Record({1997, 3, 1}, "a"), b = Record({1997, 3, 14}, "b"), d = Record({1997, 3, 2}, "d");
    f.WriteFile("Data.pnb", a + b + d + b);
    Calendar c(f);
    c.Click(c.prompt.get(), "SpeedButton2");
    c.DoubleClick(14);
    c.Click(c.editor.get(), "Button2");
    QCOMPARE(c.LabelColour(), kNavy);
    QVERIFY(c.Memo()->toPlainText().isEmpty());
    QCOMPARE(f.ReadFile("Data.pnb"), a + b + d + b); // nothing stored before Close
    c.Click(c.editor.get(), "Button1");
    QCOMPARE(f.ReadFile("Data.pnb"), a + d); // both records of the day go, the others keep their order

    const QString question = QStringLiteral("Are you sure you want to delete all calendar data?");
    c.DoubleClick(1);
    f.dialogs.Expect(MsgKind::Warning, question, MsgButton::No, MsgButton::Yes | MsgButton::No);
    c.Click(c.editor.get(), "Button3");
    QVERIFY(c.editor->isVisible());
    QCOMPARE(f.ReadFile("Data.pnb"), a + d);
    f.dialogs.Expect(MsgKind::Warning, question, MsgButton::Yes, MsgButton::Yes | MsgButton::No);
    c.Click(c.editor.get(), "Button3");
    QVERIFY(!c.editor->isVisible());
    QVERIFY(QFile::exists(f.File("Data.pnb")));
    QCOMPARE(QFile(f.File("Data.pnb")).size(), 0);
    VERIFY_DIALOGS(f);
    c.DoubleClick(1); // the editor opens empty, on a new note
    QVERIFY(!c.editor->Existing());
    QVERIFY(c.Memo()->toPlainText().isEmpty());
}

// A note that can't be stored stays on screen, and the file keeps every other day's note.
void CalendarTest::storeFailureKeepsTheEditorAndTheFile() {
    UiFixture f;
    const QByteArray file = Record({1997, 3, 1}, "a");
    f.WriteFile("Data.pnb", file);
    Calendar c(f);
    c.DoubleClick(14);
    c.Type(QStringLiteral("new"));
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("Temp.pnb"))); // no new file can be made there
    f.dialogs.ExpectStartingWith(MsgKind::Error, f.File("Data.pnb"), MsgButton::Ok);
    c.Click(c.editor.get(), "Button1");
    VERIFY_DIALOGS(f);
    QVERIFY(QDir(f.dir.path()).rmdir(QStringLiteral("Temp.pnb")));
    QVERIFY(c.editor->isVisible());
    QCOMPARE(c.Memo()->toPlainText(), QStringLiteral("new"));
    QCOMPARE(f.ReadFile("Data.pnb"), file);
    c.Click(c.editor.get(), "Button1");
    QCOMPARE(f.ReadFile("Data.pnb").size(), 2 * 264);
}

void CalendarTest::promptAtStartOffersTheStartDatesNote() {
    const QByteArray yesterday = Record({1997, 3, 13}, "yesterday");
    const QByteArray today = Record(kStart, "first") + Record(kStart, "second");
    {
        UiFixture f;
        f.WriteFile("Data.pnb", yesterday);
        Calendar c(f);
        QVERIFY(!c.prompt->isVisible());
    }
    {
        UiFixture f;
        f.WriteFile("Data.pnb", yesterday + today);
        Calendar c(f);
        QVERIFY(c.prompt->isVisible());
        QCOMPARE(c.prompt->windowTitle(), QStringLiteral("Event!"));
        QVERIFY(c.prompt->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        c.window->SetCalendarDate({1997, 6, 1}); // moved meanwhile: Yes still opens the start date's note
        c.Click(c.prompt.get(), "SpeedButton1");
        QVERIFY(!c.prompt->isVisible());
        QVERIFY(!c.window->isVisible());
        QVERIFY(c.editor->isVisible());
        QCOMPARE(c.editor->Date(), kStart);
        QCOMPARE(c.Memo()->toPlainText(), QStringLiteral("first"));
        QCOMPARE(c.LabelColour(), kRed);
        QCOMPARE(c.editor->windowTitle(), QStringLiteral("Events - ") + EventDateText(kStart));
    }
    {
        UiFixture f;
        f.WriteFile("Data.pnb", today);
        Calendar c(f);
        c.Click(c.prompt.get(), "SpeedButton2");
        QVERIFY(!c.prompt->isVisible());
        QVERIFY(!c.editor->isVisible());
    }
}

// A file cut inside the start date's note: the start says so once, naming the file, the cut note's text and
// its copy, and the whole notes open as before. The next start says it again and keeps no second copy; once the
// calendar has been changed, the file is whole and nothing is said.
void CalendarTest::damagedFileIsKeptAndSaidAtStart() {
    UiFixture f;
    const QByteArray yesterday = Record({1997, 3, 13}, "yesterday");
    const QByteArray file = yesterday + Record(kStart, "Dentist\r\n9:30").left(200);
    f.WriteFile("Data.pnb", file);
    const QString said =
        QStringLiteral("The event file %1 is damaged: its last 200 bytes are part of a note whose date is cut off, so "
                       "the calendar can't show that note, not even on its own day. The cut note reads \"Dentist "
                       "9:30\". The calendar shows its 1 whole note as before.\r\n\r\nThe file as it is now, "
                       "damaged notes included, is kept as %2. The next change to the calendar writes the event "
                       "file without the damaged parts.")
            .arg(f.File("Data.pnb"), f.File("Data.pnb.damaged"));
    const QStringList kept{QStringLiteral("Data.pnb"), QStringLiteral("Data.pnb.damaged")};
    for (int start = 1; start <= 3; ++start) {
        f.dialogs.Expect(MsgKind::Warning, said, MsgButton::Ok);
        Calendar c(f);
        VERIFY_DIALOGS(f);
        QVERIFY(!c.prompt->isVisible()); // the start date's note is cut: nothing to offer
        QCOMPARE(f.ReadFile("Data.pnb.damaged"), file);
        QCOMPARE(QDir(f.dir.path()).entryList({QStringLiteral("Data.pnb*")}), kept);
        c.DoubleClick(13); // a lookup says nothing more
        QCOMPARE(c.Memo()->toPlainText(), QStringLiteral("yesterday"));
        if (start < 3) {
            c.Click(c.editor.get(), "Button1"); // unchanged: nothing written
            QCOMPARE(f.ReadFile("Data.pnb"), file);
        } else {
            c.Type(QStringLiteral(" and today"));
            c.Click(c.editor.get(), "Button1");
            QCOMPARE(f.ReadFile("Data.pnb").size(), 264);
        }
    }
    Calendar c(f);
    VERIFY_DIALOGS(f);
    QCOMPARE(QDir(f.dir.path()).entryList({QStringLiteral("Data.pnb*")}), kept);
}

// One printed line per line of the note under the frame's title and the date; a cancelled dialog prints nothing;
// a note of empty lines runs on to a further page rather than off the paper.
void CalendarTest::printsTheNoteUnderThePageFrame() {
    UiFixture f;
    f.WriteFile("Data.pnb",
                Record({1997, 3, 20}, "Dentist\r\n\r\n9:30") + Record({1997, 3, 21}, QByteArray(254, '\n')));
    Calendar c(f);
    c.DoubleClick(20);
    const QString pdf = f.File("note.pdf");
    f.dialogs.ExpectPrinterCancelled();
    c.Click(c.editor.get(), "PrintBtn");
    QVERIFY(!QFile::exists(pdf));
    f.dialogs.ExpectPrintToFile(pdf);
    c.Click(c.editor.get(), "PrintBtn");
    VERIFY_DIALOGS(f);
    const QString text = PdfText(pdf);
    QVERIFY2(text.contains(QStringLiteral("Telvara 1.0")), qPrintable(text));
    QVERIFY(text.contains(EventDateText({1997, 3, 20})));
    const QStringList lines = text.split(u'\n');
    const qsizetype dentist = lines.indexOf(QRegularExpression(QStringLiteral("^\\s*Dentist\\s*$")));
    QVERIFY2(dentist > 0, qPrintable(text));
    // The empty line between them keeps its place: "9:30" is further below "Dentist" than the next line would be.
    const qsizetype time = lines.indexOf(QRegularExpression(QStringLiteral("^\\s*9:30\\s*$")));
    QVERIFY2(time > dentist + 1, qPrintable(text));
    for (qsizetype i = dentist + 1; i < time; ++i) QVERIFY(lines.at(i).trimmed().isEmpty());
    QVERIFY(!text.contains(u'\f') || text.count(u'\f') == 1); // one page (pdftotext ends it with a form feed)
    QVERIFY(c.editor->isVisible());                           // printing stores nothing and leaves the editor open
    c.Click(c.editor.get(), "Button1");

    c.DoubleClick(21);
    QVERIFY(c.In<QPushButton>(c.editor.get(), "PrintBtn")->isEnabled());
    f.dialogs.ExpectPrintToFile(pdf);
    c.Click(c.editor.get(), "PrintBtn");
    VERIFY_DIALOGS(f);
    QVERIFY(PdfText(pdf).contains(QStringLiteral("Page 2")));
    c.Click(c.editor.get(), "Button1");
}

} // namespace telvara::test
