#pragma once
// The calendar window: one month as a grid of days, stepped by month and year, whose double-click opens the
// day's note in the event editor.
#include "core/calendar/EventStore.h"
#include "ui/Services.h"
#include "ui/TopWindow.h"

#include <QDate>

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;

namespace telvara {

class TSpinButton;

// The date as the event editor's label shows it, "mmmm dd, yyyy" with the locale's month name: "March 04, 1997".
QString EventDateText(QDate date);
// The date as a screen reader says a day of the calendar, with the locale's names: "Tuesday 15 December 2026".
QString SpokenDateText(QDate date);

// A month of days in seven columns, Sunday first, under a row of the locale's short day names. Cells outside
// the month stay empty and take no clicks. The arrow keys move a day or a week, into the next or the previous month
// at its edges, which is then the month shown; Page Up and Page Down move a month and with Ctrl a year (a day past
// the end of the shorter month becomes its last day); Home and End go to the first and the last day of the month;
// Enter opens the day as a double-click does. No key leaves the years 1 to 9999. To assistive technology the grid
// is a list with one item per day of the month, named by its date.
class TMonthGrid : public QWidget {
    Q_OBJECT
public:
    explicit TMonthGrid(QWidget* parent);

    QDate Date() const { return date_; }
    void SetDate(QDate date);
    // The day shown in the cell at `pos`, or an invalid date for an empty cell or the day names.
    QDate DayAt(QPoint pos) const;
    // The middle of the cell of `day` of the shown month (for tests and the keyboard-less user alike).
    QPoint CellCentre(int day) const;
    // The cell of `day` of the shown month.
    QRect DayRect(int day) const;

signals:
    void DateChanged();
    void DayDoubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // Tells assistive technology which day is now the focused and selected one.
    void SayDay();

    QRect CellRect(int row, int column) const;
    int FirstColumn() const;

    QDate date_;
};

// The window that edits a day's note, as the calendar uses it.
class DayNoteEditor {
public:
    virtual ~DayNoteEditor() = default;
    // Stores the note on screen, if one is open; false when that failed and the note stays open.
    virtual bool StoreOpenNote() = 0;
    // Opens the editor on `date` with what the lookup found.
    virtual void OpenNote(QDate date, const EventLookup& lookup) = 0;
};

class TForm6 : public FixedWindow {
    Q_OBJECT
public:
    // `today` is the day the program started on: the start date, and the calendar date until it is moved.
    TForm6(Services& services, QDate today = QDate::currentDate());

    // Set once the editor is made, which is after this window.
    void SetEditor(DayNoteEditor* editor) { editor_ = editor; }

    QDate CalendarDate() const;
    void SetCalendarDate(QDate date);
    QDate StartDate() const { return start_; }
    EventStore& Store() { return store_; }

    // The month and year steps; a step that would leave the years 1 to 9999 changes nothing.
    void SpinButton1Click(bool up);
    void SpinButton2Click(bool up);
    // Opens the calendar date's note in the editor.
    void Calendar1DblClick();
    // Opens the note of `date` in the editor: the open note is stored first, as its "C&lose" stores it, and a
    // missing event file is made anew and reported, without opening the editor.
    void OpenDay(QDate date);
    void Button1Click() { hide(); }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();

    Services& services_;
    EventStore store_;
    DayNoteEditor* editor_ = nullptr;
    QDate start_;

    QFrame* Panel1 = nullptr;
    TMonthGrid* Calendar1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    TSpinButton* SpinButton1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    TSpinButton* SpinButton2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button1 = nullptr;
};

} // namespace telvara
