// book-bench: times the contact book on a large book and sets each figure against the cost of
// plainly reading (R) or writing and syncing (W) the same bytes.
//
//   book-bench [COUNT]      COUNT contacts per book; without COUNT, 100000 and then 1000000
//                           (1,000,000 or more is timed as the large book is, below)
//
// Opening is also timed as at a start: in a fresh process (this program started again with --open FILE, which
// opens the book once and prints its time and the private memory it holds), with the file in the page cache.
//
// The 1,000,000-contact book (a 2 GB file) is timed with fewer runs and only in random order, so that
// `make bench` stays within a few minutes and about 8 GB of memory.
// Two books are tried: one whose names came in random order (saved, so its file is a pre-order of a
// bushy tree) and one typed in A to Z, whose tree is a single list. The files go to a fresh folder under
// $TELVARA_BENCH_DIR (or /tmp), which is removed at the end. Every figure is the median of several runs
// with the page cache warm; the minimum is printed beside it.
#include "BenchContacts.h"
#include "BenchHarness.h"
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/IoError.h"
#include "core/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

using namespace telvara;
using namespace telvara::bench;

namespace {

constexpr int kDefaultCount = 100000;
constexpr int kLargeCount = 1000000;

// How many times each figure is measured, and whether the slower cases are tried.
struct Plan {
    int readRuns = 9;
    int writeRuns = 5;
    int loadRuns = 7;
    int saveRuns = 5;
    int walkRuns = 15;
    int searchRuns = 15;
    bool everyOrder = true; // also the file in typing order and the A-to-Z book
};
constexpr Plan kFullPlan{};
constexpr Plan kQuickPlan{3, 3, 3, 3, 5, 5, false};

// Goals, as multiples of the floor each figure is set against.
constexpr double kLoadGoal = 2.5;   // of R
constexpr double kOpenGoal = 1.5;   // of R, in a fresh process
constexpr double kSaveGoal = 1.3;   // of W
constexpr double kMemoryGoal = 0.15; // private memory after opening, of the file's size
constexpr double kWalkGoal = 0.05;  // of R
constexpr double kSearchGoal = 0.3; // of R

volatile uint64_t gSink; // keeps the walks from being optimised away

void WriteRecords(const std::string& path, const std::vector<TContactRecord>& records) {
    WriteFile(path, reinterpret_cast<const char*>(records.data()), records.size() * sizeof(TContactRecord), true);
}

// The records in index order, equal keys keeping the order they were typed in.
std::vector<TContactRecord> SortedByKey(const std::vector<TContactRecord>& records) {
    std::vector<std::string> keys;
    keys.reserve(records.size());
    char key[2 * kShortTextMax + 1];
    for (const TContactRecord& r : records) keys.emplace_back(key, size_t(BuildKey(r, key)));
    std::vector<size_t> order(records.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<TContactRecord> out;
    out.reserve(records.size());
    for (size_t i : order) out.push_back(records[i]);
    return out;
}

// --- timing a book ---

uint64_t CountInOrder(const ContactBook& book) {
    uint64_t n = 0;
    book.InOrder([&](NodeId) { ++n; });
    return n;
}

void Reload(ContactBook& book) {
    Settle();
    book.Discard();
}

void Section(const Plan& plan, const char* title, const ScratchFolder& folder, const char* fileName, ContactBook& book,
             int count, const std::string& unsortedFile) {
    const std::string path = folder.File(fileName);
    const size_t size = FileSize(path);
    Check(size == size_t(count) * sizeof(TContactRecord), "size of the saved file");
    std::printf("\n%s: %d contacts, file of %.1f MB\n", title, count, double(size) / 1e6);
    const RatioTable table(36);
    table.Header();

    // The floors: the bytes as the save wrote them, read into a buffer already touched, and written
    // plainly to a new file in the same folder.
    std::vector<char> buffer(size, 1);
    Check(ReadFile(path, buffer) == size, "read of the whole file"); // warms the page cache
    const Timing r = Measure(
        plan.readRuns, [] {}, [&] { ReadFile(path, buffer); });
    const std::string plain = folder.File("plain-write.tmp");
    const Timing w = Measure(
        plan.writeRuns,
        [&] {
            ::unlink(plain.c_str());
            Settle();
        },
        [&] { WriteFile(plain, buffer.data(), size, true); });
    ::unlink(plain.c_str());
    buffer = {};
    table.Floor("floor R: read() of the file", r);
    table.Floor("floor W: write() + fsync, new file", w);

    LoadReport report;
    const Timing load = Measure(
        plan.loadRuns, [&] { Reload(book); }, [&] { report = book.LoadContacts(); });
    Check(report.liveRecords == count && book.RecordCount() == count, "records loaded");
    table.Figure("load, saved file", load, r.median, "R", kLoadGoal);
    {
        // At start the program loads into memory it has never touched; reloads after a change reuse it.
        const Timing first = Measure(
            plan.loadRuns, [] {},
            [&] {
                ContactBook fresh(book.FilePath());
                report = fresh.LoadContacts();
            });
        Check(report.liveRecords == count, "records loaded at start");
        table.Figure("load at start, untouched memory", first, r.median, "R", 0);
    }
    {
        // At start, in a fresh process: the file in the page cache, the process's memory untouched.
        std::vector<double> ms;
        size_t before = 0, after = 0;
        for (int i = 0; i < plan.loadRuns; ++i) {
            const std::string out = RunSelf({"--open", path});
            double took = 0;
            int live = 0;
            Check(std::sscanf(out.c_str(), "%lf %zu %zu %d", &took, &before, &after, &live) == 4 && live == count,
                  "the fresh process's figures");
            ms.push_back(took);
        }
        table.Figure("open in a fresh process", {Median(ms), *std::min_element(ms.begin(), ms.end())}, r.median, "R",
                     kOpenGoal);
        const double share = double(after) / double(size);
        std::printf("  %-36s %10.1f MB (%.1f MB before opening)  %.3f of the file  <= %.2f  %s\n",
                    "private memory after opening", double(after) / 1e6, double(before) / 1e6, share, kMemoryGoal,
                    share <= kMemoryGoal ? "met" : "MISSED");
    }

    if (!unsortedFile.empty()) {
        ContactBook other(folder.QtFile(unsortedFile.c_str()));
        const Timing t = Measure(
            plan.loadRuns, [&] { Reload(other); }, [&] { report = other.LoadContacts(); });
        Check(report.liveRecords == count, "records loaded from the unsorted file");
        Check(std::memcmp(&other.Record(other.Root()), &book.Record(book.Root()), offsetof(TContactRecord, position)) ==
                  0,
              "same root from either file");
        table.Figure("load, file in typing order (sorts)", t, r.median, "R", kLoadGoal);
    }

    uint64_t visited = 0;
    const Timing walk = Measure(
        plan.walkRuns, [] {}, [&] { visited = CountInOrder(book); });
    Check(visited == uint64_t(count), "every record walked");
    gSink = visited;
    table.Figure("in-order walk", walk, r.median, "R", kWalkGoal);

    const QByteArray nobody = SearchText(QStringLiteral("Xanthippe"));
    bool found = true;
    const Timing search = Measure(
        plan.searchRuns, [] {}, [&] { found = book.FindByFirstName(nobody); });
    Check(!found, "search for a first name nobody has");
    table.Figure("first-name search, no match", search, r.median, "R", kSearchGoal);

    // Last, so that the walks and searches above are timed on the book as it was opened, not while the system
    // still gives back the files the saves replaced.
    const Timing save = Measure(plan.saveRuns, Settle, [&] { book.SaveContacts(); });
    Check(FileSize(path) == size, "size after saving");
    table.Figure("save", save, w.median, "W", kSaveGoal);
}

int Run(int count, const Plan& plan) {
    ScratchFolder folder("telvara-bench");
    std::printf("\nbook-bench: %d contacts per book, files in %s\n", count, folder.Path().c_str());
    std::printf("median and minimum of %d to %d runs; page cache warm; ratios are medians over the floor\n",
                std::min(plan.saveRuns, plan.readRuns), plan.walkRuns);

    std::vector<TContactRecord> typed = MakeContacts(count);

    {
        // Names in random order: inserted one by one with the load rule and saved, so the file holds the
        // pre-order a saved book has. The same records as typed, written raw, make a file that is no
        // pre-order, which the loader has to sort.
        ContactBook book(folder.QtFile("random.dat"));
        for (const TContactRecord& r : typed) book.InsertLoaded(r);
        book.Renumber();
        book.SaveContacts();
        if (!plan.everyOrder) {
            typed = {}; // the memory goes to the floors' buffer
            Section(plan, "random order", folder, "random.dat", book, count, {});
            return 0;
        }
        WriteRecords(folder.File("random-typed.dat"), typed);
        Section(plan, "random order", folder, "random.dat", book, count, "random-typed.dat");
        std::filesystem::remove(folder.File("random-typed.dat"));
    }
    {
        // A book typed in A to Z: every record goes right of the one before, so the tree is one list.
        // Inserting one by one would take quadratic time to build; the sorted file loads to the same
        // tree, since it is that list's pre-order.
        WriteRecords(folder.File("alphabetical.dat"), SortedByKey(typed));
        ContactBook book(folder.QtFile("alphabetical.dat"));
        book.LoadContacts();
        Check(book.Left(book.Root()) == kNoNode, "a list-shaped index");
        int length = 0;
        for (NodeId n = book.Root(); n != kNoNode; n = book.Right(n)) ++length;
        Check(length == count, "a list-shaped index");
        book.SaveContacts();
        Section(plan, "alphabetical order (the index is a list)", folder, "alphabetical.dat", book, count, {});
    }
    return 0;
}

} // namespace

// The fresh process of an opening: opens the book once and prints the time it took (ms), the private memory held
// before and after (bytes) and the contacts loaded.
int OpenOnce(const char* path) {
    const size_t before = PrivateMemory();
    ContactBook book(QString::fromLocal8Bit(path));
    const auto start = Clock::now();
    const LoadReport report = book.LoadContacts();
    const double took = MsSince(start);
    std::printf("%.3f %zu %zu %d\n", took, before, PrivateMemory(), report.liveRecords);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0)
        return RunBench("book-bench --open", [&] { return OpenOnce(argv[2]); });
    int count = kDefaultCount;
    if (argc > 2 || (argc == 2 && (count = std::atoi(argv[1])) <= 0)) {
        std::fprintf(stderr, "Usage: book-bench [COUNT]\n  COUNT contacts per book (default %d, then %d)\n",
                     kDefaultCount, kLargeCount);
        return 2;
    }
    return RunBench("book-bench", [&] {
        if (argc == 2) return Run(count, count >= kLargeCount ? kQuickPlan : kFullPlan);
        const int status = Run(kDefaultCount, kFullPlan);
        return status != 0 ? status : Run(kLargeCount, kQuickPlan);
    });
}
