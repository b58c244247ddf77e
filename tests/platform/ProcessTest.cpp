// The process settings for data files: with them, a file-size limit fails a save with a message instead
// of ending the program, and the writer's sync is the system's own, checked.
#include "platform/Process.h"
#include "core/IoError.h"
#include "core/Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace telvara;

namespace {

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Process, SizeLimitFailsASaveInsteadOfEndingTheProgram) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Telvara.ini"));
    WriteSettings(path, Settings{});
    const QByteArray old = Bytes(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL); // as a program starts
        PrepareFileWriting();
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Settings s;
        s.username = QString(1000, QLatin1Char('u'));
        try {
            WriteSettings(path, s);
        } catch (const IoError& e) {
            ::_exit(std::strstr(e.what(), "File too large") ? 0 : 2);
        }
        ::_exit(1); // saved past the limit
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the save ended the process with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved past the limit; 2: the error does not say why";
    EXPECT_EQ(Bytes(path), old);
}

TEST(Process, SyncGivesTheSystemsErrorNumber) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    ASSERT_EQ(file.write("contacts"), 8);
    ASSERT_TRUE(file.flush());
    EXPECT_EQ(SyncFileData(file.handle()), 0);
    EXPECT_EQ(SyncFileData(-1), EBADF);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(SyncFolder(folder.path()), 0);
    EXPECT_EQ(SyncFolder(folder.filePath(QStringLiteral("gone"))), ENOENT);
    EXPECT_EQ(SyncFolder(file.fileName()), ENOTDIR);
}
