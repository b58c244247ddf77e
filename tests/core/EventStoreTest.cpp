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
    // No calendar day: a fraction, no number, or a day before the year 1 or after 9999.
    for (double notADay : {0.5, -0.25, double(NAN), double(INFINITY), 1e300, -693594.0, 2958466.0})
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

    EXPECT_EQ(ReadFile(path + QStringLiteral(".damaged")), thousand); // the cut record is kept first

    QFile::remove(path); // the file went away meanwhile: the note is not lost
    store.AddEvent(kB, u"x");
    EXPECT_EQ(ReadFile(path), Ref(Day(kB), "x"));
    EXPECT_THROW(store.AddEvent(QDate(), u"y"), std::invalid_argument);
    EXPECT_THROW(store.AddEvent(QDate(10000, 1, 1), u"y"), std::invalid_argument);
    EXPECT_EQ(ReadFile(path), Ref(Day(kB), "x"));
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("Data.pnb"), QStringLiteral("Data.pnb.damaged")}));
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
        // The cut record at the end goes; the file as it was is kept first.
        const QByteArray want =
            c.index < 0 ? sample.left(4 * 264) + rec
                        : sample.left(c.index * 264) + rec + sample.mid((c.index + 1) * 264, (3 - c.index) * 264);
        EXPECT_EQ(ReadFile(path), want);
    }
    EXPECT_EQ(ReadFile(path + QStringLiteral(".damaged")), sample);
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
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("Data.pnb"), QStringLiteral("Data.pnb.damaged")}));
}

TEST_F(EventStoreTest, RemoveTakesEveryRecordOfTheDayAndKeepsTheOrder) {
    Put(Sample());
    store.RemoveEvent(kA);
    const QByteArray sample = Sample();
    EXPECT_EQ(ReadFile(path), sample.mid(264, 264) + sample.mid(3 * 264, 264)); // B then C, their bytes as they were
    // No "Temp.pnb"; the cut record at the end is left out, after the file as it was is kept.
    const QStringList kept{QStringLiteral("Data.pnb"), QStringLiteral("Data.pnb.damaged")};
    EXPECT_EQ(Files(), kept);
    EXPECT_EQ(ReadFile(path + QStringLiteral(".damaged")), sample);

    store.RemoveEvent(kD); // no such record: the others stay
    EXPECT_EQ(ReadFile(path).size(), 2 * 264);
    store.RemoveEvent(kB);
    store.RemoveEvent(kC);
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_EQ(Files(), kept);

    Put(Sample());
    store.ClearAllEvents(); // confirmed by the person: nothing of the old file is kept
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_EQ(Files(), kept);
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
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("Data.pnb"), QStringLiteral("Data.pnb.damaged"),
                                    QStringLiteral("other.txt")}));
}

// --- damaged files ---

namespace {

// Bytes that are no event file, the same on every run.
QByteArray Noise(qsizetype size) {
    QByteArray bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(x);
    }
    return bytes;
}

} // namespace

