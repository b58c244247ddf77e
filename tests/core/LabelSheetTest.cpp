#include "RecordingCanvas.h"
#include "TestFiles.h"
#include "core/ContactBook.h"
#include "core/print/LabelSheet.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <vector>

using namespace telvara;
using namespace telvara::test;

namespace {

constexpr int kDpi = 600;
constexpr double kPxPerMm = kDpi / 25.4;

// A printer that can't print the outer quarter inch of the paper, as many can't.
class MarginCanvas : public RecordingCanvas {
public:
    MarginCanvas(double paperWidthMm, double paperHeightMm, int margin)
        : RecordingCanvas(kDpi, int(paperWidthMm * kPxPerMm) - 2 * margin, int(paperHeightMm * kPxPerMm) - 2 * margin),
          margin_(margin) {}
    int PrintableLeft() const override { return margin_; }
    int PrintableTop() const override { return margin_; }

private:
    int margin_;
};

struct Rect {
    double x0, y0, x1, y1;
    bool Holds(const Rect& r) const { return r.x0 >= x0 && r.y0 >= y0 && r.x1 <= x1 && r.y1 <= y1; }
};

// A recorded text's box on the paper, in printer pixels, as the recording canvas measures it.
Rect OnPaper(const RecordingCanvas::Text& t, int offset) {
    const double w = double(t.text.size()) * RecordingCanvas::Advance(t.size, kDpi);
    const double h = double(t.size) * kDpi / 72;
    return {double(t.x + offset), double(t.y + offset), t.x + offset + w, t.y + offset + h};
}

// Label `cell` of `sheet` on the paper, in units of `scale` per millimetre.
Rect Cell(const LabelSheet& s, int cell, double scale) {
    const double x = s.left + (cell % s.columns) * s.pitchAcross, y = s.top + (cell / s.columns) * s.pitchDown;
    return {x * scale, y * scale, (x + s.labelWidth) * scale, (y + s.labelHeight) * scale};
}

// The cell that holds `r`, or -1.
int CellOf(const LabelSheet& s, const Rect& r, double scale) {
    for (int c = 0; c < s.Cells(); ++c)
        if (Cell(s, c, scale).Holds(r)) return c;
    return -1;
}

const QStringList kLong = {QStringLiteral("Gabriel José de la Concordia García Márquez"),
                           QStringLiteral("Calle de los Reyes Católicos 1234, Piso 5, Puerta Izquierda"),
                           QStringLiteral("28013 Madrid, España")};

LabelSheet Sheet(const char* text) {
    QString why;
    const std::optional<LabelSheet> s = ReadLabelSheet(QString::fromUtf8(text), &why);
    EXPECT_TRUE(s) << text << ": " << why.toStdString();
    return s.value_or(LabelSheet{});
}

} // namespace

// Every built-in sheet, filled with long accented lines on a printer with unprintable edges: each label's text
// stays inside its own label and inside the printable area, and every label gets its text.
TEST(LabelSheet, BuiltInSheetsKeepTextInsideLabelAndPrintableArea) {
    const int margin = kDpi / 4;
    for (const LabelSheet& sheet : BuiltInLabelSheets()) {
        if (sheet.IsSingle()) continue;
        SCOPED_TRACE(sheet.name.toStdString());
        MarginCanvas canvas(sheet.paperWidth, sheet.paperHeight, margin);
        LabelSheetWriter writer(canvas, sheet, 1);
        for (int i = 0; i < sheet.Cells(); ++i) writer.Add(kLong);
        writer.Finish();
        EXPECT_EQ(canvas.Pages(), 1);
        EXPECT_EQ(canvas.Ended(), 1);
        std::vector<int> texts(size_t(sheet.Cells()), 0);
        const Rect printable{double(margin), double(margin), double(margin + canvas.PageWidth()),
                             double(margin + canvas.PageHeight())};
        for (const RecordingCanvas::Text& t : canvas.Texts()) {
            const Rect r = OnPaper(t, margin);
            const int cell = CellOf(sheet, r, kPxPerMm);
            ASSERT_GE(cell, 0) << t.x << "," << t.y << " " << t.text.toStdString();
            EXPECT_TRUE(printable.Holds(r)) << t.text.toStdString();
            EXPECT_TRUE(t.size == 10 || t.size == 8) << t.size;
            ++texts[size_t(cell)];
        }
        for (int c = 0; c < sheet.Cells(); ++c) EXPECT_GT(texts[size_t(c)], 0) << "label " << c + 1;
    }
}

