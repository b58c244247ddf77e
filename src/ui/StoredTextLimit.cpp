#include "ui/StoredTextLimit.h"
#include "core/ContactRecord.h"
#include "core/Settings.h"
#include "core/Text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <limits>
#include <utility>

namespace telvara {

StoredTextValidator::StoredTextValidator(int field, QObject* parent) : QValidator(parent), field_(field) {}

QValidator::State StoredTextValidator::validate(QString& input, int&) const {
    return FieldFits(field_, input) ? Acceptable : Invalid;
}

void LimitToField(QLineEdit* box, int field) {
    box->setMaxLength(32767); // QLineEdit's default: no limit of its own
    box->setValidator(new StoredTextValidator(field, box));
}

namespace {

class SettingsLineValidator : public QValidator {
public:
    SettingsLineValidator(bool lineBreaksAllowed, QObject* parent)
        : QValidator(parent), lineBreaksAllowed_(lineBreaksAllowed) {}
    State validate(QString& input, int&) const override {
        if (!lineBreaksAllowed_ && (input.contains(u'\r') || input.contains(u'\n'))) return Invalid;
        return ToStored(input).size() <= kMaxSettingsValue ? Acceptable : Invalid;
    }

private:
    bool lineBreaksAllowed_;
};

} // namespace

void LimitToSettingsLine(QLineEdit* box, bool lineBreaksAllowed) {
    box->setMaxLength(std::numeric_limits<int>::max()); // the limit is in bytes, not the box's own characters
    box->setValidator(new SettingsLineValidator(lineBreaksAllowed, box));
}

QString FieldText(const QPlainTextEdit* box) {
    QString text = box->document()->toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator) c = u'\n';
    return text;
}

namespace {

// Watches a multi-line box and puts back the last text that fits when an edit makes it too long. The document
// reports an edit only after it is made, so the text and cursor from before are kept here. Typed characters, line
// breaks and keyboard pastes are checked before they reach the box, which keeps its undo history.
class MemoLimit : public QObject {
public:
    MemoLimit(QPlainTextEdit* box, TextFits fits, TextSize size)
        : QObject(box), box_(box), fits_(std::move(fits)), size_(std::move(size)) {
        TakeText(true);
        box->installEventFilter(this);
        QTextDocument* doc = box->document();
        // setPlainText and clear change the document with undo switched off; the user's edits never do.
        connect(doc, &QTextDocument::contentsChange, this, [this] {
            if (!restoring_ && !box_->document()->isUndoRedoEnabled()) setByProgram_ = true;
        });
        connect(doc, &QTextDocument::contentsChanged, this, &MemoLimit::Check);
        connect(box, &QPlainTextEdit::cursorPositionChanged, this, &MemoLimit::NoteCursor);
        connect(box, &QPlainTextEdit::selectionChanged, this, &MemoLimit::NoteCursor);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_ && event->type() == QEvent::KeyPress && !box_->isReadOnly()) {
            const QString inserted = Inserted(static_cast<QKeyEvent*>(event));
            if (!inserted.isNull() && !Allowed(WithSelectionReplaced(inserted))) return true; // refused
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The text a key puts in place of the selection, or a null string when it is not checked here.
    static QString Inserted(const QKeyEvent* key) {
        if (key->matches(QKeySequence::Paste)) {
            const QString pasted = QGuiApplication::clipboard()->text();
            return pasted.isEmpty() ? QString() : pasted;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            return key->modifiers() & Qt::ShiftModifier ? QString(QChar::LineSeparator) : QStringLiteral("\n");
        const QString text = key->text();
        if (text.isEmpty()) return {};
        for (QChar c : text)
            if (!c.isPrint()) return {};
        return text;
    }

    QString WithSelectionReplaced(const QString& inserted) const {
        const QTextCursor cursor = box_->textCursor();
        QString text = FieldText(box_);
        return text.replace(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(),
                            QString(inserted).replace(QChar::ParagraphSeparator, u'\n'));
    }

    qsizetype Need(const QString& text) const {
        const qsizetype n = size_(text);
        return n < 0 ? std::numeric_limits<qsizetype>::max() : n;
    }

    bool Allowed(const QString& text) const {
        if (text == accepted_ || text == setText_ || fits_(text)) return true;
        // Text set by the program that does not fit may only get shorter.
        return !fits_(accepted_) && Need(text) <= Need(accepted_);
    }

    void TakeText(bool byProgram) {
        accepted_ = FieldText(box_);
        if (byProgram) setText_ = accepted_;
        anchor_ = box_->textCursor().anchor();
        position_ = box_->textCursor().position();
    }

    void NoteCursor() {
        // During an edit the cursor moves before the edit is checked: keep the cursor of the accepted text only.
        if (restoring_ || FieldText(box_) != accepted_) return;
        anchor_ = box_->textCursor().anchor();
        position_ = box_->textCursor().position();
    }

    void Check() {
        if (restoring_) return;
        const bool byProgram = setByProgram_;
        setByProgram_ = false;
        const QString text = FieldText(box_);
        if (byProgram || Allowed(text))
            TakeText(byProgram);
        else
            Restore();
    }

    void Restore() {
        restoring_ = true;
        QTextDocument* doc = box_->document();
        const bool modified = doc->isModified();
        const int vertical = box_->verticalScrollBar()->value();
        const int horizontal = box_->horizontalScrollBar()->value();
        // With undo off, the refused edit and its reversal leave nothing to undo or redo.
        doc->setUndoRedoEnabled(false);
        QTextCursor all(doc);
        all.select(QTextCursor::Document);
        all.insertText(accepted_);
        doc->setUndoRedoEnabled(true);
        doc->setModified(modified);
        QTextCursor cursor(doc);
        cursor.setPosition(std::min(anchor_, doc->characterCount() - 1));
        cursor.setPosition(std::min(position_, doc->characterCount() - 1), QTextCursor::KeepAnchor);
        box_->setTextCursor(cursor);
        box_->verticalScrollBar()->setValue(vertical);
        box_->horizontalScrollBar()->setValue(horizontal);
        restoring_ = false;
    }

    QPlainTextEdit* box_;
    TextFits fits_;
    TextSize size_;
    QString accepted_; // the text before the edit being checked
    QString setText_;  // the text the program last set, accepted even when it does not fit
    int anchor_ = 0;
    int position_ = 0;
    bool setByProgram_ = false;
    bool restoring_ = false;
};

} // namespace

void LimitToField(QPlainTextEdit* box, int field) {
    LimitToFit(
        box, [field](QStringView text) { return FieldFits(field, text); },
        [field](QStringView text) { return FieldStoredSize(field, text); });
}

void LimitToFit(QPlainTextEdit* box, TextFits fits, TextSize size) {
    new MemoLimit(box, std::move(fits), std::move(size));
}

} // namespace telvara