// Every kind of damage is found and kept as it is, once; the whole notes read as before; the next change writes
// only them, without another copy.
TEST_F(EventStoreTest, ADamagedFileIsKeptOnceAndTheNextChangeWritesTheWholeNotes) {
    const QByteArray good = Ref(Day(kA), "first") + Ref(Day(kB), "second");
    struct Case {
        const char* what;
        QByteArray file;
        qint64 badDates, trailingBytes;
    };
    const Case cases[] = {
        {"a note cut short", good + Ref(Day(kD), "Dentist").left(200), 0, 200},
        {"one byte past the last note", good + QByteArray(1, '\x07'), 0, 1},
        {"no number as the date", Ref(NAN, "nan") + good, 1, 0},
        {"an endless date", good + Ref(-INFINITY, "inf"), 1, 0},
        {"a fraction of a day", Ref(Day(kC) + 0.5, "noon") + good, 1, 0},
        {"after 9999", good + Ref(2958466.0, "far"), 1, 0},
        {"before the year 1", good + Ref(-693594.0, "early"), 1, 0},
        {"both", good + Ref(1e300, "huge") + Ref(Day(kD), "late").left(263), 1, 263},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(QFileInfo(path).absolutePath()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        Put(c.file);
        const EventFileCheck check = store.CheckFile();
        EXPECT_EQ(check.damage.badDates, c.badDates);
        EXPECT_EQ(check.damage.trailingBytes, c.trailingBytes);
        EXPECT_EQ(check.damage.GoodRecords(), 2);
        EXPECT_EQ(check.keptAs, path + QStringLiteral(".damaged"));
        EXPECT_EQ(check.copyFailure, QString());
        EXPECT_EQ(ReadFile(check.keptAs), c.file);
        EXPECT_EQ(ReadFile(path), c.file); // looking over changes nothing
        EXPECT_EQ(store.FindEvent(kB).text, QStringLiteral("second"));

        // The same damage at the next start names the same copy.
        EXPECT_EQ(store.CheckFile().keptAs, check.keptAs);
        store.AddEvent(kC, u"new");
        EXPECT_EQ(ReadFile(path), good + Ref(Day(kC), "new"));
        EXPECT_FALSE(store.CheckFile().damage.Any());
        EXPECT_EQ(Files(), (QStringList{QStringLiteral("Data.pnb"), QStringLiteral("Data.pnb.damaged")}));
    }

    // Other damage later never writes over the first copy; an unnumbered name beside them is no copy.
    WriteFile(path + QStringLiteral(".damaged-notes"), good + "x");
    Put(good + "x");
    EXPECT_EQ(store.CheckFile().keptAs, path + QStringLiteral(".damaged-2"));
    Put(good + "yz");
    EXPECT_EQ(store.CheckFile().keptAs, path + QStringLiteral(".damaged-3"));
    Put(good + "x");
    EXPECT_EQ(store.CheckFile().keptAs, path + QStringLiteral(".damaged-2"));
    EXPECT_EQ(ReadFile(path + QStringLiteral(".damaged")), cases[std::size(cases) - 1].file);
    EXPECT_EQ(ReadFile(path + QStringLiteral(".damaged-3")), good + "yz");

    // Bytes that are no event file at all: every note damaged, nothing taken for one.
    const QByteArray noise = Noise(100 * 264 + 77);
    Put(noise);
    const EventFileCheck check = store.CheckFile();
    EXPECT_EQ(check.damage.wholeRecords, 100);
    EXPECT_EQ(check.damage.GoodRecords(), 0) << "a random day count that is a whole calendar day is unlikely";
    EXPECT_EQ(ReadFile(check.keptAs), noise);
    store.RemoveEvent(kA);
    EXPECT_EQ(ReadFile(path), QByteArray());

    EXPECT_FALSE(EventStore(dir.Path(QStringLiteral("none.pnb"))).CheckFile().damage.Any());
}

// What the person reads names the file, the damage, the cut note's text (cut short, with no line breaks or
// control characters from the file) and the copy, or why there is none.
TEST(EventDamageMessage, SaysWhatIsWrongAndWhereTheFileIsKept) {
    const QString path = QStringLiteral("/home/a/Data.pnb");
    auto cut = [](const QByteArray& text, qsizetype size) { return Ref(0, text).left(size); };
    struct Case {
        const char* what;
        qint64 badDates;
        QByteArray partial;
        qint64 good;
        QString failure;
        std::vector<QString> says;
    };
    const QString kept = QStringLiteral("The file as it is now, damaged notes included, is kept as "
                                        "/home/a/Data.pnb.damaged. The next change to the calendar writes the "
                                        "event file without the damaged parts.");
    const Case cases[] = {
        {"a cut note, its text whole",
         0,
         cut("Dentist\r\n9:30", 200),
         3,
         {},
         {QStringLiteral("The event file /home/a/Data.pnb is damaged: its last 200 bytes are part of a note "
                         "whose date is cut off, so the calendar can't show that note, not even on its own day. "
                         "The cut note reads \"Dentist 9:30\". The calendar shows its 3 whole notes as before."),
          kept}},
        {"its text cut inside a character",
         0,
         cut("Zahnarzt f\xC3\xBCr", 12),
         1,
         {},
         {QStringLiteral("its last 12 bytes are"), QStringLiteral("The cut note begins \"Zahnarzt f\"."),
          QStringLiteral("its 1 whole note as before")}},
        {"junk in its text",
         2,
         cut(QByteArray(5, '\x1B') + "\x07\xE2\x80\xAEgood" + QByteArray(200, 'a'), 263),
         0,
         {},
         {QStringLiteral("2 notes carry dates that are no days of the calendar, and its last 263 bytes are part of "
                         "a note whose date is cut off, so the calendar can't show those notes, not even on their "
                         "own day."),
          QStringLiteral("The cut note reads \"good") + QString(56, u'a') + QChar(0x2026) + u'"',
          QStringLiteral("No whole note could be read from it.")}},
        {"a bad date, no copy",
         1,
         {},
         4,
         QStringLiteral("/home/a/Data.pnb.damaged: No space left on device."),
         {QStringLiteral("damaged: 1 note carries a date that is no day of the calendar, so the calendar can't "
                         "show that note"),
          QStringLiteral("No copy of the file could be made, so the calendar makes no change to it until one can "
                         "be; nothing in it is lost.\r\n\r\n/home/a/Data.pnb.damaged: No space left on device.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventFileCheck check;
        check.damage.badDates = c.badDates;
        check.damage.wholeRecords = c.good + c.badDates;
        check.damage.trailingBytes = c.partial.size();
        check.damage.partial = c.partial;
        if (c.failure.isEmpty())
            check.keptAs = path + QStringLiteral(".damaged");
        else
            check.copyFailure = c.failure;
        const QString text = EventDamageText(path, check);
        for (const QString& part : c.says) EXPECT_TRUE(text.contains(part)) << text.toStdString();
        for (const QChar ch : text)
            EXPECT_FALSE(ch.category() == QChar::Other_Format || (ch < u' ' && ch != u'\r' && ch != u'\n'))
                << text.toStdString();
    }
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
    const ChildOutcome o = RunUnderSizeLimit(limit, change);
    if (o.kind == ChildOutcome::Kind::Done) return "";
    if (o.kind == ChildOutcome::Kind::IoFailure) return o.message;
    return "unexpected: " + o.message;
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

// A damaged file that can't be kept as a copy is never changed: no change leaves its damaged parts out, and the
// start-up check says why the copy failed.
TEST_F(EventWriteFault, ADamagedFileThatCannotBeKeptIsNotChanged) {
    const QByteArray damaged = Forty() + Ref(Day(QDate(2026, 3, 1)), "cut").left(100); // its copy takes 10,660 bytes
    const qint64 limit = 10600; // room for the new file of a removal or a replacement, not for the copy
    for (const Change& c : Changes()) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const QString path = dir.Path(QStringLiteral("Data.pnb"));
        WriteFile(path, damaged);
        EventStore store(path);
        ExpectRefused(UnderSizeLimit([&] { c.apply(store); }, limit), path, damaged, "File too large");
    }
    ScratchDir dir;
    const QString path = dir.Path(QStringLiteral("Data.pnb"));
    WriteFile(path, damaged);
    EventStore store(path);
    const std::string failure = UnderSizeLimit(
        [&] {
            const EventFileCheck check = store.CheckFile();
            if (check.keptAs.isEmpty()) throw IoError(check.copyFailure);
        },
        limit);
    EXPECT_NE(failure.find((path + QStringLiteral(".damaged: ")).toStdString()), std::string::npos) << failure;
    EXPECT_NE(failure.find("File too large"), std::string::npos) << failure;
    EXPECT_EQ(ReadFile(path), damaged);
    EXPECT_EQ(QDir(dir.Path({})).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Data.pnb")});
}
