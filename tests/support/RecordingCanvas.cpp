/*
 * Records each text drawn with its page, position and the font set at that moment, and measures
 * text by integer arithmetic instead of a real font. BeginDoc, NewPage and EndDoc must come in
 * that order; anything else done outside an open document throws std::logic_error.
 */
#include "RecordingCanvas.h"

#include <stdexcept>

namespace telvara::test {

namespace {

// A layout that draws outside a document has a fault the tests must see.
void Require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

} // namespace

RecordingCanvas::RecordingCanvas(int pixelsPerInch, int pageWidth, int pageHeight)
    : ppi_(pixelsPerInch), width_(pageWidth), height_(pageHeight) {}

void RecordingCanvas::BeginDoc() {
    Require(!printing_, "a document begun while another is open");
    // An armed failure fires only once: it is cleared before the throw, and the document stays
    // closed.
    if (!failBegin_.isNull()) {
        const QString reason = failBegin_;
        failBegin_ = QString();
        throw PrintError(reason);
    }
    printing_ = true;
    ++begun_;
    pages_ = 1;
    texts_.clear();
    face_.clear(); // a new document starts with the printer's own font
    size_ = 0;
}

void RecordingCanvas::NewPage() {
    Require(printing_, "a new page outside a document");
    ++pages_;
    if (lastPageOnly_) texts_.clear();
}

void RecordingCanvas::EndDoc() {
    Require(printing_, "a document ended that was not begun");
    printing_ = false;
    ++ended_;
}

void RecordingCanvas::TextOut(int x, int y, const QString& text) {
    Require(printing_, "text drawn outside a document");
    texts_.push_back({pages_, x, y, text, face_, size_});
}

int RecordingCanvas::TextWidth(const QString& text) {
    // Integer division truncates: size 10 at 96 ppi advances 960/144 = 6, so "abc" is 18 wide.
    // Size 0, the state after BeginDoc, measures every text as 0.
    return int(text.size()) * Advance(size_, ppi_);
}

int RecordingCanvas::TextHeight(const QString&) {
    return size_ * ppi_ / 72;
}

std::vector<RecordingCanvas::Text> RecordingCanvas::TextsOnPage(int page) const {
    std::vector<Text> out;
    for (const Text& t : texts_)
        if (t.page == page) out.push_back(t);
    return out;
}

const RecordingCanvas::Text* RecordingCanvas::Find(const QString& text) const {
    for (const Text& t : texts_)
        if (t.text == text) return &t;
    return nullptr;
}

} // namespace telvara::test
