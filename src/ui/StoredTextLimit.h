#pragma once
// Keeps what a contact box holds within what its record field stores, so that what the window shows is what is saved.
#include <QString>
#include <QValidator>
#include <functional>

class QLineEdit;
class QPlainTextEdit;

namespace telvara {

// Accepts a one-line box's text only when it stores whole in record field `field` (FieldFits).
class StoredTextValidator : public QValidator {
    Q_OBJECT
public:
    StoredTextValidator(int field, QObject* parent);
    State validate(QString& input, int& pos) const override;

private:
    int field_;
};

// Installs the limit of record field `field` on a one-line box: a StoredTextValidator, so typing or pasting past
// what the field stores is refused, a paste as a whole. The box's own character limit is lifted, so that it does
// not cut a paste to a number of characters first.
void LimitToField(QLineEdit* box, int field);

// Installs the limit of record field `field` (the comments) on a multi-line box: an edit after which the text
// would not fit (typed, pasted, dropped, undone, or inserted with insertPlainText) is refused, and the box keeps
// the text, cursor and scroll position it had; a refusal clears the box's undo history. Text the program sets
// (setPlainText, clear) is taken as it is. While that text does not fit (an old record's comments whose lone line
// ends grow to CR LF), edits that do not lengthen it are allowed, so the user can shorten it.
void LimitToField(QPlainTextEdit* box, int field);

// Whether a text stores whole, and the bytes it needs (-1 when nothing stores it).
using TextFits = std::function<bool(QStringView)>;
using TextSize = std::function<qsizetype(QStringView)>;

// LimitToField for a multi-line box whose text is stored by other rules than a record field's: `fits` says
// whether a text stores whole, `size` how many bytes it needs (for shortening a text set by the program).
void LimitToFit(QPlainTextEdit* box, TextFits fits, TextSize size);

// Keeps a one-line box within what a settings line holds: at most kMaxSettingsValue bytes and, unless told otherwise
// (a password is stored shifted, so its line breaks are no line breaks in the file), no line break; typing or
// pasting past it is refused, a paste as a whole.
void LimitToSettingsLine(QLineEdit* box, bool lineBreaksAllowed = false);

// The multi-line box's text as its record field takes it: lines separated by "\n", every other character as shown.
// Use it in place of toPlainText, which turns non-breaking spaces into spaces, so an unchanged comment compares
// equal to the record's and keeps its bytes.
QString FieldText(const QPlainTextEdit* box);

} // namespace telvara
