// telvara-book: looks into a contact book from a terminal, loading it exactly as the program does.
#include "core/ContactBook.h"
#include "core/IoError.h"

#include <QFile>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace telvara;

namespace {

constexpr char kUsage[] =
    "Usage: telvara-book list FILE\n"
    "       telvara-book check FILE\n"
    "\n"
    "Looks into a Telvara contact book (Telvara.dat).\n"
    "\n"
    "  list   prints one line per contact in index order: the position number and the\n"
    "         eight texts (last name, first name, address 1, address 2, home phone,\n"
    "         business phone, e-mail, comments), separated by tabs; inside a text a tab,\n"
    "         CR, LF and backslash are written \\t, \\r, \\n and \\\\.\n"
    "  check  reports the records, live and deleted, the keys that occur more than once,\n"
    "         the height of the index and any bytes after the last whole record.\n"
    "\n"
    "Exit status: 0 a sound book, 1 a damaged book, 2 a book that can't be read or a wrong call.\n";

enum Exit { kSound = 0, kDamaged = 1, kUnreadable = 2 };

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
    std::string out;
    book.InOrder([&](NodeId id) {
        if (book.IsDeleted(id)) return;
        out += std::to_string(book.Position(id));
        for (const ShortText& t : book.Record(id).field) {
            out += '\t';
            AppendEscaped(out, t);
        }
        out += '\n';
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? kSound : kUnreadable;
}

int Check(const ContactBook& book, const LoadReport& report, const char* file) {
    // Equal keys stand next to each other in index order.
    int repeatedKeys = 0;
    std::string previous, key(511, '\0');
    int run = 0;
    book.InOrder([&](NodeId id) {
        const int n = BuildKey(book.Record(id), key.data());
        if (run > 0 && previous.size() == size_t(n) && std::memcmp(previous.data(), key.data(), n) == 0) {
            if (++run == 2) ++repeatedKeys;
        } else {
            previous.assign(key.data(), n);
            run = 1;
        }
    });
    int height = 0;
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
    if (report.trailingBytes > 0) {
        std::printf("  trailing bytes:   %lld after the last whole record\n",
                    static_cast<long long>(report.trailingBytes));
        std::printf("damaged: the file is not a whole number of %d-byte records\n", kRecordSize);
        return kDamaged;
    }
    std::printf("  trailing bytes:   0\n");
    std::printf("sound\n");
    return kSound;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kSound;
    }
    const bool list = argc == 3 && std::strcmp(argv[1], "list") == 0;
    const bool check = argc == 3 && std::strcmp(argv[1], "check") == 0;
    if (!list && !check) {
        if (argc >= 2 && std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "check") != 0)
            std::fprintf(stderr, "telvara-book: unknown command \"%s\"\n", argv[1]);
        else
            std::fprintf(stderr, "telvara-book: expected a command and one FILE\n");
        std::fputs(kUsage, stderr);
        return kUnreadable;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    {
        // The program reads a missing book as an empty one; here the user named a file, so say so.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "telvara-book: can't read %s: %s\n", argv[2], qPrintable(probe.errorString()));
            return kUnreadable;
        }
    }
    try {
        ContactBook book(path);
        const LoadReport report = book.LoadContacts();
        return list ? List(book) : Check(book, report, argv[2]);
    } catch (const IoError& e) {
        std::fprintf(stderr, "telvara-book: can't read %s\n", e.what());
        return kUnreadable;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "telvara-book: not enough memory to load %s\n", argv[2]);
        return kUnreadable;
    }
}
