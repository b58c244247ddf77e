// fuzz-events: the input is an event file as it lies on disk, 264-byte records and perhaps a trailing fragment.
//  - a lookup of each day the file holds finds the record a plain reference scan finds first (day counts are
//    compared as numbers, so -0 is 0 and a NaN day is found by no lookup), and bytes after the last whole
//    record are never taken for a record;
//  - every record's text reads, and a text that fits a record stores and reads back as the same text;
//  - a look over the file counts its whole records, those whose day count is no calendar day (a whole day of
//    the years 1 to 9999) and the bytes of a cut record, and what it says of them holds no control character
//    from the file and stays short;
//  - removing a day leaves exactly the other whole records of calendar days, in order; adding appends one
//    record after them; replacing writes at the record number when it holds the day, else at the day's first
//    record, else adds, and keeps every other record of a calendar day.
#include "core/IoError.h"
#include "core/calendar/EventStore.h"

#include "FuzzCheck.h"

#include <QBuffer>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace telvara;
using fuzz::Expect;

constexpr qsizetype kRecord = 264;

// The day count of record `i`, decoded by hand from its eight little-endian bytes.
double ReferenceDay(const QByteArray& file, qsizetype i) {
    uint64_t bits = 0;
    for (int b = 7; b >= 0; --b) bits = (bits << 8) | uchar(file[i * kRecord + 256 + b]);
    return std::bit_cast<double>(bits);
}

// Whether a day count is a whole day of the years 1 to 9999: -693593 is 1 January 1, 2958465 is 31 December 9999.
bool ReferenceCalendarDay(double day) {
    return day >= -693593.0 && day <= 2958465.0 && double(int64_t(day)) == day;
}

// The whole records of `file` that hold a calendar day, record `replaced` (0-based) taken from `record`.
QByteArray ReferenceKept(const QByteArray& file, qsizetype replaced = -1, const QByteArray& record = {}) {
    QByteArray kept;
    for (qsizetype i = 0; i < file.size() / kRecord; ++i) {
        const QByteArray r = i == replaced ? record : file.mid(i * kRecord, kRecord);
        if (ReferenceCalendarDay(ReferenceDay(r, 0))) kept += r;
    }
    return kept;
}

// The 0-based index of the first whole record of `day`, or -1.
qsizetype ReferenceFind(const QByteArray& file, double day) {
    for (qsizetype i = 0; i < file.size() / kRecord; ++i)
        if (ReferenceDay(file, i) == day) return i;
    return -1;
}

EventLookup Lookup(const QByteArray& file, double day) {
    QByteArray copy = file;
    QBuffer in(&copy);
    in.open(QIODevice::ReadOnly);
    try {
        return FindEventIn(in, day, QStringLiteral("Data.pnb"));
    } catch (const IoError&) {
        fuzz::Fail("a lookup in memory raised a read error");
    }
}

