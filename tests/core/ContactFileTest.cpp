#include "FailingDevice.h"
#include "TestFiles.h"
#include "core/ContactBook.h"
#include "core/IoError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace telvara;
using namespace telvara::test;

namespace {

int32_t LE32(const QByteArray& b, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
    return int32_t(v);
}

// Saves `records` inserted with the load rule and returns the file's bytes.
QByteArray SavedFileOf(const ScratchDir& dir, const std::vector<TContactRecord>& records) {
    ContactBook book(dir.BookPath());
    for (const TContactRecord& r : records) book.InsertLoaded(r);
    book.Renumber();
    book.SaveContacts();
    return ReadFile(dir.BookPath());
}

} // namespace

TEST(ContactFile, RecordLayoutOnDisk) {
    ScratchDir dir;
    ContactFields f;
    const char* texts[] = {"Adams",    "John",     "1 Elm St",       "Springfield",
                           "555-0101", "555-0202", "ja@example.org", "line one\nline two"};
    for (int i = 0; i < kFieldCount; ++i) f[i] = QString::fromUtf8(texts[i]);
    const QByteArray file = SavedFileOf(dir, {MakeRecord(f)});

    ASSERT_EQ(file.size(), 2060);
    for (int i = 0; i < kComments; ++i) {
        const int at = 256 * i;
        ASSERT_EQ(uint8_t(file[at]), qstrlen(texts[i])) << i;
        EXPECT_EQ(file.mid(at + 1, qstrlen(texts[i])), QByteArray(texts[i])) << i;
        EXPECT_EQ(file.mid(at + 1 + qstrlen(texts[i]), 255 - qstrlen(texts[i])),
                  QByteArray(255 - qstrlen(texts[i]), '\0'));
    }
    // Comment lines are kept with CR LF, two bytes each.
    EXPECT_EQ(uint8_t(file[1792]), 18);
    EXPECT_EQ(file.mid(1793, 18), QByteArray("line one\r\nline two"));
    EXPECT_EQ(LE32(file, 2048), 1);                    // position number
    EXPECT_EQ(file.mid(2052, 8), QByteArray(8, '\0')); // link words
}

TEST(ContactFile, TextsAreCutTo255Bytes) {
    ContactFields f;
    f[kLastName] = QStringLiteral("Long");
    f[kComments] = QString(300, QLatin1Char('x'));
    const TContactRecord rec = MakeRecord(f);
    EXPECT_EQ(rec.field[kComments].size(), 255);
    f[kComments] = QStringLiteral("ab\ncd");
    EXPECT_TRUE(MakeRecord(f).field[kComments].Is("ab\r\ncd", 6));
    EXPECT_EQ(ReadFields(MakeRecord(f))[kComments], QStringLiteral("ab\ncd"));
}

TEST(ContactFile, MissingFileIsAnEmptyBookAndFirstSaveCreatesIt) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    const LoadReport report = book.LoadContacts();
    EXPECT_FALSE(report.fileFound);
    EXPECT_EQ(book.Root(), kNoNode);
    EXPECT_EQ(book.RecordCount(), 0);

    ASSERT_TRUE(book.AddContact(Contact("Adams", "John"), {}));
    EXPECT_EQ(book.RecordCount(), 1);
    EXPECT_EQ(ReadFile(dir.BookPath()).size(), 2060);
}

TEST(ContactFile, SaveAndLoadKeepEveryFieldAndDuplicate) {
    ScratchDir dir;
    const std::vector<TContactRecord> records = {Contact("Smith", "John", {"a1", "a2", "h", "b", "e", "c"}),
                                                 Contact("Adams", "Ann"), Contact("Smith", "John", {"second"}),
                                                 Contact("zed", "\xc3\xa9mile")};
    SavedFileOf(dir, records);
    ContactBook book(dir.BookPath());
    const LoadReport report = book.LoadContacts();
    EXPECT_EQ(report.liveRecords, 4);
    EXPECT_EQ(book.RecordCount(), 4);
    EXPECT_EQ(Names(book), (std::vector<std::string>{"Adams Ann", "Smith John", "Smith John", "zed \xc3\xa9mile"}));
    ASSERT_TRUE(book.GoToRecord(2));
    EXPECT_EQ(ReadFields(book.Record(book.Current()))[kAddress1], QStringLiteral("a1"));
    ASSERT_TRUE(book.GoToRecord(3));
    EXPECT_EQ(ReadFields(book.Record(book.Current()))[kAddress1], QStringLiteral("second"));
}

