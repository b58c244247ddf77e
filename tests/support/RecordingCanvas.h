#pragma once
// A print canvas that keeps what was drawn, page by page, and measures text by a fixed rule.
#include "core/print/PrintCanvas.h"

#include <QString>
#include <vector>

namespace telvara::test {

class RecordingCanvas : public PrintCanvas {
public:
    struct Text {
        int page; // 1 for the document's first page
        int x;
        int y;
        QString text;
        QString face;
        int size;
    };

    RecordingCanvas(int pixelsPerInch, int pageWidth, int pageHeight);

    // Each character advances half an em: size × dpi / 144 pixels; a text is one em high.
    static int Advance(int points, int pixelsPerInch) { return points * pixelsPerInch / 144; }

    // With this set, each new page forgets the texts of the pages before, so a long document needs no
    // more memory than its last page.
    void KeepLastPageOnly(bool on) { lastPageOnly_ = on; }
    // The next BeginDoc raises PrintError with `reason`.
    void FailNextBegin(const QString& reason) { failBegin_ = reason; }

    void BeginDoc() override;
    void NewPage() override;
    void EndDoc() override;
    bool Printing() const override { return printing_; }
    void SetFontName(const QString& face) override { face_ = face; }
    void SetFontSize(int points) override { size_ = points; }
    void TextOut(int x, int y, const QString& text) override;
    int TextWidth(const QString& text) override;
    int TextHeight(const QString& text) override;
    int PixelsPerInchX() const override { return ppi_; }
    int PageWidth() const override { return width_; }
    int PageHeight() const override { return height_; }

    const std::vector<Text>& Texts() const { return texts_; }
    std::vector<Text> TextsOnPage(int page) const;
    // Pages of the last document, and documents begun and ended so far.
    int Pages() const { return pages_; }
    int Begun() const { return begun_; }
    int Ended() const { return ended_; }
    // The first text equal to `text`, or nullptr.
    const Text* Find(const QString& text) const;

private:
    int ppi_;
    int width_;
    int height_;
    bool printing_ = false;
    bool lastPageOnly_ = false;
    QString failBegin_;
    QString face_;
    int size_ = 0;
    int pages_ = 0;
    int begun_ = 0;
    int ended_ = 0;
    std::vector<Text> texts_;
};

} // namespace telvara::test