// Text that fits stays whole in the body size; text a little too wide goes a step smaller; longer text is cut at a
// word, and a single word too long for the label within the word.
TEST(LabelSheet, TextShrinksThenIsCutAtAWord) {
    // Labels 40 mm wide: 3 mm each side leaves 34 mm = 803 pixels; 10 points is 41 pixels a character, 8 is 33.
    const LabelSheet sheet = Sheet("custom:paper=a4;grid=1x1;label=40x30");
    struct Case {
        QString line;
        int size;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("Ann Adams"), 10, QStringLiteral("Ann Adams")},
        {QStringLiteral("Gabriel García Márquez"), 8, QStringLiteral("Gabriel García Márquez")}, // 22 chars
        {QStringLiteral("Gabriel José García Márquez"), 8, QStringLiteral("Gabriel José García…")},
        {QStringLiteral("Verylongwordwithoutanyblanksatall"), 8, QStringLiteral("Verylongwordwithoutanyb…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        RecordingCanvas canvas(kDpi, int(210 * kPxPerMm), int(297 * kPxPerMm));
        LabelSheetWriter writer(canvas, sheet, 1);
        writer.Add({c.line});
        writer.Finish();
        ASSERT_EQ(canvas.Texts().size(), 1u);
        EXPECT_EQ(canvas.Texts()[0].size, c.size);
        EXPECT_EQ(canvas.Texts()[0].text, c.shown);
    }
    // Lines below the label's height are left out; the last one shown says so.
    const LabelSheet low = Sheet("custom:paper=a4;grid=1x1;label=60x10");
    RecordingCanvas canvas(kDpi, int(210 * kPxPerMm), int(297 * kPxPerMm));
    LabelSheetWriter writer(canvas, low, 1);
    writer.Add({"one", "two", "three"});
    writer.Finish();
    ASSERT_EQ(canvas.Texts().size(), 2u); // 6 mm of text height: two lines of 8 points
    EXPECT_EQ(canvas.Texts()[1].text, QStringLiteral("two…"));
}

// Starting at label N passes over exactly N−1 labels of the first sheet; the next sheet starts at its first.
TEST(LabelSheet, StartAtLabelSkipsTheLabelsBefore) {
    const LabelSheet sheet = Sheet("a4-3x7");
    for (const int start : {1, 2, 8, 21, 0, 22}) {
        SCOPED_TRACE(start);
        const int first = start >= 1 && start <= 21 ? start - 1 : 0; // out of range is the first label
        RecordingCanvas canvas(kDpi, int(210 * kPxPerMm), int(297 * kPxPerMm));
        LabelSheetWriter writer(canvas, sheet, start);
        for (int i = 0; i < 3; ++i) writer.Add({QStringLiteral("L%1").arg(i)});
        writer.Finish();
        ASSERT_EQ(canvas.Texts().size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const RecordingCanvas::Text& t = canvas.Texts()[size_t(i)];
            const int cell = first + i;
            EXPECT_EQ(t.page, 1 + cell / 21);
            EXPECT_EQ(CellOf(sheet, OnPaper(t, 0), kPxPerMm), cell % 21) << t.text.toStdString();
        }
        EXPECT_EQ(writer.Pages(), first + 3 > 21 ? 2 : 1);
    }
}

// The labels of a book: index order, no label for a contact without an address (counted), deleted contacts not at
// all, the matching ones only, and a page per 30 labels.
TEST(LabelSheet, ContactsOfABook) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    for (int i = 0; i < 100; ++i)
        book.InsertLoaded(Contact(qPrintable(QStringLiteral("Name%1").arg(i, 3, 10, QLatin1Char('0'))), "Ann",
                                  {i % 10 == 0 ? "4 Club Lane" : "1 Main St", "Springfield"}));
    for (int i = 0; i < 5; ++i) book.InsertLoaded(Contact(qPrintable(QStringLiteral("Zed%1").arg(i)), "No", {"", ""}));
    const NodeId gone = book.InsertLoaded(Contact("Gone", "Al", {"9 Old Rd"}));
    book.Renumber();
    book.MarkDeleted(gone);

    const LabelSheet sheet = Sheet("letter-3x10");
    RecordingCanvas canvas(kDpi, int(215.9 * kPxPerMm), int(279.4 * kPxPerMm));
    canvas.KeepLastPageOnly(true);
    const LabelRun run = PrintContactLabels(canvas, sheet, 1, book, {});
    EXPECT_EQ(run.labels, 100);
    EXPECT_EQ(run.withoutAddress, 5);
    EXPECT_EQ(run.pages, 4);
    EXPECT_EQ(canvas.Pages(), 4);
    EXPECT_EQ(LabelRunSummary(run),
              QStringLiteral("100 labels on 4 sheets; 5 contacts without an address were left out."));
    ASSERT_EQ(canvas.Texts().size(), 30u); // the last page: labels 91 to 100, three lines each
    EXPECT_EQ(canvas.Texts()[0].text, QStringLiteral("Ann Name090"));
    EXPECT_EQ(canvas.Texts()[1].text, QStringLiteral("4 Club Lane"));

    RecordingCanvas club(kDpi, int(215.9 * kPxPerMm), int(279.4 * kPxPerMm));
    const LabelRun found = PrintContactLabels(club, sheet, 30, book, QStringLiteral("club lane"));
    EXPECT_EQ(found.labels, 10);
    EXPECT_EQ(found.pages, 2); // the last label of the first sheet, then nine on the next
    EXPECT_EQ(LabelRunSummary(found), QStringLiteral("10 labels on 2 sheets."));

    // Nothing to print begins no document.
    for (const char* match : {"Zed", "nobody"}) {
        RecordingCanvas none(kDpi, 4800, 6000);
        EXPECT_THROW(PrintContactLabels(none, sheet, 1, book, QString::fromLatin1(match)), PrintError);
        EXPECT_EQ(none.Begun(), 0);
    }
}