QByteArray Bytes(const TEventRecord& r) {
    return QByteArray(reinterpret_cast<const char*>(&r), kRecord);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype whole = file.size() / kRecord;

    std::vector<double> days;
    for (qsizetype i = 0; i < whole && i < 16; ++i) days.push_back(ReferenceDay(file, i));
    if (file.size() >= 8) days.push_back(ReferenceDay(file.right(kRecord).rightJustified(kRecord, '\0'), 0));
    days.push_back(0.0);

    for (const double day : days) {
        const qsizetype first = ReferenceFind(file, day);
        const EventLookup got = Lookup(file, day);
        Expect(got.found == (first >= 0), "a lookup finds another record than the reference");
        if (first < 0) {
            Expect(got.number == 0 && got.text.isEmpty(), "a lookup that found nothing reports a record");
        } else {
            TEventRecord r;
            std::memcpy(&r, file.constData() + first * kRecord, kRecord);
            Expect(got.number == first + 1, "a lookup reports another record number than the reference");
            Expect(got.text == EventText(r), "a lookup reports another text than the record's");
        }

        // Removal keeps exactly the other whole records of calendar days, in order.
        QByteArray kept;
        for (qsizetype i = 0; i < whole; ++i)
            if (!(ReferenceDay(file, i) == day) && ReferenceCalendarDay(ReferenceDay(file, i)))
                kept += file.mid(i * kRecord, kRecord);
        const QByteArray removed = WithoutEvents(file, day);
        Expect(removed == kept, "removing a day keeps other records than the reference");
        Expect(!Lookup(removed, day).found, "a removed day is still found");
    }

    // The look over the file, and what is said of it.
    {
        QByteArray copy = file;
        QBuffer in(&copy);
        in.open(QIODevice::ReadOnly);
        EventDamage damage;
        try {
            damage = ScanEvents(in, QStringLiteral("Data.pnb"));
        } catch (const IoError&) {
            fuzz::Fail("a look over a file in memory raised a read error");
        }
        qint64 bad = 0;
        for (qsizetype i = 0; i < whole; ++i) bad += ReferenceCalendarDay(ReferenceDay(file, i)) ? 0 : 1;
        Expect(damage.wholeRecords == whole, "a look over the file counts other whole records");
        Expect(damage.badDates == bad, "a look over the file counts other damaged records than the reference");
        Expect(damage.partial == file.mid(whole * kRecord), "a look over the file keeps other bytes of a cut record");
        Expect(damage.trailingBytes == file.size() - whole * kRecord,
               "a look over the file counts other trailing bytes");
        Expect(damage.Any() == (bad > 0 || file.size() % kRecord != 0), "damage is found where there is none");
        if (damage.Any()) {
            EventFileCheck check;
            check.damage = damage;
            check.keptAs = QStringLiteral("/home/a/Data.pnb.damaged");
            const QString text = EventDamageText(QStringLiteral("/home/a/Data.pnb"), check);
            for (const QChar c : text)
                Expect(!(c.category() == QChar::Other_Format || (c < u' ' && c != u'\r' && c != u'\n')),
                       "a control character from the file is said");
            Expect(text.size() < 1000, "what is said of a damaged file runs long");
        }
    }

    // Every text reads, and one that fits stores whole and reads back the same.
    const QDate someDay(2000, 2, 29);
    for (qsizetype i = 0; i < whole && i < 16; ++i) {
        TEventRecord r;
        std::memcpy(&r, file.constData() + i * kRecord, kRecord);
        const QString text = EventText(r);
        if (!FitsEvent(text)) {
            Expect(EventStoredSize(text) > kEventTextMax || EventStoredSize(text) < 0, "a text that fits is refused");
            Expect(!MakeEvent(someDay, text), "a text that does not fit makes a record");
            continue;
        }
        const std::optional<TEventRecord> again = MakeEvent(someDay, text);
        Expect(again.has_value(), "a text that fits makes no record");
        Expect(EventText(*again) == text, "a stored text reads back as another text");
        Expect(again->date == DayCount(someDay), "a made record holds another day");
    }

    // Adding and replacing, with a record for one of the file's days (or a new one).
    const double day = whole > 0 ? ReferenceDay(file, (whole - 1) / 2) : 1.0;
    const std::optional<QDate> date = DateOfDayCount(day);
    if (!date) return 0; // not a day the editor can open
    const std::optional<TEventRecord> made = MakeEvent(*date, u"changed");
    Expect(made.has_value(), "a short text makes no record");
    const QByteArray record = Bytes(*made);

    const QByteArray added = WithEventAdded(file, *made);
    Expect(added == ReferenceKept(file) + record, "adding writes elsewhere than after the kept records");

    const qint64 number = size > 0 ? qint64(data[0] % 8) : 1;
    qsizetype at = (number >= 1 && number <= whole && ReferenceDay(file, number - 1) == day) ? qsizetype(number - 1)
                                                                                             : ReferenceFind(file, day);
    const QByteArray replaced = WithEventReplaced(file, number, *made);
    if (at < 0) {
        Expect(replaced == added, "replacing a day the file lacks does not add it");
    } else {
        Expect(replaced == ReferenceKept(file, at, record), "replacing writes elsewhere than the reference");
    }
    return 0;
}
