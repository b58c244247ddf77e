// event-bench: times the calendar's event file of many notes and sets each figure against the cost of plainly
// reading (R) or writing and syncing (W) the same bytes.
//
//   event-bench [COUNT]      COUNT notes in the file (default 100000)
//
// The notes are for COUNT different days in random order, as they are added over the years; the one looked up
// is the note in the file's last record, which a lookup reaches only after reading every other record. The
// file goes to a fresh folder under $TELVARA_BENCH_DIR (or /tmp), removed at the end. Every figure is the
// median of several runs with the page cache warm; the minimum is printed beside it.
#include "core/AtomicFile.h"
#include "core/IoError.h"
#include "core/calendar/EventStore.h"

#include <QDate>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace telvara;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultCount = 100000;
constexpr int kRuns = 9;
constexpr double kFindGoal = 2.0;   // of R
constexpr double kRemoveGoal = 2.0; // of W

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("unexpected result: ") + what);
}

struct Timing {
    double median = 0;
    double min = 0;
};

// Runs `prepare` untimed, then `run` timed, `runs` times.
template <class Prepare, class Run> Timing Measure(int runs, Prepare&& prepare, Run&& run) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto t0 = Clock::now();
        run();
        const auto t1 = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TELVARA_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/telvara-event-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) Fail("can't make a folder from " + pattern);
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string File(const char* name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Writes `size` bytes to a new file, synced to disk when `sync`.
void WriteFile(const std::string& path, const char* data, size_t size, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("can't create " + path);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("can't write " + path);
        }
        data += n;
        size -= size_t(n);
    }
    if (sync && ::fsync(fd) != 0) Fail("can't sync " + path);
    if (::close(fd) != 0) Fail("can't close " + path);
}

// Reads the whole file into `buffer`, which must be at least as large; gives the bytes read.
size_t ReadFile(const std::string& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("can't open " + path);
    size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("can't read " + path);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    return got;
}

size_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) Fail("can't look at " + path);
    return size_t(st.st_size);
}

// Lets the disk finish earlier writes, so that their write-back doesn't land in the next figure.
void Settle() {
    ::sync();
}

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

void PrintFloor(const char* what, const Timing& t) {
    std::printf("  %-40s %10.2f %10.2f\n", what, t.median, t.min);
}

void PrintFigure(const char* what, const Timing& t, double floorMs, const char* floorName, double goal) {
    const double ratio = t.median / floorMs;
    std::printf("  %-40s %10.2f %10.2f %8.3f %s   <= %.2f %s  %s\n", what, t.median, t.min, ratio, floorName, goal,
                floorName, ratio <= goal ? "met" : "MISSED");
}

int Run(int count) {
    ScratchFolder folder;
    double lastDay = 0;
    const QByteArray bytes = MakeFile(count, &lastDay);
    const std::string path = folder.File(kEventFileName);
    WriteFile(path, bytes.constData(), size_t(bytes.size()), true);
    const size_t size = FileSize(path);
    std::printf("\nevent-bench: %d notes, file of %.1f MB in %s\n", count, double(size) / 1e6, folder.Path().c_str());
    std::printf("median and minimum of %d runs; page cache warm; ratios are medians over the floor\n", kRuns);
    std::printf("  %-40s %10s %10s %10s   %-10s\n", "", "median ms", "min ms", "ratio", "goal");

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
    PrintFloor("floor R: read() of the file", r);
    PrintFloor("floor W: write() + fsync, new file", w);

    EventStore store(QString::fromStdString(path));
    const QDate last = *DateOfDayCount(lastDay);
    EventLookup found;
    const Timing find = Measure(
        kRuns, [] {}, [&] { found = store.FindEvent(last); });
    Check(found.found && found.number == count, "the last record's note found");
    PrintFigure("find the note in the last record", find, r.median, "R", kFindGoal);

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
    PrintFigure("remove one note (Temp.pnb, fsync, rename)", remove, w.median, "W", kRemoveGoal);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int count = kDefaultCount;
    if (argc > 2 || (argc == 2 && (count = std::atoi(argv[1])) <= 0)) {
        std::fprintf(stderr, "Usage: event-bench [COUNT]\n  COUNT notes in the file (default %d)\n", kDefaultCount);
        return 2;
    }
    // Changes sync as the program's do: a checked fdatasync before the new file replaces the old one.
    SetFileSync([](int handle) { return ::fdatasync(handle) == 0 ? 0 : errno; });
    try {
        return Run(count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "event-bench: %s\n", e.what());
        return 1;
    }
}
