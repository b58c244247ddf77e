// Runs the window test classes on the offscreen platform: all of them, or the one named first on the
// command line (the rest of the line goes to QtTest).
#include <QApplication>
#include <QTest>
#include <functional>
#include <vector>

#include "AccessoriesTest.h"
#include "CalendarTest.h"
#include "ComposeTest.h"
#include "ComposeServerTest.h"
#include "ImportExportTest.h"
#include "KeyboardTest.h"
#include "LabelWindowTest.h"
#include "MailTest.h"
#include "MainWindowTest.h"
#include "PrintTest.h"
#include "SaveFaultTest.h"
#include "SettingsWindowTest.h"
#include "StartupTest.h"
#include "StoredTextLimitTest.h"
#include "SyncTest.h"
#include "TelephonyTest.h"
#include "UndoTest.h"

namespace telvara::test {
// Run by name like the other classes, through this function rather than Run<T>.
int RunFindWindowTest(int argc, char** argv); // FindWindowTest.cpp
} // namespace telvara::test

namespace {

// qExec returns the number of failed test functions, which main adds up.
template <class T> int Run(int argc, char** argv) {
    T test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    // An explicitly chosen platform is kept; otherwise offscreen is used. This must happen before
    // QApplication reads it.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    using namespace telvara::test;
    const struct {
        const char* name;
        std::function<int(int, char**)> run;
    } classes[] = {
        {"MainWindowTest", Run<MainWindowTest>}, {"SettingsWindowTest", Run<SettingsWindowTest>},
        {"TelephonyTest", Run<TelephonyTest>},   {"StartupTest", Run<StartupTest>},
        {"SaveFaultTest", Run<SaveFaultTest>},   {"StoredTextLimitTest", Run<StoredTextLimitTest>},
        {"PrintTest", Run<PrintTest>},           {"LabelWindowTest", Run<LabelWindowTest>},
        {"ImportExportTest", Run<ImportExportTest>},
        {"KeyboardTest", Run<KeyboardTest>},
        {"UndoTest", Run<UndoTest>},
        {"SyncTest", Run<SyncTest>},
        {"CalendarTest", Run<CalendarTest>},     {"AccessoriesTest", Run<AccessoriesTest>},
        {"ComposeTest", Run<ComposeTest>},
        {"ComposeServerTest", Run<ComposeServerTest>},
        {"MailTest", Run<MailTest>},
        {"FindWindowTest", RunFindWindowTest},
    };
    std::vector<char*> args(argv, argv + argc);
    const char* only = nullptr;
    // A first argument that does not start with '-' is taken as a class name and removed, so
    // QtTest sees only its own options; for example "UndoTest -v2" runs UndoTest with -v2.
    if (args.size() > 1 && args[1][0] != '-') {
        only = args[1];
        args.erase(args.begin() + 1);
    }
    int failed = 0;
    bool ran = false;
    for (const auto& c : classes) {
        if (only && qstrcmp(only, c.name) != 0) continue;
        // Each class gets the same argument vector, and the failures of all classes are summed.
        failed += c.run(int(args.size()), args.data());
        ran = true;
    }
    // A name that matches no class exits with 2, which is distinct from the 1 returned for failed
    // tests.
    if (!ran) {
        qWarning("no window test class is named %s", only);
        return 2;
    }
    return failed == 0 ? 0 : 1;
}
