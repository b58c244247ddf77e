#pragma once
// The print commands of the main window and the label window, printed to PDF files through the scripted
// print dialog and read back with pdftotext.
#include <QObject>

namespace telvara::test {

class PrintTest : public QObject {
    Q_OBJECT
private slots:
    void currentRecordToPdf();
    void directoryRunsOverPages();
    void cancelledDialogPrintsNothing();
    void failingPrinterIsReported();
    void printItemsFollowTheBook();
    void printsToACupsQueue();
};

} // namespace telvara::test
