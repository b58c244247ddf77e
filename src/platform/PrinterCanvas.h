#pragma once
// Draws print documents with QPainter on a QPrinter: any printer the desktop knows, or a PDF file.
#include "core/print/PrintCanvas.h"

#include <QFont>
#include <QPainter>
#include <QString>

class QPrinter;

namespace telvara {

// Makes "MS San Serif", the face every document asks for, draw as Liberation Sans or else DejaVu Sans.
// Called before any font is used, on the screen or on a printer; calling it again changes nothing.
void RegisterPrintFonts();

class PrinterCanvas : public PrintCanvas {
public:
    // The printer is set up by the caller (usually through the print dialog) and outlives the canvas.
    explicit PrinterCanvas(QPrinter& printer);
    // A document still open (a failure part-way) is ended, so the printer is free again.
    ~PrinterCanvas() override;
    PrinterCanvas(const PrinterCanvas&) = delete;
    PrinterCanvas& operator=(const PrinterCanvas&) = delete;

    void BeginDoc() override;
    void NewPage() override;
    void EndDoc() override;
    bool Printing() const override { return painter_.isActive(); }
    void SetFontName(const QString& face) override;
    void SetFontSize(int points) override;
    void TextOut(int x, int y, const QString& text) override;
    int TextWidth(const QString& text) override;
    int TextHeight(const QString& text) override;
    int PixelsPerInchX() const override;
    int PageWidth() const override;
    int PageHeight() const override;
    int PrintableLeft() const override;
    int PrintableTop() const override;
    void SetPaperSize(double widthMm, double heightMm) override;

private:
    // Why the printer or the file could not be opened, in words.
    QString OpenFailure() const;
    QString PrinterDescription() const;

    QPrinter& printer_;
    QPainter painter_;
    QFont font_;
};

} // namespace telvara
