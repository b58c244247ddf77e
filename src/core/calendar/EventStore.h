#pragma once
// The calendar's event file: at most one note per day in 264-byte records, looked up by a scan and replaced whole.
#include <QByteArray>
#include <QDate>
#include <QIODevice>
#include <QString>
#include <QStringView>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>

namespace telvara {

static_assert(std::endian::native == std::endian::little, "the event file holds little-endian day counts");
static_assert(std::numeric_limits<double>::is_iec559, "the event file holds IEEE 754 day counts");

// One day's note: a length-prefixed text (bytes past the length are not defined) and the day as the number of
// days since 30 December 1899, a whole number.
struct TEventRecord {
    uint8_t length;
    char text[255];
    double date;
};
static_assert(sizeof(TEventRecord) == 264, "an event record is 264 bytes");
static_assert(offsetof(TEventRecord, length) == 0);
static_assert(offsetof(TEventRecord, text) == 1);
static_assert(offsetof(TEventRecord, date) == 256);
static_assert(std::is_trivially_copyable_v<TEventRecord>);

inline constexpr qint64 kEventRecordSize = sizeof(TEventRecord);
inline constexpr int kEventTextMax = 255;

inline constexpr char kEventFileName[] = "Data.pnb";
inline constexpr char kEventTempFileName[] = "Temp.pnb";
// What the calendar says when a lookup finds no event file and makes an empty one.
inline constexpr char kEventFileNotFoundText[] = "Calendar data file not found. Creating new file...";

// The days the calendar shows: 1 January of the year 1 to 31 December 9999.
inline constexpr int kFirstCalendarYear = 1;
inline constexpr int kLastCalendarYear = 9999;
// Whether `date` is one of them.
bool IsCalendarDate(QDate date);

// The stored day count of `date`: 30 December 1899 is 0, 31 December 1899 is 1, 1 January 1900 is 2. An invalid
// date gives NaN, which equals no stored day.
double DayCount(QDate date);
// The date of a stored day count; nothing for a count that is no day the calendar shows (NaN, infinite, a
// fraction of a day, before the year 1 or after 9999). A record with such a count is damaged: no lookup finds it.
std::optional<QDate> DateOfDayCount(double days);

// The bytes a note needs: the editor's text (lines separated as a box separates them) with every line break
// stored as CR LF, which counts two, in UTF-8 or else Windows-1252 (see StoredSize); -1 when no bytes hold it.
qsizetype EventStoredSize(QStringView text);
// Whether the editor's text stores whole in a record, so the editor can refuse input that would not.
bool FitsEvent(QStringView text);
// The editor's text of a record: its bytes read as stored text, every line break as "\n".
QString EventText(const TEventRecord& record);
// A record for `date` holding `text` whole, zeros past it; nothing when the text does not fit.
std::optional<TEventRecord> MakeEvent(QDate date, QStringView text);

// What a lookup found.
struct EventLookup {
    bool found = false;
    qint64 number = 0; // 1-based record number in the file, when found
    QString text;      // the editor's text, when found
};

// The first whole record of `in` dated `day`, read from the device's position on; bytes after the last whole
// record are not read. A read error raises IoError naming `name`: a file that can't be read is never taken for
// one without the day.
EventLookup FindEventIn(QIODevice& in, double day, const QString& name);

// What an event file holds besides notes the calendar can show: whole records whose day count is no calendar
// day, and the bytes of a record cut short at the file's end (a file cut off, or one that is not an event file).
struct EventDamage {
    qint64 wholeRecords = 0;  // every whole record, damaged ones included
    qint64 badDates = 0;      // whole records whose day count is no calendar day
    qint64 trailingBytes = 0; // bytes after the last whole record
    QByteArray partial;       // those bytes: the start of a record, its date (the last 8 bytes) missing

