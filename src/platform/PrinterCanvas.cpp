#include "platform/PrinterCanvas.h"

#include <QFile>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QStringList>
#include <cups/cups.h>

namespace telvara {

namespace {

constexpr char kPrintFace[] = "MS San Serif";

} // namespace

void RegisterPrintFonts() {
    const QString face = QString::fromLatin1(kPrintFace);
    if (!QFont::substitutes(face).isEmpty()) return;
    QFont::insertSubstitutions(face, {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

PrinterCanvas::PrinterCanvas(QPrinter& printer) : printer_(printer) {
    RegisterPrintFonts();
}

PrinterCanvas::~PrinterCanvas() {
    if (painter_.isActive()) painter_.end();
}

void PrinterCanvas::BeginDoc() {
    if (painter_.isActive()) throw PrintError(QStringLiteral("another document is being printed"));
    if (!painter_.begin(&printer_)) throw PrintError(OpenFailure());
    // Each document starts from the printer's own font, as a new print job does.
    font_ = QFont();
    painter_.setFont(font_);
}

void PrinterCanvas::NewPage() {
    if (!printer_.newPage()) throw PrintError(PrinterDescription() + QStringLiteral(" could not start a new page"));
}

void PrinterCanvas::EndDoc() {
    const bool ended = painter_.end();
    if (!ended || printer_.printerState() == QPrinter::Error)
        throw PrintError(PrinterDescription() + QStringLiteral(" reported an error"));
    // Ending hands the job to CUPS, whose answer the print engine drops: a queue that refuses the job
    // (stopped accepting, gone, not allowed) would lose the document silently. Its answer is the last
    // one this thread received from CUPS.
    if (printer_.outputFormat() == QPrinter::NativeFormat && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw PrintError(PrinterDescription() + QStringLiteral(" refused the document: ") +
                         QString::fromUtf8(cupsLastErrorString()));
}

void PrinterCanvas::SetFontName(const QString& face) {
    font_.setFamily(face);
    painter_.setFont(font_);
}

void PrinterCanvas::SetFontSize(int points) {
    font_.setPointSize(points);
    painter_.setFont(font_);
}

void PrinterCanvas::TextOut(int x, int y, const QString& text) {
    // QPainter places text by its baseline; the layouts place it by its top-left corner.
    const QFontMetrics metrics(font_, &printer_);
    painter_.drawText(x, y + metrics.ascent(), text);
}

int PrinterCanvas::TextWidth(const QString& text) {
    return QFontMetrics(font_, &printer_).horizontalAdvance(text);
}

int PrinterCanvas::TextHeight(const QString&) {
    return QFontMetrics(font_, &printer_).height();
}

int PrinterCanvas::PixelsPerInchX() const {
    return printer_.logicalDpiX();
}

int PrinterCanvas::PageWidth() const {
    return printer_.width();
}

int PrinterCanvas::PageHeight() const {
    return printer_.height();
}

int PrinterCanvas::PrintableLeft() const {
    // On a full page the painter starts at the paper's corner.
    if (printer_.fullPage()) return 0;
    return printer_.pageLayout().paintRectPixels(printer_.resolution()).left();
}

int PrinterCanvas::PrintableTop() const {
    if (printer_.fullPage()) return 0;
    return printer_.pageLayout().paintRectPixels(printer_.resolution()).top();
}

void PrinterCanvas::SetPaperSize(double widthMm, double heightMm) {
    if (painter_.isActive()) return;
    // A4 and Letter by their names, so that the printer takes paper from the right tray.
    printer_.setPageSize(QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter, QString(),
                                   QPageSize::FuzzyMatch));
}

QString PrinterCanvas::PrinterDescription() const {
    if (!printer_.outputFileName().isEmpty()) return QStringLiteral("the file ") + printer_.outputFileName();
    if (!printer_.printerName().isEmpty()) return QStringLiteral("the printer \"%1\"").arg(printer_.printerName());
    return QStringLiteral("the printer");
}

QString PrinterCanvas::OpenFailure() const {
    const QString file = printer_.outputFileName();
    if (!file.isEmpty()) {
        // The print engine does not say why it could not open the file; opening it the same way does.
        QFile probe(file);
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return file + QStringLiteral(": ") + probe.errorString();
        probe.close();
        if (!existed) probe.remove();
        return file + QStringLiteral(": the file could not be written");
    }
    if (!printer_.isValid()) return QStringLiteral("no printer is set up");
    return PrinterDescription() + QStringLiteral(" could not be opened");
}

} // namespace telvara
