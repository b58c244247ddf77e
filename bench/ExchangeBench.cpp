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
// end. Each round times the floor right before the work, so that both meet the machine alike; a figure is the
// median of its rounds, with the page cache warm, and its ratio the median of the rounds' ratios. Setting up and
// tearing down the book in memory is outside the time.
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
#include <optional>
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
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

struct Figure {
    double floor = 0; // median ms
    double work = 0;  // median ms
    double least = 0; // the quickest round, ms
    double ratio = 0; // the median of the rounds' work over floor
};

void PrintFigure(const char* what, const Figure& f, double goal) {
    std::printf("  %-34s %10.2f %10.2f %10.2f %8.2fx", what, f.floor, f.work, f.least, f.ratio);
    if (goal > 0) std::printf("  <= %.1fx  %s", goal, f.ratio <= goal ? "met" : "MISSED");
    std::printf("\n");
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
    std::printf("%d rounds, each the floor then the work; page cache warm; medians, and the quickest work\n\n", kRuns);
    std::printf("  %-34s %10s %10s %10s %9s\n", "", "floor ms", "work ms", "least ms", "ratio");

    // Times `work` against its floor (a plain read of `input`, then a plain write of `output`, synced), round by
    // round; `prepare` and `after` run outside the time.
    auto againstFloor = [&](const std::string& input, const std::vector<char>& output, auto&& prepare, auto&& work,
                            auto&& after) {
        std::vector<double> floors, works, ratios;
        for (int i = 0; i < kRuns; ++i) {
            Settle();
            auto t0 = Clock::now();
            (void)ReadAll(input);
            WriteSynced(folder.File("plain"), output);
            const double floor = MsSince(t0);
            prepare();
            Settle();
            t0 = Clock::now();
            work();
            const double took = MsSince(t0);
            after();
            floors.push_back(floor);
            works.push_back(took);
            ratios.push_back(took / floor);
        }
        return Figure{Median(floors), Median(works), *std::min_element(works.begin(), works.end()), Median(ratios)};
    };
    std::optional<ContactBook> book;
    auto exportAs = [&](ExportFormat format, const std::vector<char>& output) {
        return againstFloor(
            folder.File("Telvara.dat"), output, [] {},
            [&] {
                book.emplace(bookPath);
                book->LoadContacts();
                ExportToFile(*book, folder.Path("out"), format);
            },
            [&] { book.reset(); });
    };
    auto importFrom = [&](const std::string& file) {
        int added = 0;
        const Figure f = againstFloor(
            file, bookBytes,
            [&] {
                std::filesystem::remove(folder.File("new.dat"));
                book.emplace(folder.Path("new.dat"));
            },
            [&] {
                const ImportPlan plan = ReadImportFile(QString::fromStdString(file));
                added = ImportContacts(*book, plan, {}).added;
            },
            [&] { book.reset(); });
        if (added != count) throw std::runtime_error("an import brought in " + std::to_string(added) + " contacts");
        return f;
    };
    PrintFigure("export as vCard 3.0", exportAs(ExportFormat::VCard30, vcfBytes), kGoal);
    PrintFigure("import of the vCard file", importFrom(vcf), kGoal);
    PrintFigure("export as vCard 4.0", exportAs(ExportFormat::VCard40, vcfBytes), 0);
    PrintFigure("export as CSV", exportAs(ExportFormat::Csv, csvBytes), 0);
    PrintFigure("import of the CSV file", importFrom(csv), 0);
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
