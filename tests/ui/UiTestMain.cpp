// Runs every window test class in one process on the offscreen platform.
#include <QApplication>
#include <QTest>

#include "MainWindowTest.h"
#include "SaveFaultTest.h"
#include "SettingsWindowTest.h"
#include "StartupTest.h"
#include "StoredTextLimitTest.h"
#include "TelephonyTest.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int failed = 0;
    {
        telvara::test::MainWindowTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        telvara::test::SettingsWindowTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        telvara::test::TelephonyTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        telvara::test::StartupTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        telvara::test::SaveFaultTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        telvara::test::StoredTextLimitTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
