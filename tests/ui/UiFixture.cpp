/*
 * Backs the window tests with four jobs. It writes the program's files into the fixture's
 * temporary folder and builds and tears down the windows in the program's order. It also finds,
 * clicks and reads controls by object name, and types into them. The destructor closes the windows
 * before checking the scripted dialogs, so boxes shown while closing are checked too.
 */
#include "UiFixture.h"
#include "core/ContactBook.h"
#include "core/Settings.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace telvara::test {

UiFixture::UiFixture() {
    // Every file path comes from this folder, so without it the run cannot go on.
    if (!dir.isValid()) qFatal("no scratch folder");
    SetApplicationTitle(QStringLiteral("Telvara 1.0")); // as the program's start does
}

// Every test ends with its boxes checked: one forgotten, unexpected or wrong box fails it.
UiFixture::~UiFixture() {
    Stop();
    const QStringList problems = dialogs.Finish();
    // A failure is reported from here even when the test body already passed, naming this file
    // rather than the test.
    if (!problems.isEmpty()) QTest::qFail(qPrintable(problems.join(QLatin1Char('\n'))), __FILE__, __LINE__);
}

void UiFixture::WriteFile(const char* name, const QByteArray& bytes) const {
    QFile f(File(name));
    // A short write counts as a failure, just like a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("can't write %s", name);
}

QByteArray UiFixture::ReadFile(const char* name) const {
    QFile f(File(name));
    // A missing or unreadable file gives empty bytes, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void UiFixture::WriteBook(const std::vector<std::pair<const char*, const char*>>& names) const {
    ContactBook book(File("Telvara.dat"));
    for (auto [last, first] : names) {
        ContactFields f;
        f[kLastName] = QString::fromUtf8(last);
        f[kFirstName] = QString::fromUtf8(first);
        f[kHomePhone] = QStringLiteral("555-0100");
        // Each contact gets the home phone 555-0100; the book is renumbered once, after all
        // inserts, and only then saved.
        book.InsertLoaded(MakeRecord(f));
    }
    book.Renumber();
    book.SaveContacts();
}

void UiFixture::WriteContact(const QString& homePhone, const QString& businessPhone) const {
    ContactFields c;
    c[kLastName] = QStringLiteral("Adams");
    c[kHomePhone] = homePhone;
    c[kBusinessPhone] = businessPhone;
    ContactBook book(File("Telvara.dat"));
    book.InsertLoaded(MakeRecord(c));
    book.SaveContacts();
}

void UiFixture::WriteSettings(const Settings& s) const {
    telvara::WriteSettings(File("Telvara.ini"), s);
}

void UiFixture::Start() {
    // Order matters: the main window takes the mail check, and the settings window takes the main
    // window's settings, so both must exist first.
    mailCheck = std::make_unique<TMailCheck>(services, stored, status);
    main = std::make_unique<TForm1>(services, stored, status, *mailCheck);
    settings = std::make_unique<TForm11>(services, main->CurrentSettings());
    Connect(*main, *settings);
    Connect(*mailCheck, *settings);
    main->setEnabled(true);
}

void UiFixture::Stop() {
    // Torn down in the reverse order of Start, so nothing outlives what it was built from.
    settings.reset();
    main.reset();
    mailCheck.reset();
}

void UiFixture::Click(const char* name) const {
    // The main window is searched first; Find then searches the main window again and the settings
    // window, and ends the run if neither has the name.
    if (auto* b = main->findChild<QAbstractButton*>(QString::fromLatin1(name))) {
        b->click();
        return;
    }
    Find<QAbstractButton>(name)->click();
}

bool UiFixture::Enabled(const char* name) const {
    const QString n = QString::fromLatin1(name);
    // The main window comes before the settings window, and an action before a widget of the same
    // name.
    for (QObject* root : {static_cast<QObject*>(main.get()), static_cast<QObject*>(settings.get())}) {
        if (!root) continue;
        if (auto* a = root->findChild<QAction*>(n)) return a->isEnabled();
        // WA_ForceDisabled is set only by the widget's own setEnabled(false), so a control merely
        // inside a disabled parent still reads as enabled.
        if (auto* w = root->findChild<QWidget*>(n)) return !w->testAttribute(Qt::WA_ForceDisabled);
    }
    qFatal("no control named %s", name);
}

QString UiFixture::Text(const char* box) const {
    QWidget* w = Find(box);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    // Any box that is not a line edit is taken to be a plain text edit.
    return static_cast<QPlainTextEdit*>(w)->toPlainText();
}

// A character at a time, as a person types: each one goes through the box's limit.
void UiFixture::Type(const char* box, const QString& text) const {
    QWidget* w = Find(box);
    auto* line = qobject_cast<QLineEdit*>(w);
    auto* memo = qobject_cast<QPlainTextEdit*>(w);
    if (line)
        line->clear();
    else
        memo->clear();
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is inserted as one step, so a character outside the basic plane is
        // never split across two inserts.
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        if (line) {
            // Moving to the end without selecting makes each insert append, whatever the box's
            // limit has cut before.
            line->end(false);
            line->insert(text.mid(i, n));
        } else {
            memo->moveCursor(QTextCursor::End);
            memo->insertPlainText(text.mid(i, n));
        }
        i += n;
    }
}

QString UiFixture::Shown() const {
    return Text("LastNameEdt") + QLatin1Char(' ') + Text("FirstNameEdt");
}

} // namespace telvara::test