TEST(ContactFile, ClearAllLeavesAnEmptyFile) {
    ScratchDir dir;
    SavedFileOf(dir, {Contact("Adams", "John"), Contact("Baker", "Jane")});
    ContactBook book(dir.BookPath());
    book.LoadContacts();
    book.ClearAll();
    EXPECT_FALSE(book.ClearPending());
    EXPECT_EQ(book.RecordCount(), 0);
    EXPECT_TRUE(QFile::exists(dir.BookPath()));
    EXPECT_EQ(QFile(dir.BookPath()).size(), 0);
}

TEST(ContactFile, DeletedRecordsAreLeftOutButTheirSubtreesAreWritten) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    // Root M with A, C on its left and X on its right.
    for (const char* n : {"M", "C", "X", "A"}) book.InsertLoaded(Contact(n, "x"));
    book.Renumber();
    book.MarkDeleted(book.Root());
    book.SaveContacts();
    const QByteArray file = ReadFile(dir.BookPath());
    ASSERT_EQ(file.size(), 3 * 2060);
    EXPECT_EQ(file.mid(1, 1), "C"); // the left subtree comes first and its top becomes the new root
    EXPECT_EQ(file.mid(2060 + 1, 1), "A");
    EXPECT_EQ(file.mid(2 * 2060 + 1, 1), "X");

    ContactBook reloaded(dir.BookPath());
    reloaded.LoadContacts();
    EXPECT_EQ(Name(reloaded, reloaded.Root()), "C x");
    EXPECT_EQ(Names(reloaded), (std::vector<std::string>{"A x", "C x", "X x"}));
}

TEST(ContactFile, RecordsMarkedDeletedInTheFileAreNotLoaded) {
    ScratchDir dir;
    TContactRecord gone = Contact("Gone", "Joe");
    gone.position = -1;
    TContactRecord blank = Contact(" ", " ");
    WriteFile(dir.BookPath(), FileOf({Contact("Adams", "Ann"), gone, blank, Contact("Baker", "Bo")}));
    ContactBook book(dir.BookPath());
    const LoadReport report = book.LoadContacts();
    EXPECT_EQ(report.wholeRecords, 4);
    EXPECT_EQ(report.deletedRecords, 2);
    EXPECT_EQ(book.RecordCount(), 2);
    EXPECT_EQ(Names(book), (std::vector<std::string>{"Adams Ann", "Baker Bo"}));
    EXPECT_EQ(book.Position(book.Root()), 1);
}

TEST(ContactFile, UndefinedBytesAndLinksAreWrittenAsZeros) {
    ScratchDir dir;
    TContactRecord dirty = Contact("Adams", "Ann");
    std::memset(dirty.field[kLastName].chars + 5, 'Z', 250); // stale bytes after the text
    dirty.leftLink = 0xDEADBEEF;
    dirty.rightLink = 7;
    WriteFile(dir.BookPath(), FileOf({dirty}));
    ContactBook book(dir.BookPath());
    book.LoadContacts();
    book.SaveContacts();
    const QByteArray file = ReadFile(dir.BookPath());
    EXPECT_EQ(file.mid(6, 250), QByteArray(250, '\0'));
    EXPECT_EQ(file.mid(2052, 8), QByteArray(8, '\0'));
}

