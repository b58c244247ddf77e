// The calendar's event file: records built here byte by byte, as an older installation wrote them, read back;
// every change checked byte for byte; and no failure (a size limit, a full disk, a failed sync or rename, a file
// that can't be read) changes the file or leaves "Temp.pnb" behind.
#include "core/calendar/EventStore.h"
#include "../support/FailingDevice.h"
#include "../support/FaultInjection.h"
#include "TestFiles.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <bit>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vector>

using namespace telvara;
using namespace telvara::test;

namespace {

// A record as the file holds it, built without the code under test: the length byte, the text, `filler` in the
// undefined bytes after it, and the day count as eight little-endian bytes.
QByteArray Ref(double day, const QByteArray& text, char filler = '\0') {
    QByteArray r(264, filler);
    r[0] = char(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) r[1 + i] = text[i];
    const auto bits = std::bit_cast<uint64_t>(day);
    for (int i = 0; i < 8; ++i) r[256 + i] = char((bits >> (8 * i)) & 0xFF);
    return r;
}

// The day count, worked out here rather than by the code under test.
double Day(QDate date) {
    return double(QDate(1899, 12, 30).daysTo(date));
}

const QDate kA(1997, 3, 14), kB(1997, 3, 15), kC(2000, 2, 29), kD(2026, 12, 31);

// Four records, two of them for day A, the undefined bytes filled with junk, and then 208 bytes of a fifth
// record for day D: a file of 1264 bytes, 4 whole records.
QByteArray Sample() {
    return Ref(Day(kA), "first", '\xAA') + Ref(Day(kB), "one\r\ntwo", '\x55') + Ref(Day(kA), "second of A") +
           Ref(Day(kC), "caf\xE9", '\x01') + Ref(Day(kD), "late").left(208);
}

class EventStoreTest : public ::testing::Test {
protected:
    ScratchDir dir;
    QString path = dir.Path(QStringLiteral("Data.pnb"));
    EventStore store{path};

    void Put(const QByteArray& bytes) { WriteFile(path, bytes); }
    QStringList Files() const {
        return QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

} // namespace

TEST(EventRecord, DayCountsAndTheirDates) {
    struct Case {
        QDate date;
        double day;
    };
    const Case cases[] = {
        {QDate(1899, 12, 30), 0.0},    {QDate(1899, 12, 31), 1.0},       {QDate(1900, 1, 1), 2.0},
        {QDate(1899, 12, 29), -1.0},   {QDate(1900, 3, 1), 61.0},        {QDate(2000, 1, 1), 36526.0},
        {QDate(2000, 2, 29), 36585.0}, {QDate(9999, 12, 31), 2958465.0}, {QDate(1, 1, 1), -693593.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(DayCount(c.date), c.day);
        EXPECT_EQ(DateOfDayCount(c.day), c.date);
        // The record's date bytes are exactly those of the reference writer.
        const std::optional<TEventRecord> r = MakeEvent(c.date, u"x");
        ASSERT_TRUE(r);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&*r), 264), Ref(c.day, "x"));
    }
    // 1 January 1900 is 2.0: 00 .. 00 40 at offset 256.
    EXPECT_EQ(Ref(2.0, "").mid(256), QByteArray("\0\0\0\0\0\0\0\x40", 8));
    for (double notADay : {0.5, -0.25, double(NAN), double(INFINITY), 1e300})
        EXPECT_FALSE(DateOfDayCount(notADay)) << notADay;
    EXPECT_TRUE(std::isnan(DayCount(QDate())));
}

TEST_F(EventStoreTest, MissingFileIsCreatedEmptyOnlyByOpenOrCreate) {
    EXPECT_FALSE(store.FindEvent(kA).found);
    EXPECT_FALSE(QFileInfo::exists(path)); // a lookup alone makes nothing
    EXPECT_FALSE(store.OpenOrCreate());    // missing: the caller says "Calendar data file not found..."
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_TRUE(store.OpenOrCreate());
    EXPECT_FALSE(store.FindEvent(kA).found);
    EXPECT_EQ(QString::fromLatin1(kEventFileNotFoundText),
              QStringLiteral("Calendar data file not found. Creating new file..."));
}

