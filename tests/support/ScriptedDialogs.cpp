/*
 * Stands in for the program's dialogs. Tests queue expected boxes with the Expect methods; each
 * Message, InputBox, file or print call takes the front of the queue through Next, compares it
 * field by field, and answers with the scripted result. Every box shown is logged in shown_. Each
 * mismatch or unexpected box goes into problems_ and gets a refusing answer instead of the
 * scripted one. Finish turns leftover expectations into problems, then returns and clears the
 * list.
 */
#include "ScriptedDialogs.h"

namespace telvara {

namespace {

// Names the buttons in the table's fixed order, such as "Yes/No", whatever order the flags were
// combined in; it is used only in problem messages.
QString ButtonNames(MsgButtons buttons) {
    QStringList names;
    const struct {
        MsgButton button;
        const char* name;
    } all[] = {{MsgButton::Ok, "OK"}, {MsgButton::Cancel, "Cancel"},       {MsgButton::Yes, "Yes"},
               {MsgButton::No, "No"}, {MsgButton::YesToAll, "Yes to All"}, {MsgButton::NoToAll, "No to All"}};
    for (const auto& b : all)
        if (buttons.testFlag(b.button)) names << QString::fromLatin1(b.name);
    return names.join(QLatin1Char('/'));
}

// What a box nobody expected is answered with: a button it has.
MsgButton Refusal(MsgButtons buttons) {
    // Prefers the most declining button the box has: Yes|No gets No. A set with none of the three,
    // such as Yes|YesToAll, gets Ok.
    for (MsgButton b : {MsgButton::Cancel, MsgButton::No, MsgButton::Ok})
        if (buttons.testFlag(b)) return b;
    return MsgButton::Ok;
}

} // namespace

MsgButtons ScriptedDialogs::UsualButtons(MsgKind kind) {
    return kind == MsgKind::Confirmation ? MsgButtons(MsgButton::Yes | MsgButton::No) : MsgButtons(MsgButton::Ok);
}

void ScriptedDialogs::Expect(MsgKind kind, const QString& text, MsgButton answer, MsgButtons buttons,
                             const QString& title) {
    Expectation e;
    e.what = What::Message;
    e.kind = kind;
    e.text = text;
    e.answer = answer;
    // An empty set comes from the default argument MsgButton::None, so the kind's usual buttons
    // are stored, and the answer is checked against those.
    e.buttons = buttons ? buttons : UsualButtons(kind);
    e.title = title.isEmpty() ? MsgTitle(kind) : title;
    // A wrong answer is still queued, so later expectations keep their places, but the mismatch is
    // recorded as a problem at once.
    if (!e.buttons.testFlag(answer))
        problems_
            << QStringLiteral("the answer to \"%1\" is not one of its buttons (%2)").arg(text, ButtonNames(e.buttons));
    queue_.push_back(e);
}

void ScriptedDialogs::ExpectStartingWith(MsgKind kind, const QString& prefix, MsgButton answer, MsgButtons buttons,
                                         const QString& title) {
    Expect(kind, prefix, answer, buttons, title);
    // Flips the flag on the entry Expect just pushed, so Message matches its text with startsWith.
    queue_.back().prefixOnly = true;
}

void ScriptedDialogs::ExpectInput(const QString& caption, const QString& prompt, const QString& typed, bool ok) {
    Expectation e;
    e.what = What::Input;
    // Input and file expectations reuse the message fields: text holds the caption, prompt holds
    // the prompt or filter, and typed holds the answer.
    e.text = caption;
    e.prompt = prompt;
    e.typed = typed;
    e.ok = ok;
    queue_.push_back(e);
}

void ScriptedDialogs::ExpectFile(FileKind kind, const QString& caption, const QString& filter, const QString& answer,
                                 const QString& suggestedName) {
    Expectation e;
    e.what = What::File;
    e.fileKind = kind;
    e.text = caption;
    e.prompt = filter;
    e.typed = answer;
    e.suggested = suggestedName;
    queue_.push_back(e);
}

void ScriptedDialogs::ExpectPrinter(const PrintTarget& choice) {
    Expectation e;
    e.what = What::Print;
    e.text = QStringLiteral("print dialog");
    e.printer = choice;
    queue_.push_back(e);
}

void ScriptedDialogs::ExpectPrintToFile(const QString& pdfFile) {
    PrintTarget choice;
    choice.pdfFile = pdfFile;
    // On a print expectation, prefixOnly makes ChoosePrinter replace only the PDF file and clear
    // the printer name, instead of taking the whole choice.
    ExpectPrinter(choice);
    queue_.back().prefixOnly = true; // the copies and paper of the previous choice stay
}

void ScriptedDialogs::ExpectPrinterCancelled() {
    Expectation e;
    e.what = What::Print;
    e.text = QStringLiteral("print dialog (cancelled)");
    e.ok = false;
    queue_.push_back(e);
}

bool ScriptedDialogs::Next(What what, const QString& description, Expectation& out) {
    // Each box is logged before any matching, so Shown() also lists unexpected ones. A box of the
    // wrong sort leaves the queue as it was, so the waiting expectation can still match a later
    // box.
    shown_ << description;
    if (queue_.empty() || queue_.front().what != what) {
        problems_ << QStringLiteral("unexpected box: ") + description;
        return false;
    }
    out = queue_.front();
    queue_.pop_front();
    return true;
}

MsgButton ScriptedDialogs::Message(MsgKind kind, const QString& text, MsgButtons buttons, const QString& title,
                                   MsgButton defaultButton) {
    if (!buttons) buttons = MsgButton::Ok; // as the real box shows it
    // Recorded before any check, so LastDefaultButton also reflects a box that failed to match.
    lastDefault_ = defaultButton;
    QString description = MsgKindName(kind) + QStringLiteral(": ") + text;
    if (!title.isEmpty()) description += QStringLiteral(" [%1]").arg(title);
    const QString shownTitle = title.isEmpty() ? MsgTitle(kind) : title;
    Expectation e;
    const MsgButton refuse = Refusal(buttons);
    if (!Next(What::Message, description, e)) return refuse;
    // The entry is consumed even on a mismatch. For example, a prefix of "Cannot open" matches
    // "Cannot open x.txt" only when prefixOnly is set.
    if (e.kind != kind || (e.prefixOnly ? !text.startsWith(e.text) : e.text != text)) {
        problems_ << QStringLiteral("expected %1: %2\n     got %3").arg(MsgKindName(e.kind), e.text, description);
        return refuse;
    }
    // Both sides compare as displayed titles, because an empty title on either side became
    // MsgTitle(kind); passing the standard title explicitly therefore matches too.
    if (e.title != shownTitle) {
        problems_
            << QStringLiteral("expected the title \"%1\", got \"%2\" on: %3").arg(e.title, shownTitle, description);
        return refuse;
    }
    if (e.buttons != buttons) {
        problems_ << QStringLiteral("expected the buttons %1, got %2 on: %3")
                         .arg(ButtonNames(e.buttons), ButtonNames(buttons), description);
        return refuse;
    }
    return e.answer;
}

bool ScriptedDialogs::InputBox(const QString& caption, const QString& prompt, QString& value) {
    const QString description = QStringLiteral("Input: %1 / %2").arg(caption, prompt);
    Expectation e;
    if (!Next(What::Input, description, e)) return false;
    if (e.text != caption || e.prompt != prompt) {
        problems_ << QStringLiteral("expected input box %1 / %2, got %3").arg(e.text, e.prompt, description);
        return false;
    }
    // On a cancelled box, value keeps what the caller put in it.
    if (e.ok) value = e.typed;
    return e.ok;
}

QString ScriptedDialogs::File(FileKind kind, const QString& caption, const QString& filter, const QString& suggested) {
    QString description = (kind == FileKind::Open ? QStringLiteral("Open: ") : QStringLiteral("Save: ")) + caption +
                          QStringLiteral(" [") + filter + QLatin1Char(']');
    if (!suggested.isEmpty()) description += QStringLiteral(" suggesting \"%1\"").arg(suggested);
    Expectation e;
    if (!Next(What::File, description, e)) return {};
    if (e.fileKind != kind || e.text != caption || e.prompt != filter) {
        problems_ << QStringLiteral("expected the file dialog %1 [%2], got %3").arg(e.text, e.prompt, description);
        return {};
    }
    // Only save dialogs have their suggested name compared.
    if (kind == FileKind::Save && e.suggested != suggested) {
        problems_ << QStringLiteral("expected the file dialog to suggest \"%1\", got %2").arg(e.suggested, description);
        return {};
    }
    return e.typed;
}

QString ScriptedDialogs::OpenFileName(const QString& caption, const QString& filter) {
    return File(FileKind::Open, caption, filter);
}

QString ScriptedDialogs::SaveFileName(const QString& caption, const QString& filter, const QString& suggestedName) {
    return File(FileKind::Save, caption, filter, suggestedName);
}

bool ScriptedDialogs::ChoosePrinter(PrintTarget& target) {
    const QString previous = target.pdfFile.isEmpty() ? QStringLiteral("printer \"%1\"").arg(target.printerName)
                                                      : QStringLiteral("file ") + target.pdfFile;
    Expectation e;
    // A cancelled print expectation returns false and leaves the target as it was.
    if (!Next(What::Print, QStringLiteral("Print: ") + previous, e) || !e.ok) return false;
    if (e.prefixOnly) {
        target.pdfFile = e.printer.pdfFile;
        target.printerName.clear();
    } else {
        target = e.printer;
    }
    return true;
}

QStringList ScriptedDialogs::Finish() {
    // Input expectations are reported by their prompt, all others by their text.
    for (const Expectation& e : queue_)
        problems_ << QStringLiteral("expected box never shown: ") + (e.what == What::Input ? e.prompt : e.text);
    queue_.clear();
    QStringList problems = problems_;
    problems_.clear();
    return problems;
}

// Unlike Finish, this discards leftover expectations without reporting them, and it also empties
// the shown log.
void ScriptedDialogs::Clear() {
    queue_.clear();
    problems_.clear();
    shown_.clear();
}

} // namespace telvara
