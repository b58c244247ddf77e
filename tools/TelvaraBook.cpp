// telvara-book: looks into a contact book from a terminal, loading it exactly as the program does, and brings
// contacts in from vCard and CSV files and takes them out again with the program's own import and export.
#include "core/BookHistory.h"
#include "core/ContactBook.h"
#include "core/DataFolder.h"
#include "core/IoError.h"
#include "core/exchange/Exchange.h"
#include "platform/Process.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <functional>
#include <vector>

using namespace telvara;

// Prints one line for each of `ids`, in that order, as `list` does: the position and the eight texts; a failed
// write of the standard output is said and gives 2, else 0.
int ListContacts(const ContactBook& book, const std::vector<NodeId>& ids);

// Loads the book the user named and hands it to `use`, whose answer is given back; a book that can't be read (or
// found: the program would read a missing book as an empty one, but here the user named a file) is said and gives 2.
int WithNamedBook(const char* name, const std::function<int(ContactBook&, const LoadReport&)>& use);

namespace {

// The usage text goes to the standard output for --help, and to the standard error after a wrong
// call.
constexpr char kUsage[] =
    "Usage: telvara-book list [BOOK]\n"
    "       telvara-book check [BOOK]\n"
    "       telvara-book import BOOK FILE [--dry-run] [--duplicates skip|add] [--columns LIST]\n"
    "       telvara-book export BOOK --format vcard|csv [--version 3.0|4.0] [-o FILE]\n"
    "       telvara-book history [BOOK]\n"
    "       telvara-book undo [BOOK]\n"
    "       telvara-book labels BOOK --sheet NAME|custom:... [--start N] [--match TEXT] -o FILE.pdf\n"
    "       telvara-book sync BOOK [--url URL] [--user NAME] [--password-file FILE]\n"
    "       telvara-book find BOOK TEXT...\n"
    "\n"
    "Looks into a Telvara contact book (Telvara.dat), and brings contacts in and takes them out.\n"
    "list, check, history and undo given no book use the program's own: beside the program when its folder\n"
    "is yours to write, else in $XDG_DATA_HOME/Telvara (~/.local/share/Telvara).\n"
    "\n"
    "  list   prints one line per contact in index order: the position number and the\n"
    "         eight texts (last name, first name, address 1, address 2, home phone,\n"
    "         business phone, e-mail, comments), separated by tabs; inside a text a tab,\n"
    "         CR, LF and backslash are written \\t, \\r, \\n and \\\\.\n"
    "  check  reports the records, live and deleted, the keys that occur more than once,\n"
    "         the height of the index and any bytes after the last whole record.\n"
    "  history  lists the changes kept in the book's history (BOOK.history), newest first:\n"
    "         the time and what the change was; undo undoes the first of them.\n"
    "  undo   puts the book back as it was before its last kept change, as Undo in the\n"
    "         program does, and says what it undid or that there is nothing to undo.\n"
    "  labels writes the address labels of the contacts (those where TEXT appears, with\n"
    "         --match) on a sheet of labels as a PDF, from label N of the first sheet on;\n"
    "         the sheets are letter-3x10, letter-2x10, a4-3x7, a4-2x7, a4-3x8, a4-4x10,\n"
    "         single, or custom:paper=WxH;grid=CxR;label=WxH;margins=TOP,LEFT;pitch=AxD\n"
    "         in millimetres. Contacts without an address are left out and counted.\n"
    "  sync   keeps the book in step with its contacts server (CardDAV), both ways, and prints\n"
    "         what was done on each side; the address, user name and password come from\n"
    "         Telvara.ini beside BOOK unless given. Exits 0 done, 1 done with conflicts or\n"
    "         skipped contacts, 2 nothing done.\n"
    "  find   prints, as list does, the contacts that hold every word of TEXT in some\n"
    "         field, case and accents aside; a word of digits also finds a phone number\n"
    "         written with spaces or dashes. Exits 0 when some were found, 1 when none.\n"
    "\n"
    "Exit status: 0 a sound book, 1 a damaged book (or contacts that lose something on import), 2 a book or\n"
    "file that can't be read or written, or a wrong call.\n";

// Each command returns one of these values as the process exit status.
enum Exit { kSound = 0, kDamaged = 1, kUnreadable = 2 };

// Says `text` on the standard error, after the tool's name; the program's texts break lines with CR LF.
void Say(std::string text) {
    // Only the CR of each CR LF is removed, leaving the LF. For example, "a\r\nb" becomes "a\nb".
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    std::fprintf(stderr, "telvara-book: %s\n", text.c_str());
}

// A text read from a file, fit to stand in a message: control characters are written as \xNN (and a tab, CR, LF
// as \t, \r, \n), and a text longer than `most` characters is cut with "...".
std::string Shown(const QString& text, qsizetype most) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The cut happens only when a character lies beyond `most`. With most = 40, a 40-character
        // text is shown whole, and a 41-character text shows 40 characters then "...".
        if (i == most) {
            out += QStringLiteral("...");
            break;
        }
        const QChar c = text[i];
        if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toStdString();
}

