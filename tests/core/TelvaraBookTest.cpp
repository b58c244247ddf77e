/*
 * Runs the telvara-book tool as a child process against scratch books and checks its exit code,
 * standard output and standard error for list, check, import, export, find, history and undo. Book
 * starts the tool directly, and BookUnderLimit starts it through a shell that first sets a
 * file-size limit. Each test writes its book byte for byte with FileOf and Contact into a
 * ScratchDir, so the file content it starts from is known. Across these tests, exit 2 goes with
 * refused calls and errors, and exit 1 with a damaged book, a loss on import or nothing found.
 */
#include "TestFiles.h"
#include "core/BookHistory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::test;

namespace {

// What one run of the tool left behind: its exit code and everything it wrote to standard output
// and standard error.
struct ToolRun {
    int exitCode;
    QByteArray out, err;
};

// Starts the tool built in as TELVARA_BOOK_TOOL and waits up to 30 seconds. A run that takes
// longer fails the test through EXPECT_TRUE, but whatever was read is still returned.
ToolRun Book(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TELVARA_BOOK_TOOL), args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// Runs the tool from a shell whose file-size limit is `blocks` ("ulimit -f"), with the size signal as a process
// gets it from a terminal; its standard output goes to `outFile` when one is given.
ToolRun BookUnderLimit(int blocks, const QStringList& args, const QString& outFile = {}) {
    QProcess p;
    // Runs in the child before exec and restores the default action for SIGXFSZ, so the tool does
    // not inherit whatever disposition the test runner has. Under the default action, going past
    // the limit would end the process.
    p.setChildProcessModifier([] { std::signal(SIGXFSZ, SIG_DFL); });
    // With a file, the tool's output writes also meet the size limit, which does not apply to the
    // pipe used otherwise.
    if (!outFile.isEmpty()) p.setStandardOutputFile(outFile);
    // The shell sets the limit and then execs the tool. $0 is the tool path given after the
    // script, and "$@" carries `args` unchanged, so the shell parses no argument again. For
    // example, blocks 8 gives "ulimit -f 8".
    p.start(QStringLiteral("/bin/sh"),
            QStringList{"-c", QStringLiteral("ulimit -f %1 && exec \"$0\" \"$@\"").arg(blocks), TELVARA_BOOK_TOOL} +
                args);
    EXPECT_TRUE(p.waitForFinished(30000));
    // NormalExit shows that the tool handled the failing write itself rather than being ended by
    // the size signal.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by signal " << p.exitCode();
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// The image of a book of `n` live records named Name0, Name1, ... with first name "x", in that
// order. Tests compare a file against a second BookOf call of the same size.
QByteArray BookOf(int n) {
    std::vector<TContactRecord> records;
    for (int i = 0; i < n; ++i) records.push_back(Contact(("Name" + std::to_string(i)).c_str(), "x"));
    return FileOf(records);
}

} // namespace

TEST(TelvaraBook, ListsLiveContactsInIndexOrderWithEscapes) {
    ScratchDir dir;
    TContactRecord gone = Contact("Gone", "x");
    // A position of -1 marks the record deleted, and list must leave it out.
    gone.position = -1;
    TContactRecord latin1 = Contact("Adams", "");
    // Sets the raw byte 0xE9 directly, so the field holds Latin-1 rather than UTF-8.
    latin1.field[kFirstName].Set("\xe9mile", 5); // bytes are listed as stored
    WriteFile(dir.BookPath(), FileOf({Contact("Smith", "Jo", {"1\tA", "", "", "", "", "two\nlines\\"}), gone, latin1}));
    const ToolRun r = Book({"list", dir.BookPath()});
    EXPECT_EQ(r.exitCode, 0);
    // Adams comes first by sort order although written last. Each line is the number, last name,
    // first name and six further texts, separated by tabs. A tab is escaped as \t, a backslash as
    // \\, and the stored line break appears as \r\n.
    EXPECT_EQ(r.out, "1\tAdams\t\xe9mile\t\t\t\t\t\t\n"
                     "2\tSmith\tJo\t1\\tA\t\t\t\t\ttwo\\r\\nlines\\\\\n");
}

TEST(TelvaraBook, CheckReportsSoundDamagedAndUnreadableBooks) {
    ScratchDir dir;
    // "A x" and "a X" are the one repeated key. Inserted in file order, B is the root, A goes left
    // of it, a goes right of A as the later equal key, and C goes right of B. The deepest path B,
    // A, a gives height 3.
    const QByteArray sound = FileOf({Contact("B", "x"), Contact("A", "x"), Contact("a", "X"), Contact("C", "")});
    WriteFile(dir.BookPath(), sound);
    ToolRun r = Book({"check", dir.BookPath()});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("live:             4")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("repeated keys:    1")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("tree height:      3")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("sound\n"));

