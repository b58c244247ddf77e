/*
 * A month grid widget and the Calendar window built around it. TMonthGrid draws seven columns,
 * Sunday first, and seven rows: day names on top and up to six weeks below. Every date change,
 * whether by mouse, keys or the window's steppers, goes through SetDate, which repaints, tells
 * assistive technology and emits DateChanged. TForm6 follows DateChanged to refresh its read-only
 * month and year boxes. A double-click or Enter on a day reaches OpenDay, which stores the open
 * note, opens the event store and hands that day's lookup to the editor.
 */
#include "ui/CalendarWindow.h"
#include "ui/Named.h"
#include "ui/SpinButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <array>

namespace telvara {

namespace {

// The month box shows these English names whatever the system locale, while the grid's day names
// and the spoken dates come from the system locale.
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

constexpr int kGridLine = 2;
constexpr int kRows = 7; // the day names and up to six weeks

// The years the calendar holds, by keys as by its steppers.
bool InCalendar(QDate date) {
    // QDate reaches far beyond these years, so each key move is checked: Ctrl+PageDown on a day in
    // 9999 would give 10000 and is ignored.
    return date.isValid() && date.year() >= 1 && date.year() <= 9999;
}

// One day of the month grid to assistive technology: a list item named by its date, selected when it is the
// calendar date and focused when the grid has the focus as well. It stands for the day number, whatever month the
// grid shows, and is gone from the list in a month too short for it.
class DayAccessible : public QAccessibleInterface {
public:
    // The grid is held by QPointer, so an item that outlives its grid reports itself invalid.
    DayAccessible(TMonthGrid* grid, int day) : grid_(grid), day_(day) {}

    // Also invalid for a day past the end of the shown month, e.g. item 31 while the grid shows
    // April, or item 30 in February.
    bool isValid() const override { return grid_ && grid_->Date().isValid() && day_ <= grid_->Date().daysInMonth(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return SpokenDateText(Day());
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = grid_->DayRect(day_);
        // DayRect is in grid coordinates, while assistive technology takes screen coordinates.
        return QRect(grid_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        const bool current = grid_->Date().day() == day_;
        s.selected = current;
        // Only the calendar date is selected, and it counts as focused only while the grid itself
        // has the keyboard focus.
        s.focused = current && grid_->hasFocus();
        s.invisible = !grid_->isVisible();
        return s;
    }

private:
    QDate Day() const { return QDate(grid_->Date().year(), grid_->Date().month(), day_); }

    QPointer<TMonthGrid> grid_;
    int day_;
};

// The month grid to assistive technology: a list named "Calendar" whose value is the calendar date, with one
// item per day of the shown month.
class MonthGridAccessible : public QAccessibleWidget {
public:
    explicit MonthGridAccessible(TMonthGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    // Every day interface this list registered leaves the registry with it; slots never asked for
    // hold 0 and are skipped.
    ~MonthGridAccessible() override {
        for (QAccessible::Id id : days_)
            if (id) QAccessible::deleteAccessibleInterface(id);
    }

    // One item per day of the shown month: 28 for February 2023, 29 for February 2024, 31 for
    // March.
    int childCount() const override {
        const QDate d = Grid()->Date();
        return d.isValid() ? d.daysInMonth() : 0;
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        const int day = index + 1;
        // Day interfaces are made on first request and kept by day number, so day 15 keeps one Id
        // whichever month is shown; slot 0 stays unused, hence the 32 slots.
        if (!days_[day]) days_[day] = QAccessible::registerAccessibleInterface(new DayAccessible(Grid(), day));
        return QAccessible::accessibleInterface(days_[day]);
    }
    // An interface kept for day 31 while a 30-day month is shown is found but answered with -1,
    // since it is no child at present.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int day = 1; day < int(days_.size()); ++day)
            if (days_[day] && QAccessible::accessibleInterface(days_[day]) == child)
                return day <= childCount() ? day - 1 : -1;
        return -1;
    }
    // Points on the day-name row, on blank cells before the 1st or after the last day, or off the
    // grid give no child.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QDate day = Grid()->DayAt(Grid()->mapFromGlobal(QPoint(x, y)));
        return day.isValid() ? child(day.day() - 1) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return Grid()->hasFocus() && Grid()->Date().isValid() ? child(Grid()->Date().day() - 1) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Grid()->Date().isValid() ? SpokenDateText(Grid()->Date()) : QString();
        return QAccessibleWidget::text(t);
    }

private:
    TMonthGrid* Grid() const { return static_cast<TMonthGrid*>(widget()); }

    mutable std::array<QAccessible::Id, 32> days_{}; // by day number; 0 where none was asked for yet
};

// The class name is compared first, so every other widget gets null at once and keeps Qt's own
// interface.
QAccessibleInterface* MonthGridFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(TMonthGrid::staticMetaObject.className())) return nullptr;
    auto* grid = qobject_cast<TMonthGrid*>(object);
    return grid ? new MonthGridAccessible(grid) : nullptr;
}

} // namespace

