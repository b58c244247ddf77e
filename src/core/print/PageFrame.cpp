/*
 * Draws the page frame that all text documents share, and shortens text to fit a width.
 * StartPrintPage sets the quarter-inch unit from the printer's resolution and draws the header.
 * PrintBodyLine then advances CurrentY one unit per line. Before each line it tests PageFull, and
 * through NewPageRequested it gets StartPrintPage to turn the page instead of beginning a new
 * document.
 */
#include "core/print/PageFrame.h"

#include <QTextBoundaryFinder>
#include <vector>

namespace telvara {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// The longest of the texts `candidate(0..count-1)`, growing with the index, whose width is at most `width`.
template <class F> std::optional<QString> LongestFitting(PrintCanvas& canvas, qsizetype count, int width, F candidate) {
    // The binary search relies on widths only growing with the index; with count 5 and candidates
    // 0..2 fitting, lo ends at 3 and candidate 2 is returned.
    qsizetype lo = 0, hi = count; // candidates below lo fit, from hi on they don't
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (canvas.TextWidth(candidate(mid)) <= width)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return std::nullopt;
    return candidate(lo - 1);
}

} // namespace

QString FitTextToWidth(PrintCanvas& canvas, const QString& text, int width, bool cut) {
    if (!cut && canvas.TextWidth(text) <= width) return text;
    if (cut && canvas.TextWidth(text + kEllipsis) <= width) return text + kEllipsis;
    std::vector<qsizetype> words; // where a word ends: the blanks after it
    // Starting at 1 keeps leading blanks from giving an empty word, and a word ending at the
    // text's end gets no entry because the whole text was already tested above.
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text[i].isSpace() && !text[i - 1].isSpace()) words.push_back(i);
    if (auto fits = LongestFitting(canvas, qsizetype(words.size()), width,
                                   [&](qsizetype i) { return text.left(words[size_t(i)]) + kEllipsis; }))
        return *fits;
    std::vector<qsizetype> characters; // whole characters, as a reader sees them
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Each boundary after position 0 ends one whole grapheme, so a cut never splits a combined
    // character; toNextBoundary gives -1 past the end, which stops the loop.
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) characters.push_back(at);
    if (auto fits = LongestFitting(canvas, qsizetype(characters.size()), width,
                                   [&](qsizetype i) { return text.left(characters[size_t(i)]) + kEllipsis; }))
        return *fits;
    return canvas.TextWidth(kEllipsis) <= width ? kEllipsis : QString();
}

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
    // Integer division: at 300 PPI the unit is 75 pixels, and every layout distance is built from
    // it.
    state.QuarterInch = state.PrinterPPI / 4;
    canvas.SetFontName(QString::fromLatin1(kPrintFaceName));
}

void StartPrintBody(PrintCanvas& canvas, PrintState& state) {
    canvas.SetFontSize(kBodyFontSize);
    // Five quarter inches puts the body below the header's lower rule, which is drawn at two and a
    // half.
    state.CurrentY = 5 * state.QuarterInch;
}

void StartPrintPage(PrintCanvas& canvas, PrintState& state) {
    if (!state.NewPageRequested || !canvas.Printing()) {
        BeginPrintDocument(canvas, state);
        state.PageNumber = 1;
        // At 300 PPI this is (75/4)*3 = 18*3 = 54 pixels, since the division truncates before the
        // multiply.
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
    // With QuarterInch 75 and PageHeight 3000, a line at y 2850 still prints, and one at 2851
    // turns the page.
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