    // Three bytes past the last whole record make the book damaged: exit 1, and the report names
    // the copy a later save would make.
    WriteFile(dir.BookPath(), sound + "xyz");
    r = Book({"check", dir.BookPath()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("trailing bytes:   3")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("the next save of the book keeps the file as it is now as " + dir.BookPath().toUtf8() +
                               ".damaged\n"))
        << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(dir.BookPath() + ".damaged")); // a check writes nothing

    // An unreadable book gives exit 2 with the system's error text on standard error.
    r = Book({"check", dir.Path("missing.dat")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("No such file")) << r.err.toStdString();
}

TEST(TelvaraBook, WrongCallsExplainThemselves) {
    // No arguments, or an unknown command, print the usage and exit 2.
    for (const QStringList& args : {QStringList{}, QStringList{"show", "x"}}) {
        const ToolRun r = Book(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("Usage: telvara-book")) << r.err.toStdString();
    }
    // A command without a book reads the program's own book, where the program keeps it.
    const ToolRun own = Book({"list"});
    EXPECT_FALSE(own.err.contains("Usage: telvara-book")) << own.err.toStdString();
    // The program's own book may not exist on the test machine, so only a failure is checked, and
    // it must name Telvara.dat.
    if (own.exitCode != 0) {
        EXPECT_TRUE(own.err.contains("Telvara.dat")) << own.err.toStdString();
    }
    const ToolRun help = Book({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("check"));
}

TEST(TelvaraBook, ImportsAndExportsWithTheProgramsOwnCode) {
    ScratchDir dir;
    const QString book = dir.BookPath();
    WriteFile(dir.Path("in.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Jo\r\nTEL;TYPE=cell:555\r\nPHOTO;ENCODING=b:AAAA\r\n"
                                  "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Adams;Ann\r\nEND:VCARD\r\n");
    // A dry run prints the records it would add and writes no book. It still exits 1 because the
    // photo would be lost.
    ToolRun r = Book({"import", book, dir.Path("in.vcf"), "--dry-run"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString(); // something would be lost
    EXPECT_EQ(r.out, "Smith\tJo\t\t\t555\t\t\tHome Phone is: mobile\nAdams\tAnn\t\t\t\t\t\t\n");
    EXPECT_EQ(r.err, "Smith, Jo: The photo is not kept.\n2 contacts would come into " + book.toUtf8() + "\n");
    EXPECT_FALSE(QFile::exists(book));

    // The real import also exits 1 for the lost photo, and it creates the book.
    r = Book({"import", book, dir.Path("in.vcf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "2 contacts came into " + book.toUtf8() + "\n");
    EXPECT_EQ(Book({"list", book}).out,
              "1\tAdams\tAnn\t\t\t\t\t\t\n2\tSmith\tJo\t\t\t555\t\t\tHome Phone is: mobile\n");

    // A second import finds both names in the book: left out, or added with --duplicates add.
    r = Book({"import", book, dir.Path("in.vcf")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "0 contacts came into " + book.toUtf8() + "; 2 already there were left out\n");
    r = Book({"import", book, dir.Path("in.vcf"), "--duplicates", "add"});
    EXPECT_EQ(r.out, "2 contacts came into " + book.toUtf8() + "\n");
    // Two records from the first import plus two added as duplicates, with no trailing bytes.
    EXPECT_EQ(QFileInfo(book).size(), 4 * kRecordSize);

    r = Book({"export", book, "--format", "vcard"});
    EXPECT_EQ(r.exitCode, 0);
    // Adams sorts first, and N is written with all five components.
    EXPECT_TRUE(r.out.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Adams;Ann;;;\r\n")) << r.out.toStdString();
    EXPECT_EQ(r.out.count("BEGIN:VCARD"), 4);
    r = Book({"export", book, "--format", "vcard", "--version", "4.0", "-o", dir.Path("out.vcf")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(ReadFile(dir.Path("out.vcf")).contains("VERSION:4.0\r\n"));
    r = Book({"export", book, "--format", "csv"});
    // CSV output starts with the UTF-8 byte order mark EF BB BF, followed by the header.
    EXPECT_TRUE(r.out.startsWith("\xEF\xBB\xBFLast Name,First Name,")) << r.out.toStdString();

    // A CSV file whose columns are not known needs them named.
    WriteFile(dir.Path("in.csv"), "Kol A,Kol B\r\nMoss,Cy\r\n");
    r = Book({"import", book, dir.Path("in.csv")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("(Kol A, Kol B); name them with --columns")) << r.err.toStdString();
    // "last" takes Kol A as the last name. "line" keeps Kol B as a text line headed by its column
    // name, "Kol B: Cy".
    r = Book({"import", book, dir.Path("in.csv"), "--columns", "last,line"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(Book({"list", book}).out.contains("\tMoss\t\t\t\t\t\t\tKol B: Cy\n"));
}

TEST(TelvaraBook, ImportAndExportRefuseWrongCalls) {
    ScratchDir dir;
    WriteFile(dir.BookPath(), FileOf({Contact("Smith", "Jo")}));
    // In order: no file to import, a missing file, an unknown --duplicates value, export without a
    // format, --version with CSV, --dry-run on export, a missing book and a missing output folder.
    const QStringList calls[] = {
        {"import", dir.BookPath()},
        {"import", dir.BookPath(), dir.Path("missing.vcf")},
        {"import", dir.BookPath(), dir.BookPath(), "--duplicates", "maybe"},
        {"export", dir.BookPath()},
        {"export", dir.BookPath(), "--format", "csv", "--version", "4.0"},
        {"export", dir.BookPath(), "--format", "vcard", "--dry-run"},
        {"export", dir.Path("missing.dat"), "--format", "vcard"},
        {"export", dir.BookPath(), "--format", "vcard", "-o", dir.Path("no/such/folder.vcf")},
    };
    // Each call must be refused before anything is written: exit 2, empty standard output and a
    // message on standard error.
    for (const QStringList& args : calls) {
        const ToolRun r = Book(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
    // The book keeps exactly the bytes it had.
    EXPECT_EQ(ReadFile(dir.BookPath()), FileOf({Contact("Smith", "Jo")}));
}

// An import into a damaged book keeps the file as it was beside the book before writing over it, and says where;
// an import that writes nothing, or only tries, says where the next save keeps it.
TEST(TelvaraBook, ImportIntoADamagedBookSaysWhereTheDamagedFileIsKept) {
    ScratchDir dir;
    const QString book = dir.BookPath();
    const QByteArray damaged = FileOf({Contact("Adams", "Ann"), Contact("Baker", "Bo")}) + "partial record";
    WriteFile(book, damaged);
    WriteFile(dir.Path("in.vcf"), "BEGIN:VCARD\r\nN:Smith;Jo\r\nEND:VCARD\r\n");
    WriteFile(dir.Path("again.vcf"), "BEGIN:VCARD\r\nN:Adams;Ann\r\nEND:VCARD\r\n");
    // 14 is the length of "partial record". These message parts are shared by the runs below.
    const QByteArray found = book.toUtf8() +
                             " was found damaged (its last 14 bytes are not a whole record; the 2 whole "
                             "records were read); ";
    const QByteArray copy = book.toUtf8() + ".damaged";

    // The dry run reports the copy it would make and writes nothing.
    ToolRun r = Book({"import", book, dir.Path("in.vcf"), "--dry-run"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("telvara-book: " + found +
                                 "the import would first keep a copy of the file as it is as " + copy + "\n"))
        << r.err.toStdString();
    // An import whose only contact is already there writes nothing. The book stays damaged and no
    // copy is made.
    r = Book({"import", book, dir.Path("again.vcf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "telvara-book: " + found + "it is left as it is, and the next save keeps a copy of it as " + copy + "\n");
    EXPECT_EQ(ReadFile(book), damaged);
    EXPECT_FALSE(QFile::exists(copy));

    // An import that adds Smith first keeps the damaged file as the copy, then writes the book
    // with three records.
    r = Book({"import", book, dir.Path("in.vcf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "telvara-book: " + found + "a copy of the file as it was is kept as " + copy + "\n");
    EXPECT_EQ(ReadFile(copy), damaged);
    EXPECT_EQ(Book({"list", book}).out,
              "1\tAdams\tAnn\t\t\t\t\t\t\n2\tBaker\tBo\t\t\t\t\t\t\n3\tSmith\tJo\t\t\t\t\t\t\n");
    r = Book({"import", book, dir.Path("again.vcf")}); // the book is whole again
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// A file that is no file of contacts is refused in words, exit 2, without a byte of it in the message, and the book
// is not touched; the columns of a CSV file that are not known stand in the message cut and escaped.
TEST(TelvaraBook, JunkInputIsRefusedInWordsWithoutEchoingIt) {
    ScratchDir dir;
    const QString book = dir.BookPath();
    // A fixed 65536-byte pattern computed from the index, so a failure repeats on every run.
    QByteArray random(64 << 10, Qt::Uninitialized);
    for (qsizetype i = 0; i < random.size(); ++i) random[i] = char((i * 7919 + i / 13) % 251);
    WriteFile(dir.Path("junk.vcf"), random);
    WriteFile(dir.Path("open.csv"), "\"" + QByteArray(70000, 'x') + "\r\nSmith,Jo\r\n");
    const struct {
        QStringList args;
        QByteArray err;
    } cases[] = {
        {{"import", book, dir.Path("junk.vcf")},
         "junk.vcf can't be imported: it holds no vCard (no line \"BEGIN:VCARD\" was found in it); nothing is "
         "imported"},
        {{"import", book, dir.Path("open.csv")},
         "open.csv can't be imported: the quote at line 1, byte 1 opens a field that never closes; nothing is "
         "imported"},
        {{"import", book, dir.Path("open.csv"), "--columns", "last,first"},
         "open.csv can't be imported: the quote at line 1, byte 1 opens a field that never closes; nothing is "
         "imported"},
    };
    for (const auto& c : cases) {
        const ToolRun r = Book(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // The message is the prefix, the scratch folder, "/" and the file name, then the reason.
        EXPECT_EQ(r.err.toStdString(), ("telvara-book: " + dir.Path("").toUtf8() + "/" + c.err + "\n").toStdString());
    }
    EXPECT_FALSE(QFile::exists(book));

    // The header holds an escape sequence, a tab and a 100-byte column, and has 14 columns in all.
    WriteFile(dir.Path("odd.csv"), "Kol\x1b[2J\tA," + QByteArray(100, 'b') + ",c,d,e,f,g,h,i,j,k,l,m,n\r\nMoss,Cy\r\n");
    const ToolRun r = Book({"import", book, dir.Path("odd.csv")});
    EXPECT_EQ(r.exitCode, 2);
    // Control bytes appear as \x1b and \t, the long column is cut to 40 bytes plus "...", and 12
    // columns are named with "and 2 more" for m and n.
    EXPECT_TRUE(
        r.err.contains("(Kol\\x1b[2J\\tA, " + QByteArray(40, 'b') + "..., c, d, e, f, g, h, i, j, k, l, and 2 more)"))
        << r.err.toStdString();
}

// Under a file-size limit the tool is told by the failing write, not ended by the size signal: it says so in
// the program's words, exits 2, and the files it would have replaced are as they were, with nothing left beside them.
TEST(TelvaraBook, AFileSizeLimitIsSaidAndChangesNothing) {
    ScratchDir dir;
    const QString book = dir.BookPath();
    const QByteArray sound = BookOf(300); // 618 KB, far past a limit of 8 blocks
    WriteFile(dir.Path("in.vcf"), "BEGIN:VCARD\r\nN:Smith;Jo\r\nEND:VCARD\r\n");
    WriteFile(dir.Path("out.vcf"), "an older export");
    const QByteArray sizeLimit = "(the file size limit, \"ulimit -f\")";
    const QByteArray outputLimit = "the standard output can't be written: File too large (the file size limit";
    const struct {
        const char* what;
        QByteArray book;
        QStringList args;
        QByteArray said;
        // Whether standard output goes to a file, so that the limit applies to the tool's
        // printing.
        bool toFile;
    } cases[] = {
        {"import", sound, {"import", book, dir.Path("in.vcf")}, sizeLimit, false},
        {"import into a damaged book", sound + "partial", {"import", book, dir.Path("in.vcf")}, sizeLimit, false},
        {"export to a file", sound, {"export", book, "--format", "vcard", "-o", dir.Path("out.vcf")}, sizeLimit, false},
        {"export", sound, {"export", book, "--format", "csv"}, outputLimit, true},
        {"list", sound, {"list", book}, outputLimit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(book, c.book);
        // 8 blocks is far below the 300-record book, so writing the book, the export file or the
        // printed output goes past the limit.
        const ToolRun r = BookUnderLimit(8, c.args, c.toFile ? dir.Path("stdout") : QString());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith("telvara-book: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
        EXPECT_EQ(ReadFile(book), c.book);
        EXPECT_EQ(ReadFile(dir.Path("out.vcf")), "an older export");
        // Apart from stdout, only the three files the test wrote may be left, so no temporary or
        // .damaged file remains.
        QStringList files = QDir(dir.Path("")).entryList(QDir::Files);
        files.removeOne(QStringLiteral("stdout"));
        files.sort();
        EXPECT_EQ(files.join(' ').toStdString(), "Telvara.dat in.vcf out.vcf");
    }
}

TEST(TelvaraBook, HistoryListsAndUndoUndoesTheBooksChanges) {
    ScratchDir dir;
    const QString book = dir.BookPath();
    const QByteArray before = BookOf(3);
    WriteFile(book, before);
    // A book without history leaves nothing to undo, which counts as success.
    ToolRun r = Book({"undo", book});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "nothing to undo in " + book.toUtf8() + "\n");

    // Each change the program makes is kept; so is an import made here.
    {
        // The book is changed through the program's own classes with history attached, deleting
        // record 1. The block ends both objects before the file is read as its state after the
        // delete.
        ContactBook b(book);
        BookHistory history(book);
        b.KeepHistory(&history);
        b.LoadContacts();
        b.GoToRecord(1);
        b.DeleteCurrent();
    }
    const QByteArray deleted = ReadFile(book);
    WriteFile(dir.Path("in.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Jo\r\nEND:VCARD\r\n");
    EXPECT_EQ(Book({"import", book, dir.Path("in.vcf")}).exitCode, 0);

    r = Book({"history", book});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One line per change, newest first, each holding a time, a tab and the change's name.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].endsWith("\tImport")) << r.out.toStdString(); // newest first
    EXPECT_TRUE(lines[1].endsWith("\tDelete")) << r.out.toStdString();
    EXPECT_TRUE(QDateTime::fromString(QString::fromUtf8(lines[0].split('\t')[0]), "yyyy-MM-dd HH:mm:ss").isValid());

    r = Book({"undo", book});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("undid Import of ")) << r.out.toStdString();
    // Undoing the import restores the bytes the book had right after the delete.
    EXPECT_EQ(ReadFile(book), deleted);

    // A book changed by other means since: the undo says why and changes nothing.
    WriteFile(book, BookOf(5));
    r = Book({"undo", book});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("changed by other means")) << r.err.toStdString();
    EXPECT_EQ(ReadFile(book), BookOf(5));
    // The refused undo keeps the remaining Delete entry.
    EXPECT_TRUE(Book({"history", book}).out.endsWith("\tDelete\n"));

    // Putting back the bytes the history expects lets the next undo work.
    WriteFile(book, deleted);
    r = Book({"undo", book});
    EXPECT_TRUE(r.out.startsWith("undid Delete of ")) << r.out.toStdString();
    EXPECT_EQ(ReadFile(book), before);
    EXPECT_EQ(Book({"undo", book}).out, "nothing to undo in " + book.toUtf8() + "\n");
    // An extra argument is refused with exit 2.
    EXPECT_EQ(Book({"history", book, "extra"}).exitCode, 2);
}

TEST(TelvaraBook, FindPrintsTheContactsHoldingEveryWordAsListDoes) {
    ScratchDir dir;
    TContactRecord gone = Contact("Gone", "Müller");
    gone.position = -1;
    WriteFile(dir.BookPath(), FileOf({Contact("Müller", "Hans", {"", "", "+49 30 555-01 42"}), gone,
                                      Contact("Adams", "Ann", {"", "", "", "", "", "call\nmüller"})}));
    // "MULLER" matches "Müller" in Hans's last name and "müller" in Ann's note. The deleted
    // record, though it holds Müller, is not printed.
    const ToolRun some = Book({"find", dir.BookPath(), "MULLER"});
    EXPECT_EQ(some.exitCode, 0);
    EXPECT_EQ(some.out, "1\tAdams\tAnn\t\t\t\t\t\tcall\\r\\nmüller\n"
                        "2\tMüller\tHans\t\t\t+49 30 555-01 42\t\t\t\n");
    // Every word must be found. "0142" matches "555-01 42" although a space splits those digits.
    const ToolRun both = Book({"find", dir.BookPath(), "hans", "0142"});
    EXPECT_EQ(both.exitCode, 0);
    EXPECT_EQ(both.out, "2\tMüller\tHans\t\t\t+49 30 555-01 42\t\t\t\n");
    // Nothing found gives exit 1 and no output.
    const ToolRun none = Book({"find", dir.BookPath(), "zebra"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    // No word, only a blank word, or a missing book gives exit 2.
    for (const QStringList& args : {QStringList{"find", dir.BookPath()}, QStringList{"find", dir.BookPath(), " "},
                                    QStringList{"find", dir.Path("missing.dat"), "x"}}) {
        const ToolRun wrong = Book(args);
        EXPECT_EQ(wrong.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(wrong.err.isEmpty());
    }
}
