#pragma once
// What every bench shares: a scratch folder, plain reads and writes of whole files (the floors a figure is set
// against), timing rounds reduced to medians, and the tables the figures are printed in. A bench fails by
// throwing; RunBench prints the reason and gives the exit status.
#include <QString>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace telvara::bench {

using Clock = std::chrono::steady_clock;

// Throws with the system's reason (errno) after `what`.
[[noreturn]] void Fail(const std::string& what);
// Throws when a result a figure relies on is not what the bench made.
void Check(bool ok, const char* what);

// Lets the disk finish earlier writes, so that their write-back doesn't land in the next figure.
void Settle();

double MsSince(Clock::time_point start);
double Median(std::vector<double> values);

// The median and the quickest of a figure's runs, in ms.
struct Timing {
    double median = 0;
    double min = 0;
};

// Runs `prepare` untimed, then `run` timed, `runs` times.
template <class Prepare, class Run> Timing Measure(int runs, Prepare&& prepare, Run&& run) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto start = Clock::now();
        run();
        ms.push_back(MsSince(start));
    }
    return {Median(ms), *std::min_element(ms.begin(), ms.end())};
}

// A figure timed round by round against a floor timed right before it, so that both meet the machine alike.
struct RoundFigure {
    double floor = 0; // median ms
    double work = 0;  // median ms
    double least = 0; // the quickest round, ms
    double ratio = 0; // the median of the rounds' work over floor
};

// Times `floor` and then `work`, `rounds` times, each after the disk settled; `prepare` (before the work) and
// `after` run outside the time.
template <class Floor, class Prepare, class Work, class After>
RoundFigure MeasureAgainstFloor(int rounds, Floor&& floor, Prepare&& prepare, Work&& work, After&& after) {
    std::vector<double> floors, works, ratios;
    for (int i = 0; i < rounds; ++i) {
        Settle();
        auto start = Clock::now();
        floor();
        const double floorMs = MsSince(start);
        prepare();
        Settle();
        start = Clock::now();
        work();
        const double took = MsSince(start);
        after();
        floors.push_back(floorMs);
        works.push_back(took);
        ratios.push_back(took / floorMs);
    }
    return {Median(floors), Median(works), *std::min_element(works.begin(), works.end()), Median(ratios)};
}

// A fresh folder under $TELVARA_BENCH_DIR (or /tmp), named after `prefix`, removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string File(const char* name) const { return path_ + "/" + name; }
    QString QtFile(const char* name) const { return QString::fromStdString(File(name)); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Writes `size` bytes to a new file, synced to disk when `sync`.
void WriteFile(const std::string& path, const char* data, size_t size, bool sync);
// Reads the whole file into `buffer`, which must be at least as large; gives the bytes read.
size_t ReadFile(const std::string& path, std::vector<char>& buffer);
// The whole file.
std::vector<char> ReadAll(const std::string& path);
size_t FileSize(const std::string& path);

// A table of figures set against a floor measured in the same run: median, minimum, ratio and goal.
class RatioTable {
public:
    explicit RatioTable(int labelWidth) : width_(labelWidth) {}
    void Header() const;
    void Floor(const char* what, const Timing& t) const;
    // The ratio is the median over `floorMs`; a goal of 0 or less prints none.
    void Figure(const char* what, const Timing& t, double floorMs, const char* floorName, double goal) const;

private:
    int width_;
};

// A table of round figures: floor, work, the quickest work and the ratio, against a goal when above 0.
class RoundTable {
public:
    explicit RoundTable(int labelWidth) : width_(labelWidth) {}
    void Header() const;
    void Figure(const char* what, const RoundFigure& f, double goal) const;

private:
    int width_;
};

// Runs a bench as the program runs (every save synced and checked) and gives its exit status; a failure is
// printed after the bench's name.
int RunBench(const char* name, const std::function<int()>& run);

} // namespace telvara::bench

namespace telvara::bench {

// The private memory this process holds now (RssAnon in /proc/self/status), in bytes; 0 when it can't be read.
size_t PrivateMemory();
// Runs this very program again with `arguments` and gives what it printed on its standard output; fails when it
// can't be started or does not end with status 0.
std::string RunSelf(const std::vector<std::string>& arguments);

} // namespace telvara::bench
