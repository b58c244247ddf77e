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
// The day counts of the first and the last day the calendar shows.
const double kFirstDay = double(QDate(kFirstCalendarYear, 1, 1).toJulianDay() - kDayZero);
const double kLastDay = double(QDate(kLastCalendarYear, 12, 31).toJulianDay() - kDayZero);

// Whether a stored day count is a day the calendar shows; NaN is none, being in no range.
bool IsCalendarDay(double day) {
    return day >= kFirstDay && day <= kLastDay && std::floor(day) == day;
}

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

// The window only ever asks for days it shows; anything else is a fault of the caller, not of the file.
void CheckDate(QDate date) {
    if (!IsCalendarDate(date)) throw std::invalid_argument("an event needs a day the calendar shows");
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

bool IsCalendarDate(QDate date) {
    return date.isValid() && date.year() >= kFirstCalendarYear && date.year() <= kLastCalendarYear;
}

double DayCount(QDate date) {
    if (!date.isValid()) return std::numeric_limits<double>::quiet_NaN();
    return double(date.toJulianDay() - kDayZero);
}

std::optional<QDate> DateOfDayCount(double days) {
    if (!IsCalendarDay(days)) return std::nullopt;
    return QDate::fromJulianDay(kDayZero + qint64(days));
}

QString EventDamage::PartialText() const {
    if (partial.isEmpty()) return {};
    const qsizetype length = uchar(partial[0]);
    const qsizetype present = std::min(length, partial.size() - 1);
    const char* text = partial.constData() + 1;
    qsizetype used = present;
    // A text cut inside a UTF-8 character reads as UTF-8 without the cut character, not as Windows-1252.
    if (present < length && !IsValidUtf8(reinterpret_cast<const uchar*>(text), present)) {
        for (qsizetype cut = 1; cut <= 3 && cut < present; ++cut)
            if (IsValidUtf8(reinterpret_cast<const uchar*>(text), present - cut)) {
                used = present - cut;
                break;
            }
    }
    return WithLineBreaks(FromStored(text, used), u"\n");
}

bool EventDamage::PartialTextWhole() const {
    return !partial.isEmpty() && partial.size() - 1 >= uchar(partial[0]);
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

EventDamage CopyEventsWithout(QIODevice& in, double day, const EventSink& out, const QString& name) {
    EventDamage damage;
    std::vector<char> buffer = ChunkFor(in, 1024); // about 270 KB a read and a write
    for (;;) {
        const qint64 got = ReadFully(in, buffer.data(), qint64(buffer.size()), name);
        const qint64 records = got / kEventRecordSize;
        qint64 kept = 0; // the kept records move to the front of the buffer
        for (qint64 i = 0; i < records; ++i) {
            const char* at = buffer.data() + i * kEventRecordSize;
            const double recordDay = DayAt(at);
            if (!IsCalendarDay(recordDay)) {
                ++damage.badDates;
                continue;
            }
            if (recordDay == day) continue;
            if (kept != i) std::memmove(buffer.data() + kept * kEventRecordSize, at, kEventRecordSize);
            ++kept;
        }
        damage.wholeRecords += records;
        if (kept > 0 && out) out(buffer.data(), kept * kEventRecordSize);
        if (got < qint64(buffer.size())) {
            damage.trailingBytes = got - records * kEventRecordSize;
            damage.partial = QByteArray(buffer.data() + records * kEventRecordSize, damage.trailingBytes);
            return damage;
        }
    }
}

EventDamage ScanEvents(QIODevice& in, const QString& name) {
    return CopyEventsWithout(in, std::numeric_limits<double>::quiet_NaN(), nullptr, name);
}

namespace {

QByteArray CopyWithout(const QByteArray& file, double day, EventDamage* damage = nullptr) {
    QByteArray in = file;
    QBuffer device(&in);
    device.open(QIODevice::ReadOnly);
    QByteArray out;
    out.reserve(file.size() + kEventRecordSize);
    const EventDamage left =
        CopyEventsWithout(device, day, [&](const char* data, qint64 length) { out.append(data, length); }, {});
    if (damage) *damage = left;
    return out;
}

// `file`'s records of calendar days, record `index` (0-based, among all whole records) replaced by `record`.
QByteArray ReplacedAt(const QByteArray& file, qint64 index, const TEventRecord& record, EventDamage* damage) {
    QByteArray replaced = file;
    std::memcpy(replaced.data() + index * kEventRecordSize, &record, sizeof record);
    return CopyWithout(replaced, std::numeric_limits<double>::quiet_NaN(), damage);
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
    return ReplacedAt(file, index, record, nullptr);
}

QByteArray WithoutEvents(const QByteArray& file, double day) {
    return CopyWithout(file, day);
}

namespace {

// A note's text from a damaged file, safe to show in a sentence: no line breaks, control or direction
// characters, and at most `most` characters.
QString Shown(const QString& text, qsizetype most) {
    QString out;
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                            category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        out += hidden ? QChar(u' ') : c;
    }
    out = out.simplified();
    if (out.size() > most) {
        qsizetype cut = most;
        if (out.at(cut - 1).isHighSurrogate()) --cut;
        out = out.left(cut) + QChar(0x2026);
    }
    return out;
}

} // namespace

QString EventDamageText(const QString& path, const EventFileCheck& check) {
    const EventDamage& d = check.damage;
    QStringList wrong;
    if (d.badDates > 0)
        wrong << (d.badDates == 1
                      ? QStringLiteral("1 note carries a date that is no day of the calendar")
                      : QStringLiteral("%1 notes carry dates that are no days of the calendar").arg(d.badDates));
    if (d.trailingBytes > 0)
        wrong << QStringLiteral("its last %1 part of a note whose date is cut off")
                     .arg(d.trailingBytes == 1 ? QStringLiteral("byte is")
                                               : QStringLiteral("%1 bytes are").arg(d.trailingBytes));
    QString text =
        QStringLiteral("The event file %1 is damaged: %2, so the calendar can't show %3, not even on "
                       "%4 own day.")
            .arg(path, wrong.join(QStringLiteral(", and ")),
                 d.badDates + (d.trailingBytes > 0 ? 1 : 0) == 1 ? QStringLiteral("that note")
                                                                 : QStringLiteral("those notes"),
                 d.badDates + (d.trailingBytes > 0 ? 1 : 0) == 1 ? QStringLiteral("its") : QStringLiteral("their"));
    if (d.trailingBytes > 0) {
        const QString part = Shown(d.PartialText(), 60);
        if (!part.isEmpty())
            text += (d.PartialTextWhole() ? QStringLiteral(" The cut note reads \"%1\".")
                                          : QStringLiteral(" The cut note begins \"%1\"."))
                        .arg(part);
    }
    text += d.GoodRecords() == 0
                ? QStringLiteral(" No whole note could be read from it.")
                : QStringLiteral(" The calendar shows %1 as before.")
                      .arg(d.GoodRecords() == 1 ? QStringLiteral("its 1 whole note")
                                                : QStringLiteral("its %1 whole notes").arg(d.GoodRecords()));
    text += QStringLiteral("\r\n\r\n");
    if (!check.keptAs.isEmpty())
        text += QStringLiteral("The file as it is now, damaged notes included, is kept as %1. The next change to "
                               "the calendar writes the event file without the damaged parts.")
                    .arg(check.keptAs);
    else
        text += QStringLiteral("No copy of the file could be made, so the calendar makes no change to it until "
                               "one can be; nothing in it is lost.\r\n\r\n%1")
                    .arg(check.copyFailure);
    return text;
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

namespace {

// Whether the files at `a` and `b` hold the same bytes; a file that can't be read holds none alike.
bool SameBytes(const QString& a, const QString& b) {
    QFile one(a), two(b);
    if (!one.open(QIODevice::ReadOnly) || !two.open(QIODevice::ReadOnly) || one.size() != two.size()) return false;
    std::vector<char> x(64 * 1024), y(64 * 1024);
    for (;;) {
        const qint64 n = one.read(x.data(), qint64(x.size()));
        if (n < 0 || two.read(y.data(), n) != n) return false;
        if (n == 0) return two.atEnd();
        if (std::memcmp(x.data(), y.data(), size_t(n)) != 0) return false;
    }
}

} // namespace

QString EventStore::DamagedCopyName(const QString& path) {
    QString name = path + QStringLiteral(".damaged");
    for (int i = 2; !Missing(name); ++i) name = path + QStringLiteral(".damaged-%1").arg(i);
    return name;
}

QString EventStore::KeepDamaged() const {
    // The same damage kept before (the file left as it was since the last start) is not kept twice.
    const QFileInfo info(path_);
    const QString prefix = info.fileName() + QStringLiteral(".damaged");
    const QStringList earlier = info.dir().entryList({prefix + u'*'}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : earlier) {
        const QStringView rest = QStringView(name).mid(prefix.size());
        bool number = false;
        const bool numbered = rest.startsWith(u'-') && rest.mid(1).toUInt(&number) >= 2 && number;
        if (!rest.isEmpty() && !numbered) continue;
        const QString copy = info.dir().filePath(name);
        if (!QFileInfo(copy).isSymLink() && SameBytes(path_, copy)) return copy;
    }

    QFile in(path_);
    if (!in.open(QIODevice::ReadOnly)) throw CantOpen(in);
    const QString copy = DamagedCopyName(path_);
    // Written whole to a temporary file and renamed into place: a half-made copy never takes the name.
    AtomicFileWriter out(copy, in.permissions());
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const qint64 got = ReadFully(in, buffer.data(), qint64(buffer.size()), path_);
        out.Write(buffer.data(), got);
        if (got < qint64(buffer.size())) break;
    }
    out.Commit();
    return copy;
}

EventFileCheck EventStore::CheckFile() const {
    EventFileCheck check;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (Missing(path_)) return check;
        throw CantOpen(file);
    }
    check.damage = ScanEvents(file, path_);
    file.close();
    if (!check.damage.Any()) return check;
    try {
        check.keptAs = KeepDamaged();
    } catch (const IoError& e) {
        check.copyFailure = QString::fromStdString(e.what());
    }
    return check;
}

QByteArray EventStore::ReadForChange() const {
    return Missing(path_) ? QByteArray() : ReadWholeFile(path_);
}

void EventStore::AddEvent(QDate date, QStringView text) {
    CheckDate(date);
    const std::optional<TEventRecord> record = MakeEvent(date, text);
    if (!record) throw IoError(TooLongText(path_, date, EventStoredSize(text)));
    Rewrite(true, [&](QIODevice* old, const EventSink& out) {
        EventDamage left;
        if (old) left = CopyEventsWithout(*old, std::numeric_limits<double>::quiet_NaN(), out, path_);
        out(reinterpret_cast<const char*>(&*record), kEventRecordSize);
        return left;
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
    EventDamage left;
    QByteArray contents;
    if (index >= 0) {
        contents = ReplacedAt(file, index, *record, &left);
    } else {
        contents = CopyWithout(file, std::numeric_limits<double>::quiet_NaN(), &left);
        contents.append(reinterpret_cast<const char*>(&*record), kEventRecordSize);
    }
    Rewrite(false, [&](QIODevice*, const EventSink& out) {
        out(contents.constData(), contents.size());
        return left;
    });
}

void EventStore::RemoveEvent(QDate date) {
    CheckDate(date);
    const double day = DayCount(date);
    Rewrite(true, [&](QIODevice* old, const EventSink& out) {
        return old ? CopyEventsWithout(*old, day, out, path_) : EventDamage{};
    });
}

void EventStore::ClearAllEvents() {
    // Wiping every note, which the person has confirmed, keeps nothing of the old file.
    Rewrite(false, [](QIODevice*, const EventSink&) { return EventDamage{}; });
}

// "Temp.pnb" gets every byte through checked unbuffered writes, is synced and then renamed over the event file;
// the event file is never deleted first. What of the old file the new one leaves out, beyond the day's notes,
// is kept in a copy before the rename. On any failure, reading the old file or making the copy included,
// "Temp.pnb" goes and the event file stays as it was.
void EventStore::Rewrite(bool readOld,
                         const std::function<EventDamage(QIODevice* old, const EventSink& out)>& produce) {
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
    EventDamage left;
    try {
        left = produce(hasOld ? &oldFile : nullptr, out);
    } catch (...) {
        cleanUp(); // a read error: nothing is replaced
        throw;
    }
    oldFile.close();
    if (left.Any()) {
        try {
            KeepDamaged();
        } catch (const IoError& e) {
            cleanUp();
            throw IoError(QStringLiteral("%1 is damaged, and a change writes only the notes the calendar shows, so "
                                         "the file as it is must first be kept as a copy. That failed:\r\n\r\n%2")
                              .arg(path_, QString::fromStdString(e.what())));
        }
    }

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
