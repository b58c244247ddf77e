// The name and the folder every copy of the program agrees on, and the lock taken over from a copy that ended.
#include "platform/SingleInstance.h"
#include "QtApplicationSuite.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace telvara;

TEST(SingleInstance, TheNameIsTheProgramFileNameUpToItsFirstFullStopWithTheRestInLowerCase) {
    const struct {
        const char* path;
        const char* name;
    } cases[] =
        {
            {"/opt/telvara/telvara", "telvara"}, {"/home/me/bin/TELVARA", "Telvara"},
            {"/a/b/Telvara.1.0.bin", "Telvara"}, {"relative/tELVARA.x", "telvara"},
            {"/a.b/c/Telvara", "Telvara"}, // a full stop in a folder's name does not count
            {"/x/.hidden", "Telvara"},     // nothing before the full stop: still one shared, usable name
        };
    for (const auto& c : cases) EXPECT_EQ(InstanceName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
}

TEST(SingleInstance, TheFolderIsTheRuntimeFolderOrElseOneOfTheUsersOwn) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    EXPECT_EQ(InstanceFolder(), runtime.path());
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = InstanceFolder();
    EXPECT_FALSE(fallback.isEmpty());
    EXPECT_TRUE(QFileInfo(fallback).isDir());
    EXPECT_TRUE(QFileInfo(fallback).isWritable());
    qputenv("XDG_RUNTIME_DIR", saved);
}

class SingleInstanceServer : public QtApplicationSuite {};

TEST_F(SingleInstanceServer, OneHolderAtATimeAndTheNextTakesOverOnceItEnds) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    {
        TPreviousInstance first(runtime.path(), QStringLiteral("Telvara"));
        EXPECT_FALSE(first.PreviousInstance());
        EXPECT_TRUE(QFileInfo(first.ServerPath()).exists());
        TPreviousInstance second(runtime.path(), QStringLiteral("Telvara"));
        EXPECT_TRUE(second.PreviousInstance());
        EXPECT_TRUE(second.ActivatePrevious());
    }
    // The first ended: its server and lock are gone, and a new first copy takes both.
    TPreviousInstance again(runtime.path(), QStringLiteral("Telvara"));
    EXPECT_FALSE(again.PreviousInstance());
    EXPECT_TRUE(QFileInfo(again.ServerPath()).exists());
}
