#include "PrintTest.h"
#include "UiFixture.h"
#include "core/ContactBook.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>

namespace telvara::test {

namespace {

// The text of a PDF file in reading order, page breaks as form feeds.
QString PdfText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("pdftotext failed on %s (install poppler-utils): %s", qPrintable(pdf),
                 p.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A book of `count` contacts "Last000 First000"…, the first with an address, a second line and comments.
void WriteLongBook(const UiFixture& f, int count, const QString& comments = {}) {
    ContactBook book(f.File("Telvara.dat"));
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i).rightJustified(3, QLatin1Char('0'));
        ContactFields c;
        c[kLastName] = QStringLiteral("Last") + n;
        c[kFirstName] = QStringLiteral("First") + n;
        c[kHomePhone] = QStringLiteral("555-0") + n;
        if (i == 0) {
            c[kAddress1] = QStringLiteral("12 Harbour Road");
            c[kAddress2] = QStringLiteral("Northport");
            c[kComments] = comments;
        }
        book.InsertLoaded(MakeRecord(c));
    }
    book.Renumber();
    book.SaveContacts();
}

void StartWith(UiFixture& f, int count, const QString& comments = {}) {
    f.WriteSettings(Settings{});
    if (count > 0) WriteLongBook(f, count, comments);
    f.Start();
}

} // namespace

// The contact sheet of the contact on screen: its name, its labelled fields and its comments as the
// comments box wraps them.
void PrintTest::currentRecordToPdf() {
    UiFixture f;
    StartWith(f, 3,
              QStringLiteral("Prefers calls after six in the evening, never on Sundays or on public "
                             "holidays of any kind\r\nSecond line"));
    const QString pdf = f.File("sheet.pdf");
    f.dialogs.ExpectPrintToFile(pdf);
    f.Trigger("CurrentRecord1");
    VERIFY_DIALOGS(f);
    // Spaces as pdftotext guesses them from the gaps: compared one for any run.
    const QString text = PdfText(pdf).simplified();
    for (const char* expected : {"Telvara 1.0", "First000 Last000", "Home Phone #: 555-0000",
                                 "Address: 12 Harbour Road", "Northport", "Comments: Prefers calls", "Second line"})
        QVERIFY2(text.contains(QString::fromLatin1(expected)),
                 qPrintable(QString::fromLatin1(expected) + QStringLiteral(" in ") + text));
    QVERIFY(!text.contains(QStringLiteral("Page 1"))); // a sheet has no page number
    // The comments box wraps the long line; the sheet prints it as the box shows it, over two lines.
    const QStringList lines = WrappedLines(*f.Find<QPlainTextEdit>("Memo1"), f.Text("Memo1"));
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines.back(), QStringLiteral("Second line"));
    QVERIFY(text.contains(lines[1].simplified()));
    // The dialog offers the last choice again.
    QCOMPARE(f.main->Printer().Target().pdfFile, pdf);
}

// A long book prints over several pages, each with its number, and every contact once.
void PrintTest::directoryRunsOverPages() {
    UiFixture f;
    StartWith(f, 120);
    const QString pdf = f.File("directory.pdf");
    f.dialogs.ExpectPrintToFile(pdf);
    f.Trigger("AllRecords1");
    VERIFY_DIALOGS(f);
    const QString text = PdfText(pdf);
    QVERIFY(text.contains(QStringLiteral("Page 1")));
    QVERIFY(text.contains(QStringLiteral("Page 2")));
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), f.main->Printer().State().PageNumber);
    QVERIFY(pages.size() >= 3);
    for (int i = 0; i < 120; ++i) {
        const QString n = QString::number(i).rightJustified(3, QLatin1Char('0'));
        QVERIFY2(text.contains(QStringLiteral("%1.)").arg(i + 1)), qPrintable(n));
        QVERIFY2(text.contains(QStringLiteral("First%1 Last%1").arg(n)), qPrintable(n));
    }
    QCOMPARE(f.main->Printer().State().EntryNumber, 121);
}

