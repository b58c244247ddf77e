// telvara-book labels: the address labels of a book's contacts on a sheet of labels, written as a PDF file
// through the program's own label layout and printer canvas.
#include "core/ContactBook.h"
#include "core/IoError.h"
#include "core/print/LabelSheet.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#ifdef TELVARA_BOOK_PRINTS
#include "platform/PrinterCanvas.h"

#include <QDir>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryFile>
#endif

using namespace telvara;

namespace {

enum Exit { kSound = 0, kUnreadable = 2 };

int Fail(const std::string& why) {
    std::fprintf(stderr, "telvara-book: %s\n", why.c_str());
    return kUnreadable;
}

int WrongCall(const std::string& why) {
    std::fprintf(stderr,
                 "telvara-book: %s\n"
                 "Usage: telvara-book labels BOOK --sheet NAME|custom:... [--start N] [--match TEXT] -o FILE.pdf\n",
                 why.c_str());
    return kUnreadable;
}

struct LabelsCall {
    QString book, sheet, match, output;
    bool sheetGiven = false;
    std::optional<std::string> start;
};

std::optional<LabelsCall> ReadCall(int argc, char** argv, std::string& error) {
    LabelsCall call;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool named = a == "--sheet" || a == "--start" || a == "--match" || a == "-o";
        if (named && i + 1 == argc) {
            error = a + " needs a value";
            return std::nullopt;
        }
        if (a == "--sheet") {
            call.sheet = QString::fromLocal8Bit(argv[++i]);
            call.sheetGiven = true;
        } else if (a == "--start") {
            call.start = argv[++i];
        } else if (a == "--match") {
            call.match = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "-o") {
            call.output = QString::fromLocal8Bit(argv[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option \"" + a + "\"";
            return std::nullopt;
        } else if (call.book.isEmpty()) {
            call.book = QString::fromLocal8Bit(a.c_str());
        } else {
            error = "labels expects one BOOK";
            return std::nullopt;
        }
    }
    if (call.book.isEmpty()) error = "labels expects one BOOK";
    else if (!call.sheetGiven) error = "labels needs --sheet";
    else if (call.output.isEmpty()) error = "labels needs -o FILE.pdf";
    if (!error.empty()) return std::nullopt;
    return call;
}

#ifdef TELVARA_BOOK_PRINTS
// Prints the labels into `pdf`, a file of its own beside the output; raises PrintError.
LabelRun PrintToPdf(const QString& pdf, const LabelSheet& sheet, int start, const ContactBook& book,
                    const QString& match) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    if (sheet.IsSingle()) {
        // The single label is placed on a printer's printable area: Letter less a quarter inch all round.
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                          QMarginsF(0.25, 0.25, 0.25, 0.25), QPageLayout::Inch));
    } else {
        // A PDF has no edge it can't print on: the whole paper is the printable area.
        printer.setFullPage(true);
        printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    }
    PrinterCanvas canvas(printer);
    return PrintContactLabels(canvas, sheet, start, book, match);
}
#endif

} // namespace

int LabelsCommand(int argc, char** argv) {
    std::string error;
    const std::optional<LabelsCall> call = ReadCall(argc, argv, error);
    if (!call) return WrongCall(error);
    QString why;
    const std::optional<LabelSheet> sheet = ReadLabelSheet(call->sheet, &why);
    if (!sheet) return WrongCall(why.toStdString());
    int start = 1;
    if (call->start) {
        bool ok = false;
        start = QString::fromStdString(*call->start).toInt(&ok);
        if (!ok || start < 1 || start > sheet->Cells())
            return WrongCall("--start is a label of the sheet, 1 to " + std::to_string(sheet->Cells()));
    }
    const std::string bookFile = call->book.toStdString();
    {
        QFile probe(call->book); // the user named a book: a missing one is a mistake
        if (!probe.open(QIODevice::ReadOnly))
            return Fail("can't read " + bookFile + ": " + probe.errorString().toStdString());
    }
    ContactBook book(call->book);
    try {
        book.LoadContacts();
    } catch (const IoError& e) {
        return Fail(std::string("can't read ") + e.what());
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory to load " + bookFile);
    }
#ifdef TELVARA_BOOK_PRINTS
    // The printer canvas needs Qt's fonts and painting, never a display; Qt's notes about the session (no runtime
    // folder, say) are no concern of a terminal command.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "telvara-book: %s\n", qPrintable(text));
    });
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    RegisterPrintFonts();

    // Written beside the output under a name of its own, and put in its place only when whole.
    const QFileInfo out(call->output);
    QTemporaryFile part(out.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(out.fileName())));
    if (!part.open())
        return Fail("can't write " + call->output.toStdString() + ": " + part.errorString().toStdString());
    part.close();
    // A PDF to share, not a secret: readable as any new file is.
    part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    LabelRun run;
    try {
        run = PrintToPdf(part.fileName(), *sheet, start, book, call->match);
    } catch (const PrintError& e) {
        return Fail(std::string("no labels are written: ") + e.what());
    }
    if (std::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(call->output).constData()) != 0)
        return Fail("can't write " + call->output.toStdString() + ": " + std::strerror(errno));
    part.setAutoRemove(false);
    std::printf("%s\n", qPrintable(LabelRunSummary(run)));
    return std::fflush(stdout) == 0 ? kSound : kUnreadable;
#else
    (void)start;
    return Fail("this telvara-book was built without printing (a build of core only)");
#endif
}
