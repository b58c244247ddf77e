#include "core/print/PageFrame.h"

namespace telvara {

QString PrintRule(int count) {
    return QString(count, QLatin1Char('_'));
}

void PrintPageHeader(PrintCanvas& canvas, int32_t quarterInch, const std::optional<QString>& rightText,
                     int32_t rightX) {
    const int32_t q = quarterInch;
    const QString rule = PrintRule(120);
    canvas.SetFontSize(kRuleFontSize);
    canvas.TextOut(0, 0, rule);
    canvas.SetFontSize(kTitleFontSize);
    canvas.TextOut(q, q + q / 4, QString::fromLatin1(kPrintTitle));
    canvas.SetFontSize(kRuleFontSize);
    if (rightText) canvas.TextOut(rightX, q + 3 * (q / 4), *rightText);
    canvas.TextOut(0, 2 * q + q / 2, rule);
}

void BeginPrintDocument(PrintCanvas& canvas, PrintState& state) {
    state.NewPageRequested = false;
    canvas.BeginDoc();
    state.PrinterPPI = canvas.PixelsPerInchX();
    state.QuarterInch = state.PrinterPPI / 4;
    canvas.SetFontName(QString::fromLatin1(kPrintFaceName));
}

void StartPrintBody(PrintCanvas& canvas, PrintState& state) {
    canvas.SetFontSize(kBodyFontSize);
    state.CurrentY = 5 * state.QuarterInch;
}

void StartPrintPage(PrintCanvas& canvas, PrintState& state) {
    if (!state.NewPageRequested || !canvas.Printing()) {
        BeginPrintDocument(canvas, state);
        state.PageNumber = 1;
        state.SubLineStep = (state.QuarterInch / 4) * 3;
    } else {
        state.NewPageRequested = false;
        canvas.NewPage();
        ++state.PageNumber;
    }
    PrintPageHeader(canvas, state.QuarterInch, QStringLiteral("Page ") + QString::number(state.PageNumber),
                    28 * state.QuarterInch);
    StartPrintBody(canvas, state);
}

bool PageFull(const PrintCanvas& canvas, const PrintState& state) {
    return state.CurrentY > canvas.PageHeight() - 2 * state.QuarterInch;
}

void PrintBodyLine(PrintCanvas& canvas, PrintState& state, int32_t x, const QString& text) {
    if (PageFull(canvas, state)) {
        state.NewPageRequested = true;
        StartPrintPage(canvas, state);
    }
    canvas.TextOut(x, state.CurrentY, text);
    state.CurrentY += state.QuarterInch;
}

} // namespace telvara