TEST_F(EventStoreTest, LookupFindsTheFirstWholeRecordOfTheDay) {
    Put(Sample());
    struct Case {
        QDate date;
        bool found;
        qint64 number;
        QString text;
    };
    const Case cases[] = {
        {kA, true, 1, QStringLiteral("first")},    // the first of two records for the day
        {kB, true, 2, QStringLiteral("one\ntwo")}, // CR LF as the box's line break
        {kC, true, 4, QStringLiteral("café")},     // Windows-1252 from an older installation
        {kD, false, 0, {}},                        // only in the trailing part of a record
        {QDate(1899, 12, 30), false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        const EventLookup got = store.FindEvent(c.date);
        EXPECT_EQ(got.found, c.found);
        EXPECT_EQ(got.number, c.number);
        EXPECT_EQ(got.text, c.text);
    }
    EXPECT_EQ(ReadFile(path), Sample()); // lookups write nothing
}

TEST_F(EventStoreTest, AddWritesOneRecordAfterTheLastWholeOne) {
    Put({});
    store.AddEvent(kA, u"Dentist\n9:30");
    EXPECT_EQ(ReadFile(path), Ref(Day(kA), "Dentist\r\n9:30"));

    // 1000 bytes: three records; the new one goes at 792 over the 208 trailing bytes.
    const QByteArray thousand = Sample().left(1000);
    Put(thousand);
    store.AddEvent(kD, u"New year's eve");
    EXPECT_EQ(ReadFile(path), thousand.left(792) + Ref(Day(kD), "New year's eve"));
    EXPECT_EQ(store.FindEvent(kD).number, 4);

    QFile::remove(path); // the file went away meanwhile: the note is not lost
    store.AddEvent(kB, u"x");
    EXPECT_EQ(ReadFile(path), Ref(Day(kB), "x"));
    EXPECT_THROW(store.AddEvent(QDate(), u"y"), std::invalid_argument);
    EXPECT_EQ(ReadFile(path), Ref(Day(kB), "x"));
    EXPECT_EQ(Files(), QStringList{QStringLiteral("Data.pnb")});
}

TEST_F(EventStoreTest, ReplaceWritesAtTheRecordNumberAndKeepsEverythingElse) {
    const QByteArray sample = Sample();
    struct Case {
        const char* what;
        qint64 number;
        QDate date;
        qint64 index; // the record that gets the new text, -1 for one added
    };
    const Case cases[] = {
        {"the number found", 2, kB, 1},
        {"the second record of a day", 3, kA, 2},
        {"a stale number: another day's note is kept", 1, kC, 3},
        {"a number past the end", 9, kC, 3},
        {"a day with no record", 2, kD, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(sample);
        store.ReplaceEvent(c.number, c.date, u"changed");
        const QByteArray rec = Ref(Day(c.date), "changed");
        const QByteArray want = c.index < 0 ? sample.left(4 * 264) + rec
                                            : sample.left(c.index * 264) + rec + sample.mid((c.index + 1) * 264);
        EXPECT_EQ(ReadFile(path), want);
    }
    // An unchanged note keeps its bytes, junk after the text included: the file is not written.
    struct Unchanged {
        qint64 number;
        QDate date;
        QString text;
    };
    for (const Unchanged& u : {Unchanged{1, kA, QStringLiteral("first")}, Unchanged{4, kC, QStringLiteral("café")},
                               Unchanged{2, kB, QStringLiteral("one\ntwo")}}) {
        Put(sample);
        store.ReplaceEvent(u.number, u.date, u.text);
        EXPECT_EQ(ReadFile(path), sample);
    }
    EXPECT_EQ(Files(), QStringList{QStringLiteral("Data.pnb")});
}

TEST_F(EventStoreTest, RemoveTakesEveryRecordOfTheDayAndKeepsTheOrder) {
    Put(Sample());
    store.RemoveEvent(kA);
    const QByteArray sample = Sample();
    EXPECT_EQ(ReadFile(path), sample.mid(264, 264) + sample.mid(3 * 264, 264)); // B then C, their bytes as they were
    EXPECT_EQ(Files(), QStringList{QStringLiteral("Data.pnb")});                // no "Temp.pnb"

    store.RemoveEvent(kD); // no such record: the partial one goes, the others stay
    EXPECT_EQ(ReadFile(path).size(), 2 * 264);
    store.RemoveEvent(kB);
    store.RemoveEvent(kC);
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_EQ(Files(), QStringList{QStringLiteral("Data.pnb")});

    Put(Sample());
    store.ClearAllEvents();
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_EQ(Files(), QStringList{QStringLiteral("Data.pnb")});
}

TEST_F(EventStoreTest, TheLimitCountsStoredBytesAndRefusesRatherThanCuts) {
    struct Case {
        const char* what;
        QString text;
        int lengthByte; // 0: refused
    };
    const Case cases[] = {
        {"255 letters", QString(255, u'a'), 255},
        {"256 letters", QString(256, u'a'), 0},
        {"127 line breaks and a letter", Times(127, u"\n") + u'a', 255},
        {"128 line breaks", Times(128, u"\n"), 0},
        {"127 é and a letter, in UTF-8", Times(127, u"é") + u'a', 255},
        {"255 é, in Windows-1252", Times(255, u"é"), 255},
        {"128 ā, in no 8-bit form", Times(128, u"ā"), 0},
        {"an unpaired surrogate", QString(QChar(0xD800)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FitsEvent(c.text), c.lengthByte > 0);
        Put(Sample());
        if (c.lengthByte > 0) {
            EXPECT_LE(EventStoredSize(c.text), 255);
            store.AddEvent(kD, c.text);
            const QByteArray file = ReadFile(path);
            EXPECT_EQ(int(uchar(file[4 * 264])), c.lengthByte); // the new record's length byte
            EXPECT_EQ(store.FindEvent(kD).text, c.text);
        } else {
            EXPECT_TRUE(EventStoredSize(c.text) > 255 || EventStoredSize(c.text) == -1);
            EXPECT_THROW(store.AddEvent(kD, c.text), IoError);
            EXPECT_THROW(store.ReplaceEvent(1, kA, c.text), IoError);
            EXPECT_EQ(ReadFile(path), Sample());
        }
    }
}

TEST_F(EventStoreTest, AFileThatCannotBeReadIsNeverEmptiedOrReplaced) {
    // A folder where the file should be: it can't be opened, so it is not "not found".
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    EXPECT_THROW(store.OpenOrCreate(), IoError);
    EXPECT_THROW(store.FindEvent(kA), IoError);
    EXPECT_THROW(store.AddEvent(kA, u"x"), IoError);
    EXPECT_THROW(store.ReplaceEvent(1, kA, u"x"), IoError);
    EXPECT_THROW(store.RemoveEvent(kA), IoError);
    try {
        store.ClearAllEvents(); // writes without reading: the rename over the folder fails
        ADD_FAILURE() << "cleared a folder";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("The file on disk has not been changed."), std::string::npos);
    }
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
    EXPECT_EQ(Files(), QStringList{QStringLiteral("Data.pnb")});

    // A file that opens but fails to read (memory page 0 of this process gives an I/O error).
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path));
    EXPECT_THROW(store.FindEvent(kA), IoError);
    EXPECT_THROW(store.AddEvent(kA, u"x"), IoError);
    EXPECT_THROW(store.ReplaceEvent(1, kA, u"x"), IoError);
    EXPECT_THROW(store.RemoveEvent(kA), IoError);
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), QStringLiteral("/proc/self/mem"));
    EXPECT_EQ(Files(), QStringList{QStringLiteral("Data.pnb")});

    // A broken link is there too: it is not taken for a missing file and made anew.
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(dir.Path(QStringLiteral("elsewhere/Data.pnb")), path));
    EXPECT_THROW(store.OpenOrCreate(), IoError);
    EXPECT_TRUE(QFileInfo(path).isSymLink());
}

