#include "core/calendar/EventStore.h"
#include "core/AtomicFile.h"
#include "core/DataIo.h"
#include "core/IoError.h"
#include "core/Text.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace telvara {

namespace {

const qint64 kDayZero = QDate(1899, 12, 30).toJulianDay();

double DayAt(const char* record) {
    double day;
    std::memcpy(&day, record + offsetof(TEventRecord, date), sizeof day);
    return day;
}

TEventRecord RecordAt(const char* record) {
    TEventRecord r;
    std::memcpy(&r, record, sizeof r);
    return r;
}

QString Stored(QStringView text) {
    return WithLineBreaks(text, u"\r\n");
}

// The 0-based index that a replacement for `day` writes at, or -1 to add it after the last whole record.
qint64 ReplacementIndex(const QByteArray& file, qint64 number, double day) {
    const qint64 whole = file.size() / kEventRecordSize;
    if (number >= 1 && number <= whole && DayAt(file.constData() + (number - 1) * kEventRecordSize) == day)
        return number - 1;
    // A number the file no longer matches (another program changed the file since the lookup) must not write
    // over another day's note.
    for (qint64 i = 0; i < whole; ++i)
        if (DayAt(file.constData() + i * kEventRecordSize) == day) return i;
    return -1;
}

QString TooLongText(const QString& path, QDate date, qsizetype bytes) {
    const QString size = bytes < 0 ? QStringLiteral("holds characters that can't be stored")
                                   : QStringLiteral("takes %1 bytes").arg(bytes);
    return QStringLiteral("%1: the note for %2 %3, and a note holds %4 (a line break takes two). Shorten it, then "
                          "try again. The file on disk has not been changed.")
        .arg(path, date.toString(Qt::ISODate), size)
        .arg(kEventTextMax);
}

const QString kNotSaved = QStringLiteral("the file could not be saved");

// Only nothing at all at the path is a missing file: a link that leads nowhere, or a file that can't be opened,
// is there, and taking it for missing would make a new file over it.
bool Missing(const QString& path) {
    return !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
}

// The window only ever asks for real days; anything else is a fault of the caller, not of the file.
void CheckDate(QDate date) {
    if (!date.isValid()) throw std::invalid_argument("an event needs a valid date");
}

// Room for `most` records a read, or fewer when the device says it holds fewer (a small file, a test's buffer).
std::vector<char> ChunkFor(const QIODevice& in, qint64 most) {
    const qint64 left = in.isSequential() ? most : (in.size() - in.pos()) / kEventRecordSize + 1;
    return std::vector<char>(size_t(std::clamp<qint64>(left, 1, most) * kEventRecordSize));
}

IoError CantOpen(const QFile& file) {
    return IoError(file.fileName(),
                   file.errorString().isEmpty() ? QStringLiteral("can't be read") : file.errorString());
}

} // namespace

double DayCount(QDate date) {
    if (!date.isValid()) return std::numeric_limits<double>::quiet_NaN();
    return double(date.toJulianDay() - kDayZero);
}

std::optional<QDate> DateOfDayCount(double days) {
    // Beyond 2^53 not every whole number is a double; QDate's own range is far smaller anyway.
    if (!std::isfinite(days) || std::floor(days) != days || std::fabs(days) > 9.0e15) return std::nullopt;
    const QDate date = QDate::fromJulianDay(kDayZero + qint64(days));
    if (!date.isValid()) return std::nullopt;
    return date;
}

qsizetype EventStoredSize(QStringView text) {
    return StoredSize(Stored(text));
}

bool FitsEvent(QStringView text) {
    // No line break takes fewer stored bytes than characters in the box, so a longer text is out at once.
    return text.size() <= kEventTextMax && FitsStored(Stored(text), kEventTextMax);
}

QString EventText(const TEventRecord& record) {
    return WithLineBreaks(FromStored(record.text, record.length), u"\n");
}

std::optional<TEventRecord> MakeEvent(QDate date, QStringView text) {
    const std::optional<QByteArray> bytes = StoredForm(Stored(text), kEventTextMax);
    if (!bytes || !date.isValid()) return std::nullopt;
    TEventRecord r{};
    r.length = uint8_t(bytes->size());
    std::memcpy(r.text, bytes->constData(), size_t(bytes->size()));
    r.date = DayCount(date);
    return r;
}

