#include "platform/PrinterCanvas.h"
#include "QtApplicationSuite.h"
#include "RecordingCanvas.h"
#include "core/ContactBook.h"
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
    static void ToPdf(QPrinter& printer, const QString& file) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                          QMarginsF(18, 18, 18, 18), QPageLayout::Point));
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

    const QPointF origin = printer.pageLayout().paintRectPoints().topLeft();
    const std::vector<Word> words = PdfWords(pdf);
    ASSERT_FALSE(words.empty());
    const double tolerance = 1.5; // points
    int checked = 0;
    for (const RecordingCanvas::Text& t : expected.Texts()) {
        const QString first = t.text.section(QLatin1Char(' '), 0, 0);
        if (first.isEmpty()) continue;
        const double x = origin.x() + t.x * 72.0 / dpi;
        const double y = origin.y() + t.y * 72.0 / dpi;
        bool found = false;
        for (const Word& w : words)
            // A rule wider than the sheet is cut at its edge.
            found = found || (w.page == t.page && first.startsWith(w.text) && !w.text.isEmpty() &&
                              (w.text == first || w.text.startsWith(QLatin1Char('_'))) &&
                              std::fabs(w.xMin - x) <= tolerance && std::fabs(w.yMin - y) <= tolerance);
        EXPECT_TRUE(found) << "page " << t.page << ": " << t.text.toStdString() << " at " << x << "," << y;
        ++checked;
    }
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
