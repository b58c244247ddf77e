#include "TestFiles.h"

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
