// Fault injection for every file the program writes: each save is made to fail at the byte positions
// where a writer tends to go wrong (nothing written, one byte, a record but one, one record, around the
// size of a buffer, the last byte), by a file-size limit in a child process and by a full tmpfs. The old
// file must stay byte for byte, the error must name the file and the system's reason once, and no
// temporary file may be left behind.
#include "../support/FaultInjection.h"
#include "TestFiles.h"
#include "core/AtomicFile.h"
#include "core/ContactBook.h"
#include "core/FolderSync.h"
#include "core/IoError.h"
#include "core/Settings.h"
#include "core/exchange/Exchange.h"
#include "core/mail/MailFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace telvara;
using namespace telvara::test;

namespace {

// One file the program writes: how a first save made it, and the larger save that is made to fail.
struct WrittenFile {
    const char* what;
    const char* fileName;
    std::function<void(const QString& path)> saveOld;
    std::function<void(const QString& path)> saveNew;
};

void SaveBook(const QString& path, int contacts) {
    ContactBook book(path);
    for (int i = 0; i < contacts; ++i) book.InsertLoaded(Contact(("Name" + std::to_string(i)).c_str(), "Ann"));
    book.Renumber();
    book.SaveContacts();
}

// A book of `contacts` written out as vCard or CSV; the book itself is never saved.
void ExportBook(const QString& path, int contacts, exchange::ExportFormat format) {
    ContactBook book(path + QStringLiteral(".book"));
    for (int i = 0; i < contacts; ++i)
        book.InsertLoaded(Contact(("Name" + std::to_string(i)).c_str(), "Ann", {"1 Mill Close", "", "555 0100"}));
    book.Renumber();
    exchange::ExportToFile(book, path, format);
}

Settings SettingsWithUser(const QString& username) {
    Settings s;
    s.sound = 1;
    s.comPort = '1';
    s.smtpServer = QStringLiteral("smtp.example.org");
    s.username = username;
    s.password = QStringLiteral("secret");
    return s;
}

mail::MailDraft Draft(int lines) {
    mail::MailDraft d{QStringLiteral("ann@x.org"), {}, QStringLiteral("Notes"), {}};
    for (int i = 0; i < lines; ++i) d.lines << QString(98, QLatin1Char('a' + i % 26));
    return d;
}

const std::vector<WrittenFile>& Files() {
    static const std::vector<WrittenFile> files = {
        {"contact file", "Telvara.dat", [](const QString& p) { SaveBook(p, 3); },
         [](const QString& p) { SaveBook(p, 20); }}, // 41,200 bytes
        // Laid out a piece at a time while the piece before is written.
        {"large contact file", "Telvara.dat", [](const QString& p) { SaveBook(p, 3); },
         [](const QString& p) { SaveBook(p, 1100); }}, // 2,266,000 bytes
        {"settings file", "Telvara.ini", [](const QString& p) { WriteSettings(p, SettingsWithUser("me")); },
         // A long user name takes the file past the sizes of a buffer.
         [](const QString& p) { WriteSettings(p, SettingsWithUser(QString(20000, QLatin1Char('u')))); }},
        {"mail file", "draft.tvm", [](const QString& p) { mail::WriteMailFile(p, Draft(2)); },
         [](const QString& p) { mail::WriteMailFile(p, Draft(400)); }}, // 40,000 bytes
        {"vCard export", "contacts.vcf", [](const QString& p) { ExportBook(p, 3, exchange::ExportFormat::VCard30); },
         [](const QString& p) { ExportBook(p, 1000, exchange::ExportFormat::VCard30); }},
        {"CSV export", "contacts.csv", [](const QString& p) { ExportBook(p, 3, exchange::ExportFormat::Csv); },
         [](const QString& p) { ExportBook(p, 1000, exchange::ExportFormat::Csv); }},
    };
    return files;
}

// The size of the new file, as a save that succeeds writes it.
QByteArray NewBytes(const WrittenFile& f) {
    ScratchDir dir;
    f.saveNew(dir.Path(QString::fromLatin1(f.fileName)));
    return ReadFile(dir.Path(QString::fromLatin1(f.fileName)));
}

// Where the write is made to fail: nothing, one byte, a record but one, one record, a buffer but one,
// one buffer (Qt's file buffer is 16 KiB), in the second of the contact file's pieces of 512 records, and all but
// the last byte.
std::vector<qint64> Positions(qint64 size) {
    std::vector<qint64> at{0, 1, kRecordSize - 1, kRecordSize, 16383, 16384};
    constexpr qint64 kPiece = 512 * kRecordSize;
    if (size > kPiece + 1) at.insert(at.end(), {kPiece - 1, kPiece, kPiece + 1});
    at.push_back(size - 1);
    return at;
}

int DataSync(int handle) {
    return ::fdatasync(handle) == 0 ? 0 : errno;
}

class SaveFault : public ::testing::Test {
protected:
    void SetUp() override { SetFileSync(&DataSync); } // as the program runs: every sync checked
    void TearDown() override { SetFileSync(nullptr); }
};

struct Outcome {
    bool saved = false;
    std::string message;
};

// Runs `save` in a child process whose file-size limit is `limit` bytes.
Outcome SaveUnderSizeLimit(const std::function<void()>& save, qint64 limit) {
    const ChildOutcome o = RunUnderSizeLimit(limit, save);
    switch (o.kind) {
    case ChildOutcome::Kind::Done:
        return {true, {}};
    case ChildOutcome::Kind::IoFailure:
        return {false, o.message};
    case ChildOutcome::Kind::OtherFailure:
        return {false, "unexpected: other: " + o.message};
    case ChildOutcome::Kind::Crashed:
        break;
    }
    return {false, o.message};
}

Outcome SaveHere(const std::function<void()>& save) {
    try {
        save();
        return {true, {}};
    } catch (const IoError& e) {
        return {false, e.what()};
    } catch (const std::exception& e) {
        return {false, std::string("unexpected: ") + e.what()};
    }
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The save was refused as it should be: the old file as it was, only it in the folder, and a message
// that names the file and the reason once and says the file was not changed.
void ExpectRefused(const Outcome& o, const QString& path, const WrittenFile& f, const QByteArray& old,
                   const std::string& reason, const std::string& label) {
    SCOPED_TRACE(label);
    const QString folder = QFileInfo(path).absolutePath();
    std::printf("  %-14s %-36s %s\n", f.what, label.c_str(),
                o.saved ? "SAVED (wrong)" : ("refused: " + o.message.substr(0, o.message.find('\r'))).c_str());
    EXPECT_FALSE(o.saved);
    EXPECT_EQ(Count(o.message, path.toStdString()), 1u) << o.message;
    EXPECT_EQ(Count(o.message, reason), 1u) << o.message;
    EXPECT_NE(o.message.find("The file on disk has not been changed."), std::string::npos) << o.message;
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QString::fromLatin1(f.fileName)}); // no temporary file left
}