TEST(ContactFile, DamagedFileLoadsWholeRecordsAndIsKeptAtTheFirstSave) {
    ScratchDir dir;
    QByteArray damaged = FileOf({Contact("Adams", "Ann"), Contact("Baker", "Bo")}) + QByteArray(1000, 'q');
    WriteFile(dir.BookPath(), damaged);
    ASSERT_TRUE(QFile::setPermissions(dir.BookPath(), QFile::ReadOwner | QFile::WriteOwner));
    const QFile::Permissions ownerOnly = QFile::permissions(dir.BookPath());
    WriteFile(dir.Path("Telvara.dat.damaged"), "an older damaged book");

    ContactBook book(dir.BookPath());
    const LoadReport report = book.LoadContacts();
    EXPECT_EQ(report.wholeRecords, 2);
    EXPECT_EQ(report.trailingBytes, 1000);
    EXPECT_EQ(book.RecordCount(), 2);

    book.SaveContacts();
    const QString kept = dir.Path("Telvara.dat.damaged-2"); // the older copy is not overwritten
    EXPECT_EQ(book.DamagedFileKeptAs(), kept);
    EXPECT_EQ(ReadFile(kept), damaged);
    EXPECT_EQ(QFile::permissions(kept), ownerOnly); // a private book's copy is as private
    EXPECT_EQ(ReadFile(dir.Path("Telvara.dat.damaged")), "an older damaged book");
    EXPECT_EQ(ReadFile(dir.BookPath()).size(), 2 * 2060);

    // Later saves have nothing more to keep.
    book.SaveContacts();
    EXPECT_FALSE(QFile::exists(dir.Path("Telvara.dat.damaged-3")));
}

// A save that fails part-way (here: the file size limit of the process) raises the system's error
// and leaves the previous book exactly as it was.
TEST(ContactFile, FailedSaveLeavesThePreviousFile) {
    ScratchDir dir;
    std::vector<TContactRecord> many;
    for (int i = 0; i < 200; ++i) many.push_back(Contact(("N" + std::to_string(i)).c_str(), "x"));
    const QByteArray before = SavedFileOf(dir, {Contact("Adams", "Ann")});

    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100 * 1024, 100 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = "saved";
        try {
            ContactBook book(dir.BookPath());
            for (const TContactRecord& r : many) book.InsertLoaded(r);
            book.SaveContacts();
        } catch (const IoError& e) {
            message = e.what();
        }
        (void)!write(pipeFd[1], message.data(), message.size());
        _exit(0);
    }
    close(pipeFd[1]);
    char buf[512] = {};
    (void)!read(pipeFd[0], buf, sizeof buf - 1);
    close(pipeFd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_NE(std::string(buf).find("File too large"), std::string::npos) << buf;
    EXPECT_EQ(ReadFile(dir.BookPath()), before);
    EXPECT_EQ(QDir(dir.Path(".")).entryList(QDir::Files), QStringList{"Telvara.dat"}); // no temporary left
}

TEST(ContactFile, UnwritableFolderRaisesTheSystemsText) {
    ContactBook book(QStringLiteral("/nonexistent-folder/Telvara.dat"));
    book.InsertNew(Contact("Adams", "Ann"), false, {});
    try {
        book.SaveContacts();
        FAIL() << "the save should fail";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/Telvara.dat"), std::string::npos) << e.what();
    }
}

// A book that is there but can't be read is no empty book: it is reported, and nothing is written over it.
TEST(ContactFile, UnreadableBookIsNeverWrittenOver) {
    ScratchDir dir;
    ASSERT_TRUE(QDir(dir.Path(".")).mkdir(QStringLiteral("Telvara.dat"))); // a folder where the book should be
    ContactBook book(dir.BookPath());
    EXPECT_THROW(book.LoadContacts(), IoError);
    EXPECT_TRUE(book.LoadFailed());
    EXPECT_THROW(book.AddContact(Contact("Adams", "Ann"), {}), IoError);
    EXPECT_TRUE(book.LoadFailed());
    EXPECT_EQ(book.RecordCount(), 0);

    // Once the book reads again, it saves again.
    ASSERT_TRUE(QDir(dir.Path(".")).rmdir(QStringLiteral("Telvara.dat")));
    const QByteArray file = FileOf({Contact("Baker", "Bo")});
    WriteFile(dir.BookPath(), file);
    book.LoadContacts();
    EXPECT_FALSE(book.LoadFailed());
    book.SaveContacts();
    EXPECT_EQ(ReadFile(dir.BookPath()).size(), 2060);
}