EventLookup FindEventIn(QIODevice& in, double day, const QString& name) {
    std::vector<char> buffer = ChunkFor(in, 256); // about 66 KB a read
    qint64 number = 0;
    for (;;) {
        const qint64 got = ReadFully(in, buffer.data(), qint64(buffer.size()), name);
        const qint64 records = got / kEventRecordSize;
        for (qint64 i = 0; i < records; ++i) {
            const char* at = buffer.data() + i * kEventRecordSize;
            ++number;
            if (DayAt(at) == day) return {true, number, EventText(RecordAt(at))};
        }
        if (got < qint64(buffer.size())) return {}; // the end of the file; a partial record is not read
    }
}

void CopyEventsWithout(QIODevice& in, double day, const EventSink& out, const QString& name) {
    std::vector<char> buffer = ChunkFor(in, 1024); // about 270 KB a read and a write
    for (;;) {
        const qint64 got = ReadFully(in, buffer.data(), qint64(buffer.size()), name);
        const qint64 records = got / kEventRecordSize;
        qint64 kept = 0; // the kept records move to the front of the buffer
        for (qint64 i = 0; i < records; ++i) {
            const char* at = buffer.data() + i * kEventRecordSize;
            if (DayAt(at) == day) continue;
            if (kept != i) std::memmove(buffer.data() + kept * kEventRecordSize, at, kEventRecordSize);
            ++kept;
        }
        if (kept > 0) out(buffer.data(), kept * kEventRecordSize);
        if (got < qint64(buffer.size())) return;
    }
}

namespace {

QByteArray CopyWithout(const QByteArray& file, double day) {
    QByteArray in = file;
    QBuffer device(&in);
    device.open(QIODevice::ReadOnly);
    QByteArray out;
    out.reserve(file.size() + kEventRecordSize);
    CopyEventsWithout(device, day, [&](const char* data, qint64 length) { out.append(data, length); }, {});
    return out;
}

} // namespace

QByteArray WithEventAdded(const QByteArray& file, const TEventRecord& record) {
    QByteArray out = CopyWithout(file, std::numeric_limits<double>::quiet_NaN());
    out.append(reinterpret_cast<const char*>(&record), kEventRecordSize);
    return out;
}

QByteArray WithEventReplaced(const QByteArray& file, qint64 number, const TEventRecord& record) {
    const qint64 index = ReplacementIndex(file, number, record.date);
    if (index < 0) return WithEventAdded(file, record);
    QByteArray out = file;
    std::memcpy(out.data() + index * kEventRecordSize, &record, sizeof record);
    return out;
}

QByteArray WithoutEvents(const QByteArray& file, double day) {
    return CopyWithout(file, day);
}

EventStore::EventStore(QString path) : path_(std::move(path)) {}

QString EventStore::PathIn(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kEventFileName));
}

QString EventStore::TempPath() const {
    return QFileInfo(path_).dir().filePath(QString::fromLatin1(kEventTempFileName));
}

bool EventStore::OpenOrCreate() {
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) return true;
    // A file that is there but can't be read would lose every note if it were made anew empty.
    if (!Missing(path_)) throw CantOpen(file);
    CreateEmptyFileIfMissing(path_);
    return false;
}

EventLookup EventStore::FindEvent(QDate date) const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (Missing(path_)) return {};
        throw CantOpen(file);
    }
    return FindEventIn(file, DayCount(date), path_);
}

QByteArray EventStore::ReadForChange() const {
    return Missing(path_) ? QByteArray() : ReadWholeFile(path_);
}

void EventStore::AddEvent(QDate date, QStringView text) {
    CheckDate(date);
    const std::optional<TEventRecord> record = MakeEvent(date, text);
    if (!record) throw IoError(TooLongText(path_, date, EventStoredSize(text)));
    Rewrite(true, [&](QIODevice* old, const EventSink& out) {
        if (old) CopyEventsWithout(*old, std::numeric_limits<double>::quiet_NaN(), out, path_);
        out(reinterpret_cast<const char*>(&*record), kEventRecordSize);
    });
}

