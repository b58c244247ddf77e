#include "core/print/RecordPrint.h"

#include "core/Text.h"

namespace telvara {

namespace {

QString FieldText(const TContactRecord& contact, ContactField field) {
    const ShortText& t = contact.field[field];
    return FromStored(t.data(), t.size());
}

// The directory's columns, from the printer's resolution.
struct Columns {
    int32_t number, name, address, home, business, email;
};

Columns DirectoryColumns(const PrintState& state) {
    const int32_t p = state.PrinterPPI;
    const int32_t q = state.QuarterInch;
    return {p / 4, p / 2, 3 * q + p, 3 * p + 3 * q, 4 * p + 3 * q, 5 * p + 3 * q};
}

// The clear space a column's text leaves before the next column.
int32_t ColumnGap(const PrintState& state) {
    return state.PrinterPPI / 20;
}

// Draws `text` at (x, y) cut at `right` with "…", so that it never runs into what stands beyond. An empty text
// draws nothing.
void DrawUpTo(PrintCanvas& canvas, int32_t x, int32_t right, int32_t y, const QString& text) {
    if (text.isEmpty()) return;
    const QString shown = FitTextToWidth(canvas, text, right - x);
    if (!shown.isEmpty()) canvas.TextOut(x, y, shown);
}

// An entry's number ends before the name column: at its own column when it fits there, else further left, else a
// step smaller.
void DrawEntryNumber(PrintCanvas& canvas, const PrintState& state, const Columns& c, int32_t y, const QString& text) {
    const int32_t right = c.name - ColumnGap(state);
    if (canvas.TextWidth(text) <= right - c.number) {
        canvas.TextOut(c.number, y, text);
        return;
    }
    if (canvas.TextWidth(text) > right) canvas.SetFontSize(kEntryFontSize - 2);
    const int32_t width = canvas.TextWidth(text);
    if (width <= right)
        canvas.TextOut(right - width, y, text);
    else
        DrawUpTo(canvas, 0, right, y, text);
    canvas.SetFontSize(kEntryFontSize);
}

// A further page of the contact sheet: the same header, no page number.
void ContinueContactSheet(PrintCanvas& canvas, PrintState& state) {
    canvas.NewPage();
    PrintPageHeader(canvas, state.QuarterInch);
    StartPrintBody(canvas, state);
}

// The next line of the contact sheet: one line down, on a further page when this one is full.
void NextSheetLine(PrintCanvas& canvas, PrintState& state) {
    state.CurrentY += state.QuarterInch;
    if (PageFull(canvas, state)) ContinueContactSheet(canvas, state);
}

} // namespace

QString PrintedName(const TContactRecord& contact) {
    return FieldText(contact, kFirstName) + QLatin1Char(' ') + FieldText(contact, kLastName);
}

void PrintContactSheet(PrintCanvas& canvas, PrintState& state, const TContactRecord& contact,
                       const QStringList& commentLines) {
    BeginPrintDocument(canvas, state);
    const int32_t q = state.QuarterInch;
    PrintPageHeader(canvas, q);

    state.CurrentY = 5 * q;
    // Every value is cut at the page's right edge with "…".
    const int32_t right = canvas.PageWidth();
    canvas.SetFontSize(kNameFontSize);
    DrawUpTo(canvas, 2 * q, right, state.CurrentY, PrintedName(contact));
    canvas.SetFontSize(kBodyFontSize);

    static constexpr struct {
        ContactField field;
        const char* label;
    } kLabelled[] = {
        {kHomePhone, "Home Phone #:  "},
        {kBusinessPhone, "Business Phone #:  "},
        {kEmail, "E-Mail Address:  "},
        {kAddress1, "Address:  "},
    };
    for (const auto& [field, label] : kLabelled) {
        if (contact.field[field].size() == 0) continue;
        NextSheetLine(canvas, state);
        DrawUpTo(canvas, 5 * q, right, state.CurrentY, QString::fromLatin1(label) + FieldText(contact, field));
    }
    if (contact.field[kAddress2].size() > 0) {
        NextSheetLine(canvas, state);
        const int32_t w = canvas.TextWidth(QStringLiteral("Address:  "));
        DrawUpTo(canvas, 5 * q + w, right, state.CurrentY, FieldText(contact, kAddress2));
    }
    if (contact.field[kComments].size() > 0) {
        const QString label = QStringLiteral("Comments:  ");
        NextSheetLine(canvas, state);
        DrawUpTo(canvas, 5 * q, right, state.CurrentY, label + commentLines.value(0));
        const int32_t w = canvas.TextWidth(label);
        for (qsizetype i = 1; i < commentLines.size(); ++i) {
            NextSheetLine(canvas, state);
            DrawUpTo(canvas, 5 * q + w, right, state.CurrentY, commentLines[i]);
        }
    }
    canvas.EndDoc();
}

void PrintDirectoryHeadings(PrintCanvas& canvas, const PrintState& state) {
    const Columns c = DirectoryColumns(state);
    const int32_t y = state.CurrentY;
    const int32_t gap = ColumnGap(state);
    DrawUpTo(canvas, c.number, c.name - gap, y, QStringLiteral("#"));
    DrawUpTo(canvas, c.name, c.address - gap, y, QStringLiteral("Name"));
    DrawUpTo(canvas, c.address, c.home - gap, y, QStringLiteral("Address"));
    DrawUpTo(canvas, c.home, c.business - gap, y, QStringLiteral("Home #"));
    DrawUpTo(canvas, c.business, c.email - gap, y, QStringLiteral("Business #"));
    DrawUpTo(canvas, c.email, canvas.PageWidth(), y, QStringLiteral("E-mail"));
}

void PrintDirectory(PrintCanvas& canvas, PrintState& state, const ContactBook& book) {
    state.NewPageRequested = false; // this document's first page begins a document
    StartPrintPage(canvas, state);
    state.EntryNumber = 1;
    PrintDirectoryHeadings(canvas, state);
    state.CurrentY += (state.QuarterInch / 4) * 3;
    canvas.TextOut(state.PrinterPPI / 4, state.CurrentY, PrintRule(94));
    state.CurrentY += state.PrinterPPI / 2;
    PrintDirectoryEntries(canvas, state, book);
    canvas.EndDoc();
}

void PrintDirectoryEntries(PrintCanvas& canvas, PrintState& state, const ContactBook& book) {
    const Columns c = DirectoryColumns(state);
    const int32_t gap = ColumnGap(state);
    // Each value is cut at its column's edge: nothing runs into the next column or off the page.
    book.InOrder([&](NodeId id) {
        if (book.IsDeleted(id)) return;
        if (PageFull(canvas, state)) {
            state.NewPageRequested = true;
            StartPrintPage(canvas, state);
            PrintDirectoryHeadings(canvas, state);
            state.CurrentY += state.QuarterInch / 2;
            canvas.TextOut(state.PrinterPPI / 4, state.CurrentY, PrintRule(92));
            state.CurrentY += state.PrinterPPI / 2;
        }
        const TContactRecord& r = book.Record(id);
        const int32_t y = state.CurrentY;
        canvas.SetFontSize(kEntryFontSize);
        DrawEntryNumber(canvas, state, c, y, QString::number(state.EntryNumber) + QStringLiteral(".)"));
        DrawUpTo(canvas, c.name, c.address - gap, y, PrintedName(r));
        DrawUpTo(canvas, c.address, c.home - gap, y, FieldText(r, kAddress1));
        DrawUpTo(canvas, c.home, c.business - gap, y, FieldText(r, kHomePhone));
        DrawUpTo(canvas, c.business, c.email - gap, y, FieldText(r, kBusinessPhone));
        DrawUpTo(canvas, c.email, canvas.PageWidth(), y, FieldText(r, kEmail));
        if (r.field[kAddress2].size() > 0) {
            state.CurrentY += state.SubLineStep;
            DrawUpTo(canvas, c.address, c.home - gap, state.CurrentY, FieldText(r, kAddress2));
        }
        ++state.EntryNumber;
        state.CurrentY += state.QuarterInch;
    });
}

} // namespace telvara