// E.g. "March 05, 2024" in an English locale: the day is padded to two digits and the year to
// four, so year 33 reads "0033".
QString EventDateText(QDate date) {
    return QStringLiteral("%1 %2, %3")
        .arg(QLocale::system().standaloneMonthName(date.month(), QLocale::LongFormat))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

// E.g. "Tuesday 5 March 2024" in an English locale.
QString SpokenDateText(QDate date) {
    return QLocale::system().toString(date, QStringLiteral("dddd d MMMM yyyy"));
}

// ---------------------------------------------------------------------------------------------
// Month grid

TMonthGrid::TMonthGrid(QWidget* parent) : QWidget(parent) {
    // Before anything asks for the grid's interface, which is kept once made.
    static const bool factory = (QAccessible::installFactory(&MonthGridFactory), true);
    // The static's initialiser runs once per process, so only the first grid installs the factory.
    Q_UNUSED(factory);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Calendar"));
}

// An invalid date, or the one already shown, changes nothing and emits nothing; a real change
// repaints, announces the day and only then emits DateChanged.
void TMonthGrid::SetDate(QDate date) {
    if (!date.isValid() || date == date_) return;
    date_ = date;
    update();
    SayDay();
    emit DateChanged();
}

// Child indexes are day - 1, matching MonthGridAccessible's items; without the keyboard focus only
// the selection is announced.
void TMonthGrid::SayDay() {
    if (!QAccessible::isActive() || !date_.isValid()) return;
    QAccessibleEvent selection(this, QAccessible::Selection);
    selection.setChild(date_.day() - 1);
    QAccessible::updateAccessibility(&selection);
    if (!hasFocus()) return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(date_.day() - 1);
    QAccessible::updateAccessibility(&focus);
}

void TMonthGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    SayDay(); // the day, not only the grid, has the focus
}

// E.g. 1 March 2024 is a Friday, dayOfWeek 5, so the 1st sits in column 5 and the 3rd in column 0
// of the next week.
int TMonthGrid::FirstColumn() const {
    return QDate(date_.year(), date_.month(), 1).dayOfWeek() % 7; // Sunday is 7 in Qt, column 0 here
}

// The width less one grid line is shared among seven columns by integer division, each cell
// starting one line width past its division point. At the window's 326 x 142 size, w is 324:
// column 0 spans x 2 to 45 and column 6 spans 279 to 323. Each row is 20 pixels, with row 1
// spanning y 22 to 39.
QRect TMonthGrid::CellRect(int row, int column) const {
    const int w = width() - kGridLine, h = height() - kGridLine;
    const int left = kGridLine + column * w / 7, right = (column + 1) * w / 7;
    const int top = kGridLine + row * h / kRows, bottom = (row + 1) * h / kRows;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The inverse of DayRect. At 326 x 142, x 50 gives column 350 / 324 = 1 and y 25 gives row 175 /
// 140 = 1. In March 2024 (first column 5) that is day 1 + 1 - 5 = -3, a blank cell, so no date.
// Row 0 holds the day names and is never a date.
QDate TMonthGrid::DayAt(QPoint pos) const {
    const int w = width() - kGridLine, h = height() - kGridLine;
    if (!date_.isValid() || w <= 0 || h <= 0 || pos.x() < 0 || pos.y() < 0) return {};
    const int column = pos.x() * 7 / w, row = pos.y() * kRows / h;
    if (row < 1 || row >= kRows || column >= 7) return {};
    const int day = (row - 1) * 7 + column - FirstColumn() + 1;
    if (day < 1 || day > date_.daysInMonth()) return {};
    return QDate(date_.year(), date_.month(), day);
}

// The cell index counts from the first column: 31 March 2024 is cell 5 + 30 = 35, so row 1 + 35 /
// 7 = 6, column 0, the last of the six week rows.
QRect TMonthGrid::DayRect(int day) const {
    const int cell = FirstColumn() + day - 1;
    return CellRect(1 + cell / 7, cell % 7);
}

QPoint TMonthGrid::CellCentre(int day) const {
    return DayRect(day).center();
}

void TMonthGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Grey lines two pixels wide at each division point, drawn through the full width and height.
    p.setPen(QPen(QColor(192, 192, 192), kGridLine));
    const int w = width() - kGridLine, h = height() - kGridLine;
    for (int c = 0; c <= 7; ++c) {
        const int x = c * w / 7 + kGridLine / 2;
        p.drawLine(x, 0, x, height());
    }
    for (int r = 0; r <= kRows; ++r) {
        const int y = r * h / kRows + kGridLine / 2;
        p.drawLine(0, y, width(), y);
    }
    if (!date_.isValid()) return;
    p.setPen(Qt::black);
    const QLocale locale = QLocale::system();
    for (int c = 0; c < 7; ++c)
        p.drawText(CellRect(0, c), Qt::AlignCenter, locale.dayName(c == 0 ? 7 : c, QLocale::ShortFormat));
    const int first = FirstColumn();
    for (int day = 1; day <= date_.daysInMonth(); ++day) {
        const int cell = first + day - 1;
        const QRect r = CellRect(1 + cell / 7, cell % 7);
        // The calendar date is filled with the active highlight colour even while the grid lacks
        // focus.
        if (day == date_.day()) {
            p.fillRect(r, palette().color(QPalette::Active, QPalette::Highlight));
            p.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
        } else {
            p.setPen(Qt::black);
        }
        p.drawText(r, Qt::AlignCenter, QString::number(day));
    }
}

