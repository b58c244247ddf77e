/*
 * Declares test functions as private slots that QtTest runs one after another in the order
 * written; a slot whose name ends in _data fills a table of rows, and QtTest passes them, row by
 * row, to the slot of the same name without that suffix.
 */
#pragma once
// The main window driven through its controls: start-up, every contact command, search and letters.
#include <QObject>

namespace telvara::test {

// Q_OBJECT lets moc record these slots, which is how QtTest finds them when it runs the class.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startWithNoFiles();
    void firstStartShowsTheNoteAndMakesTheFiles();
    void damagedBookIsReportedAtStart();
    void bookOpensOnContactOne();
    void showRecordEnabling_data();
    void showRecordEnabling();
    void newContactIsSavedWithModesAndColours();
    void saveWithoutLastNameWarns();
    void duplicateQuestion_data();
    void duplicateQuestion();
    void editMovesTheContactInOrder();
    void deleteMovesToTheFollower_data();
    void deleteMovesToTheFollower();
    void clearAll();
    void nextAndPrevious();
    void search_data();
    void search();
    void searchAnimation_data();
    void searchAnimation();
    void lettersFollowTheBook();
    void exitAndClose();
    void damagedSettingsAreNamedAndKeptAtExit();
    void popUpItemsForward();
    void saveFailureShowsTheErrorBox();
    void commandsNeverMixModes_data();
    void commandsNeverMixModes();
    void boxesNeverHoldTheCaretWhileDisplaying();
    void statusPanelsHoldSevenDigits();
    void boxesAreNamedByTheirLabels();
    void lettersAreOneTabStopWithArrowKeys();
    void everyFocusableControlIsNamed();
    void typedTextsAreStoredWhole();
    void untouchedOldFieldsKeepTheirBytes();
};

} // namespace telvara::test
