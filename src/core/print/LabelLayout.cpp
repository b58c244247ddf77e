/*
 * Turns the label window's distance texts into numbers, spin-box steps and preview pixels, and
 * places and prints a single label. Every text goes through ReadLabelValue first. PlaceLabel
 * converts the distances to printer pixels against a reference printable area, and PrintLabel
 * draws each line from there, moving down by NextLabelLineY.
 */
#include "core/print/LabelLayout.h"

#include "core/print/PageFrame.h"

#include <algorithm>
#include <cmath>

namespace telvara {

namespace {

constexpr double kInchesPerCentimetre = 0.3937;
constexpr double kReferenceWidthInches = 8.0;
constexpr double kReferenceHeightInches = 10.333;
constexpr double kLineStepInches = 0.2;
constexpr double kPreviewPixelsPerInch = 20.0;
constexpr double kPreviewPixelsPerCentimetre = 7.874;

// Far beyond any page, and safe to add a line step to.
constexpr double kFarthest = 1 << 30;

// Rounds half to even (the default rounding mode) and keeps the result an int whatever the value.
int32_t RoundToPixels(double v) {
    // NaN is mapped to 0 and other values are clamped to ±2^30, so the conversion to int32_t
    // always has a representable result.
    if (std::isnan(v)) return 0;
    return int32_t(std::nearbyint(std::clamp(v, -kFarthest, kFarthest)));
}

int32_t NotBeforePage(double v) {
    return std::max(RoundToPixels(v), 0);
}

} // namespace

std::optional<double> ReadLabelValue(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok); // "." always: this conversion ignores the locale
    // A text that converts but gives an infinite or NaN value is refused as well.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<QString> LabelSpinStep(const QString& text, bool up) {
    const std::optional<double> v = ReadLabelValue(text);
    // Beyond this a step of 0.1 is no longer exact in ten-thousandths.
    if (!v || std::fabs(*v) > 1e13) return std::nullopt;
    // Works in ten-thousandths, where 0.1 is 1000: "2.6" up is 27000, whole 2, fraction 7000
    // trimmed to "7", giving "2.7"; digits past the fourth place are rounded away by llround.
    const qint64 units = qint64(std::llround(*v * 10000)) + (up ? 1000 : -1000);
    // Sign and magnitude are split so the minus sign is written once: "0" down gives -1000, whole
    // 0, fraction "1", so "-0.1".
    const qint64 whole = (units < 0 ? -units : units) / 10000;
    qint64 fraction = (units < 0 ? -units : units) % 10000;
    QString out = units < 0 ? QStringLiteral("-") : QString();
    out += QString::number(whole);
    if (fraction != 0) {
        QString digits = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
        out += QLatin1Char('.') + digits;
    }
    return out;
}

std::optional<int> LabelPreviewPixels(const QString& text, LabelUnits units) {
    const std::optional<double> v = ReadLabelValue(text);
    if (!v) return std::nullopt;
    const double scale = units == LabelUnits::Imperial ? kPreviewPixelsPerInch : kPreviewPixelsPerCentimetre;
    return RoundToPixels(*v * scale);
}

LabelPosition PlaceLabel(const LabelPrinter& printer, LabelUnits units, double top, double left) {
    const bool metric = units == LabelUnits::Metric;
    if (metric) {
        top *= kInchesPerCentimetre;
        left *= kInchesPerCentimetre;
    }
    const double r = printer.pixelsPerInch;
    const double w = printer.pageWidth;
    const double h = printer.pageHeight;

    LabelPosition at{};
    if (w == r * kReferenceWidthInches) {
        at.x = NotBeforePage(r * left);
    } else {
        // Centimetres move the label by half the difference in width, inches by all of it.
        const double widthDifference = r * kReferenceWidthInches - w;
        // Example at 600 per inch and width 4500: the difference is 300, so a left of 0.2 inch
        // gives 120 - 300, clamped to 0; in centimetres only 150 is subtracted.
        at.x = NotBeforePage(r * left - (metric ? widthDifference * 0.5 : widthDifference));
    }
    // The reference height is rounded because 10.333 inches is rarely whole pixels: 600 per inch
    // gives 6199.8, so 6200.
    const double h0 = RoundToPixels(r * kReferenceHeightInches);
    if (h == h0) {
        at.y = NotBeforePage(r * top);
    } else if (metric) {
        at.y = NotBeforePage(r * top - (h0 - h));
    } else {
        // In inches the top is rounded to pixels before the height difference is taken; in
        // centimetres it is not.
        at.y = NotBeforePage(double(RoundToPixels(r * top)) - (h0 - h));
    }
    return at;
}

int32_t NextLabelLineY(int32_t pixelsPerInch, int32_t y) {
    return RoundToPixels(pixelsPerInch * kLineStepInches + y);
}

void PrintLabel(PrintCanvas& canvas, LabelUnits units, const QString& top, const QString& left,
                const QStringList& lines) {
    const std::optional<double> t = ReadLabelValue(top);
    const std::optional<double> l = ReadLabelValue(left);
    // Both values are checked before BeginDoc, so a bad text starts no document.
    if (!t) throw PrintError(QStringLiteral("the label's top \"%1\" is not a number").arg(top));
    if (!l) throw PrintError(QStringLiteral("the label's left \"%1\" is not a number").arg(left));

    canvas.BeginDoc();
    const LabelPrinter printer{canvas.PixelsPerInchX(), canvas.PageWidth(), canvas.PageHeight()};
    canvas.SetFontName(QString::fromLatin1(kPrintFaceName));
    canvas.SetFontSize(kBodyFontSize);
    LabelPosition at = PlaceLabel(printer, units, *t, *l);
    for (const QString& line : lines) {
        canvas.TextOut(at.x, at.y, line);
        at.y = NextLabelLineY(printer.pixelsPerInch, at.y);
    }
    canvas.EndDoc();
}

} // namespace telvara