// Only the left button selects; other buttons, and clicks on blank cells, leave the date as it is.
void TMonthGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QDate day = DayAt(event->position().toPoint());
    if (day.isValid()) SetDate(day); // an empty cell changes nothing
}

void TMonthGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QDate day = DayAt(event->position().toPoint());
    if (!day.isValid()) return; // a double-click outside the days opens nothing
    // The clicked day becomes the calendar date before DayDoubleClicked, so the window opens that
    // day.
    SetDate(day);
    emit DayDoubleClicked();
}

// Arrows move by a day or a week, PageUp and PageDown by a month (a year with Ctrl), and Home and
// End to the month's ends. Qt's addMonths and addYears put a day the target month lacks on its
// last day, so PageDown on 31 January 2024 gives 29 February. Return and Enter act as a
// double-click. With no date, every key goes to the base class.
void TMonthGrid::keyPressEvent(QKeyEvent* event) {
    if (!date_.isValid()) return QWidget::keyPressEvent(event);
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    QDate to;
    switch (event->key()) {
    case Qt::Key_Left:
        to = date_.addDays(-1);
        break;
    case Qt::Key_Right:
        to = date_.addDays(1);
        break;
    case Qt::Key_Up:
        to = date_.addDays(-7);
        break;
    case Qt::Key_Down:
        to = date_.addDays(7);
        break;
    case Qt::Key_PageUp:
        to = ctrl ? date_.addYears(-1) : date_.addMonths(-1);
        break;
    case Qt::Key_PageDown:
        to = ctrl ? date_.addYears(1) : date_.addMonths(1);
        break;
    case Qt::Key_Home:
        to = QDate(date_.year(), date_.month(), 1);
        break;
    case Qt::Key_End:
        to = QDate(date_.year(), date_.month(), date_.daysInMonth());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit DayDoubleClicked();
        return;
    default:
        return QWidget::keyPressEvent(event);
    }
    // A day of another month shows that month, as the steppers do.
    if (InCalendar(to)) SetDate(to);
}

// ---------------------------------------------------------------------------------------------
// Calendar window

TForm6::TForm6(Services& services, QDate today)
    : FixedWindow("Form6", QStringLiteral("Calendar"), {342, 217},
                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      services_(services), store_(EventStore::PathIn(services.DataFolder())), start_(today) {
    QPalette silver = palette();
    silver.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(silver);
    setAutoFillBackground(true);

    Panel1 = Named(new QFrame(this), "Panel1");
    Panel1->setGeometry(0, 0, 342, 217);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setFocusPolicy(Qt::NoFocus); // a panel that held the focus would leave Return with nothing to open

    Calendar1 =
        Named(new TMonthGrid(Panel1), "Calendar1", QStringLiteral("Double-click on the day to view or add an event"));
    Calendar1->setGeometry(8, 8, 326, 142);
    // Every date change, whether from the grid, the steppers or SetCalendarDate, reaches Refresh
    // through this signal.
    connect(Calendar1, &TMonthGrid::DateChanged, this, &TForm6::Refresh);
    connect(Calendar1, &TMonthGrid::DayDoubleClicked, this, &TForm6::Calendar1DblClick);

    // Makes a caption at y 154 with a read-only box under it at y 170; the box never takes the
    // focus, and its filter passes a click on it to the grid.
    auto box = [this](const char* name, const char* label, const char* labelName, int x, int width) {
        auto* l = Named(new QLabel(QString::fromLatin1(label), Panel1), labelName);
        l->setGeometry(x, 154, width, 16);
        auto* e = Named(new QLineEdit(Panel1), name);
        e->setAccessibleName(QString::fromLatin1(label));
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::NoFocus);
        e->setGeometry(x, 170, width, 22);
        e->installEventFilter(this);
        return std::pair{l, e};
    };
    std::tie(Label1, Edit1) = box("Edit1", "Month", "Label1", 8, 96);
    SpinButton1 =
        new TSpinButton(Panel1, "SpinButton1", QStringLiteral("Month"),
                        QStringLiteral("Click up or down to change month"), [this](bool up) { SpinButton1Click(up); });
    SpinButton1->move(106, 170);
    std::tie(Label2, Edit2) = box("Edit2", "Year", "Label2", 132, 56);
    SpinButton2 =
        new TSpinButton(Panel1, "SpinButton2", QStringLiteral("Year"),
                        QStringLiteral("Click up or down to change year"), [this](bool up) { SpinButton2Click(up); });
    SpinButton2->move(190, 170);
    Label3 = Named(new QLabel(QStringLiteral("Double click on the day"), Panel1), "Label3");
    Label3->setGeometry(8, 196, 200, 16);
    Button1 =
        Named(new QPushButton(QStringLiteral("&Close"), Panel1), "Button1", QStringLiteral("Click to close calendar"));
    Button1->setFlat(true);
    Button1->setGeometry(254, 170, 80, 25);
    connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
    SetEscapeButton(Button1);

    // At the bottom right of the screen, clear of a panel along its bottom edge.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // Only the screen's size is used: on a 1920 x 1080 screen the window goes to 1578, 833.
        move(s.width() - width(), s.height() - height() - 30);
    }
    Calendar1->SetDate(start_);
    Refresh();
}

