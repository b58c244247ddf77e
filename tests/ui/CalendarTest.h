/*
 * Each private slot is one test case, which Qt Test runs in declaration order; the cases cover
 * keyboard movement, focus, names for a screen reader, note storage and printing.
 */
#pragma once
// The calendar window, the event editor and the start-up prompt on a real event file.
#include <QObject>

namespace telvara::test {

class CalendarTest : public QObject {
    Q_OBJECT
private slots:
    void monthAndYearStepsStayInsideTheCalendar();
    void showingOpensOnTheStartDate();
    void emptyCellsTakeNoClicks();
    // Each name ending in _data is the data function Qt Test calls to build rows for the slot with
    // the same name minus the suffix, so the two names must keep matching.
    void keysMoveAcrossMonthsAndYears_data();
    void keysMoveAcrossMonthsAndYears();
    void gridHasTheFocusWhenTheWindowOpens_data();
    void gridHasTheFocusWhenTheWindowOpens();
    void tabReachesTheSteppersInOrder();
    void escapeDoesWhatCloseDoes();
    void controlsAreNamedForAScreenReader_data();
    void controlsAreNamedForAScreenReader();
    void gridSaysEachDayByItsDate();
    void doubleClickOpensTheDaysNote();
    void doubleClickWhileOpenStoresTheOpenNoteFirst();
    void missingFileIsMadeAndReported();
    void noteIsLimitedToItsStoredBytes();
    void clearRemovesTheDayAndClearAllWipesAfterYes();
    void storeFailureKeepsTheEditorAndTheFile();
    void promptAtStartOffersTheStartDatesNote();
    void damagedFileIsKeptAndSaidAtStart();
    void printsTheNoteUnderThePageFrame();
};

} // namespace telvara::test
