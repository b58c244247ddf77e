#pragma once
// The page frame every text document is printed in, and the print state of documents of several pages.
#include "core/print/PrintCanvas.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace telvara {

// The face every document asks for; the platform's font matching decides what is drawn for it.
inline constexpr char kPrintFaceName[] = "MS San Serif";
inline constexpr char kPrintTitle[] = "Telvara 1.0";

// Font sizes of the frame and of the documents, in points.
inline constexpr int kRuleFontSize = 12;  // the rules and the right-hand header item
inline constexpr int kTitleFontSize = 22; // the title
inline constexpr int kBodyFontSize = 10;  // body lines, and the directory's headings
inline constexpr int kEntryFontSize = 9;  // directory entries
inline constexpr int kNameFontSize = 12;  // the contact sheet's name line

// The print state the main window keeps; the values survive from one document to the next and each
// document's first page sets them afresh (EntryNumber excepted, which only the directory uses).
struct PrintState {
    int32_t PrinterPPI = 0;        // the printer's horizontal resolution, taken as a document begins
    int32_t QuarterInch = 0;       // PrinterPPI div 4: the unit of every layout
    int32_t SubLineStep = 0;       // (QuarterInch div 4) * 3: the step before a directory entry's second address line
    int32_t PageNumber = 0;        // 1 on the first page
    int32_t EntryNumber = 0;       // the next directory entry's number
    int32_t CurrentY = 0;          // y of the next body line
    bool NewPageRequested = false; // set by a document just before it asks StartPrintPage for a further page

    bool operator==(const PrintState&) const = default;
};

// `text` as it fits `width` printer pixels in the canvas's current font: whole, or cut at a word with "…" (inside
// a word when its first word alone is too long; empty when not even "…" fits). With `cut` set, "…" ends it even
// when it fits whole, for a text that goes on in lines not shown.
QString FitTextToWidth(PrintCanvas& canvas, const QString& text, int width, bool cut = false);

// A rule of `count` underscores, drawn as text.
QString PrintRule(int count);

// Draws one page's header: a rule, the title, `rightText` at `rightX` when there is one, and a second rule.
// Leaves the font at the rules' size; the caller sets the body size.
void PrintPageHeader(PrintCanvas& canvas, int32_t quarterInch, const std::optional<QString>& rightText = {},
                     int32_t rightX = 0);

// Begins a document on its first page: the printer's resolution and the layout unit from the canvas, and the
// print face. Any page request left over from an earlier document is dropped.
void BeginPrintDocument(PrintCanvas& canvas, PrintState& state);

// The body's start below a page's header: the body font, and CurrentY at the top of the body.
void StartPrintBody(PrintCanvas& canvas, PrintState& state);

// Begins a document on its first page, or moves to a further page when the document asked for one with
// NewPageRequested; then draws the header with "Page <n>", sets the body font and puts CurrentY at the top
// of the body. A request left over from a document that never ended (a printer error part-way) is dropped:
// a canvas with no document open always begins one.
void StartPrintPage(PrintCanvas& canvas, PrintState& state);

// The page-full test made before each body line: strictly past the printable height less half an inch.
bool PageFull(const PrintCanvas& canvas, const PrintState& state);

// One body line of a document that uses StartPrintPage: the page-full test (and a further page when full),
// the line at (x, CurrentY), and CurrentY one line down.
void PrintBodyLine(PrintCanvas& canvas, PrintState& state, int32_t x, const QString& text);

} // namespace telvara