// Why the standard output could not be written, in words.
std::string OutputFailure(int errorNumber) {
    // EFBIG gets an extra hint, because a session file size limit is something the user can raise.
    std::string text = "the standard output can't be written: " + SystemReason(errorNumber).toStdString();
    if (errorNumber == EFBIG)
        text += " (the file size limit of this session, \"ulimit -f\", is reached; raise it, then try again)";
    return text;
}

// Writes to the standard output; a failure is said, with the system's reason, and gives false.
bool WriteOut(const char* data, size_t size) {
    // errno is cleared first, so a failure that sets no errno is not reported with a stale reason.
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) == size) return true;
    Say(OutputFailure(errno));
    return false;
}

bool FlushOut() {
    errno = 0;
    if (std::fflush(stdout) == 0) return true;
    Say(OutputFailure(errno));
    return false;
}

// The escaping keeps one record on one line, with tabs free to separate fields. Doubling the
// backslash lets each escape be read back without ambiguity.
void AppendEscaped(std::string& out, const ShortText& text) {
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.chars[i];
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
}

int List(const ContactBook& book) {
    std::vector<NodeId> ids;
    // A negative RecordCount is treated as 0 so the reserve never gets a huge size.
    ids.reserve(size_t(std::max(book.RecordCount(), 0)));
    // InOrder visits records in index order. Deleted records are skipped, so the positions printed
    // can have gaps.
    book.InOrder([&](NodeId id) {
        if (!book.IsDeleted(id)) ids.push_back(id);
    });
    return ListContacts(book, ids);
}

int Check(const ContactBook& book, const LoadReport& report, const char* file) {
    // Equal keys stand next to each other in index order.
    int repeatedKeys = 0;
    // `key` is a fixed 511-byte buffer that BuildKey writes into. Only its first n bytes hold the
    // key.
    std::string previous, key(511, '\0');
    int run = 0;
    book.InOrder([&](NodeId id) {
        const int n = BuildKey(book.Record(id), key.data());
        // `run` counts equal neighbours. The `run > 0` test keeps the first record from matching
        // the empty `previous`. A key seen three times counts once, at the second sighting.
        if (run > 0 && previous.size() == size_t(n) && std::memcmp(previous.data(), key.data(), n) == 0) {
            if (++run == 2) ++repeatedKeys;
        } else {
            previous.assign(key.data(), n);
            run = 1;
        }
    });
    int height = 0;
    // The tree is walked depth-first with an explicit stack rather than recursion. Height counts
    // the nodes on the longest path: an empty book gives 0 and a lone root gives 1.
    std::vector<std::pair<NodeId, int>> stack;
    if (book.Root() != kNoNode) stack.push_back({book.Root(), 1});
    while (!stack.empty()) {
        auto [id, depth] = stack.back();
        stack.pop_back();
        height = std::max(height, depth);
        if (book.Left(id) != kNoNode) stack.push_back({book.Left(id), depth + 1});
        if (book.Right(id) != kNoNode) stack.push_back({book.Right(id), depth + 1});
    }
    std::printf("%s\n", file);
    std::printf("  records:          %d of %d bytes (%lld bytes in all)\n", report.wholeRecords, kRecordSize,
                static_cast<long long>(report.fileSize));
    std::printf("  live:             %d\n", report.liveRecords);
    std::printf("  deleted:          %d\n", report.deletedRecords);
    std::printf("  repeated keys:    %d\n", repeatedKeys);
    std::printf("  tree height:      %d\n", height);
    // Trailing bytes make the book damaged (exit 1). Every other figure is only reported.
    if (report.trailingBytes > 0) {
        std::printf("  trailing bytes:   %lld after the last whole record\n",
                    static_cast<long long>(report.trailingBytes));
        std::printf("damaged: the file is not a whole number of %d-byte records\n", kRecordSize);
        // As the program says when it opens the book: nothing is lost by the next save.
        std::printf("the next save of the book keeps the file as it is now as %s\n",
                    qPrintable(ContactBook::DamagedCopyName(book.FilePath())));
        // A failed write of the report gives 2, even when the book is also damaged.
        return FlushOut() ? kDamaged : kUnreadable;
    }
    std::printf("  trailing bytes:   0\n");
    std::printf("sound\n");
    return FlushOut() ? kSound : kUnreadable;
}

