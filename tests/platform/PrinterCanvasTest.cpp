#include "platform/PrinterCanvas.h"
#include "QtApplicationSuite.h"
#include "RecordingCanvas.h"
#include "core/ContactBook.h"
#include "core/print/LabelLayout.h"
#include "core/print/PageFrame.h"
#include "core/print/RecordPrint.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace telvara;
using namespace telvara::test;

namespace {

// A word of a PDF page as pdftotext places it, in points from the page's top-left corner.
struct Word {
    int page;
    double xMin, yMin;
    QString text;
};

QString RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString()
                      << " (install poppler-utils)";
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

std::vector<Word> PdfWords(const QString& pdf) {
    const QString html = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    std::vector<Word> words;
    int page = 0;
    static const QRegularExpression token(QString::fromLatin1(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>)re"));
    for (auto it = token.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0) == QLatin1String("<page ")) {
            ++page;
            continue;
        }
        words.push_back({page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3)});
    }
    return words;
}

int PdfPages(const QString& pdf) {
    static const QRegularExpression pages(QStringLiteral(R"(Pages:\s+(\d+))"));
    return pages.match(RunTool(QStringLiteral("pdfinfo"), {pdf})).captured(1).toInt();
}

// Finds every text of `expected` (its first word) on its page of the PDF, where the layout put it, within
// a point and a half; answers how many texts were looked for.
int ExpectLaidOutAsRecorded(const QPrinter& printer, const std::vector<Word>& words, const RecordingCanvas& expected) {
    EXPECT_FALSE(words.empty());
    const QPointF origin = printer.pageLayout().paintRectPoints().topLeft();
    const int dpi = printer.logicalDpiX();
    const double tolerance = 1.5; // points
    int checked = 0;
    for (const RecordingCanvas::Text& t : expected.Texts()) {
        const QString first = t.text.section(QLatin1Char(' '), 0, 0);
        if (first.isEmpty()) continue;
        const double x = origin.x() + t.x * 72.0 / dpi;
        const double y = origin.y() + t.y * 72.0 / dpi;
        // An entry number is placed by its width, within its quarter-inch column: the printer's font and the
        // recorded estimate of its width differ.
        const bool entryNumber = t.text.endsWith(QLatin1String(".)"));
        bool found = false;
        for (const Word& w : words)
            // A rule wider than the sheet is cut at its edge.
            found = found || (w.page == t.page && first.startsWith(w.text) && !w.text.isEmpty() &&
                              (w.text == first || w.text.startsWith(QLatin1Char('_'))) &&
                              std::fabs(w.xMin - x) <= (entryNumber ? 72.0 / 4 : tolerance) &&
                              std::fabs(w.yMin - y) <= tolerance);
        EXPECT_TRUE(found) << "page " << t.page << ": " << t.text.toStdString() << " at " << x << "," << y;
        ++checked;
    }
    return checked;
}

TContactRecord Contact(const QString& last, const QString& first, const QString& address1 = {},
                       const QString& address2 = {}, const QString& home = {}) {
    ContactFields f;
    f[kLastName] = last;
    f[kFirstName] = first;
    f[kAddress1] = address1;
    f[kAddress2] = address2;
    f[kHomePhone] = home;
    return MakeRecord(f);
}

class PrinterCanvasTest : public QtApplicationSuite {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const QString& name) const { return dir_.filePath(name); }

    // A high-resolution printer writing a Letter-sized PDF file.
    static void ToPdf(QPrinter& printer, const QString& file, QPageSize::PageSizeId size = QPageSize::Letter,
                      double margin = 18) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setPageLayout(QPageLayout(QPageSize(size), QPageLayout::Portrait,
                                          QMarginsF(margin, margin, margin, margin), QPageLayout::Point));
    }

    QTemporaryDir dir_;
};

