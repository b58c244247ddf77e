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

// The stored day count of `date`: 30 December 1899 is 0, 31 December 1899 is 1, 1 January 1900 is 2. An invalid
// date gives NaN, which equals no stored day.
double DayCount(QDate date);
// The date of a stored day count; nothing for a count that is not a whole number of days in QDate's range.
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

// Receives the bytes of a new event file, piece by piece.
using EventSink = std::function<void(const char* data, qint64 length)>;

// Passes the whole records of `in` (from its position on) that are not dated `day` to `out`, in file order, a
// piece at a time; a trailing part of a record is dropped, and a NaN day keeps every whole record. A read error
// raises IoError naming `name`.
void CopyEventsWithout(QIODevice& in, double day, const EventSink& out, const QString& name);

// The contents the store writes, from the old file's bytes; each is what writing the one record in place would
// leave, except that stale or missing record numbers never write over another day's note.
// `file` with `record` after its last whole record (a trailing part of a record is written over).
QByteArray WithEventAdded(const QByteArray& file, const TEventRecord& record);
// `file` with record `number` (1-based) replaced by `record`, the bytes after it kept. When that record is not
// there or is dated another day, the first record of `record`'s day is replaced instead, or, with none, `record`
// is added.
QByteArray WithEventReplaced(const QByteArray& file, qint64 number, const TEventRecord& record);
// The whole records of `file` not dated `day`, in file order; a trailing part of a record is dropped.
QByteArray WithoutEvents(const QByteArray& file, double day);

// The event file. Every operation opens the file, works on it and closes it: nothing is cached. Every change
// writes the new contents to "Temp.pnb" beside the file, checks each write, syncs it and renames it over the
// file, so a failure leaves the old file exactly as it was and no change ever loses another day's note.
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

    // Each change below raises IoError, changing nothing, when the file is there but can't be read, when the
    // text does not fit a record (see FitsEvent), or when writing fails; a missing file counts as an empty one.
    // An invalid date raises std::invalid_argument.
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
    // Replaces the file with what `produce` hands to its sink. With `readOld`, `old` is the file opened for
    // reading when it is there (null when it is missing), and a file that can't be opened stops the change.
    void Rewrite(bool readOld, const std::function<void(QIODevice* old, const EventSink& out)>& produce);

    QString path_;
};

} // namespace telvara