// Once the new file has taken the old one's name, the folder holding the name is synced, so the rename is on the
// disk too; a failing folder sync leaves the save standing.
TEST_F(SaveFault, TheFolderIsSyncedOnceTheNewFileIsInPlace) {
    static QStringList synced;
    static QByteArray seenThen;
    static QString book;
    ScratchDir dir;
    book = dir.Path(QStringLiteral("Telvara.dat"));
    synced.clear();
    SetFolderSync([](const QString& folder) {
        synced << folder;
        seenThen = ReadFile(book);
        return EIO;
    });
    ContactBook contacts(book);
    ContactFields typed;
    typed[kLastName] = QStringLiteral("Walker");
    contacts.AddContact(MakeRecord(typed), {});
    SetFolderSync(nullptr);
    EXPECT_EQ(synced, QStringList{QFileInfo(book).absolutePath()});
    EXPECT_EQ(seenThen.size(), kRecordSize) << "the folder is synced after the new file took the name";
    EXPECT_EQ(ReadFile(book), seenThen);
}

// A large file is handed to the disk while it is written: the write-back is started on runs of bytes already
// written that follow one another from the start, and the sync at the end still makes the whole file.
TEST_F(SaveFault, ALargeFileGoesToTheDiskWhileItIsWritten) {
    struct Run {
        qint64 from, length, writtenThen;
    };
    static std::vector<Run> runs;
    static QString temporary;
    runs.clear();
    SetWriteBack([](int handle, qint64 from, qint64 length) {
        struct stat st {};
        runs.push_back({from, length, ::fstat(handle, &st) == 0 ? qint64(st.st_size) : -1});
    });
    ScratchDir dir;
    std::vector<TContactRecord> many;
    for (int i = 0; i < 12000; ++i) many.push_back(Contact(("N" + std::to_string(i)).c_str(), "x"));
    ContactBook book(dir.BookPath());
    book.AddContacts(many);
    SetWriteBack(nullptr);
    const qint64 size = qint64(many.size()) * kRecordSize;
    ASSERT_EQ(ReadFile(dir.BookPath()).size(), size);
    ASSERT_GE(runs.size(), 2u) << "a file of 24 MB is handed over in several runs";
    qint64 next = 0;
    for (const Run& r : runs) {
        EXPECT_EQ(r.from, next) << "the runs follow one another";
        EXPECT_GT(r.length, 0);
        EXPECT_LE(r.from + r.length, r.writtenThen) << "only bytes already written";
        next = r.from + r.length;
    }
    EXPECT_LE(next, size);
    book.LoadContacts();
    EXPECT_EQ(book.RecordCount(), 12000);
}

} // namespace