// The single label: one a page at the placed position, cut to the label's width.
TEST(LabelSheet, SingleLabelOneAPage) {
    LabelSheet single = Sheet("single");
    ASSERT_TRUE(single.IsSingle());
    single.single = SingleLabelPlace{LabelUnits::Imperial, 0.5, 0.2, 2.6, 1};
    RecordingCanvas canvas(kDpi, 4800, 6200); // the reference printable area: the label at (120, 300)
    LabelSheetWriter writer(canvas, single, 5);
    writer.Add(kLong);
    writer.Add({QStringLiteral("Bob"), QStringLiteral("2 Mill Lane")});
    writer.Finish();
    EXPECT_EQ(writer.Pages(), 2);
    const Rect label{120, 300, 120 + 2.6 * kDpi, 300 + 1.0 * kDpi};
    for (const RecordingCanvas::Text& t : canvas.Texts()) EXPECT_TRUE(label.Holds(OnPaper(t, 0))) << t.text.toStdString();
    EXPECT_EQ(canvas.TextsOnPage(2).front().text, QStringLiteral("Bob"));
}

// Sheet names and custom sheets: what reads, what it reads as, and why the rest doesn't.
TEST(LabelSheet, ReadingSheets) {
    EXPECT_TRUE(Sheet("").IsSingle());
    EXPECT_EQ(Sheet("A4-3X7").name, QStringLiteral("a4-3x7"));
    const LabelSheet a4 = Sheet("a4-3x7");
    EXPECT_EQ(a4.Cells(), 21);
    EXPECT_DOUBLE_EQ(a4.pitchAcross, 66);
    EXPECT_EQ(LabelSheetText(a4), QStringLiteral("a4-3x7"));

    // A custom sheet with every number, written back as it was read.
    const LabelSheet custom = Sheet("custom:paper=210x297;grid=3x7;label=63.5x38.1;margins=15.1,7.2;pitch=66x38.1");
    EXPECT_EQ(custom.Cells(), 21);
    const LabelSheet again = Sheet(qPrintable(LabelSheetText(custom)));
    EXPECT_DOUBLE_EQ(again.left, 7.2);
    EXPECT_DOUBLE_EQ(again.pitchDown, 38.1);
    EXPECT_EQ(LabelSheetText(again), LabelSheetText(custom));
    // Pitch defaults to the label, margins centre the grid.
    const LabelSheet centred = Sheet("custom: paper=letter ; grid=2x5 ; label=100x50");
    EXPECT_DOUBLE_EQ(centred.left, (215.9 - 200) / 2);
    EXPECT_DOUBLE_EQ(centred.top, (279.4 - 250) / 2);
    EXPECT_DOUBLE_EQ(centred.pitchAcross, 100);

    for (const char* bad : {"a5-1x1", "custom:", "custom:paper=a4;grid=3x7", "custom:paper=a4;grid=0x3;label=10x10",
                            "custom:paper=a4;grid=2.5x3;label=10x10", "custom:paper=a4;grid=1000x1;label=10x10",
                            "custom:paper=a4;grid=3x1;label=80x10", "custom:paper=a4;grid=2x1;label=50x10;pitch=40x10",
                            "custom:paper=nanxnan;grid=1x1;label=10x10", "custom:paper=a4;grid=1x1;label=1x1",
                            "custom:paper=a4;grid=1x1;label=10x10;margins=-1,0", "custom:paper=a4;colour=red",
                            "custom:paper=1e300x1e300;grid=1x1;label=10x10"}) {
        SCOPED_TRACE(bad);
        QString why;
        EXPECT_FALSE(ReadLabelSheet(QString::fromLatin1(bad), &why));
        EXPECT_FALSE(why.isEmpty());
    }
    QString note;
    EXPECT_TRUE(LabelSheetOfSetting(QStringLiteral("a4-9x9"), &note).IsSingle());
    EXPECT_TRUE(note.contains(QStringLiteral("single label"))) << note.toStdString();
}

