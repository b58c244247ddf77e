// exchange-bench: times importing and exporting a large book as vCard (and, for comparison, CSV) against the cost
// of plainly reading and writing the same bytes, measured in the same run.
//
//   exchange-bench [COUNT] [WHICH...]   COUNT contacts (100000 without it); only the figures named by WHICH
//                                       (export-vcard, import-vcard, export-vcard4, export-csv, import-csv),
//                                       every one without it
//
// Export is what `telvara-book export` does: the contact file is loaded and written out as a vCard file, replaced
// whole and synced; its floor is read() of the contact file plus write() and fsync of the vCard file's bytes.
// Import is the other way: the vCard file is read and mapped, and the contacts come into an empty book, saved once
// and synced; its floor is read() of the vCard file plus write() and fsync of the contact file's bytes. The goals:
// an export within 3 times its floor, an import (of the vCard file, and of the CSV file) within 2 times. Files go to a
// fresh folder under $TELVARA_BENCH_DIR (or /tmp), removed at the end. Each round times the floor right before the
// work, so that both meet the machine alike; a figure is the median of its rounds, with the page cache warm, and its
// ratio the median of the rounds' ratios. Setting up and tearing down the book in memory is outside the time.
#include "BenchHarness.h"
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/exchange/Exchange.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace telvara;
using namespace telvara::bench;
using namespace telvara::exchange;

namespace {

constexpr int kDefaultCount = 100000;
constexpr int kRuns = 5;
constexpr double kExportGoal = 3.0;
constexpr double kImportGoal = 2.0;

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

int Run(int count, const std::vector<std::string>& which) {
    auto wanted = [&](const char* name) {
        return which.empty() || std::find(which.begin(), which.end(), name) != which.end();
    };
    ScratchFolder folder("telvara-exchange");
    const QString bookPath = folder.QtFile("Telvara.dat");
    {
        ContactBook book(bookPath);
        book.AddContacts(MakeContacts(count));
    }
    const std::string vcf = folder.File("contacts.vcf"), csv = folder.File("contacts.csv");
    {
        ContactBook book(bookPath);
        book.LoadContacts();
        ExportToFile(book, folder.QtFile("contacts.vcf"), ExportFormat::VCard30);
        ExportToFile(book, folder.QtFile("contacts.csv"), ExportFormat::Csv);
    }
    const std::vector<char> bookBytes = ReadAll(folder.File("Telvara.dat"));
    const std::vector<char> vcfBytes = ReadAll(vcf);
    const std::vector<char> csvBytes = ReadAll(csv);
    std::printf("\nexchange-bench: %d contacts; contact file %.1f MB, vCard file %.1f MB, CSV file %.1f MB, in %s\n",
                count, double(bookBytes.size()) / 1e6, double(vcfBytes.size()) / 1e6, double(csvBytes.size()) / 1e6,
                folder.Path().c_str());
    std::printf("%d rounds, each the floor then the work; page cache warm; medians, and the quickest work\n\n", kRuns);
    const RoundTable table(34);
    table.Header();

    // Times `work` against its floor: a plain read of `input`, then a plain write of `output`, synced.
    auto againstFloor = [&](const std::string& input, const std::vector<char>& output, auto&& prepare, auto&& work,
                            auto&& after) {
        const auto floor = [&] {
            (void)ReadAll(input);
            WriteFile(folder.File("plain"), output.data(), output.size(), true);
        };
        return MeasureAgainstFloor(kRuns, floor, prepare, work, after);
    };
    std::optional<ContactBook> book;
    auto exportAs = [&](ExportFormat format, const std::vector<char>& output) {
        return againstFloor(
            folder.File("Telvara.dat"), output, [] {},
            [&] {
                book.emplace(bookPath);
                book->LoadContacts();
                ExportToFile(*book, folder.QtFile("out"), format);
            },
            [&] { book.reset(); });
    };
    auto importFrom = [&](const std::string& file) {
        int added = 0;
        const RoundFigure f = againstFloor(
            file, bookBytes,
            [&] {
                std::filesystem::remove(folder.File("new.dat"));
                book.emplace(folder.QtFile("new.dat"));
            },
            [&] {
                const ImportPlan plan = ReadImportFile(QString::fromStdString(file));
                added = ImportContacts(*book, plan, {}).added;
            },
            [&] { book.reset(); });
        if (added != count) throw std::runtime_error("an import brought in " + std::to_string(added) + " contacts");
        return f;
    };
    if (wanted("export-vcard"))
        table.Figure("export as vCard 3.0", exportAs(ExportFormat::VCard30, vcfBytes), kExportGoal);
    if (wanted("import-vcard")) table.Figure("import of the vCard file", importFrom(vcf), kImportGoal);
    if (wanted("export-vcard4")) table.Figure("export as vCard 4.0", exportAs(ExportFormat::VCard40, vcfBytes), 0);
    if (wanted("export-csv")) table.Figure("export as CSV", exportAs(ExportFormat::Csv, csvBytes), 0);
    if (wanted("import-csv")) table.Figure("import of the CSV file", importFrom(csv), kImportGoal);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultCount;
    const std::vector<std::string> which(argv + std::min(argc, 2), argv + argc);
    if (count <= 0) {
        std::fprintf(stderr, "usage: exchange-bench [COUNT] [WHICH...]\n");
        return 2;
    }
    return RunBench("exchange-bench", [&] { return Run(count, which); });
}
