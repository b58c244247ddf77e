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
    canvas.SetFontSize(kNameFontSize);
    canvas.TextOut(2 * q, state.CurrentY, PrintedName(contact));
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
        canvas.TextOut(5 * q, state.CurrentY, QString::fromLatin1(label) + FieldText(contact, field));
    }
    if (contact.field[kAddress2].size() > 0) {
        NextSheetLine(canvas, state);
        const int32_t w = canvas.TextWidth(QStringLiteral("Address:  "));
        canvas.TextOut(5 * q + w, state.CurrentY, FieldText(contact, kAddress2));
    }
    if (contact.field[kComments].size() > 0) {
        const QString label = QStringLiteral("Comments:  ");
        NextSheetLine(canvas, state);
        canvas.TextOut(5 * q, state.CurrentY, label + commentLines.value(0));
        const int32_t w = canvas.TextWidth(label);
        for (qsizetype i = 1; i < commentLines.size(); ++i) {
            NextSheetLine(canvas, state);
            canvas.TextOut(5 * q + w, state.CurrentY, commentLines[i]);
        }
    }
    canvas.EndDoc();
}

void PrintDirectoryHeadings(PrintCanvas& canvas, const PrintState& state) {
    const Columns c = DirectoryColumns(state);
    const int32_t y = state.CurrentY;
    canvas.TextOut(c.number, y, QStringLiteral("#"));
    canvas.TextOut(c.name, y, QStringLiteral("Name"));
    canvas.TextOut(c.address, y, QStringLiteral("Address"));
    canvas.TextOut(c.home, y, QStringLiteral("Home #"));
    canvas.TextOut(c.business, y, QStringLiteral("Business #"));
    canvas.TextOut(c.email, y, QStringLiteral("E-mail"));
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
    const auto draw = [&canvas](int32_t x, int32_t y, const QString& text) {
        if (!text.isEmpty()) canvas.TextOut(x, y, text); // an empty field draws nothing
    };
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
        canvas.TextOut(c.number, y, QString::number(state.EntryNumber) + QStringLiteral(".)"));
        draw(c.name, y, PrintedName(r));
        draw(c.address, y, FieldText(r, kAddress1));
        draw(c.home, y, FieldText(r, kHomePhone));
        draw(c.business, y, FieldText(r, kBusinessPhone));
        draw(c.email, y, FieldText(r, kEmail));
        if (r.field[kAddress2].size() > 0) {
            state.CurrentY += state.SubLineStep;
            draw(c.address, state.CurrentY, FieldText(r, kAddress2));
        }
        ++state.EntryNumber;
        state.CurrentY += state.QuarterInch;
    });
}

} // namespace telvara
