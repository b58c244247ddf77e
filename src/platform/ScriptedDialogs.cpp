/*
 * Answers dialog requests from a script of expected boxes, queued in order by the Expect calls.
 * Each Message, InputBox, OpenFileName or SaveFileName call records what it would show in shown_.
 * It then takes the front expectation only if that is of the same sort. A mismatch of sort, text,
 * caption or buttons is written to problems_ and answered with a refusal. Finish reports
 * expectations never used and hands back the problems.
 */
#include "platform/ScriptedDialogs.h"

namespace telvara {

// An empty `buttons` means any button set is accepted (see Message).
void ScriptedDialogs::Expect(MsgKind kind, const QString& text, MsgButton answer, MsgButtons buttons) {
    Expectation e;
    e.what = What::Message;
    e.kind = kind;
    e.text = text;
    e.answer = answer;
    e.buttons = buttons;
    queue_.push_back(e);
}

void ScriptedDialogs::ExpectStartingWith(MsgKind kind, const QString& prefix, MsgButton answer) {
    Expect(kind, prefix, answer);
    // back() is the expectation Expect just queued.
    queue_.back().prefixOnly = true;
}

void ScriptedDialogs::ExpectInput(const QString& caption, const QString& prompt, const QString& typed, bool ok) {
    Expectation e;
    e.what = What::Input;
    e.text = caption;
    e.prompt = prompt;
    e.typed = typed;
    e.ok = ok;
    queue_.push_back(e);
}

void ScriptedDialogs::ExpectFile(const QString& answer) {
    Expectation e;
    e.what = What::File;
    e.typed = answer;
    queue_.push_back(e);
}

bool ScriptedDialogs::Next(What what, const QString& description, Expectation& out) {
    shown_ << description;
    // A box of the wrong sort does not consume the front expectation, so the script stays aligned
    // for the next box.
    if (queue_.empty() || queue_.front().what != what) {
        problems_ << QStringLiteral("unexpected box: ") + description;
        return false;
    }
    out = queue_.front();
    queue_.pop_front();
    return true;
}

MsgButton ScriptedDialogs::Message(MsgKind kind, const QString& text, MsgButtons buttons, const QString& title) {
    QString description = MsgKindName(kind) + QStringLiteral(": ") + text;
    if (!title.isEmpty()) description += QStringLiteral(" [%1]").arg(title);
    Expectation e;
    // The refusal is Cancel when the box offers it, otherwise No.
    const MsgButton refuse = buttons.testFlag(MsgButton::Cancel) ? MsgButton::Cancel : MsgButton::No;
    if (!Next(What::Message, description, e)) return refuse;
    if (e.kind != kind || (e.prefixOnly ? !text.startsWith(e.text) : e.text != text)) {
        problems_ << QStringLiteral("expected %1: %2\n     got %3").arg(MsgKindName(e.kind), e.text, description);
        return refuse;
    }
    if (e.buttons && e.buttons != buttons) {
        problems_ << QStringLiteral("wrong buttons on: ") + description;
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
    // On a scripted cancel, `value` keeps what the caller put in it.
    if (e.ok) value = e.typed;
    return e.ok;
}

QString ScriptedDialogs::OpenFileName(const QString& caption, const QString&) {
    Expectation e;
    // Only the sort is checked for file boxes; the caption appears only in the description.
    return Next(What::File, QStringLiteral("Open: ") + caption, e) ? e.typed : QString();
}

QString ScriptedDialogs::SaveFileName(const QString& caption, const QString&) {
    Expectation e;
    return Next(What::File, QStringLiteral("Save: ") + caption, e) ? e.typed : QString();
}

QStringList ScriptedDialogs::Finish() {
    // Input expectations are named by their prompt; message and file expectations by their text,
    // which is empty for file expectations.
    for (const Expectation& e : queue_)
        problems_ << QStringLiteral("expected box never shown: ") + (e.what == What::Input ? e.prompt : e.text);
    queue_.clear();
    // Problems are handed over once and then cleared, while shown_ remains until Clear.
    QStringList problems = problems_;
    problems_.clear();
    return problems;
}

void ScriptedDialogs::Clear() {
    queue_.clear();
    problems_.clear();
    shown_.clear();
}

} // namespace telvara
