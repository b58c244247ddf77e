#include "ui/CalendarWindow.h"
#include "ui/SpinButton.h"
#include "ui/Named.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

namespace telvara {

namespace {

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

constexpr int kGridLine = 2;
constexpr int kRows = 7; // the day names and up to six weeks

} // namespace

QString EventDateText(QDate date) {
    return QStringLiteral("%1 %2, %3")
        .arg(QLocale::system().standaloneMonthName(date.month(), QLocale::LongFormat))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------------------------
// Month grid

TMonthGrid::TMonthGrid(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setFocusPolicy(Qt::StrongFocus);
}

void TMonthGrid::SetDate(QDate date) {
    if (!date.isValid() || date == date_) return;
    date_ = date;
    update();
    emit DateChanged();
}

int TMonthGrid::FirstColumn() const {
    return QDate(date_.year(), date_.month(), 1).dayOfWeek() % 7; // Sunday is 7 in Qt, column 0 here
}

QRect TMonthGrid::CellRect(int row, int column) const {
    const int w = width() - kGridLine, h = height() - kGridLine;
    const int left = kGridLine + column * w / 7, right = (column + 1) * w / 7;
    const int top = kGridLine + row * h / kRows, bottom = (row + 1) * h / kRows;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QDate TMonthGrid::DayAt(QPoint pos) const {
    const int w = width() - kGridLine, h = height() - kGridLine;
    if (!date_.isValid() || w <= 0 || h <= 0 || pos.x() < 0 || pos.y() < 0) return {};
    const int column = pos.x() * 7 / w, row = pos.y() * kRows / h;
    if (row < 1 || row >= kRows || column >= 7) return {};
    const int day = (row - 1) * 7 + column - FirstColumn() + 1;
    if (day < 1 || day > date_.daysInMonth()) return {};
    return QDate(date_.year(), date_.month(), day);
}

QPoint TMonthGrid::CellCentre(int day) const {
    const int cell = FirstColumn() + day - 1;
    return CellRect(1 + cell / 7, cell % 7).center();
}

void TMonthGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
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
        if (day == date_.day()) {
            p.fillRect(r, palette().color(QPalette::Active, QPalette::Highlight));
            p.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
        } else {
            p.setPen(Qt::black);
        }
        p.drawText(r, Qt::AlignCenter, QString::number(day));
    }
}

void TMonthGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QDate day = DayAt(event->position().toPoint());
    if (day.isValid()) SetDate(day); // an empty cell changes nothing
}

void TMonthGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QDate day = DayAt(event->position().toPoint());
    if (!day.isValid()) return; // a double-click outside the days opens nothing
    SetDate(day);
    emit DayDoubleClicked();
}

void TMonthGrid::keyPressEvent(QKeyEvent* event) {
    if (!date_.isValid()) return QWidget::keyPressEvent(event);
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
    // Like a click, a key never leaves the month on view.
    if (to.isValid() && to.month() == date_.month() && to.year() == date_.year()) SetDate(to);
}

// ---------------------------------------------------------------------------------------------
// Calendar window

TForm6::TForm6(Services& services, QDate today)
    : FixedWindow("Form6", QStringLiteral("Calendar"), {342, 217},
                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      services_(services), store_(EventStore::PathIn(services.programFolder)), start_(today) {
    QPalette silver = palette();
    silver.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(silver);
    setAutoFillBackground(true);

    Panel1 = Named(new QFrame(this), "Panel1");
    Panel1->setGeometry(0, 0, 342, 217);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setFocusPolicy(Qt::ClickFocus);

    Calendar1 =
        Named(new TMonthGrid(Panel1), "Calendar1", QStringLiteral("Double-click on the day to view or add an event"));
    Calendar1->setGeometry(8, 8, 326, 142);
    connect(Calendar1, &TMonthGrid::DateChanged, this, &TForm6::Refresh);
    connect(Calendar1, &TMonthGrid::DayDoubleClicked, this, &TForm6::Calendar1DblClick);

    auto box = [this](const char* name, const char* label, const char* labelName, int x, int width) {
        auto* l = Named(new QLabel(QString::fromLatin1(label), Panel1), labelName);
        l->setGeometry(x, 154, width, 16);
        auto* e = Named(new QLineEdit(Panel1), name);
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

    // At the bottom right of the screen, clear of a panel along its bottom edge.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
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

void TForm6::SpinButton2Click(bool up) {
    const QDate d = Calendar1->Date();
    const int year = d.year() + (up ? 1 : -1);
    if (year < 1 || year > 9999) return;
    // 29 February steps to 28 February of a year that has no 29th.
    Calendar1->SetDate(QDate(year, d.month(), std::min(d.day(), QDate(year, d.month(), 1).daysInMonth())));
}

void TForm6::showEvent(QShowEvent* event) {
    // Every showing opens on the day the program started.
    Calendar1->SetDate(start_);
    Refresh();
    FixedWindow::showEvent(event);
}

bool TForm6::eventFilter(QObject* watched, QEvent* event) {
    // The month and year boxes never hold the focus or a caret.
    if ((watched == Edit1 || watched == Edit2) && event->type() == QEvent::MouseButtonPress) Panel1->setFocus();
    return FixedWindow::eventFilter(watched, event);
}

void TForm6::Calendar1DblClick() {
    OpenDay(Calendar1->Date());
}

void TForm6::OpenDay(QDate date) {
    if (!editor_) return;
    // The note on screen is stored before another day's replaces it; if that fails it stays open.
    if (!editor_->StoreOpenNote()) return;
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