// Through a device that fails part-way: a read error leaves an empty book that is never written over the
// file; a write that fails or stops short raises the error with the file's name and the reason.
TEST(ContactFile, DeviceFaultsPartWay) {
    std::vector<TContactRecord> many;
    for (int i = 0; i < 600; ++i) many.push_back(Contact(("N" + std::to_string(i)).c_str(), "x"));
    const QByteArray file = FileOf(many);
    ScratchDir dir;
    for (qint64 at : {qint64(0), qint64(2060 + 100), qint64(2060 * 550)}) { // the last one past the first chunk
        SCOPED_TRACE(at);
        FailingDevice in(file, FailingDevice::Fault::ReadError, at, QStringLiteral("Input/output error"));
        ContactBook book(dir.BookPath());
        try {
            book.LoadFrom(in);
            FAIL() << "the read should fail";
        } catch (const IoError& e) {
            EXPECT_STREQ(e.what(), (dir.BookPath() + QStringLiteral(": Input/output error")).toStdString().c_str());
        }
        EXPECT_TRUE(book.LoadFailed());
        EXPECT_EQ(book.RecordCount(), 0);
        EXPECT_EQ(book.Root(), kNoNode);
        EXPECT_THROW(book.SaveContacts(), IoError);
        EXPECT_FALSE(QFile::exists(dir.BookPath()));
    }

    ContactBook book(dir.BookPath());
    book.LoadFromBytes(file.constData(), file.size());
    const struct {
        FailingDevice::Fault fault;
        qint64 at;
        const char* reason;
    } writes[] = {
        {FailingDevice::Fault::WriteError, 0, "No space left on device"},
        {FailingDevice::Fault::WriteError, 2059, "No space left on device"},
        {FailingDevice::Fault::WriteError, 2060 * 512, "File too large"}, // exactly one buffer
        {FailingDevice::Fault::ShortWrite, 2060 * 3 + 1, "the system gave no reason"},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.at);
        FailingDevice out({}, w.fault, w.at, QString::fromLatin1(w.reason));
        try {
            book.WriteTo(out);
            FAIL() << "the write should fail";
        } catch (const IoError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind(dir.BookPath().toStdString() + ": the file could not be saved: " + w.reason, 0), 0u)
                << text;
        }
        EXPECT_EQ(out.Written().size(), w.at);
    }
    FailingDevice whole;
    book.WriteTo(whole);
    EXPECT_EQ(whole.Written().size(), file.size());
}

// A book is read where its file lies: what changes in memory (an edit, a deletion) must never reach the file or
// the records other books read from it, and the book must stay whole after a save replaced the file it reads.
TEST(ContactFile, ChangesStayInMemoryUntilSavedAndASaveKeepsTheBookReadable) {
    ScratchDir dir;
    const QByteArray file = SavedFileOf(dir, {Contact("Baker", "Bo"), Contact("Adams", "Ann"), Contact("Cole", "Cy")});
    ContactBook book(dir.BookPath());
    ContactBook other(dir.BookPath());
    book.LoadContacts();
    other.LoadContacts();
    const uint64_t before = book.Generation();

    book.MarkDeleted(book.Root());
    EXPECT_EQ(Name(book, book.Root()), "   ");
    EXPECT_GT(book.Generation(), before);
    book.InsertNew(Contact("Dunn", "Di"), true, {});
    EXPECT_EQ(ReadFile(dir.BookPath()), file);
    EXPECT_EQ(Names(other), (std::vector<std::string>{"Adams Ann", "Baker Bo", "Cole Cy"}));

    // The save writes a new file over the one the book was read from; the book reads on from what it loaded.
    book.Renumber();
    book.SaveContacts();
    EXPECT_EQ(Names(book), (std::vector<std::string>{"Adams Ann", "Cole Cy", "Dunn Di"}));
    EXPECT_EQ(Names(other), (std::vector<std::string>{"Adams Ann", "Baker Bo", "Cole Cy"}));
    other.SaveContacts(); // written from the replaced file's records
    EXPECT_EQ(ReadFile(dir.BookPath()), file);

    book.LoadContacts();
    EXPECT_EQ(Names(book), (std::vector<std::string>{"Adams Ann", "Baker Bo", "Cole Cy"}));
    book.GoToRecord(2);
    book.DeleteCurrent();
    EXPECT_EQ(Names(book), (std::vector<std::string>{"Adams Ann", "Cole Cy"}));
}

