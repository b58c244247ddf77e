// print-bench: prints the directory of a large contact book, then its address labels on a sheet of labels, to a
// PDF file through the real printer canvas, and tells the time, the pages and the memory the printing took beyond
// the book itself. Each size runs in a child process of its own, so that its peak memory is its own. The cost
// should grow linearly with the book, and the memory stay flat: pages are not kept once they are written.
// `print-bench N` prints N and N/10 contacts (100,000 and 10,000 by default).
#include "BenchHarness.h"
#include "ProcessMemory.h"
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/print/LabelSheet.h"
#include "core/print/PageFrame.h"
#include "core/print/RecordPrint.h"
#include "platform/PrinterCanvas.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPrinter>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace telvara;
using namespace telvara::bench;
using telvara::test::StatusBytes;

namespace {

struct Result {
    double ms = 0;
    int pages = 0;
    long bookKb = 0;  // resident once the book is in memory
    long peakKb = 0;  // the process's peak, printing included
    long long pdfBytes = 0;
};

enum class Document { Directory, Labels };

Result PrintBook(Document document, int count, const QString& folder) {
    ContactBook book(folder + QStringLiteral("/Telvara.dat"));
    for (int i = 0; i < count; ++i) {
        // Names in a scattered order, so that the index is a tree and not a list.
        const unsigned scattered = unsigned(i) * 2654435761u;
        ContactFields f;
        f[kLastName] = QStringLiteral("Name%1").arg(scattered, 10, 10, QLatin1Char('0'));
        f[kFirstName] = QStringLiteral("First%1").arg(i);
        f[kAddress1] = QStringLiteral("%1 Long Road").arg(i);
        if (i % 5 == 0) f[kAddress2] = QStringLiteral("Flat %1").arg(i % 97);
        f[kHomePhone] = QStringLiteral("555-%1").arg(i % 10000, 4, 10, QLatin1Char('0'));
        f[kEmail] = QStringLiteral("person%1@example.org").arg(i);
        book.InsertLoaded(MakeRecord(f));
    }
    book.Renumber();
    Result r;
    r.bookKb = long(StatusBytes("VmRSS") / 1024);
    const QString pdf = folder + QStringLiteral("/document.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
                                      QPageLayout::Point));
    PrintState state;
    LabelRun labels;
    const auto start = Clock::now();
    {
        PrinterCanvas canvas(printer);
        if (document == Document::Directory)
            PrintDirectory(canvas, state, book);
        else
            labels = PrintContactLabels(canvas, *ReadLabelSheet(QStringLiteral("letter-3x10")), 1, book, {});
    }
    r.ms = MsSince(start);
    r.pages = document == Document::Directory ? state.PageNumber : labels.pages;
    r.peakKb = long(StatusBytes("VmHWM") / 1024);
    r.pdfBytes = QFileInfo(pdf).size();
    return r;
}

// Runs one size in a child process and reads its result back through a pipe.
bool RunChild(Document document, int count, const QString& folder, Result& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        int argc = 1;
        char name[] = "print-bench";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        RegisterPrintFonts();
        const Result r = PrintBook(document, count, folder);
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    const bool got = read(fds[0], &out, sizeof out) == ssize_t(sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Run(int large) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const ScratchFolder folder("telvara-print-bench");
    const QString path = QString::fromStdString(folder.Path());
    const int sizes[] = {std::max(1, large / 10), large};
    for (const Document document : {Document::Directory, Document::Labels}) {
        Result results[2];
        std::printf(document == Document::Directory
                        ? "Printing the directory to PDF (Letter, the printer's high resolution)\n"
                        : "Printing address labels to PDF (letter-3x10, the printer's high resolution)\n");
        std::printf("  %9s %10s %7s %12s %14s %12s\n", "contacts", "ms", "pages", "book MB", "printing MB", "PDF MB");
        for (int i = 0; i < 2; ++i) {
            if (!RunChild(document, sizes[i], path, results[i])) {
                std::fprintf(stderr, "print-bench: printing %d contacts failed\n", sizes[i]);
                return 1;
            }
            const Result& r = results[i];
            std::printf("  %9d %10.0f %7d %12.1f %14.1f %12.1f\n", sizes[i], r.ms, r.pages, r.bookKb / 1024.0,
                        (r.peakKb - r.bookKb) / 1024.0, r.pdfBytes / 1048576.0);
        }
        const double ratio = results[1].ms / results[0].ms;
        std::printf("  time for %d / time for %d: %.2f (goal: at most 12)\n", sizes[1], sizes[0], ratio);
        std::printf("  memory beyond the book: %.1f MB for %d, %.1f MB for %d (goal: flat)\n",
                    (results[0].peakKb - results[0].bookKb) / 1024.0, sizes[0],
                    (results[1].peakKb - results[1].bookKb) / 1024.0, sizes[1]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int large = 100000;
    if (argc > 2 || (argc == 2 && (large = std::atoi(argv[1])) <= 0)) {
        std::fprintf(stderr, "Usage: print-bench [CONTACTS]\n");
        return 2;
    }
    return RunBench("print-bench", [large] { return Run(large); });
}
