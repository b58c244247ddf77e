// find-bench: finding by any field in large books against plainly reading the contact file (R).
//
//   find-bench [COUNT]      COUNT contacts; without COUNT, 100000 and then 1000000
//
// For each book: the time to build the index at the first find (and the bytes it holds), the time to bring it up
// to date after one contact is edited, added or deleted (the book saved and read again, as the main window does),
// a one-word query, a four-digit query and a query nobody matches, each finding every contact it holds, and the
// first 50 contacts of each as the find box shows them. Medians of several runs in the same run as the floor.
// Then the longest single step of bringing the index up to date a step at a time, as the find box does while the
// program waits for the person: each step runs on the window's thread, so it is how long the window can't answer.
#include "BenchContacts.h"
#include "BenchHarness.h"
#include "core/ContactBook.h"
#include "core/find/ContactFinder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace telvara;
using namespace telvara::bench;

namespace {

constexpr int kDefaultCount = 100000;
constexpr int kLargeCount = 1000000;
constexpr double kQueryGoal = 0.1;  // of R
constexpr double kFirstGoalMs = 10; // for the first 50 contacts
constexpr double kStepGoalMs = 30;  // the longest step of a build on the window's thread

volatile size_t gSink;

int Run(int count) {
    ScratchFolder folder("telvara-find-bench");
    const int runs = count > kDefaultCount ? 5 : 11;
    std::printf("\nfind-bench: %d contacts, files in %s; median and minimum of %d runs, page cache warm\n", count,
                folder.Path().c_str(), runs);
    const std::string path = folder.File("Telvara.dat");
    {
        const std::vector<TContactRecord> typed = MakeContacts(count);
        WriteFile(path, reinterpret_cast<const char*>(typed.data()), typed.size() * sizeof(TContactRecord), true);
    }
    ContactBook book(folder.QtFile("Telvara.dat"));
    Check(book.LoadContacts().liveRecords == count, "records loaded");
    const size_t size = FileSize(path);
    std::printf("file of %.1f MB\n", double(size) / 1e6);

    const RatioTable table(40);
    table.Header();
    Timing r;
    {
        std::vector<char> buffer(size, 1);
        Check(ReadFile(path, buffer) == size, "read of the whole file");
        r = Measure(
            runs, [] {}, [&] { ReadFile(path, buffer); });
    }
    table.Floor("floor R: read() of the file", r);

    std::shared_ptr<const FindIndex> index;
    const Timing build = Measure(
        3, [&] { index.reset(); }, [&] { index = FindIndex::Build(book); });
    table.Figure("index built at the first find", build, r.median, "R", 0);

    // One change at a time, each made untimed; then the finder brings its index up to date.
    {
        ContactFinder finder(book);
        finder.Index();
        const auto yes = [](NodeId) { return true; };
        int made = 0;
        const int changeRuns = count > kDefaultCount ? 3 : 5;
        const struct {
            const char* what;
            std::function<void()> change;
        } changes[] = {
            {"up to date after one edit",
             [&] {
                 book.GoToRecord(1 + (made * 7919) % book.RecordCount());
                 TContactRecord r = book.Record(book.Current());
                 const std::string note = "edited " + std::to_string(++made);
                 r.field[kComments].Set(note.data(), int(note.size()));
                 book.ReplaceCurrent(r);
             }},
            {"up to date after one add",
             [&] {
                 TContactRecord r = book.Record(book.Root());
                 const std::string name = "Added " + std::to_string(++made);
                 r.field[kFirstName].Set(name.data(), int(name.size()));
                 Check(book.AddContact(r, yes), "contact added");
             }},
            {"up to date after one delete",
             [&] {
                 book.GoToRecord(1 + (++made * 104729) % book.RecordCount());
                 book.DeleteCurrent();
             }},
        };
        for (const auto& c : changes) {
            size_t folded = 0;
            const Timing t = Measure(changeRuns, c.change, [&] {
                finder.Index();
                folded = finder.Folded();
            });
            const std::string label = std::string(c.what) + " (" + std::to_string(folded) + " folded)";
            table.Figure(label.c_str(), t, r.median, "R", 0); // shown; the steps below keep the window answering
        }

        // The same a step at a time, as the find box prepares while the window answers between the steps.
        const auto stepped = [&](const char* what, ContactFinder& f) {
            std::vector<double> steps;
            bool ready = false;
            while (!ready) {
                const auto start = Clock::now();
                ready = f.Prepare(kFindStepContacts);
                steps.push_back(MsSince(start));
            }
            const double longest = *std::max_element(steps.begin(), steps.end());
            const std::string label = std::string(what) + " (" + std::to_string(steps.size()) + " steps)";
            std::printf("  %-40s %10.2f %10s %8s     <= %.0f ms  %s\n", label.c_str(), longest, "", "", kStepGoalMs,
                        longest <= kStepGoalMs ? "met" : "MISSED");
        };
        std::printf("  longest step on the window's thread, ms:\n");
        changes[0].change();
        stepped("after one edit", finder);
        ContactFinder fresh(book);
        stepped("a first build", fresh);
    }

    const struct {
        const char* what;
        const char* typed;
        bool some;
    } queries[] = {
        {"one word, \"hartwell\"", "hartwell", true},
        {"one word, \"kerwood\"", "kerwood", true},
        {"four digits, \"0142\"", "0142", true},
        {"two words, \"maple 555-01\"", "maple 555-01", true},
        {"one word nobody has, \"xanthippe\"", "xanthippe", false},
    };
    for (const auto& q : queries) {
        const FindQuery query{QString::fromLatin1(q.typed)};
        size_t found = 0;
        const Timing all = Measure(
            runs, [] {}, [&] { found = index->Find(query).size(); });
        Check((found > 0) == q.some, q.typed);
        gSink = found;
        const std::string label = std::string(q.what) + " (" + std::to_string(found) + ")";
        table.Figure(label.c_str(), all, r.median, "R", kQueryGoal);
        const Timing first = Measure(
            runs, [] {}, [&] { gSink = index->Find(query, 50).size(); });
        std::printf("  %-40s %10.2f %10.2f %8s     <= %.0f ms  %s\n", "  its first 50", first.median, first.min, "",
                    kFirstGoalMs, first.median <= kFirstGoalMs ? "met" : "MISSED");
    }
    std::printf("  index: %.1f MB, %.1f %% of the file, %.0f bytes a contact\n", double(index->Bytes()) / 1e6,
                100.0 * double(index->Bytes()) / double(size), double(index->Bytes()) / count);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int count = kDefaultCount;
    if (argc > 2 || (argc == 2 && (count = std::atoi(argv[1])) <= 0)) {
        std::fprintf(stderr, "Usage: find-bench [COUNT]\n  COUNT contacts (default %d, then %d)\n", kDefaultCount,
                     kLargeCount);
        return 2;
    }
    return RunBench("find-bench", [&] {
        if (argc == 2) return Run(count);
        const int status = Run(kDefaultCount);
        return status != 0 ? status : Run(kLargeCount);
    });
}