// A book of several pieces of the file is laid out while it is written: the pieces arrive whole and in order, and
// loading and saving again gives the very same bytes.
TEST(ContactFile, LargeBookSavesInOrderByteForByte) {
    ScratchDir dir;
    std::vector<TContactRecord> many;
    for (int i = 0; i < 1300; ++i)
        many.push_back(Contact(("N" + std::to_string((i * 7919) % 1300)).c_str(), "x", {"1 Mill Close"}));
    const QByteArray first = SavedFileOf(dir, many);
    ASSERT_EQ(first.size(), 1300 * kRecordSize);
    ContactBook book(dir.BookPath());
    ASSERT_EQ(book.LoadContacts().liveRecords, 1300);
    book.SaveContacts();
    EXPECT_EQ(ReadFile(dir.BookPath()), first);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    book.WriteTo(out);
    EXPECT_EQ(out.data(), first);
}

// The file a save replaced is deleted once the book lets it go, which it does without the save waiting for it: no
// replaced file stays mapped, however many saves there were.
// A book that began with no file and was filled reads its records from the file it saved, as a loaded book does,
// instead of holding them all in memory of its own until the next start.
TEST(ContactFile, ABookFilledFromNothingReadsFromItsSavedFile) {
    ScratchDir dir;
    if (!MappedFile::Mappable(QFileInfo(dir.BookPath()).absolutePath()))
        GTEST_SKIP() << "the scratch folder's disk is not mapped";
    ContactBook book(dir.BookPath());
    book.LoadContacts();
    book.AddContacts({Contact("Baker", "Bo"), Contact("Adams", "Ann")});
    const QByteArray path = QFileInfo(dir.BookPath()).canonicalFilePath().toLocal8Bit();
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    int mapped = 0;
    for (const QByteArray& line : maps.readAll().split('\n'))
        mapped += line.endsWith(path) ? 1 : 0;
    EXPECT_EQ(mapped, 1);
    ASSERT_TRUE(book.AddContact(Contact("Carter", "Cy"), {}));
    EXPECT_EQ(Names(book), (std::vector<std::string>{"Adams Ann", "Baker Bo", "Carter Cy"}));
    ContactBook again(dir.BookPath());
    again.LoadContacts();
    EXPECT_EQ(Names(again), Names(book));
}

TEST(ContactFile, ReplacedFilesAreLetGo) {
    ScratchDir dir;
    SavedFileOf(dir, {Contact("Baker", "Bo"), Contact("Adams", "Ann")});
    const QByteArray path = QFileInfo(dir.BookPath()).canonicalFilePath().toLocal8Bit();
    auto replacedStillMapped = [&] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly)) return -1;
        int n = 0;
        for (const QByteArray& line : maps.readAll().split('\n'))
            n += line.contains(path) && line.endsWith(" (deleted)") ? 1 : 0;
        return n;
    };
    {
        ContactBook book(dir.BookPath());
        book.LoadContacts();
        for (int i = 0; i < 3; ++i) book.SaveContacts();
        EXPECT_EQ(Names(book), (std::vector<std::string>{"Adams Ann", "Baker Bo"}));
        int left = replacedStillMapped();
        for (int wait = 0; wait < 200 && left > 0; ++wait) {
            ::usleep(50000);
            left = replacedStillMapped();
        }
        EXPECT_EQ(left, 0);
        book.GoToRecord(1);
        book.DeleteCurrent();
        EXPECT_EQ(Names(book), (std::vector<std::string>{"Baker Bo"}));
    }
}