// The terminal's labels command writes the PDF through the printer canvas: read back, every word stands inside a
// label from the start on, on as many pages as the labels need.
TEST(LabelSheet, PdfFromTheTerminalKeepsTextInsideTheLabels) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext is not installed (poppler-utils)";
    ScratchDir dir;
    {
        ContactBook book(dir.BookPath());
        for (int i = 0; i < 23; ++i)
            book.InsertLoaded(Contact(qPrintable(QStringLiteral("García Márquez %1").arg(i, 2, 10, QLatin1Char('0'))),
                                      "Gabriel José de la Concordia",
                                      {"Calle de los Reyes Católicos 1234, Piso 5, Puerta Izquierda", "Madrid"}));
        book.InsertLoaded(Contact("Nowhere", "Nat"));
        book.Renumber();
        book.SaveContacts();
    }
    const QString pdf = dir.Path(QStringLiteral("labels.pdf"));
    QProcess p;
    p.start(QStringLiteral(TELVARA_BOOK_TOOL),
            {"labels", dir.BookPath(), "--sheet", "a4-3x7", "--start", "2", "-o", pdf});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (err.contains(QStringLiteral("built without printing"))) GTEST_SKIP() << err.toStdString();
    ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()),
              QStringLiteral("23 labels on 2 sheets; 1 contact without an address was left out.\n"));

    QProcess text;
    text.start(QStringLiteral("pdftotext"), {"-bbox", pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(60000) && text.exitCode() == 0);
    const QString html = QString::fromUtf8(text.readAllStandardOutput());
    static const QRegularExpression token(QString::fromLatin1(
        R"re(<page width="([\d.]+)" height="([\d.]+)"|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    const LabelSheet sheet = Sheet("a4-3x7");
    const double pt = 72 / 25.4;
    int page = 0, words = 0;
    std::vector<std::vector<bool>> used(3, std::vector<bool>(21, false));
    for (auto it = token.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(1).isEmpty()) {
            ++page;
            ASSERT_LE(page, 2);
            EXPECT_NEAR(m.captured(1).toDouble(), 210 * pt, 1); // the sheet's paper
            EXPECT_NEAR(m.captured(2).toDouble(), 297 * pt, 1);
            continue;
        }
        ++words;
        const Rect r{m.captured(3).toDouble(), m.captured(4).toDouble(), m.captured(5).toDouble(),
                     m.captured(6).toDouble()};
        const int cell = CellOf(sheet, r, pt);
        ASSERT_GE(cell, 0) << "word \"" << m.captured(7).toStdString() << "\" outside every label on page " << page;
        used[size_t(page)][size_t(cell)] = true;
    }
    EXPECT_EQ(page, 2);
    EXPECT_GT(words, 23 * 4);
    EXPECT_FALSE(used[1][0]); // the first label of the first sheet is passed over
    for (int c = 1; c < 21; ++c) EXPECT_TRUE(used[1][size_t(c)]) << "label " << c + 1;
    for (int c = 0; c < 21; ++c) EXPECT_EQ(used[2][size_t(c)], c < 3) << "label " << c + 1;

    // A sheet that can't be read writes nothing and says why.
    const QString none = dir.Path(QStringLiteral("none.pdf"));
    p.start(QStringLiteral(TELVARA_BOOK_TOOL), {"labels", dir.BookPath(), "--sheet", "custom:paper=a4", "-o", none});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_FALSE(QFile::exists(none));
    EXPECT_EQ(QDir(dir.Path(QStringLiteral("."))).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("pdf")),
              QStringList{QStringLiteral("labels.pdf")});
}
