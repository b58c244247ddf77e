// event-bench: times the calendar's event file of many notes and sets each figure against the cost of plainly
// reading (R) or writing and syncing (W) the same bytes.
//
//   event-bench [COUNT]      COUNT notes in the file (default 100000)
//
// The notes are for COUNT different days in random order, as they are added over the years; the one looked up
// is the note in the file's last record, which a lookup reaches only after reading every other record. The
// file goes to a fresh folder under $TELVARA_BENCH_DIR (or /tmp), removed at the end. Every figure is the
// median of several runs with the page cache warm; the minimum is printed beside it.
#include "BenchHarness.h"
#include "core/IoError.h"
#include "core/calendar/EventStore.h"

#include <QDate>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace telvara;
using namespace telvara::bench;

namespace {

constexpr int kDefaultCount = 100000;
constexpr int kRuns = 9;
constexpr double kFindGoal = 2.0;   // of R
constexpr double kRemoveGoal = 2.0; // of W

constexpr const char* kWords[] = {"Dentist", "at",      "9:30",   "call", "Mother", "birthday", "bring",
                                  "cake",    "meeting", "with",   "the",  "bank",   "pay",      "rent",
                                  "car",     "service", "Müller", "café", "school", "concert",  "flight"};

// `count` notes for as many different days, in random order; about one in five has several lines.
QByteArray MakeFile(int count, double* lastDay) {
    std::mt19937_64 rng(0xca1e7da7);
    std::vector<int> days(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) days[size_t(i)] = 2 + i; // from 1 January 1900 on
    std::shuffle(days.begin(), days.end(), rng);
    QByteArray file;
    file.reserve(qsizetype(count) * kEventRecordSize);
    for (const int day : days) {
        QString text;
        const int words = std::uniform_int_distribution<int>(1, 40)(rng);
        for (int w = 0; w < words; ++w) {
            const QString word = QString::fromUtf8(kWords[std::uniform_int_distribution<size_t>(0, 20)(rng)]);
            QString longer = text;
            if (!longer.isEmpty()) longer += std::uniform_int_distribution<int>(0, 19)(rng) == 0 ? u'\n' : u' ';
            longer += word;
            if (!FitsEvent(longer)) break;
            text = longer;
        }
        const std::optional<TEventRecord> r = MakeEvent(*DateOfDayCount(day), text);
        Check(r.has_value(), "a note that fits");
        file.append(reinterpret_cast<const char*>(&*r), kEventRecordSize);
        *lastDay = day;
    }
    return file;
}

int Run(int count) {
    ScratchFolder folder("telvara-event-bench");
    double lastDay = 0;
    const QByteArray bytes = MakeFile(count, &lastDay);
    const std::string path = folder.File(kEventFileName);
    WriteFile(path, bytes.constData(), size_t(bytes.size()), true);
    const size_t size = FileSize(path);
    std::printf("\nevent-bench: %d notes, file of %.1f MB in %s\n", count, double(size) / 1e6, folder.Path().c_str());
    std::printf("median and minimum of %d runs; page cache warm; ratios are medians over the floor\n", kRuns);
    const RatioTable table(40);
    table.Header();

    std::vector<char> buffer(size, 1);
    Check(ReadFile(path, buffer) == size, "read of the whole file"); // warms the page cache
    const Timing r = Measure(
        kRuns, [] {}, [&] { ReadFile(path, buffer); });
    const std::string plain = folder.File("plain-write.tmp");
    const Timing w = Measure(
        kRuns,
        [&] {
            ::unlink(plain.c_str());
            Settle();
        },
        [&] { WriteFile(plain, buffer.data(), size, true); });
    ::unlink(plain.c_str());
    table.Floor("floor R: read() of the file", r);
    table.Floor("floor W: write() + fsync, new file", w);

    EventStore store(QString::fromStdString(path));
    const QDate last = *DateOfDayCount(lastDay);
    EventLookup found;
    const Timing find = Measure(
        kRuns, [] {}, [&] { found = store.FindEvent(last); });
    Check(found.found && found.number == count, "the last record's note found");
    table.Figure("find the note in the last record", find, r.median, "R", kFindGoal);

    // Each run removes the note of one day from the full file, which is put back untimed.
    const QDate middle = *DateOfDayCount(2 + count / 2);
    const Timing remove = Measure(
        kRuns,
        [&] {
            WriteFile(path, bytes.constData(), size_t(bytes.size()), false);
            Settle();
        },
        [&] { store.RemoveEvent(middle); });
    Check(FileSize(path) == size - size_t(kEventRecordSize), "one note removed");
    Check(!store.FindEvent(middle).found, "the removed note is gone");
    table.Figure("remove one note (Temp.pnb, fsync, rename)", remove, w.median, "W", kRemoveGoal);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int count = kDefaultCount;
    if (argc > 2 || (argc == 2 && (count = std::atoi(argv[1])) <= 0)) {
        std::fprintf(stderr, "Usage: event-bench [COUNT]\n  COUNT notes in the file (default %d)\n", kDefaultCount);
        return 2;
    }
    return RunBench("event-bench", [&] { return Run(count); });
}
