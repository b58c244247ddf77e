// exchange-bench: times importing and exporting a large book as vCard (and, for comparison, CSV) against the cost
// of plainly reading and writing the same bytes, measured in the same run.
//
//   exchange-bench [COUNT]      COUNT contacts; 100000 without it
//
// Export is what `telvara-book export` does: the contact file is loaded and written out as a vCard file, replaced
// whole and synced; its floor is read() of the contact file plus write() and fsync of the vCard file's bytes.
// Import is the other way: the vCard file is read and mapped, and the contacts come into an empty book, saved once
// and synced; its floor is read() of the vCard file plus write() and fsync of the contact file's bytes. The goal
// is each within 3 times its floor. Files go to a fresh folder under $TELVARA_BENCH_DIR (or /tmp), removed at the
// end; every figure is the median of several runs with the page cache warm.
#include "core/AtomicFile.h"
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/exchange/Exchange.h"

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
#include <unistd.h>

using namespace telvara;
using namespace telvara::exchange;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultCount = 100000;
constexpr int kRuns = 5;
constexpr double kGoal = 3.0;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Timing {
    double median = 0;
    double min = 0;
};

template <class Prepare, class Run> Timing Measure(int runs, Prepare&& prepare, Run&& run) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto t0 = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

void Settle() {
    ::sync(); // earlier writes finish first, so that their write-back doesn't land in the next figure
}

class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TELVARA_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/telvara-exchange-XXXXXX";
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
    QString Path(const char* name) const { return QString::fromStdString(File(name)); }
    const std::string& Folder() const { return path_; }

private:
    std::string path_;
};

// --- plain reads and writes ---