TEST_F(SaveFault, SizeLimitAtEveryPositionKeepsTheOldFile) {
    for (const WrittenFile& f : Files()) {
        const QByteArray wanted = NewBytes(f);
        for (const qint64 at : Positions(wanted.size())) {
            ScratchDir dir;
            const QString path = dir.Path(QString::fromLatin1(f.fileName));
            f.saveOld(path);
            const QByteArray old = ReadFile(path);
            const Outcome o = SaveUnderSizeLimit([&] { f.saveNew(path); }, at);
            ExpectRefused(o, path, f, old, "File too large",
                          "size limit " + std::to_string(at) + " of " + std::to_string(wanted.size()));
        }
        // A limit of exactly the file's size lets the whole file through.
        ScratchDir dir;
        const QString path = dir.Path(QString::fromLatin1(f.fileName));
        f.saveOld(path);
        const Outcome o = SaveUnderSizeLimit([&] { f.saveNew(path); }, wanted.size());
        EXPECT_TRUE(o.saved) << o.message;
        EXPECT_EQ(ReadFile(path), wanted);
    }
}

// A tmpfs counts whole pages: the write fails at the page boundary at or below each position.
TEST_F(SaveFault, FullDiskAtEveryPositionKeepsTheOldFile) {
    for (const WrittenFile& f : Files()) {
        const QByteArray wanted = NewBytes(f);
        std::set<qint64> frees;
        for (const qint64 at : Positions(wanted.size())) frees.insert(at / kPage * kPage);
        for (const qint64 free : frees) {
            QTemporaryDir base;
            ASSERT_TRUE(base.isValid());
            qint64 oldSize = 0;
            {
                // The old file is written by a first save on a roomy disk, then copied to the small one.
                ScratchDir first;
                f.saveOld(first.Path(QString::fromLatin1(f.fileName)));
                oldSize = ReadFile(first.Path(QString::fromLatin1(f.fileName))).size();
            }
            SmallDisk disk(base.path(), PagesOf(oldSize) + free);
            if (!disk.Mounted()) GTEST_SKIP() << disk.Why().toStdString();
            const QString path = QDir(base.path()).filePath(QString::fromLatin1(f.fileName));
            f.saveOld(path);
            const QByteArray old = ReadFile(path);
            ASSERT_EQ(FreeBytes(base.path()), free);
            const Outcome o = SaveHere([&] { f.saveNew(path); });
            ExpectRefused(o, path, f, old, "No space left on device",
                          "full tmpfs, " + std::to_string(free) + " bytes free of " + std::to_string(wanted.size()));
        }
        // No room for one more file: the temporary file can't even be made.
        QTemporaryDir base;
        SmallDisk disk(base.path(), 1 << 20, 2); // the folder and the old file
        if (!disk.Mounted()) GTEST_SKIP() << disk.Why().toStdString();
        const QString path = QDir(base.path()).filePath(QString::fromLatin1(f.fileName));
        f.saveOld(path);
        const QByteArray old = ReadFile(path);
        ExpectRefused(SaveHere([&] { f.saveNew(path); }), path, f, old, "No space left on device",
                      "full tmpfs, no file left");
    }
}

// A sync that fails (a disk fault found at the end) stops the new file from replacing the old one.
TEST_F(SaveFault, FailedSyncKeepsTheOldFile) {
    for (const WrittenFile& f : Files()) {
        ScratchDir dir;
        const QString path = dir.Path(QString::fromLatin1(f.fileName));
        f.saveOld(path);
        const QByteArray old = ReadFile(path);
        SetFileSync([](int) { return EIO; });
        ExpectRefused(SaveHere([&] { f.saveNew(path); }), path, f, old, "Input/output error", "failed sync");
        SetFileSync(&DataSync);
    }
}
