#pragma once
// Sheets of address labels: the sheets sold in shops by their dimensions, a sheet whose numbers the person
// types, and the labels of many contacts laid out on them page after page.
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/print/LabelLayout.h"
#include "core/print/PrintCanvas.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace telvara {

// Where the single label goes: the label window's distances, in its units.
struct SingleLabelPlace {
    LabelUnits units = LabelUnits::Imperial;
    double top = 0.5;
    double left = 0.2;
    double width = 2.6;
    double height = 1;
};

// A sheet of labels. Every distance is in millimetres from the paper's top-left corner; labels are counted
// across, then down, from 1.
struct LabelSheet {
    QString name; // "a4-3x7", "single", or the custom text it was read from
    double paperWidth = 0, paperHeight = 0;
    double top = 0, left = 0; // the first label's top-left corner
    int columns = 1, rows = 1;
    double labelWidth = 0, labelHeight = 0;
    double pitchAcross = 0, pitchDown = 0; // from one label's left (top) edge to the next one's
    // The single label, placed by hand on the printer's printable area, one label a page.
    std::optional<SingleLabelPlace> single;

    int Cells() const { return columns * rows; }
    bool IsSingle() const { return single.has_value(); }
};

// The built-in sheets in the order the label window offers them, "single" last.
const std::vector<LabelSheet>& BuiltInLabelSheets();

// The text the settings file keeps and the terminal takes for `sheet`: its name for a built-in one, the custom
// text "custom:paper=WxH;grid=CxR;label=WxH;margins=TOP,LEFT;pitch=ACROSSxDOWN" (millimetres) for the others.
QString LabelSheetText(const LabelSheet& sheet);

// Reads a sheet's name or custom text; an empty text is the single label. Nothing for a text that names no
// sheet or holds numbers no sheet can have, with `why` in words. In the custom text "paper" may be "a4" or
// "letter", "pitch" defaults to the label's size and "margins" to a grid centred on the paper.
std::optional<LabelSheet> ReadLabelSheet(const QString& text, QString* why = nullptr);

// The sheet a setting names; a setting that can't be read is the single label, with `note` saying why.
LabelSheet LabelSheetOfSetting(const QString& setting, QString* note = nullptr);

// A rectangle in printer pixels on the canvas (from the printable area's top-left corner).
struct LabelBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const LabelBox&) const = default;
};

// The label's lines as a contact gives them: the name, then the address lines that are filled. Empty when
// the contact has no address: such a contact gets no label.
QStringList ContactLabelLines(const TContactRecord& contact);

// Whether `text` appears, case aside, in any of the contact's texts. Every contact matches an empty text.
bool ContactMatches(const TContactRecord& contact, const QString& text);

struct LabelCount {
    int labels = 0;         // contacts with an address: each one a label
    int withoutAddress = 0; // contacts chosen but left out, for they have no address
};

// Visits the lines of every live contact of `book` in index order that `match` selects, counting those with no
// address, which are not visited.
LabelCount ForEachContactLabel(const ContactBook& book, const QString& match,
                               const std::function<void(const QStringList&)>& visit);

// Lays labels out on a canvas one after the other, cell by cell, beginning the document with the first label
// and a new page when a sheet is full. Nothing is kept of a page once it is drawn.
class LabelSheetWriter {
public:
    // `startAt` is the first label used on the first sheet, from 1; out of range it is 1.
    LabelSheetWriter(PrintCanvas& canvas, const LabelSheet& sheet, int startAt);

    // Prints `lines` on the next label: shrunk a step when they don't fit, then cut at a word with "…", never
    // outside the label or the printable area.
    void Add(const QStringList& lines);
    // Ends the document when one was begun.
    void Finish();

    int Labels() const { return labels_; }
    int Pages() const { return pages_; }
    // The box the text of cell `cell` (0 for the sheet's first) may use, on the canvas of a begun document.
    LabelBox TextBox(int cell) const;

private:
    void Begin();

    PrintCanvas& canvas_;
    LabelSheet sheet_;
    int cell_;
    int labels_ = 0;
    int pages_ = 0;
    double pixelsPerMm_ = 0;
    int printableLeft_ = 0, printableTop_ = 0;
};

struct LabelRun {
    int labels = 0;
    int withoutAddress = 0;
    int pages = 0;
};

// Prints the labels of the contacts of `book` that `match` selects (all when empty) on `sheet`, starting at label
// `startAt`. Raises PrintError before anything is begun when no contact chosen has an address.
LabelRun PrintContactLabels(PrintCanvas& canvas, const LabelSheet& sheet, int startAt, const ContactBook& book,
                            const QString& match);

// The summary a person is shown: "12 labels on 1 sheet; 3 contacts without an address were left out."
QString LabelRunSummary(const LabelRun& run);

} // namespace telvara
