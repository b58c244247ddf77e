#pragma once
// The surface a print document is drawn on: a printer, a PDF file, or a recording in the tests.
#include <QString>
#include <stdexcept>

namespace telvara {

// Raised when a printer or a print file fails; the text is what the user is shown.
class PrintError : public std::runtime_error {
public:
    // "The document could not be printed: " + `reason`
    explicit PrintError(const QString& reason);
};

// Positions are in printer pixels from the top-left corner of the printable area, x to the right and y down.
// A text is placed by the top-left corner of its text. Sizes are in points.
class PrintCanvas {
public:
    virtual ~PrintCanvas() = default;

    // Begins a document on its first page; raises PrintError when the printer or the file can't be opened.
    virtual void BeginDoc() = 0;
    // Ends the page being drawn and starts the next one.
    virtual void NewPage() = 0;
    // Ends the document, which then goes to the printer; raises PrintError when the printer reports an error.
    virtual void EndDoc() = 0;
    // Whether a document has begun and not yet ended.
    virtual bool Printing() const = 0;

    // The font stays until it is changed, from one text to the next.
    virtual void SetFontName(const QString& face) = 0;
    virtual void SetFontSize(int points) = 0;
    virtual void TextOut(int x, int y, const QString& text) = 0;
    // The size of a text in the current font, in printer pixels.
    virtual int TextWidth(const QString& text) = 0;
    virtual int TextHeight(const QString& text) = 0;

    // The printer's horizontal resolution in pixels per inch; the layouts use it for vertical distances too.
    virtual int PixelsPerInchX() const = 0;
    // The printable area in printer pixels.
    virtual int PageWidth() const = 0;
    virtual int PageHeight() const = 0;

    // Where the printable area lies on the paper: the distance of its left and top edges from the paper's, in
    // printer pixels. Sheets of labels are measured from the paper's edge; a canvas that can't tell says 0.
    virtual int PrintableLeft() const { return 0; }
    virtual int PrintableTop() const { return 0; }
    // Asks, before a document begins, for paper of this size in millimetres; a canvas that can't choose its
    // paper keeps its own.
    virtual void SetPaperSize(double widthMm, double heightMm) {
        (void)widthMm;
        (void)heightMm;
    }
};

} // namespace telvara
