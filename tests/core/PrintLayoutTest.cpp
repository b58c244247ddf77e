#include "RecordingCanvas.h"
#include "TestFiles.h"
#include "core/ContactBook.h"
#include "core/print/EventPrint.h"
#include "core/print/LabelLayout.h"
#include "core/print/PageFrame.h"
#include "core/print/RecordPrint.h"

#include <QLocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace telvara;
using namespace telvara::test;

namespace {

const QString kRule120(120, QLatin1Char('_'));
const QString kRule94(94, QLatin1Char('_'));
const QString kRule92(92, QLatin1Char('_'));

// A drawn text as "x,y size text", easy to compare and to read in a failure.
std::string Shown(const RecordingCanvas::Text& t) {
    return std::to_string(t.x) + "," + std::to_string(t.y) + " " + std::to_string(t.size) + " " + t.text.toStdString();
}

std::vector<std::string> Page(const RecordingCanvas& canvas, int page) {
    std::vector<std::string> out;
    for (const RecordingCanvas::Text& t : canvas.TextsOnPage(page)) out.push_back(Shown(t));
    return out;
}

std::string At(int x, int y, int size, const QString& text) {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(size) + " " + text.toStdString();
}

// The header of a page: rules, title and, when given, the page item, at quarter inch q.
std::vector<std::string> Header(int q, const QString& pageItem = {}) {
    std::vector<std::string> out{At(0, 0, 12, kRule120), At(q, q + q / 4, 22, "Telvara 1.0")};
    if (!pageItem.isEmpty()) out.push_back(At(28 * q, q + 3 * (q / 4), 12, pageItem));
    out.push_back(At(0, 2 * q + q / 2, 12, kRule120));
    return out;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// The frame's positions at the resolutions the layout is checked against, from one StartPrintPage and
// a body line.
TEST(PageFrame, FirstPagePositions) {
    struct Case {
        int dpi;
        int q;
        int subLineStep;
        std::vector<std::string> page;
    };
    const Case cases[] = {
        {300,
         75,
         54,
         {At(0, 0, 12, kRule120), At(75, 93, 22, "Telvara 1.0"), At(2100, 129, 12, "Page 1"), At(0, 187, 12, kRule120),
          At(75, 375, 10, "body")}},
        {600,
         150,
         111,
         {At(0, 0, 12, kRule120), At(150, 187, 22, "Telvara 1.0"), At(4200, 261, 12, "Page 1"),
          At(0, 375, 12, kRule120), At(150, 750, 10, "body")}},
        {360,
         90,
         66, // (90 div 4) * 3, not 67.5 rounded
         {At(0, 0, 12, kRule120), At(90, 112, 22, "Telvara 1.0"), At(2520, 156, 12, "Page 1"), At(0, 225, 12, kRule120),
          At(90, 450, 10, "body")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        RecordingCanvas canvas(c.dpi, 8 * c.dpi, 10 * c.dpi);
        PrintState state;
        state.EntryNumber = 42;
        StartPrintPage(canvas, state);
        EXPECT_EQ(state.CurrentY, 5 * c.q);
        PrintBodyLine(canvas, state, c.q, QStringLiteral("body"));
        EXPECT_EQ(Page(canvas, 1), c.page);
        for (const RecordingCanvas::Text& t : canvas.Texts()) EXPECT_EQ(t.face, "MS San Serif");
        const PrintState expected{c.dpi, c.q, c.subLineStep, 1, 42, 6 * c.q, false};
        EXPECT_EQ(state, expected);
        EXPECT_EQ(canvas.Pages(), 1);
    }
}

// The page-full test is strict, and a further page has its own number and starts its body again.
TEST(PageFrame, BodyLinesRunOntoFurtherPages) {
    const int q = 150;
    RecordingCanvas canvas(600, 4800, 6000);
    PrintState state;
    StartPrintPage(canvas, state);
    state.CurrentY = 6000 - 2 * q; // exactly at the limit: still this page
    PrintBodyLine(canvas, state, q, QStringLiteral("last on page 1"));
    PrintBodyLine(canvas, state, q, QStringLiteral("first on page 2"));
    PrintBodyLine(canvas, state, q, QStringLiteral("second on page 2"));
    canvas.EndDoc();

    EXPECT_EQ(canvas.Pages(), 2);
    EXPECT_EQ(Page(canvas, 1), Concat(Header(q, "Page 1"), {At(q, 5700, 10, "last on page 1")}));
    EXPECT_EQ(Page(canvas, 2),
              Concat(Header(q, "Page 2"), {At(q, 750, 10, "first on page 2"), At(q, 900, 10, "second on page 2")}));
    EXPECT_EQ(state.PageNumber, 2);
    EXPECT_FALSE(state.NewPageRequested);
}

// A document that failed part-way leaves its page request behind; the next document still begins.
TEST(PageFrame, LeftOverPageRequestBeginsANewDocument) {
    RecordingCanvas canvas(600, 4800, 6000);
    PrintState state;
    state.NewPageRequested = true;
    state.PageNumber = 7;
    StartPrintPage(canvas, state); // the recording canvas refuses a new page outside a document
    EXPECT_EQ(canvas.Begun(), 1);
    EXPECT_EQ(state.PageNumber, 1);
    EXPECT_FALSE(state.NewPageRequested);
    ASSERT_NE(canvas.Find("Page 1"), nullptr);
}

TEST(PageFrame, FailedBeginSaysWhy) {
    RecordingCanvas canvas(600, 4800, 6000);
    canvas.FailNextBegin(QStringLiteral("No such file or directory"));
    ContactBook book(QStringLiteral("unused"));
    PrintState state;
    try {
        PrintDirectory(canvas, state, book);
        FAIL() << "no error";
    } catch (const PrintError& e) {
        EXPECT_STREQ(e.what(), "The document could not be printed: No such file or directory");
    }
    EXPECT_TRUE(canvas.Texts().empty());
}

// A directory over three pages at two resolutions: the first page's headings step and long rule, the
// continuation pages' shorter ones, running numbers, the second address line's sub-line step, the
// deleted record left out, and contacts with a blank or empty name printed.
TEST(Directory, PagesNumbersAndSteps) {
    struct Case {
        int dpi;
        int pageHeight; // three entries fit on the first page and on the second
        int firstRuleY, firstEntryY, nextRuleY, nextEntryY;
    };
    const Case cases[] = {
        {600, 1761, 861, 1161, 825, 1125},
        {300, 879, 429, 579, 412, 562},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const int p = c.dpi;
        const int q = p / 4;
        const int sub = (q / 4) * 3;
        ScratchDir dir;
        ContactBook book(dir.BookPath());
        book.InsertLoaded(Contact("Gray", "Gus"));
        book.InsertLoaded(Contact(" ", " ")); // deleted: both names one space
        book.InsertLoaded(Contact("Adams", "Ann", {"1 Main St", "", "555-0101", "555-0201", "ann@example.com"}));
        book.InsertLoaded(Contact("Clark", "Carl", {"3 Oak Rd", "Springfield"}));
        book.InsertLoaded(Contact("Baker", " ")); // a blank first name is still a contact
        book.InsertLoaded(Contact("Davis", ""));
        book.InsertLoaded(Contact("Evans", "Eve"));
        const NodeId gone = book.InsertLoaded(Contact("Eaton", "Ed"));
        book.InsertLoaded(Contact("Ford", "Fay"));
        book.Renumber();
        book.MarkDeleted(gone);

        RecordingCanvas canvas(p, 8 * p, c.pageHeight);
        PrintState state;
        PrintDirectory(canvas, state, book);

        const auto headings = [&](int y) {
            return std::vector<std::string>{At(p / 4, y, 10, "#"),
                                            At(p / 2, y, 10, "Name"),
                                            At(3 * q + p, y, 10, "Address"),
                                            At(3 * p + 3 * q, y, 10, "Home #"),
                                            At(4 * p + 3 * q, y, 10, "Business #"),
                                            At(5 * p + 3 * q, y, 10, "E-mail")};
        };
        const auto entry = [&](int n, int y, const QString& name) {
            return std::vector<std::string>{At(p / 4, y, 9, QString::number(n) + ".)"), At(p / 2, y, 9, name)};
        };
        const int y1 = c.firstEntryY;
        std::vector<std::string> page1 = Concat(Header(q, "Page 1"), headings(5 * q));
        page1.push_back(At(p / 4, c.firstRuleY, 10, kRule94));
        page1 = Concat(page1, {At(p / 4, y1, 9, "1.)"), At(p / 2, y1, 9, "Ann Adams"),
                               At(3 * q + p, y1, 9, "1 Main St"), At(3 * p + 3 * q, y1, 9, "555-0101"),
                               At(4 * p + 3 * q, y1, 9, "555-0201"), At(5 * p + 3 * q, y1, 9, "ann@example.com")});
        page1 = Concat(page1, entry(2, y1 + q, "  Baker"));
        page1 = Concat(page1, entry(3, y1 + 2 * q, "Carl Clark"));
        page1.push_back(At(3 * q + p, y1 + 2 * q, 9, "3 Oak Rd"));
        page1.push_back(At(3 * q + p, y1 + 2 * q + sub, 9, "Springfield"));

        const int y2 = c.nextEntryY;
        std::vector<std::string> page2 = Concat(Header(q, "Page 2"), headings(5 * q));
        page2.push_back(At(p / 4, c.nextRuleY, 10, kRule92));
        page2 = Concat(page2, entry(4, y2, " Davis"));
        page2 = Concat(page2, entry(5, y2 + q, "Eve Evans"));
        page2 = Concat(page2, entry(6, y2 + 2 * q, "Fay Ford"));

        std::vector<std::string> page3 = Concat(Header(q, "Page 3"), headings(5 * q));
        page3.push_back(At(p / 4, c.nextRuleY, 10, kRule92));
        page3 = Concat(page3, entry(7, y2, "Gus Gray"));

        EXPECT_EQ(Page(canvas, 1), page1);
        EXPECT_EQ(Page(canvas, 2), page2);
        EXPECT_EQ(Page(canvas, 3), page3);
        EXPECT_EQ(canvas.Pages(), 3);
        EXPECT_EQ(canvas.Ended(), 1);
        EXPECT_EQ(state.PageNumber, 3);
        EXPECT_EQ(state.EntryNumber, 8);
        EXPECT_EQ(state.CurrentY, y2 + q);

        // The next directory starts its numbers and pages afresh.
        PrintDirectory(canvas, state, book);
        EXPECT_EQ(Page(canvas, 1), page1);
        EXPECT_EQ(state.EntryNumber, 8);
    }
}

// Contacts typed in alphabetical order make the index a list; printing walks it without recursion, page
// after page, in memory that doesn't grow with the pages.
TEST(Directory, ListShapedBookOfManyContacts) {
    const int n = 100000;
    std::vector<TContactRecord> records;
    records.reserve(n);
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%06d", i);
        records.push_back(Contact(name, "x", {"Street"}));
    }
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    const QByteArray bytes = FileOf(records);
    book.LoadFromBytes(bytes.constData(), bytes.size());
    ASSERT_EQ(book.Left(book.Root()), kNoNode);

    RecordingCanvas canvas(600, 4800, 6600);
    canvas.KeepLastPageOnly(true);
    PrintState state;
    PrintDirectory(canvas, state, book);

    // 35 entries a page: from 1161 (first page) or 1125 (further pages) while y stays within 6300.
    const int pages = 1 + (n - 35 + 34) / 35;
    EXPECT_EQ(canvas.Pages(), pages);
    EXPECT_EQ(state.PageNumber, pages);
    EXPECT_EQ(state.EntryNumber, n + 1);
    const RecordingCanvas::Text* last = canvas.Find("100000.)");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->page, pages);
    ASSERT_NE(canvas.Find("x N099999"), nullptr);
    EXPECT_EQ(canvas.Find("x N099999")->y, last->y);
}

// Long values in accented text: no two texts of a directory page overlap, each value is cut with "…" at its
// column's edge, and nothing but the header's rules reaches past the page; the contact sheet keeps its long
// values inside the page too.
TEST(Directory, LongValuesStayInTheirColumns) {
    const int p = 600;
    const TContactRecord contacts[] = {
        Contact("García Márquez", "Gabriel José de la Concordia",
                {"Calle de los Reyes Católicos 1234, Piso 5, Puerta Izquierda", "28013 Madrid, España",
                 "+57 1 234 5678 / +57 300 123 4567", "+34 91 123 45 67 ext. 2345",
                 "gabriel.jose.garcia.marquez@correo-de-macondo.example.org"}),
        Contact("Ødegård-Ångström", "Åsa Émilie", {"Søndre Strandvei 117", "", "555-0101"}),
        Contact("Short", "Al", {"1 Main St"}),
    };
    ScratchDir dir;
    ContactBook few(dir.Path("few.dat"));
    ContactBook book(dir.BookPath());
    for (const TContactRecord& c : contacts) {
        few.InsertLoaded(c);
        book.InsertLoaded(c);
    }
    for (int i = 0; i < 1200; ++i) book.InsertLoaded(Contact("Zz", "Many", {"2 Long Road, Springfield"}));
    few.Renumber();
    book.Renumber();

    RecordingCanvas first(p, 8 * p, 10 * p);
    PrintState firstState;
    PrintDirectory(first, firstState, few);
    RecordingCanvas canvas(p, 8 * p, 10 * p);
    canvas.KeepLastPageOnly(true); // the last page carries entry numbers of four digits
    PrintState state;
    PrintDirectory(canvas, state, book);

    struct Box {
        int x0, y0, x1, y1;
        QString text;
    };
    for (const RecordingCanvas* c : {&first, &canvas}) {
        std::vector<Box> boxes;
        for (const RecordingCanvas::Text& t : c->TextsOnPage(c->Pages())) {
            const int w = int(t.text.size()) * RecordingCanvas::Advance(t.size, p);
            boxes.push_back({t.x, t.y, t.x + w, t.y + t.size * p / 72, t.text});
            if (!t.text.startsWith(QStringLiteral("____"))) {
                EXPECT_LE(t.x + w, c->PageWidth()) << t.text.toStdString();
            }
            EXPECT_GE(t.x, 0);
        }
        // The rules are lines of underscores whose ink lies at their baseline, under the headings; they are left
        // out of the comparison.
        std::erase_if(boxes, [](const Box& b) { return b.text.startsWith(QStringLiteral("____")); });
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const Box &a = boxes[i], &b = boxes[j];
                EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1)
                    << a.text.toStdString() << " overlaps " << b.text.toStdString();
            }
    }
    // The long ones are cut at a word, the short ones whole.
    EXPECT_NE(first.Find(QString::fromUtf8("Gabriel José de la…")), nullptr);
    EXPECT_NE(first.Find(QString::fromUtf8("Calle de los Reyes Católicos…")), nullptr);
    EXPECT_NE(first.Find(QString::fromUtf8("Søndre Strandvei 117")), nullptr);
    EXPECT_NE(first.Find(QStringLiteral("Al Short")), nullptr);
    EXPECT_NE(canvas.Find(QStringLiteral("1203.)")), nullptr);

