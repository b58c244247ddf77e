#pragma once
// A test suite that runs inside its own application object, for the event loop and for windows; the
// application is made before the suite's first test and goes after its last.
#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

class QtApplicationSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance()) return; // someone else's, still alive
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "platform-tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app_.reset(); }

private:
    static inline std::unique_ptr<QApplication> app_;
};
