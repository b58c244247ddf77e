#include "TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::test;

namespace {

struct ToolRun {
    int exitCode;
    QByteArray out, err;
};

ToolRun Book(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TELVARA_BOOK_TOOL), args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

TEST(TelvaraBook, ListsLiveContactsInIndexOrderWithEscapes) {
    ScratchDir dir;
    TContactRecord gone = Contact("Gone", "x");
    gone.position = -1;
    TContactRecord latin1 = Contact("Adams", "");
    latin1.field[kFirstName].Set("\xe9mile", 5); // bytes are listed as stored
    WriteFile(dir.BookPath(), FileOf({Contact("Smith", "Jo", {"1\tA", "", "", "", "", "two\nlines\\"}), gone, latin1}));
    const ToolRun r = Book({"list", dir.BookPath()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "1\tAdams\t\xe9mile\t\t\t\t\t\t\n"
                     "2\tSmith\tJo\t1\\tA\t\t\t\t\ttwo\\r\\nlines\\\\\n");
}

TEST(TelvaraBook, CheckReportsSoundDamagedAndUnreadableBooks) {
    ScratchDir dir;
    const QByteArray sound = FileOf({Contact("B", "x"), Contact("A", "x"), Contact("a", "X"), Contact("C", "")});
    WriteFile(dir.BookPath(), sound);
    ToolRun r = Book({"check", dir.BookPath()});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("live:             4")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("repeated keys:    1")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("tree height:      3")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("sound\n"));

    WriteFile(dir.BookPath(), sound + "xyz");
    r = Book({"check", dir.BookPath()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("trailing bytes:   3")) << r.out.toStdString();

    r = Book({"check", dir.Path("missing.dat")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("No such file")) << r.err.toStdString();
}

TEST(TelvaraBook, WrongCallsExplainThemselves) {
    for (const QStringList& args : {QStringList{}, QStringList{"show", "x"}, QStringList{"list"}}) {
        const ToolRun r = Book(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("Usage: telvara-book")) << r.err.toStdString();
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
    ToolRun r = Book({"import", book, dir.Path("in.vcf"), "--dry-run"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString(); // something would be lost
    EXPECT_EQ(r.out, "Smith\tJo\t\t\t555\t\t\t\nAdams\tAnn\t\t\t\t\t\t\n");
    EXPECT_EQ(r.err, "Smith, Jo: The photo is not kept.\n2 contacts would come into " + book.toUtf8() + "\n");
    EXPECT_FALSE(QFile::exists(book));

    r = Book({"import", book, dir.Path("in.vcf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "2 contacts came into " + book.toUtf8() + "\n");
    EXPECT_EQ(Book({"list", book}).out, "1\tAdams\tAnn\t\t\t\t\t\t\n2\tSmith\tJo\t\t\t555\t\t\t\n");

    // A second import finds both names in the book: left out, or added with --duplicates add.
    r = Book({"import", book, dir.Path("in.vcf")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "0 contacts came into " + book.toUtf8() + "; 2 already there were left out\n");
    r = Book({"import", book, dir.Path("in.vcf"), "--duplicates", "add"});
    EXPECT_EQ(r.out, "2 contacts came into " + book.toUtf8() + "\n");
    EXPECT_EQ(QFileInfo(book).size(), 4 * kRecordSize);

    r = Book({"export", book, "--format", "vcard"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Adams;Ann;;;\r\n")) << r.out.toStdString();
    EXPECT_EQ(r.out.count("BEGIN:VCARD"), 4);
    r = Book({"export", book, "--format", "vcard", "--version", "4.0", "-o", dir.Path("out.vcf")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(ReadFile(dir.Path("out.vcf")).contains("VERSION:4.0\r\n"));
    r = Book({"export", book, "--format", "csv"});
    EXPECT_TRUE(r.out.startsWith("\xEF\xBB\xBFLast Name,First Name,")) << r.out.toStdString();

    // A CSV file whose columns are not known needs them named.
    WriteFile(dir.Path("in.csv"), "Kol A,Kol B\r\nMoss,Cy\r\n");
    r = Book({"import", book, dir.Path("in.csv")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("(Kol A, Kol B); name them with --columns")) << r.err.toStdString();
    r = Book({"import", book, dir.Path("in.csv"), "--columns", "last,line"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(Book({"list", book}).out.contains("\tMoss\t\t\t\t\t\t\tKol B: Cy\n"));
}

TEST(TelvaraBook, ImportAndExportRefuseWrongCalls) {
    ScratchDir dir;
    WriteFile(dir.BookPath(), FileOf({Contact("Smith", "Jo")}));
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
    for (const QStringList& args : calls) {
        const ToolRun r = Book(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
    EXPECT_EQ(ReadFile(dir.BookPath()), FileOf({Contact("Smith", "Jo")}));
}