    bool Any() const { return badDates > 0 || trailingBytes > 0; }
    qint64 GoodRecords() const { return wholeRecords - badDates; }
    // As much of the cut record's text as its bytes hold, as the editor would show it.
    QString PartialText() const;
    // Whether the cut record holds its whole text (its length byte and that many bytes).
    bool PartialTextWhole() const;
};

// Receives the bytes of a new event file, piece by piece.
using EventSink = std::function<void(const char* data, qint64 length)>;

// Passes the whole records of `in` (from its position on) that hold a calendar day other than `day` to `out`, in
// file order, a piece at a time; a NaN day keeps every such record. Damaged records and a trailing part of a
// record are left out, and answered. A null `out` only looks the records over. A read error raises IoError
// naming `name`.
EventDamage CopyEventsWithout(QIODevice& in, double day, const EventSink& out, const QString& name);
// Looks every record of `in` over for damage.
EventDamage ScanEvents(QIODevice& in, const QString& name);

// The contents the store writes, from the old file's bytes; each is what writing the one record in place would
// leave, except that stale or missing record numbers never write over another day's note, and that damaged
// records and a trailing part of a record are left out (the store keeps a copy of the old file first).
// `file`'s records with `record` after the last of them.
QByteArray WithEventAdded(const QByteArray& file, const TEventRecord& record);
// `file`'s records with record `number` (1-based, counting damaged records as a lookup does) replaced by
// `record`. When that record is not there or is dated another day, the first record of `record`'s day is
// replaced instead, or, with none, `record` is added.
QByteArray WithEventReplaced(const QByteArray& file, qint64 number, const TEventRecord& record);
// `file`'s records not dated `day`, in file order.
QByteArray WithoutEvents(const QByteArray& file, double day);

// What the start of the program found in the event file, and where the file is kept when it is damaged.
struct EventFileCheck {
    EventDamage damage;
    QString keptAs;      // the copy that holds the damaged file as it is now
    QString copyFailure; // why no copy could be made, when none could
};
// What the program says at start about a damaged event file `path`: which file, what is wrong, what the
// calendar shows, where the file is kept (or why it could not be) and what the next change does.
QString EventDamageText(const QString& path, const EventFileCheck& check);

// The event file. Every operation opens the file, works on it and closes it: nothing is cached. Every change
// writes the new contents to "Temp.pnb" beside the file, checks each write, syncs it and renames it over the
// file, so a failure leaves the old file exactly as it was and no change ever loses another day's note. A
// change to a damaged file writes only the notes the calendar shows, after keeping the old file as a copy
// (see KeepDamaged); when no copy can be made, the change is refused.
class EventStore {
public:
    explicit EventStore(QString path);
    // The event file in `folder` (the program folder).
    static QString PathIn(const QString& folder);

    const QString& FilePath() const { return path_; }
    QString TempPath() const;

    // Makes sure the event file is there for the lookups: true when it was; false when it was missing and an
    // empty one has been made, for the caller to say kEventFileNotFoundText. A file that is there but can't be
    // opened raises IoError and is left as it is.
    bool OpenOrCreate();
    // The first record dated `date`. A missing file has no events; one that can't be read raises IoError.
    EventLookup FindEvent(QDate date) const;

    // Looks the whole file over; a damaged file is kept (see KeepDamaged), and a copy that can't be made is
    // answered, not raised. A missing file is not damaged; one that can't be read raises IoError.
    EventFileCheck CheckFile() const;
    // Makes sure a copy of the file as it is now lies beside it and answers its path: an earlier copy holding
    // the same bytes, or else a new one under DamagedCopyName, with the file's permissions. A copy is never
    // written over. Raises IoError when the file can't be read or the copy can't be made.
    QString KeepDamaged() const;
    // The first free name of "Data.pnb.damaged", "Data.pnb.damaged-2", "Data.pnb.damaged-3"... beside `path`.
    static QString DamagedCopyName(const QString& path);

    // Each change below raises IoError, changing nothing, when the file is there but can't be read, when the
    // text does not fit a record (see FitsEvent), or when writing fails; a missing file counts as an empty one.
    // A date the calendar does not show raises std::invalid_argument.
    // Adds a record for `date` after the last whole record.
    void AddEvent(QDate date, QStringView text);
    // Writes the record for `date` at record `number`, the number the last lookup of `date` found. A text equal
    // to the one read from the record keeps its bytes, and then the file is not written at all.
    void ReplaceEvent(qint64 number, QDate date, QStringView text);
    // Removes every record dated `date`; the others keep their order.
    void RemoveEvent(QDate date);
    // Leaves an empty event file in place of whatever was there, without reading it.
    void ClearAllEvents();

private:
    QByteArray ReadForChange() const;
    // Replaces the file with what `produce` hands to its sink; `produce` answers what of the old file it left
    // out, which is kept first. With `readOld`, `old` is the file opened for reading when it is there (null
    // when it is missing), and a file that can't be opened stops the change.
    void Rewrite(bool readOld, const std::function<EventDamage(QIODevice* old, const EventSink& out)>& produce);

    QString path_;
};

} // namespace telvara