// Cancelling the dialog begins no document and leaves the print state as it was.
void PrintTest::cancelledDialogPrintsNothing() {
    UiFixture f;
    StartWith(f, 2);
    const QString pdf = f.File("first.pdf");
    f.dialogs.ExpectPrintToFile(pdf);
    f.Trigger("AllRecords1");
    const PrintState before = f.main->Printer().State();
    QVERIFY(QFile::remove(pdf));
    f.dialogs.ExpectPrinterCancelled();
    f.Trigger("AllRecords1");
    f.dialogs.ExpectPrinterCancelled();
    f.Trigger("CurrentRecord1");
    VERIFY_DIALOGS(f);
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(f.main->Printer().State() == before);
}

// A file that can't be written is never a silent success: the general error box says why.
void PrintTest::failingPrinterIsReported() {
    UiFixture f;
    StartWith(f, 2);
    const QString pdf = f.File("no-such-folder/directory.pdf");
    for (const char* command : {"AllRecords1", "CurrentRecord1"}) {
        f.dialogs.ExpectPrintToFile(pdf);
        f.dialogs.ExpectStartingWith(MsgKind::Error,
                                     QStringLiteral("The document could not be printed: ") + pdf +
                                         QStringLiteral(": No such file or directory"),
                                     MsgButton::Ok);
        f.Trigger(command);
    }
    VERIFY_DIALOGS(f);
    QVERIFY(!QFile::exists(pdf));
}

// "Current Record" and "All Records" are off while the book is empty; "Label" always works.
void PrintTest::printItemsFollowTheBook() {
    UiFixture f;
    StartWith(f, 0);
    QVERIFY(!f.Enabled("CurrentRecord1"));
    QVERIFY(!f.Enabled("AllRecords1"));
    QVERIFY(f.Enabled("LabelM"));
    QVERIFY(f.Enabled("Printrecord2"));
    f.Click("NewBtn");
    f.Type("LastNameEdt", QStringLiteral("Adams"));
    f.Click("SaveBtn");
    QVERIFY(f.Enabled("CurrentRecord1"));
    QVERIFY(f.Enabled("AllRecords1"));
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete  Adams?"), MsgButton::Yes);
    f.Click("DeleteBtn");
    QVERIFY(!f.Enabled("CurrentRecord1"));
    QVERIFY(!f.Enabled("AllRecords1"));
    VERIFY_DIALOGS(f);
}

// A real printer: a CUPS queue that writes each job to a PDF file, started by cups-print.sh, which names
// the queue and its file. The program prints to it by name, as to any printer the desktop knows.
void PrintTest::printsToACupsQueue() {
    const QString queue = qEnvironmentVariable("TELVARA_CUPS_QUEUE");
    const QString output = qEnvironmentVariable("TELVARA_CUPS_OUTPUT");
    if (queue.isEmpty() || output.isEmpty()) QSKIP("no CUPS queue: cups-print.sh starts one");
    UiFixture f;
    StartWith(f, 120);
    PrintTarget target;
    target.printerName = queue;
    f.dialogs.ExpectPrinter(target);
    f.Trigger("AllRecords1");
    VERIFY_DIALOGS(f);
    // The queue writes the file when the job is done; it appears whole, by rename, or is complete once
    // pdftotext reads it.
    QElapsedTimer waited;
    waited.start();
    QString text;
    while (waited.elapsed() < 30000) {
        if (QFileInfo(output).size() > 0) {
            text = PdfText(output);
            if (text.contains(QStringLiteral("First119 Last119"))) break;
        }
        QThread::msleep(200);
    }
    QVERIFY2(text.contains(QStringLiteral("First000 Last000")), qPrintable(text.left(500)));
    QVERIFY(text.contains(QStringLiteral("Page 2")));
    QVERIFY(text.contains(QStringLiteral("First119 Last119")));

    // A queue that refuses jobs: the document is not lost silently.
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QVERIFY(run(QStringLiteral("cupsreject"), {QStringLiteral("-r"), QStringLiteral("closed for the test"), queue}));
    f.dialogs.ExpectPrinter(target);
    f.dialogs.ExpectStartingWith(MsgKind::Error,
                                 QStringLiteral("The document could not be printed: the printer \"%1\" refused the "
                                                "document: ")
                                     .arg(queue),
                                 MsgButton::Ok);
    f.Trigger("CurrentRecord1");
    const bool accepted = run(QStringLiteral("cupsaccept"), {queue});
    VERIFY_DIALOGS(f);
    QVERIFY(accepted);
}

} // namespace telvara::test