// The directory through QPainter into a PDF file lands where the layout puts it: every text the layout
// draws is found on its page, at its place, in the substituted face.
TEST_F(PrinterCanvasTest, DirectoryToPdf) {
    ContactBook book(Path(QStringLiteral("Telvara.dat")));
    for (int i = 0; i < 60; ++i) {
        const QString n = QString::number(i).rightJustified(2, QLatin1Char('0'));
        book.InsertLoaded(Contact(QStringLiteral("Last") + n, QStringLiteral("First") + n, QStringLiteral("Road") + n,
                                  i % 7 == 0 ? QStringLiteral("Town") + n : QString(), QStringLiteral("555-01") + n));
    }
    book.Renumber();

    const QString pdf = Path(QStringLiteral("directory.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    ToPdf(printer, pdf);
    PrintState state;
    {
        PrinterCanvas canvas(printer);
        PrintDirectory(canvas, state, book);
    }
    const int dpi = printer.logicalDpiX();
    EXPECT_EQ(dpi, 1200);

    // The same layout recorded, for the expected places.
    RecordingCanvas expected(dpi, printer.width(), printer.height());
    PrintState recorded;
    PrintDirectory(expected, recorded, book);
    ASSERT_GE(expected.Pages(), 2);
    EXPECT_EQ(PdfPages(pdf), expected.Pages());

    const std::vector<Word> words = PdfWords(pdf);
    const int checked = ExpectLaidOutAsRecorded(printer, words, expected);
    EXPECT_GE(checked, 60 * 4); // at least number, name, address and phone of each contact
    const auto has = [&](int page, const QString& text) {
        for (const Word& w : words)
            if (w.page == page && w.text == text) return true;
        return false;
    };
    EXPECT_TRUE(has(1, QStringLiteral("Telvara")));
    EXPECT_TRUE(has(2, QStringLiteral("2"))); // "Page 2"
    EXPECT_TRUE(has(2, QStringLiteral("Page")));

    const QString fonts = RunTool(QStringLiteral("pdffonts"), {pdf});
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans"))) << fonts.toStdString();
}

// A contact sheet and a label on A4 paper with other margins: the sheet's indented lines and the
// label's lines, moved by the difference from the reference printable area, land where the layout says.
TEST_F(PrinterCanvasTest, SheetAndLabelToPdf) {
    ContactFields f;
    f[kLastName] = QStringLiteral("Jones");
    f[kFirstName] = QStringLiteral("Jo");
    f[kAddress1] = QStringLiteral("1 Elm St");
    f[kAddress2] = QStringLiteral("Apt 2");
    f[kHomePhone] = QStringLiteral("555-0101");
    f[kComments] = QStringLiteral("first line\nsecond line");
    const TContactRecord jo = MakeRecord(f);
    const QStringList comments{QStringLiteral("first line"), QStringLiteral("second line")};
    const QStringList label{QStringLiteral("Jo Jones"), QStringLiteral("1 Elm St"), QStringLiteral("Apt 2")};

    const QString sheetPdf = Path(QStringLiteral("sheet.pdf"));
    QPrinter sheetPrinter(QPrinter::HighResolution);
    ToPdf(sheetPrinter, sheetPdf, QPageSize::A4, 30);
    PrintState state;
    {
        PrinterCanvas canvas(sheetPrinter);
        PrintContactSheet(canvas, state, jo, comments);
    }
    // The indents under "Address:  " and "Comments:  " are measured in the printer's font.
    const std::vector<Word> words = PdfWords(sheetPdf);
    const auto wordX = [&](const QString& text) {
        for (const Word& w : words)
            if (w.text == text) return w.xMin;
        return -1.0;
    };
    EXPECT_NEAR(wordX(QStringLiteral("Apt")), wordX(QStringLiteral("1")), 1.0);        // under the first line's value
    EXPECT_NEAR(wordX(QStringLiteral("second")), wordX(QStringLiteral("first")), 1.0); // under the first comment line
    EXPECT_EQ(PdfPages(sheetPdf), 1);

    for (const LabelUnits units : {LabelUnits::Imperial, LabelUnits::Metric}) {
        SCOPED_TRACE(units == LabelUnits::Imperial ? "in" : "cm");
        const QString labelPdf = Path(QStringLiteral("label.pdf"));
        QPrinter labelPrinter(QPrinter::HighResolution);
        ToPdf(labelPrinter, labelPdf, QPageSize::A4, 30);
        {
            PrinterCanvas canvas(labelPrinter);
            PrintLabel(canvas, units, QStringLiteral("2.5"), QStringLiteral("1.5"), label);
        }
        RecordingCanvas recordedLabel(labelPrinter.logicalDpiX(), labelPrinter.width(), labelPrinter.height());
        PrintLabel(recordedLabel, units, QStringLiteral("2.5"), QStringLiteral("1.5"), label);
        EXPECT_EQ(ExpectLaidOutAsRecorded(labelPrinter, PdfWords(labelPdf), recordedLabel), 3);
        EXPECT_EQ(PdfPages(labelPdf), 1);
    }
}

// A file that can't be written says why, and the canvas is free for the next document.
TEST_F(PrinterCanvasTest, FailureToOpenIsReported) {
    const QString pdf = Path(QStringLiteral("missing/folder/out.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    ToPdf(printer, pdf);
    PrinterCanvas canvas(printer);
    PrintState state;
    ContactBook book(Path(QStringLiteral("Telvara.dat")));
    try {
        PrintDirectory(canvas, state, book);
        FAIL() << "no error";
    } catch (const PrintError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("The document could not be printed: ") + pdf +
                                                   QStringLiteral(": No such file or directory"));
    }
    EXPECT_FALSE(canvas.Printing());
    EXPECT_FALSE(QFile::exists(pdf));

    printer.setOutputFileName(Path(QStringLiteral("out.pdf")));
    PrintDirectory(canvas, state, book);
    EXPECT_EQ(PdfPages(Path(QStringLiteral("out.pdf"))), 1);
}

} // namespace
