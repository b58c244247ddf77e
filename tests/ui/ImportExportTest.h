#pragma once
// File > Import... and File > Export...: the file dialogs, the preview, the duplicate question with its answers
// for all, the column window for a CSV file of unknown columns, one save for an import, and the export of the
// whole book or the contact on screen.
#include <QObject>

namespace telvara::test {

class ImportExportTest : public QObject {
    Q_OBJECT
private slots:
    void menuHoldsImportAndExportBeforeExit();
    void importShowsWhatComesInAsksAboutDuplicatesAndSavesOnce();
    void declinedPreviewOrCancelledDialogChangesNothing();
    void failedSaveLeavesTheBookAsItWas();
    void csvOfUnknownColumnsAsksWhichColumnIsWhich();
    void columnWindowStartsFromTheGuessAndGivesTheChoice();
    void exportWritesTheWholeBookOrTheContactOnScreen();
};

} // namespace telvara::test