std::vector<char> ReadAll(const std::string& path) {
    std::vector<char> bytes(std::filesystem::file_size(path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("can't open " + path);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("can't read " + path);
        got += size_t(n);
    }
    ::close(fd);
    return bytes;
}

void WriteSynced(const std::string& path, const std::vector<char>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("can't create " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("can't write " + path);
        done += size_t(n);
    }
    if (::fsync(fd) != 0) Fail("can't sync " + path);
    ::close(fd);
}

// --- contacts as people have them: most with a mobile or a company kept as comment lines ---

template <size_t N> const char* Pick(std::mt19937_64& rng, const char* const (&table)[N]) {
    return table[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

QString Digits(std::mt19937_64& rng, int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += QChar(u'0' + std::uniform_int_distribution<int>(0, 9)(rng));
    return s;
}

std::vector<TContactRecord> MakeContacts(int count) {
    static const char* const kLast[] = {"Abbott", "Bergström", "Calloway", "Dubois", "Eriksen",  "Fairweather",
                                        "García", "Hallett",   "Ingram",   "Jäger",  "Kowalski", "Lindqvist",
                                        "Moreau", "Nakamura",  "O'Brien",  "Petrov", "Quinn",    "Rasmussen"};
    static const char* const kFirst[] = {"Ann",  "Björn", "Carla", "Dmitri", "Elena", "François", "Greta", "Hugo",
                                         "Inès", "Jonas", "Kai",   "Lena",   "Mateo", "Nora",     "Oskar", "Pia"};
    static const char* const kStreets[] = {"Maple Street", "Station Road", "Rue de la Paix",
                                           "Hauptstraße",  "Harbour Lane", "Mill Close"};
    static const char* const kTowns[] = {"Ashford", "Lyon", "Malmö", "Kingsley", "Northam", "Redcliff"};
    static const char* const kCompanies[] = {"Acme, Inc.", "Northwind Traders", "Globex; Research", "Initech",
                                             "Umbrella Ltd"};
    static const char* const kNotes[] = {"Met at the spring fair", "Call back after the holidays\nPrefers e-mail",
                                         "Old school friend", "Allergic to cats"};
    std::mt19937_64 rng(0xe8c4a);
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    std::vector<TContactRecord> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        ContactFields f;
        f[kLastName] = QString::fromUtf8(Pick(rng, kLast)) + QString::number(i);
        f[kFirstName] = QString::fromUtf8(Pick(rng, kFirst));
        f[kAddress1] = QStringLiteral("%1 %2")
                           .arg(std::uniform_int_distribution<int>(1, 999)(rng))
                           .arg(QString::fromUtf8(Pick(rng, kStreets)));
        f[kAddress2] = Digits(rng, 5) + QLatin1Char(' ') + QString::fromUtf8(Pick(rng, kTowns));
        f[kHomePhone] = QStringLiteral("+1 555 %1 %2").arg(Digits(rng, 3), Digits(rng, 4));
        if (chance(50)) f[kBusinessPhone] = QStringLiteral("+1 555 %1 %2").arg(Digits(rng, 3), Digits(rng, 4));
        if (chance(70)) f[kEmail] = f[kFirstName].toLower() + QStringLiteral("@example.org");
        QStringList comments;
        if (chance(20)) comments << QString::fromUtf8(Pick(rng, kNotes));
        if (chance(40)) comments << QStringLiteral("Mobile: +1 555 %1").arg(Digits(rng, 7));
        if (chance(30)) comments << QStringLiteral("Organization: ") + QString::fromUtf8(Pick(rng, kCompanies));
        f[kComments] = comments.join(QLatin1Char('\n'));
        out.push_back(MakeRecord(f));
    }
    return out;
}

void PrintFloor(const char* what, const Timing& t) {
    std::printf("  %-44s %10.2f %10.2f\n", what, t.median, t.min);
}

void PrintFigure(const char* what, const Timing& t, double floorMs, double goal) {
    const double ratio = t.median / floorMs;
    if (goal <= 0)
        std::printf("  %-44s %10.2f %10.2f %8.2fx\n", what, t.median, t.min, ratio);
    else
        std::printf("  %-44s %10.2f %10.2f %8.2fx  <= %.1fx  %s\n", what, t.median, t.min, ratio, goal,
                    ratio <= goal ? "met" : "MISSED");
}

int Run(int count) {
    ScratchFolder folder;
    const QString bookPath = folder.Path("Telvara.dat");
    {
        ContactBook book(bookPath);
        book.AddContacts(MakeContacts(count));
    }
    const std::string vcf = folder.File("contacts.vcf"), csv = folder.File("contacts.csv");
    {
        ContactBook book(bookPath);
        book.LoadContacts();
        ExportToFile(book, folder.Path("contacts.vcf"), ExportFormat::VCard30);
        ExportToFile(book, folder.Path("contacts.csv"), ExportFormat::Csv);
    }
    const std::vector<char> bookBytes = ReadAll(folder.File("Telvara.dat"));
    const std::vector<char> vcfBytes = ReadAll(vcf);
    const std::vector<char> csvBytes = ReadAll(csv);
    std::printf("\nexchange-bench: %d contacts; contact file %.1f MB, vCard file %.1f MB, CSV file %.1f MB, in %s\n",
                count, double(bookBytes.size()) / 1e6, double(vcfBytes.size()) / 1e6, double(csvBytes.size()) / 1e6,
                folder.Folder().c_str());
    std::printf("median and minimum of %d runs; page cache warm; ratios are medians over the floor\n\n", kRuns);
    std::printf("  %-44s %10s %10s %9s\n", "", "median ms", "min ms", "ratio");

    auto readFloor = [&](const std::string& path) {
        return Measure(
            kRuns, [] {}, [&] { (void)ReadAll(path); });
    };
    auto writeFloor = [&](const std::vector<char>& bytes) {
        return Measure(kRuns, Settle, [&] { WriteSynced(folder.File("plain"), bytes); });
    };
    const Timing rBook = readFloor(folder.File("Telvara.dat")), rVcf = readFloor(vcf), rCsv = readFloor(csv);
    const Timing wBook = writeFloor(bookBytes), wVcf = writeFloor(vcfBytes), wCsv = writeFloor(csvBytes);
    PrintFloor("floor: read() of the contact file", rBook);
    PrintFloor("floor: read() of the vCard file", rVcf);
    PrintFloor("floor: read() of the CSV file", rCsv);
    PrintFloor("floor: write() + fsync of the contact file", wBook);
    PrintFloor("floor: write() + fsync of the vCard file", wVcf);
    PrintFloor("floor: write() + fsync of the CSV file", wCsv);

    auto exportTo = [&](ExportFormat format) {
        return Measure(kRuns, Settle, [&] {
            ContactBook book(bookPath);
            book.LoadContacts();
            ExportToFile(book, folder.Path("out"), format);
        });
    };
    auto importFrom = [&](const std::string& file) {
        int added = 0;
        const Timing t = Measure(
            kRuns,
            [&] {
                std::filesystem::remove(folder.File("new.dat"));
                Settle();
            },
            [&] {
                ContactBook book(folder.Path("new.dat"));
                const ImportPlan plan = ReadImportFile(QString::fromStdString(file));
                added = ImportContacts(book, plan, {}).added;
            });
        if (added != count) throw std::runtime_error("an import brought in " + std::to_string(added) + " contacts");
        return t;
    };
    std::printf("\n");
    PrintFigure("export as vCard 3.0 (floor: read + write)", exportTo(ExportFormat::VCard30),
                rBook.median + wVcf.median, kGoal);
    PrintFigure("import of the vCard file (floor: read + write)", importFrom(vcf), rVcf.median + wBook.median, kGoal);
    PrintFigure("export as vCard 4.0", exportTo(ExportFormat::VCard40), rBook.median + wVcf.median, 0);
    PrintFigure("export as CSV", exportTo(ExportFormat::Csv), rBook.median + wCsv.median, 0);
    PrintFigure("import of the CSV file", importFrom(csv), rCsv.median + wBook.median, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultCount;
    if (count <= 0) {
        std::fprintf(stderr, "usage: exchange-bench [COUNT]\n");
        return 2;
    }
    // As the program runs: every save synced and checked.
    SetFileSync([](int handle) { return ::fdatasync(handle) == 0 ? 0 : errno; });
    try {
        return Run(count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exchange-bench: %s\n", e.what());
        return 1;
    }
}