    // The contact sheet of the long contact.
    RecordingCanvas sheet(p, 8 * p, 10 * p);
    PrintState sheetState;
    PrintContactSheet(sheet, sheetState, contacts[0], {});
    for (const RecordingCanvas::Text& t : sheet.Texts()) {
        if (t.text.startsWith(QStringLiteral("____"))) continue;
        EXPECT_LE(t.x + int(t.text.size()) * RecordingCanvas::Advance(t.size, p), sheet.PageWidth())
            << t.text.toStdString();
    }
}

// The contact sheet: filled fields only, the second address line under the first one's value, the
// comments' further lines under the first one's text.
TEST(ContactSheet, FieldsAndIndents) {
    const int q = 150;
    const int addressIndent = 5 * q + 10 * RecordingCanvas::Advance(10, 600); // "Address:  "
    const int commentIndent = 5 * q + 11 * RecordingCanvas::Advance(10, 600); // "Comments:  "
    struct Case {
        const char* what;
        TContactRecord contact;
        QStringList commentLines;
        std::vector<std::string> body;
    };
    const Case cases[] = {
        {"only a last name and a home phone",
         Contact("Smith", "", {"", "", "555-1234"}),
         {},
         {At(2 * q, 750, 12, " Smith"), At(5 * q, 900, 10, "Home Phone #:  555-1234")}},
        {"every field",
         Contact("Jones", "Jo", {"1 Elm St", "Apt 2", "555-1", "555-2", "jo@example.com", "see below"}),
         {"see below"},
         {At(2 * q, 750, 12, "Jo Jones"), At(5 * q, 900, 10, "Home Phone #:  555-1"),
          At(5 * q, 1050, 10, "Business Phone #:  555-2"), At(5 * q, 1200, 10, "E-Mail Address:  jo@example.com"),
          At(5 * q, 1350, 10, "Address:  1 Elm St"), At(addressIndent, 1500, 10, "Apt 2"),
          At(5 * q, 1650, 10, "Comments:  see below")}},
        {"a second address line alone stands indented with no label",
         Contact("Lee", "Al", {"", "Flat 9"}),
         {},
         {At(2 * q, 750, 12, "Al Lee"), At(addressIndent, 900, 10, "Flat 9")}},
        {"comments wrapped to three lines",
         Contact("Moss", "Kim", {"", "", "", "", "", "one two three"}),
         {"one", "two", "three"},
         {At(2 * q, 750, 12, "Kim Moss"), At(5 * q, 900, 10, "Comments:  one"), At(commentIndent, 1050, 10, "two"),
          At(commentIndent, 1200, 10, "three")}},
        {"lines of the comments box are not printed when the contact has no comments",
         Contact("Ng", "Bo"),
         {"stale"},
         {At(2 * q, 750, 12, "Bo Ng")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCanvas canvas(600, 4800, 6000);
        PrintState state;
        state.PageNumber = 5;
        state.SubLineStep = 3;
        PrintContactSheet(canvas, state, c.contact, c.commentLines);
        EXPECT_EQ(Page(canvas, 1), Concat(Header(q), c.body));
        EXPECT_EQ(canvas.Pages(), 1);
        EXPECT_EQ(canvas.Ended(), 1);
        EXPECT_EQ(state.PageNumber, 5); // the sheet has no page number
        EXPECT_EQ(state.SubLineStep, 3);
        EXPECT_EQ(state.QuarterInch, q);
    }
}

// Comments longer than the page go on over a further page with the same header.
TEST(ContactSheet, LongCommentsContinueOnANewPage) {
    const int q = 150;
    const int indent = 5 * q + 11 * RecordingCanvas::Advance(10, 600);
    RecordingCanvas canvas(600, 4800, 2100); // body lines up to y 1800
    PrintState state;
    PrintContactSheet(canvas, state, Contact("Moss", "Kim", {"", "", "555-1", "", "", "x"}),
                      {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"});
    EXPECT_EQ(canvas.Pages(), 2);
    EXPECT_EQ(
        Page(canvas, 1),
        Concat(Header(q), {At(2 * q, 750, 12, "Kim Moss"), At(5 * q, 900, 10, "Home Phone #:  555-1"),
                           At(5 * q, 1050, 10, "Comments:  c0"), At(indent, 1200, 10, "c1"), At(indent, 1350, 10, "c2"),
                           At(indent, 1500, 10, "c3"), At(indent, 1650, 10, "c4"), At(indent, 1800, 10, "c5")}));
    EXPECT_EQ(Page(canvas, 2), Concat(Header(q), {At(indent, 750, 10, "c6"), At(indent, 900, 10, "c7")}));
    for (const RecordingCanvas::Text& t : canvas.Texts()) EXPECT_EQ(t.face, "MS San Serif");
    EXPECT_EQ(canvas.Ended(), 1);
}

// A day's note: the date where other documents have the page number, the lines indented by one and a half
// quarter inches, empty ones keeping their place, and lines past the page's end on a further, numbered page.
TEST(EventSheet, DateInTheHeaderAndLinesOnFurtherPages) {
    const int q = 150;
    RecordingCanvas canvas(600, 4800, 2000); // body lines from y 750 to 1700
    PrintEventSheet(canvas, QStringLiteral("Thursday, March 20, 1997"),
                    {"Dentist", "", "9:30", "l3", "l4", "l5", "l6", "on page 2"});
    std::vector<std::string> page1{At(0, 0, 12, kRule120), At(q, q + q / 4, 22, "Telvara 1.0"),
                                   At(25 * q, q + 3 * (q / 4), 12, "Thursday, March 20, 1997"),
                                   At(0, 2 * q + q / 2, 12, kRule120)};
    const char* const onPage1[] = {"Dentist", "", "9:30", "l3", "l4", "l5", "l6"};
    for (int i = 0; i < 7; ++i) page1.push_back(At(q + q / 2, 750 + i * q, 10, onPage1[i]));
    EXPECT_EQ(Page(canvas, 1), page1);
    EXPECT_EQ(Page(canvas, 2), Concat(Header(q, "Page 2"), {At(q + q / 2, 750, 10, "on page 2")}));
    for (const RecordingCanvas::Text& t : canvas.Texts()) EXPECT_EQ(t.face, "MS San Serif");
    EXPECT_EQ(canvas.Ended(), 1);
    EXPECT_FALSE(canvas.Printing());
}

// Where the label's first line goes: the reference printable area, wider and shorter ones, each corner
// of the sheet, and positions before the printable area, in inches and in centimetres.
TEST(Label, Placement) {
    const auto I = LabelUnits::Imperial;
    const auto M = LabelUnits::Metric;
    struct Case {
        LabelUnits units;
        LabelPrinter printer;
        double top, left;
        LabelPosition at;
    };
    const Case cases[] = {
        // the reference area, 8.0 x 10.333 in (6200 = round(6199.8))
        {I, {600, 4800, 6200}, 0.5, 0.2, {120, 300}},
        {I, {600, 4800, 6200}, 0, 0, {0, 0}},
        {I, {600, 4800, 6200}, 0, 7.5, {4500, 0}},
        {I, {600, 4800, 6200}, 10, 0, {0, 6000}},
        {I, {600, 4800, 6200}, 10, 7.5, {4500, 6000}},
        {M, {600, 4800, 6200}, 1, 1, {236, 236}},
        {M, {600, 4800, 6200}, 26, 19, {4488, 6142}},
        // 300 pixels wider: inches move by the whole difference, centimetres by half of it
        {I, {600, 5100, 6200}, 0.5, 0.2, {420, 300}},
        {M, {600, 5100, 6200}, 1, 1, {386, 236}},
        // 200 pixels shorter: both move up by the whole difference
        {I, {600, 4800, 6000}, 0.5, 0.2, {120, 100}},
        {M, {600, 4800, 6000}, 1, 1, {236, 36}},
        {I, {600, 4800, 6000}, 0.2, 0.2, {120, 0}},
        // narrower: a label that would start before the printable area starts at its edge
        {I, {600, 4500, 6000}, 0.2, 0.2, {0, 0}},
        {M, {600, 4500, 6000}, 1, 0.2, {0, 36}},
        // negative distances, from the spin buttons
        {I, {600, 5100, 6000}, -0.1, -0.1, {240, 0}},
        {M, {600, 5100, 6400}, -0.5, -0.5, {32, 82}},
        {I, {600, 4800, 6200}, -0.1, -0.1, {0, 0}},
        {M, {600, 4800, 6200}, -1, -1, {0, 0}},
        // 300 ppi, an A4 printable area
        {I, {300, 2338, 3407}, 0.5, 0.2, {0, 457}},
        {I, {300, 2338, 3407}, 1, 1, {238, 607}},
        {M, {300, 2338, 3407}, 3, 3, {323, 661}},
        // far beyond any page still gives a position
        {I, {600, 4800, 6000}, 1e30, 1e30, {1 << 30, (1 << 30) - 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.units == I ? "in " : "cm ") << c.printer.pixelsPerInch << " ppi "
                                        << c.printer.pageWidth << "x" << c.printer.pageHeight << " top " << c.top
                                        << " left " << c.left);
        const LabelPosition at = PlaceLabel(c.printer, c.units, c.top, c.left);
        EXPECT_EQ(at.x, c.at.x);
        EXPECT_EQ(at.y, c.at.y);
    }
}

// The label's lines, 0.2 in apart, in the printing face, and nothing else on the page.
TEST(Label, PrintsTheLinesOnly) {
    struct Case {
        int dpi;
        int width, height;
        LabelUnits units;
        const char *top, *left;
        std::vector<std::string> page;
    };
    const Case cases[] = {
        {600,
         4800,
         6200,
         LabelUnits::Imperial,
         "0.5",
         "0.2",
         {At(120, 300, 10, "Ann Adams"), At(120, 420, 10, "1 Main St"), At(120, 540, 10, "Springfield")}},
        {300,
         2400,
         3100,
         LabelUnits::Metric,
         "1",
         "1",
         {At(118, 118, 10, "Ann Adams"), At(118, 178, 10, "1 Main St"), At(118, 238, 10, "Springfield")}},
        {72,
         576,
         744,
         LabelUnits::Imperial,
         "1",
         "1", // 14.4 pixels a line, rounded
         {At(72, 72, 10, "Ann Adams"), At(72, 86, 10, "1 Main St"), At(72, 100, 10, "Springfield")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        RecordingCanvas canvas(c.dpi, c.width, c.height);
        PrintLabel(canvas, c.units, c.top, c.left, {"Ann Adams", "1 Main St", "Springfield"});
        EXPECT_EQ(Page(canvas, 1), c.page);
        for (const RecordingCanvas::Text& t : canvas.Texts()) EXPECT_EQ(t.face, "MS San Serif");
        EXPECT_EQ(canvas.Pages(), 1);
        EXPECT_EQ(canvas.Ended(), 1);
    }
}

// The label's numbers use "." whatever the locale, and a text that isn't a number begins nothing.
TEST(Label, NumbersIgnoreTheLocale) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ReadLabelValue("0.5"), 0.5);
    EXPECT_EQ(ReadLabelValue("-10.1"), -10.1);
    EXPECT_EQ(ReadLabelValue("0,5"), std::nullopt);
    EXPECT_EQ(LabelSpinStep("0", false), "-0.1");
    EXPECT_EQ(LabelSpinStep("2.6", true), "2.7");
    RecordingCanvas canvas(600, 4800, 6200);
    PrintLabel(canvas, LabelUnits::Imperial, "0.5", "0.2", {"A"});
    EXPECT_EQ(Page(canvas, 1), std::vector<std::string>{At(120, 300, 10, "A")});
    QLocale::setDefault(before);

    for (const char* bad : {"", "abc", "1,5", "inf", "nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ReadLabelValue(bad), std::nullopt);
        RecordingCanvas c(600, 4800, 6200);
        EXPECT_THROW(PrintLabel(c, LabelUnits::Metric, bad, "1", {"A"}), PrintError);
        EXPECT_THROW(PrintLabel(c, LabelUnits::Metric, "1", bad, {"A"}), PrintError);
        EXPECT_EQ(c.Begun(), 0);
    }
}

TEST(Label, SpinStepsAndPreview) {
    struct Step {
        const char* text;
        bool up;
        std::optional<QString> result;
    };
    const Step steps[] = {
        {"2.6", true, "2.7"},        {"0.1", false, "0"},           {"0", false, "-0.1"},    {"-0.1", true, "0"},
        {"-10", false, "-10.1"},     {"0.05", true, "0.15"},        {"9.95", true, "10.05"}, {"1", true, "1.1"},
        {"abc", true, std::nullopt}, {"1e300", true, std::nullopt},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.text << (s.up ? " up" : " down"));
        EXPECT_EQ(LabelSpinStep(s.text, s.up), s.result);
    }
    struct Preview {
        const char* text;
        LabelUnits units;
        std::optional<int> pixels;
    };
    const Preview previews[] = {
        {"2.6", LabelUnits::Imperial, 52},  {"1", LabelUnits::Imperial, 20},
        {"0.2", LabelUnits::Imperial, 4},   {"0.5", LabelUnits::Imperial, 10},
        {"-0.1", LabelUnits::Imperial, -2}, {"8", LabelUnits::Metric, 63},
        {"4", LabelUnits::Metric, 31},      {"1", LabelUnits::Metric, 8},
        {"0.125", LabelUnits::Imperial, 2}, // 2.5: halves go to even
        {"0.375", LabelUnits::Imperial, 8}, {"x", LabelUnits::Metric, std::nullopt},
    };
    for (const Preview& p : previews) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(LabelPreviewPixels(p.text, p.units), p.pixels);
    }
    EXPECT_EQ(LabelUnitsOf(1), LabelUnits::Imperial);
    EXPECT_EQ(LabelUnitsOf(0), LabelUnits::Metric);
    EXPECT_EQ(LabelUnitsOf(2), LabelUnits::Metric);
}