void EventStore::ReplaceEvent(qint64 number, QDate date, QStringView text) {
    CheckDate(date);
    const QByteArray file = ReadForChange();
    const qint64 index = ReplacementIndex(file, number, DayCount(date));
    // An unchanged note keeps its bytes (an old note's Windows-1252 text or lone line ends), and closing the
    // editor on it writes nothing.
    if (index >= 0 && EventText(RecordAt(file.constData() + index * kEventRecordSize)) == text) return;
    const std::optional<TEventRecord> record = MakeEvent(date, text);
    if (!record) throw IoError(TooLongText(path_, date, EventStoredSize(text)));
    const QByteArray contents = WithEventReplaced(file, number, *record);
    Rewrite(false, [&](QIODevice*, const EventSink& out) { out(contents.constData(), contents.size()); });
}

void EventStore::RemoveEvent(QDate date) {
    CheckDate(date);
    const double day = DayCount(date);
    Rewrite(true, [&](QIODevice* old, const EventSink& out) {
        if (old) CopyEventsWithout(*old, day, out, path_);
    });
}

void EventStore::ClearAllEvents() {
    Rewrite(false, [](QIODevice*, const EventSink&) {});
}

// "Temp.pnb" gets every byte through checked unbuffered writes, is synced and then renamed over the event file;
// the event file is never deleted first. On any failure, reading the old file included, "Temp.pnb" goes and
// the event file stays as it was.
void EventStore::Rewrite(bool readOld, const std::function<void(QIODevice* old, const EventSink& out)>& produce) {
    // The old file is opened before anything is written: one that is there but can't be read stops the change.
    QFile oldFile(path_);
    const bool hasOld = readOld && !Missing(path_);
    if (hasOld && !oldFile.open(QIODevice::ReadOnly)) throw CantOpen(oldFile);

    const QString tempPath = TempPath();
    QFile temp(tempPath);
    bool made = false;
    auto cleanUp = [&] {
        if (made) {
            temp.close();
            QFile::remove(tempPath);
        }
    };
    auto fail = [&](const QString& what, int error, const QString& reason) {
        cleanUp();
        throw IoError(WriteFailureText(path_, what, reason, error));
    };

    // A "Temp.pnb" left by a change that was cut short goes first; made anew, never opened where it is, a link
    // there can't lead the writes into another file.
    if (!Missing(tempPath)) QFile::remove(tempPath);
    errno = 0;
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        fail(kNotSaved, errno, temp.errorString());
    made = true;
    // The new file gets the old one's permissions, as a file written in place would keep them.
    if (QFileInfo::exists(path_) && !temp.setPermissions(QFile::permissions(path_)))
        fail(kNotSaved, errno, temp.errorString());

    qint64 total = 0;
    const EventSink out = [&](const char* data, qint64 length) {
        total += length;
        while (length > 0) {
            errno = 0;
            const qint64 written = temp.write(data, length);
            if (written <= 0) fail(kNotSaved, errno, temp.errorString()); // a short write sets no error: retry
            data += written;
            length -= written;
        }
    };
    try {
        produce(hasOld ? &oldFile : nullptr, out);
    } catch (...) {
        cleanUp(); // a read error: nothing is replaced
        throw;
    }
    oldFile.close();

    if (const qint64 onDisk = temp.size(); onDisk != total)
        fail(kNotSaved, 0, QStringLiteral("only %1 of its %2 bytes reached the disk").arg(onDisk).arg(total));
    if (const FileSyncFunction sync = InstalledFileSync()) {
        if (const int error = sync(temp.handle()); error != 0)
            fail(QStringLiteral("the file could not be written to the disk"), error, SystemReason(error));
    }
    temp.close();
    if (temp.error() != QFileDevice::NoError) fail(kNotSaved, 0, temp.errorString());

    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(tempPath).toStdString()),
                            std::filesystem::path(QFile::encodeName(path_).toStdString()), ec);
    if (ec)
        fail(QStringLiteral("the new file could not replace the old one"), ec.value(),
             QString::fromStdString(ec.message()));
}

} // namespace telvara
