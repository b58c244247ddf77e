#pragma once
// Where an address label's lines go on the sheet, from the label's distances in inches or centimetres.
#include "core/print/PrintCanvas.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace telvara {

enum class LabelUnits { Imperial, Metric };

// The "Measurement system" setting: 1 is inches, anything else centimetres.
inline LabelUnits LabelUnitsOf(int32_t measurementSystem) {
    return measurementSystem == 1 ? LabelUnits::Imperial : LabelUnits::Metric;
}

// A label distance as the label window writes it: a decimal number with "." as the separator, whatever
// the locale. Nothing for a text that isn't a finite number.
std::optional<double> ReadLabelValue(const QString& text);

// The text `text` stepped by 0.1 up or down in exact decimal arithmetic to four places, written in its
// shortest form ("2.6" up gives "2.7", "0.1" down gives "0", "0" down gives "-0.1"). Nothing for a text
// that isn't a number or is too large to step exactly.
std::optional<QString> LabelSpinStep(const QString& text, bool up);

// A distance in screen pixels on the label window's preview of the sheet (20 per inch, 7.874 per
// centimetre), rounded half to even. Nothing for a text that isn't a number.
std::optional<int> LabelPreviewPixels(const QString& text, LabelUnits units);

// The printer's numbers that decide where the label goes.
struct LabelPrinter {
    int32_t pixelsPerInch; // the horizontal resolution, used for both directions
    int32_t pageWidth;     // the printable area in printer pixels
    int32_t pageHeight;
};

struct LabelPosition {
    int32_t x;
    int32_t y;
    bool operator==(const LabelPosition&) const = default;
};

// The top-left corner of the label's first line in printer pixels, from the label's `top` and `left` in
// `units`. The distances are measured on a reference printable area of 8.0 by 10.333 inches; on a printer
// whose printable area differs, the position moves by the difference (by half of it across, in
// centimetres). A position that would fall before the printable area becomes 0 on every printer, since the
// printer cuts off what lies there.
LabelPosition PlaceLabel(const LabelPrinter& printer, LabelUnits units, double top, double left);

// The y of the line after one at `y`: 0.2 inch further down in both unit systems.
int32_t NextLabelLineY(int32_t pixelsPerInch, int32_t y);

// Prints `lines` as one label, with no frame, each line 0.2 inch below the one before. `top` and `left`
// are the label window's texts; one that isn't a number raises PrintError before anything is begun.
void PrintLabel(PrintCanvas& canvas, LabelUnits units, const QString& top, const QString& left,
                const QStringList& lines);

} // namespace telvara