// The values after a command's fixed arguments: "--name value" and lone flags.
struct Options {
    // Arguments that are not options, in the order given.
    std::vector<std::string> positional;
    // Option names with their values, in the order given. A repeated name appears more than once.
    std::vector<std::pair<std::string, std::string>> named;
    bool dryRun = false;
    // Empty unless parsing stopped at a bad argument.
    std::string error;

    // The first pair with this name wins, so a repeated option's later value is ignored.
    const std::string* Get(const char* name) const {
        for (const auto& [n, v] : named)
            if (n == name) return &v;
        return nullptr;
    }
};

// Every command's options are accepted here, and the caller refuses those that don't belong to it.
// A value is taken as it stands, even when it starts with '-'. A lone "-" counts as a positional
// argument.
Options ParseOptions(int argc, char** argv, int from) {
    Options o;
    for (int i = from; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--duplicates" || a == "--columns" || a == "--format" || a == "--version" || a == "-o") {
            if (i + 1 == argc) {
                o.error = a + " needs a value";
                return o;
            }
            o.named.emplace_back(a, argv[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            o.error = "unknown option \"" + a + "\"";
            return o;
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

// Every wrong call ends with the full usage text on the standard error and exit 2.
int WrongCall(const std::string& why) {
    std::fprintf(stderr, "telvara-book: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return kUnreadable;
}

// Command-line bytes are read in the local 8-bit encoding, as the other commands read them.
QString Path(const std::string& arg) {
    return QString::fromLocal8Bit(arg.c_str());
}

// One word per CSV column, in order; case and surrounding spaces are ignored. For example, "Last,
// first,skip" maps three columns. Any unknown word, including the empty one that an empty list
// splits into, refuses the whole list.
std::optional<exchange::CsvColumns> ColumnsFrom(const std::string& list) {
    using exchange::Target;
    static const struct {
        const char* word;
        Target target;
    } kWords[] = {{"last", Target::LastName},       {"first", Target::FirstName},
                  {"address1", Target::Address1},   {"address2", Target::Address2},
                  {"home", Target::HomePhone},      {"business", Target::BusinessPhone},
                  {"email", Target::Email},         {"comments", Target::Comments},
                  {"city", Target::Locality},       {"region", Target::Region},
                  {"postcode", Target::PostalCode}, {"country", Target::Country},
                  {"line", Target::CommentLine},    {"skip", Target::Skip}};
    exchange::CsvColumns columns;
    for (const QString& word : QString::fromStdString(list).split(QLatin1Char(','))) {
        const QString w = word.trimmed().toLower();
        const auto* found = std::find_if(std::begin(kWords), std::end(kWords),
                                         [&](const auto& k) { return w == QLatin1StringView(k.word); });
        if (found == std::end(kWords)) return std::nullopt;
        // The label stays empty here. Import fills it in for "line" columns from the file's
        // header.
        columns.columns.push_back({found->target, {}});
    }
    // Marked recognised, so the plan treats the columns as known.
    columns.recognised = true;
    return columns;
}

// Loads the book as the program does; a missing book is an empty one.
std::optional<LoadReport> LoadBook(ContactBook& book, const char* file) {
    // Any other exception type goes up to the caller.
    try {
        return book.LoadContacts();
    } catch (const IoError& e) {
        Say(std::string("can't read ") + e.what());
    } catch (const std::bad_alloc&) {
        Say(std::string("not enough memory to load ") + file);
    }
    return std::nullopt;
}

// The columns a CSV file's first row names, as they stand in a message: the first few, each cut short.
std::string ShownHeader(const QStringList& header) {
    // At most 12 columns of 40 characters each are shown. For example, a 15-column header shows
    // 12, then ", and 3 more".
    constexpr qsizetype kColumns = 12, kChars = 40;
    std::string out;
    for (qsizetype i = 0; i < std::min(header.size(), kColumns); ++i) out += (i ? ", " : "") + Shown(header[i], kChars);
    if (header.size() > kColumns) out += ", and " + std::to_string(header.size() - kColumns) + " more";
    return out;
}

// What was found of a damaged book and where the file as it was is kept: before the first save writes over it,
// the book keeps it beside itself, as the program does.
void SayDamage(const char* bookFile, const LoadReport& report, const ContactBook& book, bool dryRun) {
    std::string text = std::string(bookFile) + " was found damaged (its last " + std::to_string(report.trailingBytes) +
                       " bytes are not a whole record; the " + std::to_string(report.wholeRecords) +
                       " whole records were read); ";
    const QString kept = book.DamagedFileKeptAs();
    const std::string copy = ContactBook::DamagedCopyName(book.FilePath()).toStdString();
    // There are three cases. The book has already kept its copy; a dry run says what the import
    // would keep; otherwise the file is untouched until the next save.
    if (!kept.isEmpty())
        text += "a copy of the file as it was is kept as " + kept.toStdString();
    else if (dryRun)
        text += "the import would first keep a copy of the file as it is as " + copy;
    else
        text += "it is left as it is, and the next save keeps a copy of it as " + copy;
    Say(text);
}

int Import(int argc, char** argv) {
    // Parsing starts after the command name, so BOOK and FILE are the two positional arguments.
    const Options o = ParseOptions(argc, argv, 2);
    if (!o.error.empty()) return WrongCall(o.error);
    if (o.positional.size() != 2) return WrongCall("import expects a BOOK and a FILE");
    if (o.Get("--format") || o.Get("--version") || o.Get("-o"))
        return WrongCall("import takes no --format, --version or -o");
    const std::string* duplicates = o.Get("--duplicates");
    if (duplicates && *duplicates != "skip" && *duplicates != "add") return WrongCall("--duplicates is skip or add");
    // Without --duplicates, contacts already in the book are skipped.
    const bool addDuplicates = duplicates && *duplicates == "add";
    const char* bookFile = o.positional[0].c_str();
    const char* file = o.positional[1].c_str();

    exchange::ImportPlan plan;
    try {
        // The file to import is read and checked before the book is loaded, so a bad file never
        // touches the book.
        plan = exchange::ReadImportFile(Path(o.positional[1]));
    } catch (const IoError& e) {
        Say(std::string("can't read ") + e.what());
        return kUnreadable;
    }
    if (plan.fault != exchange::ImportFault::None) {
        Say(std::string(file) + " can't be imported: " + plan.FaultText().toStdString() + "; nothing is imported");
        return kUnreadable;
    }
    if (plan.tooMany) {
        std::fprintf(stderr, "telvara-book: %s holds more than %lld contacts; nothing is imported\n", file,
                     static_cast<long long>(exchange::ImportLimits().maxContacts));
        return kUnreadable;
    }
    // --columns matters only for a CSV file. For a vCard file it is accepted and ignored.
    if (plan.format == exchange::ImportFormat::Csv) {
        if (const std::string* list = o.Get("--columns")) {
            std::optional<exchange::CsvColumns> columns = ColumnsFrom(*list);
            if (!columns) return WrongCall("--columns: unknown word in \"" + *list + "\"");
            // A "line" column takes its label from the header cell at the same index. A column
            // beyond the header gets an empty label.
            for (size_t i = 0; i < columns->columns.size(); ++i)
                if (columns->columns[i].target == exchange::Target::CommentLine)
                    columns->columns[i].label =
                        qsizetype(i) < plan.header.size() ? plan.header[qsizetype(i)].trimmed() : QString();
            exchange::PlanCsv(plan, *columns, true);
        } else if (!plan.columns.recognised && !plan.rows.empty()) {
            Say(std::string("the columns of ") + file + " are not known (" + ShownHeader(plan.header) +
                "); name them with --columns");
            return kUnreadable;
        }
    }

    ContactBook book(Path(o.positional[0]));
    const std::optional<LoadReport> loaded = LoadBook(book, bookFile);
    if (!loaded) return kUnreadable;
    // As in the program, the import can be undone.
    BookHistory history(book.FilePath());
    // The history is attached only for a real import, so a dry run records no step.
    if (!o.dryRun) book.KeepHistory(&history);
    const bool damaged = loaded->trailingBytes > 0;
    std::string listed;
    exchange::ImportResult result;
    if (o.dryRun) {
        // The question the import would ask, answered as the options say, without touching the book.
        std::vector<exchange::PlannedContact> coming;
        // `names` holds the keys of the book's contacts plus those of the contacts already taken.
        // So under skip, the second of two equal contacts in the file is declined as well.
        std::set<std::string> names;
        std::string key(511, '\0');
        // Every key is built in the one shared buffer and copied out into a string.
        auto keyOf = [&](const TContactRecord& r) { return std::string(key.data(), size_t(BuildKey(r, key.data()))); };
        book.InOrder([&](NodeId id) { names.insert(keyOf(book.Record(id))); });
        for (size_t i = 0; i < plan.contacts.size(); ++i) {
            const exchange::PlannedContact& c = plan.contacts[i];
            const TContactRecord record = c.Record();
            // The insert happens whatever the answer, so with add a duplicate is still counted as
            // taken.
            if (!names.insert(keyOf(record)).second && !addDuplicates) {
                ++result.declined;
                continue;
            }
            ++result.added;
            result.taken.push_back(i);
            for (int i = 0; i < kFieldCount; ++i) {
                if (i > 0) listed += '\t';
                AppendEscaped(listed, record.field[i]);
            }
            listed += '\n';
        }
        // A dry run lists the contacts it would add on the standard output, in the format of list
        // without the position. Its summary goes to the standard error.
        if (!WriteOut(listed.data(), listed.size())) return kUnreadable;
    } else {
        try {
            // Every duplicate question gets the same answer, taken from --duplicates.
            result = exchange::ImportContacts(book, plan, [&](const ContactFields&) {
                return addDuplicates ? exchange::DuplicateAnswer::YesToAll : exchange::DuplicateAnswer::NoToAll;
            });
        } catch (const std::exception& e) {
            Say(std::string("nothing is imported: ") + e.what());
            if (damaged) SayDamage(bookFile, *loaded, book, false);
            return kUnreadable;
        }
    }
    // The report covers only the planned contacts in `taken`, so declined ones report no losses.
    const QStringList losses = plan.Report(&result.taken);
    for (const QString& line : losses) std::fprintf(stderr, "%s\n", Shown(line, 1000).c_str());
    if (damaged) SayDamage(bookFile, *loaded, book, o.dryRun);
    // A real import prints its summary to the standard output. A dry run prints it to the standard
    // error, beside its listing.
    std::fprintf(o.dryRun ? stderr : stdout, "%d contacts %s %s", result.added,
                 o.dryRun ? "would come into" : "came into", bookFile);
    if (result.declined > 0)
        std::fprintf(o.dryRun ? stderr : stdout, "; %d already there %s left out", result.declined,
                     o.dryRun ? "would be" : "were");
    if (plan.emptyLeftOut > 0)
        std::fprintf(o.dryRun ? stderr : stdout, "; %d empty contacts %s left out", plan.emptyLeftOut,
                     o.dryRun ? "would be" : "were");
    std::fprintf(o.dryRun ? stderr : stdout, "\n");
    if (!FlushOut()) return kUnreadable;
    // Lost fields or a damaged book give 1, even though the import went through.
    return losses.isEmpty() && !damaged ? kSound : kDamaged;
}

int Export(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv, 2);
    if (!o.error.empty()) return WrongCall(o.error);
    if (o.positional.size() != 1) return WrongCall("export expects one BOOK");
    // --dry-run, --duplicates and --columns are import options that export refuses.
    if (o.dryRun || o.Get("--duplicates") || o.Get("--columns")) return WrongCall("export takes no import options");
    const std::string* format = o.Get("--format");
    const std::string* version = o.Get("--version");
    if (!format || (*format != "vcard" && *format != "csv")) return WrongCall("export needs --format vcard or csv");
    if (version && (*format != "vcard" || (*version != "3.0" && *version != "4.0")))
        return WrongCall("--version is 3.0 or 4.0, for vcard");
    // vCard defaults to 3.0 when no --version is given.
    const exchange::ExportFormat f = *format == "csv"               ? exchange::ExportFormat::Csv
                                     : version && *version == "4.0" ? exchange::ExportFormat::VCard40
                                                                    : exchange::ExportFormat::VCard30;
    const char* bookFile = o.positional[0].c_str();
    {
        QFile probe(Path(o.positional[0])); // here the user named a book: a missing one is a mistake
        if (!probe.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "telvara-book: can't read %s: %s\n", bookFile, qPrintable(probe.errorString()));
            return kUnreadable;
        }
    }
    ContactBook book(Path(o.positional[0]));
    if (!LoadBook(book, bookFile)) return kUnreadable;
    // With -o, ExportToFile writes the file, and nothing goes to the standard output.
    if (const std::string* out = o.Get("-o")) {
        try {
            exchange::ExportToFile(book, Path(*out), f);
        } catch (const std::exception& e) {
            Say(std::string("nothing is exported: ") + e.what());
            return kUnreadable;
        }
        return kSound;
    }
    // Stops at the first write that fails; what went out before it stays written.
    struct Stopped {};
    try {
        exchange::ExportContacts(book, f, [](const QByteArray& bytes) {
            if (!WriteOut(bytes.constData(), size_t(bytes.size()))) throw Stopped{};
        });
    } catch (const Stopped&) {
        Say("the export is not complete");
        return kUnreadable;
    } catch (const std::exception& e) {
        Say(std::string("the export is not complete: ") + e.what());
        return kUnreadable;
    }
    return FlushOut() ? kSound : kUnreadable;
}

QString TimeOf(const HistoryStep& step) {
    // Times are shown in the session's local time zone.
    return step.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int History(const char* bookFile) {
    BookHistory history(Path(bookFile));
    try {
        history.Open();
    } catch (const IoError& e) {
        Say(std::string("can't read ") + e.what());
        return kUnreadable;
    }
    if (history.Steps().empty()) {
        Say(std::string("no changes of ") + bookFile + " are kept");
        return kSound;
    }
    std::string out;
    // Steps are walked from the back, so the newest is printed first. Undo takes the back step as
    // the last change.
    for (auto it = history.Steps().rbegin(); it != history.Steps().rend(); ++it)
        out += (TimeOf(*it) + QLatin1Char('\t') + it->name + QLatin1Char('\n')).toStdString();
    return WriteOut(out.data(), out.size()) && FlushOut() ? kSound : kUnreadable;
}

int Undo(const char* bookFile) {
    BookHistory history(Path(bookFile));
    try {
        history.Open();
        if (history.Steps().empty()) {
            std::printf("nothing to undo in %s\n", bookFile);
            return FlushOut() ? kSound : kUnreadable;
        }
        // The step is copied before Undo, so its name and time can still be printed afterwards.
        const HistoryStep last = history.Steps().back();
        history.Undo();
        std::printf("undid %s of %s in %s\n", qPrintable(last.name), qPrintable(TimeOf(last)), bookFile);
    } catch (const IoError& e) {
        Say(std::string("nothing is undone: ") + e.what());
        return kUnreadable;
    } catch (const std::bad_alloc&) {
        Say(std::string("nothing is undone: not enough memory to read ") + bookFile);
        return kUnreadable;
    }
    return FlushOut() ? kSound : kUnreadable;
}

} // namespace

// Each line is the record's position, then every field, each after a tab.
int ListContacts(const ContactBook& book, const std::vector<NodeId>& ids) {
    std::string out;
    for (const NodeId id : ids) {
        out += std::to_string(book.Position(id));
        for (const ShortText& t : book.Record(id).field) {
            out += '\t';
            AppendEscaped(out, t);
        }
        out += '\n';
        // Output is written whenever the buffer grows past 1 MiB (1,048,576 bytes), so a large
        // book does not sit in memory whole.
        if (out.size() > (1 << 20)) {
            if (!WriteOut(out.data(), out.size())) return kUnreadable;
            out.clear();
        }
    }
    return WriteOut(out.data(), out.size()) && FlushOut() ? kSound : kUnreadable;
}

int LabelsCommand(int argc, char** argv); // LabelsCommand.cpp
int FindCommand(int argc, char** argv);   // FindCommand.cpp
int SyncCommand(int argc, char** argv);   // SyncCommand.cpp

int main(int argc, char** argv) {
    PrepareFileWriting(); // as in the program: a size limit fails a write in words instead of ending the tool
    // A command given no book looks into the program's own, found as the program beside this tool finds it.
    std::string ownBook;
    // The replacement argument list is the tool name, the command, the own book's path, and a
    // terminating null.
    char* withBook[] = {argv[0], argc > 1 ? argv[1] : nullptr, nullptr, nullptr};
    // This applies only when the command is given alone and is one of these four.
    if (argc == 2 && std::set<std::string>{"list", "check", "history", "undo"}.count(argv[1])) {
        // On Linux, /proc/self/exe leads to the running binary, whose folder decides where the own
        // data folder lies.
        const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
        ownBook = (UserDataFolder(folder) + QStringLiteral("/Telvara.dat")).toLocal8Bit().toStdString();
        withBook[2] = ownBook.data();
        // withBook[2] points into ownBook, so ownBook must live for the rest of main.
        argv = withBook;
        argc = 3;
    }
    if (argc >= 2 && std::strcmp(argv[1], "labels") == 0) return LabelsCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "sync") == 0) return SyncCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "find") == 0) return FindCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "import") == 0) return Import(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "export") == 0) return Export(argc, argv);
    // history and undo share the argument check. The loop only picks which of the two was named.
    for (const char* command : {"history", "undo"}) {
        if (argc < 2 || std::strcmp(argv[1], command) != 0) continue;
        if (argc != 3) return WrongCall(std::string(command) + " expects one BOOK");
        // The first letter is enough to tell history from undo.
        return command[0] == 'h' ? History(argv[2]) : Undo(argv[2]);
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kSound;
    }
    const bool list = argc == 3 && std::strcmp(argv[1], "list") == 0;
    const bool check = argc == 3 && std::strcmp(argv[1], "check") == 0;
    if (!list && !check) {
        // A list or check with the wrong number of arguments gets the second message, and any
        // other word gets the first.
        if (argc >= 2 && std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "check") != 0)
            std::fprintf(stderr, "telvara-book: unknown command \"%s\"\n", argv[1]);
        else
            std::fprintf(stderr, "telvara-book: expected a command and one FILE\n");
        std::fputs(kUsage, stderr);
        return kUnreadable;
    }
    // list and check both load the book through WithNamedBook. check also receives the load
    // report.
    return WithNamedBook(argv[2], [&](ContactBook& book, const LoadReport& report) {
        return list ? List(book) : Check(book, report, argv[2]);
    });
}

// Unlike LoadBook, this refuses a missing book, because the user named the file. Both failures
// give 2.
int WithNamedBook(const char* name, const std::function<int(ContactBook&, const LoadReport&)>& use) {
    const QString path = QString::fromLocal8Bit(name);
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "telvara-book: can't read %s: %s\n", name, qPrintable(probe.errorString()));
            return kUnreadable;
        }
    }
    try {
        // The book is constructed inside the try, so an IoError or bad_alloc from construction is
        // caught too.
        ContactBook book(path);
        const LoadReport report = book.LoadContacts();
        return use(book, report);
    } catch (const IoError& e) {
        std::fprintf(stderr, "telvara-book: can't read %s\n", e.what());
        return kUnreadable;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "telvara-book: not enough memory to load %s\n", name);
        return kUnreadable;
    }
}
