#pragma once
// Dialogs for tests: a queue of expected boxes, each with its answer. Every box is checked whole (kind,
// title, text, buttons); a box that nobody expected is answered with a button it has (Cancel, else No,
// else OK) and recorded as a problem.
#include "platform/Dialogs.h"

#include <QStringList>
#include <deque>

namespace telvara {

class ScriptedDialogs : public Dialogs {
public:
    enum class FileKind { Open, Save };

    // The next box must be of `kind` with exactly `text`, `buttons` and `title`. Without buttons, the
    // kind's usual ones are meant (Yes and No for a confirmation, OK for the others); without a title,
    // the kind's standard title. `answer` must be one of the buttons.
    void Expect(MsgKind kind, const QString& text, MsgButton answer, MsgButtons buttons = MsgButton::None,
                const QString& title = {});
    // The same for a box whose text begins with `prefix` (the rest is the system's, say).
    void ExpectStartingWith(MsgKind kind, const QString& prefix, MsgButton answer, MsgButtons buttons = MsgButton::None,
                            const QString& title = {});
    // The next box must be an input box with this caption and prompt; it is answered with `typed`.
    void ExpectInput(const QString& caption, const QString& prompt, const QString& typed, bool ok = true);
    // The next box must be a file dialog of this kind, caption and filter; it answers `answer` (empty: cancelled).
    // A save dialog must suggest exactly `suggestedName` (none when empty).
    void ExpectFile(FileKind kind, const QString& caption, const QString& filter, const QString& answer,
                    const QString& suggestedName = {});
    // The next box must be the print dialog; it is confirmed with `choice` (which keeps the previous
    // choice's copies and paper unless it names its own).
    void ExpectPrinter(const PrintTarget& choice);
    // The print dialog, confirmed with printing to the PDF file `pdfFile`.
    void ExpectPrintToFile(const QString& pdfFile);
    // The print dialog, cancelled.
    void ExpectPrinterCancelled();

    MsgButton Message(MsgKind kind, const QString& text, MsgButtons buttons, const QString& title,
                      MsgButton defaultButton) override;
    // The button Return would have pressed in the last message box: the one it named, or None for the usual one.
    MsgButton LastDefaultButton() const { return lastDefault_; }
    bool InputBox(const QString& caption, const QString& prompt, QString& value) override;
    QString OpenFileName(const QString& caption, const QString& filter) override;
    QString SaveFileName(const QString& caption, const QString& filter, const QString& suggestedName = {}) override;
    bool ChoosePrinter(PrintTarget& target) override;

    // Boxes that didn't match, boxes nobody expected, and (after Finish) expected boxes never shown.
    QStringList Problems() const { return problems_; }
    // Records every expectation left over as a problem and clears the queue; answers the problems.
    QStringList Finish();
    // Every box shown, as "Kind: text" (with " [title]" when a box has its own title), in order.
    const QStringList& Shown() const { return shown_; }
    void Clear();

    // The kind's usual buttons.
    static MsgButtons UsualButtons(MsgKind kind);

private:
    enum class What { Message, Input, File, Print };
    struct Expectation {
        What what;
        MsgKind kind = MsgKind::Plain;
        QString text, prompt, typed, title;
        QString suggested; // a save dialog's suggested file name
        MsgButton answer = MsgButton::Ok;
        MsgButtons buttons = MsgButton::None;
        FileKind fileKind = FileKind::Open;
        bool ok = true;
        bool prefixOnly = false;
        PrintTarget printer;
    };
    bool Next(What what, const QString& description, Expectation& out);
    QString File(FileKind kind, const QString& caption, const QString& filter, const QString& suggested = {});

    std::deque<Expectation> queue_;
    QStringList problems_;
    QStringList shown_;
    MsgButton lastDefault_ = MsgButton::None;
};

} // namespace telvara
