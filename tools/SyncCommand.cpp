// telvara-book sync: keeps a book in step with its contacts server, as Sync Contacts in the program does, and prints
// what was done on each side.
#include "core/IoError.h"
#include "core/Settings.h"
#include "core/carddav/BookSync.h"
#include "core/carddav/CardDavClient.h"
#include "platform/QtHttpTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

using namespace telvara;

namespace {

// Exit 1 means the sync ran but left conflicts or skipped contacts. Exit 2 covers every failure,
// including a wrong call.
enum Exit { kDone = 0, kDoneWithExceptions = 1, kNothingDone = 2 };

int Fail(const QString& why) {
    std::fprintf(stderr, "telvara-book: %s\n", qPrintable(why));
    return kNothingDone;
}

struct Login {
    QString url, user, password;
};

// The password in a file: its first line, without the line end.
std::optional<QString> PasswordFrom(const QString& path, QString& why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("can't read the password file %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    // At most 64 KiB is read, which is enough to hold the first line.
    QByteArray bytes = f.read(64 * 1024);
    // Only the first line is kept, and a CR before its LF is dropped too. For example,
    // "secret\r\n…" gives "secret".
    if (const qsizetype end = bytes.indexOf('\n'); end >= 0) bytes.truncate(end);
    if (bytes.endsWith('\r')) bytes.chop(1);
    return QString::fromUtf8(bytes);
}

} // namespace

int SyncCommand(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the network waits in event loops of its own
    // An argument starting with '-' in the BOOK position is taken as a misplaced option, not as a
    // book.
    if (argc < 3 || argv[2][0] == '-')
        return Fail(QStringLiteral("sync expects a BOOK\nUsage: telvara-book sync BOOK [--url URL] [--user NAME] "
                                   "[--password-file FILE]"));
    const QString bookPath = QString::fromLocal8Bit(argv[2]);
    std::optional<QString> url, user, passwordFile;
    // Options are read as name and value pairs, so i steps by two. A repeated option replaces its
    // earlier value.
    for (int i = 3; i < argc; i += 2) {
        std::optional<QString>* into = std::strcmp(argv[i], "--url") == 0             ? &url
                                       : std::strcmp(argv[i], "--user") == 0          ? &user
                                       : std::strcmp(argv[i], "--password-file") == 0 ? &passwordFile
                                                                                      : nullptr;
        if (!into) return Fail(QStringLiteral("sync: unknown option \"%1\"").arg(QString::fromLocal8Bit(argv[i])));
        // A known option that is the last argument has no value.
        if (i + 1 >= argc) return Fail(QStringLiteral("sync: %1 expects a value").arg(QString::fromLocal8Bit(argv[i])));
        *into = QString::fromLocal8Bit(argv[i + 1]);
    }

    // What the command line does not give comes from the settings file beside the book.
    Login login;
    // The settings file is read only when one of the three values is missing. With all three
    // given, a missing or unreadable Telvara.ini is no error.
    if (!url || !user || !passwordFile) {
        const QString iniPath = QFileInfo(bookPath).dir().filePath(QString::fromLatin1(kSettingsFileName));
        Settings settings;
        try {
            ReadSettings(iniPath, settings);
        } catch (const IoError& e) {
            return Fail(QStringLiteral("can't read the settings %1 (or give --url, --user and --password-file)")
                            .arg(QString::fromStdString(e.what())));
        }
        // Damaged sync settings stop the command before any command-line value replaces them.
        if (const QString damaged = DamagedSyncSettings(settings, iniPath); !damaged.isEmpty()) return Fail(damaged);
        login = {settings.cardDavUrl, settings.cardDavUsername, settings.cardDavPassword};
    }
    // A value given on the command line wins over the settings file.
    if (url) login.url = *url;
    if (user) login.user = *user;
    // A password file replaces the stored password. An empty first line gives an empty password.
    if (passwordFile) {
        QString why;
        const std::optional<QString> password = PasswordFrom(*passwordFile, why);
        if (!password) return Fail(why);
        login.password = *password;
    }
    // The URL is checked last, so a blank URL from either source is refused.
    if (login.url.trimmed().isEmpty())
        return Fail(QStringLiteral("no contacts server is set: give --url, or set it in Options > Sync Settings..."));

    QtHttpTransport transport(login.user, login.password);
    carddav::CardDavClient client(transport, login.url);
    const carddav::SyncSummary summary = carddav::SyncBookFile(bookPath, client);
    for (const QString& line : summary.Lines()) std::printf("%s\n", qPrintable(line));
    // A failed write of the report gives 2, even though the sync has already run.
    if (std::fflush(stdout) != 0) return kNothingDone;
    if (summary.Failed()) return kNothingDone;
    return summary.conflicts.isEmpty() && summary.skipped.isEmpty() ? kDone : kDoneWithExceptions;
}