QDate TForm6::CalendarDate() const {
    return Calendar1->Date();
}

void TForm6::SetCalendarDate(QDate date) {
    Calendar1->SetDate(date);
}

void TForm6::Refresh() {
    const QDate d = Calendar1->Date();
    Edit1->setText(QString::fromLatin1(kMonthNames[d.month() - 1]));
    Edit2->setText(QString::number(d.year()));
}

// Traced through the code: 31 March down gives 28 February, in a leap year too, and 30 January up
// gives 28 February. 31 May gives 30 June going up and 30 April going down. December up and
// January down do nothing.
void TForm6::SpinButton1Click(bool up) {
    const QDate d = Calendar1->Date();
    int day = d.day();
    const int month = d.month();
    // The month never wraps into another year; the day is brought into the new month first.
    if (up ? month == 12 : month == 1) return;
    if (month == (up ? 1 : 3) && day > 28) day = 28;
    if (day == 31) day = 30;
    Calendar1->SetDate(QDate(d.year(), month + (up ? 1 : -1), day));
}

// The range matches InCalendar, so the steppers and the keys stop at the same years; the day is
// clamped to the target month, e.g. 29 February 2024 up gives 28 February 2025.
void TForm6::SpinButton2Click(bool up) {
    const QDate d = Calendar1->Date();
    const int year = d.year() + (up ? 1 : -1);
    if (year < 1 || year > 9999) return;
    // 29 February steps to 28 February of a year that has no 29th.
    Calendar1->SetDate(QDate(year, d.month(), std::min(d.day(), QDate(year, d.month(), 1).daysInMonth())));
}

void TForm6::showEvent(QShowEvent* event) {
    // Every showing opens on the day the program started, with the focus on it.
    Calendar1->SetDate(start_);
    // Refresh is called directly because SetDate emits nothing when the grid already shows start_.
    Refresh();
    Calendar1->setFocus();
    FixedWindow::showEvent(event);
}

bool TForm6::eventFilter(QObject* watched, QEvent* event) {
    // The month and year boxes never hold the focus or a caret: a click on them puts it on the grid.
    if ((watched == Edit1 || watched == Edit2) && event->type() == QEvent::MouseButtonPress) Calendar1->setFocus();
    return FixedWindow::eventFilter(watched, event);
}

void TForm6::Calendar1DblClick() {
    OpenDay(Calendar1->Date());
}

void TForm6::OpenDay(QDate date) {
    // With no editor set, nothing happens.
    if (!editor_) return;
    // The note on screen is stored before another day's replaces it; if that fails it stays open.
    if (!editor_->StoreOpenNote()) return;
    // Declared outside the command so the lambda can pass its result out; opened is set only after
    // FindEvent has run, so a failed OpenOrCreate, which shows the message, leaves the editor
    // untouched.
    EventLookup lookup;
    bool opened = false;
    if (!RunCommand(services_.dialogs, [&] {
            if (!store_.OpenOrCreate()) {
                services_.dialogs.Message(MsgKind::Plain, QString::fromLatin1(kEventFileNotFoundText));
                return;
            }
            lookup = store_.FindEvent(date);
            opened = true;
        }))
        return;
    if (!opened) return; // a new empty file: the next double-click opens the editor
    editor_->OpenNote(date, lookup);
}

} // namespace telvara
