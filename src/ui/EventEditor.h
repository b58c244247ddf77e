#pragma once
// The event editor: one day's note, stored when the editor closes, cleared, printed, or the whole calendar wiped.
#include "core/calendar/EventStore.h"
#include "ui/CalendarWindow.h"
#include "ui/TopWindow.h"
#include "ui/Printing.h"
#include "ui/Services.h"

#include <QDate>

class QAction;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;

namespace telvara {

class TForm6;
class TCalData;

class TForm7 : public FixedWindow, public DayNoteEditor {
    Q_OBJECT
public:
    // Made after the calendar and the prompt; its making checks for a note on the calendar's start date and
    // shows the prompt when there is one.
    TForm7(Services& services, TForm6& calendar, TCalData* prompt);

    // The start-up check: a missing event file is made anew and reported; a damaged one is kept as a copy and
    // reported; a note for the start date shows the prompt. Answers whether it was shown.
    bool CheckTodaysEvent();

    // Opens the editor on `date` with what the lookup found: an existing note (even an empty one) is replaced or
    // removed when the editor closes, a new one is added.
    void Open(QDate date, const EventLookup& lookup);

    // DayNoteEditor
    bool StoreOpenNote() override { return !isVisible() || Button1Click(); }
    void OpenNote(QDate date, const EventLookup& lookup) override { Open(date, lookup); }

    // "C&lose": stores the note (adds, replaces or removes it) and closes. A failure is shown in the general
    // error box and the editor stays open with its text. Answers whether the note was stored.
    bool Button1Click();
    void Button2Click(); // "&Clear"
    void Button3Click(); // "Clear &All"
    bool PrintBtnClick();
    void Memo1Change();

    bool Existing() const { return existing_; }
    QDate Date() const { return date_; }
    const TMainPrinter& Printer() const { return printer_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetDateLabel(QDate date);

    Services& services_;
    TForm6& calendar_;
    TCalData* prompt_;
    TMainPrinter printer_; // the editor's own print dialog choice and print values
    QDate date_;
    bool existing_ = false;
    qint64 number_ = 0;

    QMenuBar* MainMenu1 = nullptr;
    QAction* Close1 = nullptr;
    QAction* Cut1 = nullptr;
    QAction* Copy1 = nullptr;
    QAction* Paste1 = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* PrintBtn = nullptr;
    QPushButton* Button1 = nullptr;
};

} // namespace telvara