TEST_F(EventStoreTest, AStaleTempFileIsReplacedAndALinkThereNotFollowed) {
    const QString other = dir.Path(QStringLiteral("other.txt"));
    WriteFile(other, "not a note");
    Put(Sample());
    ASSERT_TRUE(QFile::link(other, dir.Path(QStringLiteral("Temp.pnb"))));
    store.RemoveEvent(kA);
    EXPECT_EQ(ReadFile(other), "not a note");
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(ReadFile(path).size(), 2 * 264);

    WriteFile(dir.Path(QStringLiteral("Temp.pnb")), Sample()); // left by a change cut short
    store.AddEvent(kD, u"x");
    EXPECT_EQ(ReadFile(path).size(), 3 * 264);
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("Data.pnb"), QStringLiteral("other.txt")}));
}

TEST(EventFileReader, AReadErrorIsNeverNothingFound) {
    for (const qint64 at : {qint64(0), qint64(1), qint64(263), qint64(264), qint64(1000)}) {
        FailingDevice in(Sample(), FailingDevice::Fault::ReadError, at);
        EXPECT_THROW(FindEventIn(in, Day(kD), QStringLiteral("Data.pnb")), IoError) << at;
    }
}

// --- failed writes ---

namespace {

int DataSync(int handle) {
    return ::fdatasync(handle) == 0 ? 0 : errno;
}

// The file a failing change starts from: 40 notes, 10,560 bytes.
QByteArray Forty() {
    QByteArray file;
    for (int i = 0; i < 40; ++i) file += Ref(Day(QDate(2026, 1, 1)) + i, "note " + QByteArray::number(i));
    return file;
}

struct Change {
    const char* what;
    std::function<void(EventStore&)> apply;
    qint64 newSize;
};

const std::vector<Change>& Changes() {
    static const std::vector<Change> changes = {
        {"add", [](EventStore& s) { s.AddEvent(QDate(2027, 1, 1), u"added"); }, 41 * 264},
        {"replace", [](EventStore& s) { s.ReplaceEvent(40, QDate(2026, 2, 9), u"changed"); }, 40 * 264},
        {"remove", [](EventStore& s) { s.RemoveEvent(QDate(2026, 1, 1)); }, 39 * 264},
    };
    return changes;
}

// Runs `change` in a child process whose file-size limit is `limit` bytes; gives "" when it succeeded, else
// the error's text.
std::string UnderSizeLimit(const std::function<void()>& change, qint64 limit) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string message;
        {
            SizeLimit sizeLimit(limit);
            try {
                change();
            } catch (const IoError& e) {
                message = e.what();
            } catch (const std::exception& e) {
                message = std::string("other error: ") + e.what();
            }
        }
        message = (message.empty() ? "ok" : "IoError: " + message);
        if (::write(out[1], message.data(), message.size()) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got == "ok") return "";
    if (got.rfind("IoError: ", 0) == 0) return got.substr(9);
    return "unexpected: " + got;
}

