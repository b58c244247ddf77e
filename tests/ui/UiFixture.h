#pragma once
// A program start in a scratch folder with scripted dialogs, a recording sound service and a chosen
// first-start answer; the real windows are made as the program makes them.
#include "RecordingSound.h"
#include "ScriptedDialogs.h"
#include "ScriptedLineService.h"
#include "core/ContactRecord.h"
#include "platform/FirstStart.h"
#include "ui/MailCheck.h"
#include "ui/MainWindow.h"
#include "ui/Services.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusLine.h"
#include "ui/Wiring.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace telvara::test {

class FakeFirstStart : public FirstStart {
public:
    bool first = false;
    int remembered = 0;
    bool IsFirstStart() const override { return first && remembered == 0; }
    void Remember() override { ++remembered; }
};

class UiFixture {
public:
    UiFixture();
    ~UiFixture();

    QString File(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void WriteFile(const char* name, const QByteArray& bytes) const;
    QByteArray ReadFile(const char* name) const;
    // A book saved by the program with these "Last First" names (and home phones, when given).
    void WriteBook(const std::vector<std::pair<const char*, const char*>>& names) const;
    // A book of one contact, Adams, with these phone numbers.
    void WriteContact(const QString& homePhone, const QString& businessPhone) const;
    void WriteSettings(const Settings& settings) const;

    // Creates the mail check, the main and the settings window as the program does and enables the main window.
    void Start();
    // Destroys them as the program's end does (the main window writes the settings).
    void Stop();

    template <class T = QWidget> T* Find(const char* name) const {
        T* found = nullptr;
        if (main) found = main->findChild<T*>(QString::fromLatin1(name));
        if (!found && settings) found = settings->findChild<T*>(QString::fromLatin1(name));
        if (!found) qFatal("no control named %s", name);
        return found;
    }
    void Click(const char* name) const;
    void Trigger(const char* action) const { Find<QAction>(action)->trigger(); }
    bool Enabled(const char* name) const; // a button's or a menu item's own enabled state
    QString Text(const char* box) const;
    void Type(const char* box, const QString& text) const;
    // "Last First" of the contact on screen.
    QString Shown() const;

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    RecordingSound sound;
    FakeFirstStart firstStart;
    ScriptedLineService line;
    Services services{dialogs, sound, firstStart, line, dir.path(), nullptr};
    Settings stored; // the settings the windows share, as the program's start holds them
    TStatusLine status;
    std::unique_ptr<TMailCheck> mailCheck;
    std::unique_ptr<TForm1> main;
    std::unique_ptr<TForm11> settings;
};

// Fails the current test function with every scripted-dialog problem.
#define VERIFY_DIALOGS(fixture)                                                                                        \
    do {                                                                                                               \
        const QStringList problems_ = (fixture).dialogs.Finish();                                                      \
        QVERIFY2(problems_.isEmpty(), qPrintable(problems_.join(QLatin1Char('\n'))));                                  \
    } while (false)

} // namespace telvara::test