std::string Here(const std::function<void()>& change) {
    try {
        change();
        return "";
    } catch (const IoError& e) {
        return e.what();
    }
}

class EventWriteFault : public ::testing::Test {
protected:
    void SetUp() override { SetFileSync(&DataSync); } // as the program runs: every sync checked
    void TearDown() override { SetFileSync(nullptr); }

    static void ExpectRefused(const std::string& message, const QString& path, const QByteArray& old,
                              const std::string& reason) {
        EXPECT_NE(message, "");
        EXPECT_NE(message.find(path.toStdString()), std::string::npos) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_NE(message.find("The file on disk has not been changed."), std::string::npos) << message;
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("Data.pnb")}); // no "Temp.pnb" left
    }
};

} // namespace

TEST_F(EventWriteFault, SizeLimitKeepsTheOldFile) {
    for (const Change& c : Changes()) {
        for (const qint64 at : {qint64(0), qint64(1), qint64(263), qint64(264), qint64(4096), c.newSize - 1}) {
            SCOPED_TRACE(std::string(c.what) + " with a size limit of " + std::to_string(at));
            ScratchDir dir;
            const QString path = dir.Path(QStringLiteral("Data.pnb"));
            WriteFile(path, Forty());
            EventStore store(path);
            ExpectRefused(UnderSizeLimit([&] { c.apply(store); }, at), path, Forty(), "File too large");
        }
        ScratchDir dir; // exactly enough room
        const QString path = dir.Path(QStringLiteral("Data.pnb"));
        WriteFile(path, Forty());
        EventStore store(path);
        EXPECT_EQ(UnderSizeLimit([&] { c.apply(store); }, c.newSize), "") << c.what;
        EXPECT_EQ(ReadFile(path).size(), c.newSize) << c.what;
    }
}

TEST_F(EventWriteFault, FullDiskKeepsTheOldFile) {
    for (const Change& c : Changes()) {
        for (const qint64 free : {qint64(0), kPage, 2 * kPage}) {
            SCOPED_TRACE(std::string(c.what) + " with " + std::to_string(free) + " bytes free");
            QTemporaryDir base;
            ASSERT_TRUE(base.isValid());
            SmallDisk disk(base.path(), PagesOf(Forty().size()) + free);
            if (!disk.Mounted()) GTEST_SKIP() << disk.Why().toStdString();
            const QString path = QDir(base.path()).filePath(QStringLiteral("Data.pnb"));
            WriteFile(path, Forty());
            EventStore store(path);
            ExpectRefused(Here([&] { c.apply(store); }), path, Forty(), "No space left on device");
        }
    }
}

TEST_F(EventWriteFault, FailedSyncKeepsTheOldFile) {
    SetFileSync([](int) { return EIO; });
    for (const Change& c : Changes()) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const QString path = dir.Path(QStringLiteral("Data.pnb"));
        WriteFile(path, Forty());
        EventStore store(path);
        ExpectRefused(Here([&] { c.apply(store); }), path, Forty(), "Input/output error");
    }
}
