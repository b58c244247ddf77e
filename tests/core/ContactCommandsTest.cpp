// The main window's contact commands: what each leaves in the book, on screen (the current record) and in
// the file, and that a failed save leaves all three as the file holds them.
#include "TestFiles.h"
#include "core/ContactBook.h"
#include "core/IoError.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace telvara;
using namespace telvara::test;

namespace {

const std::vector<TContactRecord> kThree = {Contact("Adams", "Ann"), Contact("Baker", "Bo"), Contact("Cole", "Cy")};

// A saved book of `records`, loaded and standing on position `at`.
struct Book {
    ScratchDir dir;
    ContactBook book{dir.BookPath()};
    Book(const std::vector<TContactRecord>& records, int32_t at = 1) {
        ContactBook writer(dir.BookPath());
        for (const TContactRecord& r : records) writer.InsertLoaded(r);
        writer.Renumber();
        writer.SaveContacts();
        book.LoadContacts();
        book.GoToRecord(at);
    }
    std::string Shown() const { return book.Current() == kNoNode ? "-" : Name(book, book.Current()); }
};

std::vector<std::string> NamesIn(const QString& path) {
    ContactBook fresh(path);
    fresh.LoadContacts();
    return Names(fresh);
}

// Runs `body` in a child process whose files may not grow past `limit` bytes; answers what it returned.
std::string WithFileSizeLimit(rlim_t limit, const std::function<std::string()>& body) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFd[0]);
        signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        const std::string out = body();
        (void)!write(pipeFd[1], out.data(), out.size());
        _exit(0);
    }
    close(pipeFd[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

} // namespace

TEST(ContactCommands, EachCommandLeavesBookScreenAndFileAgreeing) {
    struct Case {
        const char* what;
        int32_t at;
        std::function<void(ContactBook&)> command;
        std::vector<std::string> names; // in the book and in the file afterwards
        std::string shown;
        int32_t position;
    };
    const Case cases[] = {
        {"add", 2, [](ContactBook& b) { EXPECT_TRUE(b.AddContact(Contact("Bell", "Di"), {})); },
         {"Adams Ann", "Baker Bo", "Bell Di", "Cole Cy"}, "Bell Di", 3},
        {"add, duplicate answered No", 2,
         [](ContactBook& b) { EXPECT_FALSE(b.AddContact(Contact("COLE", "CY"), [](NodeId) { return false; })); },
         {"Adams Ann", "Baker Bo", "Cole Cy"}, "Baker Bo", 2},
        {"add, duplicate answered Yes", 1,
         [](ContactBook& b) { EXPECT_TRUE(b.AddContact(Contact("Cole", "Cy"), [](NodeId) { return true; })); },
         {"Adams Ann", "Baker Bo", "Cole Cy", "Cole Cy"}, "Cole Cy", 3},
        // The window stays on the edited contact's old position, now held by its follower.
        {"replace, moving in the order", 1, [](ContactBook& b) { b.ReplaceCurrent(Contact("Zed", "Ann")); },
         {"Baker Bo", "Cole Cy", "Zed Ann"}, "Baker Bo", 1},
        {"replace, same place", 2, [](ContactBook& b) { b.ReplaceCurrent(Contact("Baker", "Bob")); },
         {"Adams Ann", "Baker Bob", "Cole Cy"}, "Baker Bob", 2},
        {"delete the middle", 2, [](ContactBook& b) { b.DeleteCurrent(); }, {"Adams Ann", "Cole Cy"}, "Cole Cy", 2},
        {"delete the last", 3, [](ContactBook& b) { b.DeleteCurrent(); }, {"Adams Ann", "Baker Bo"}, "Baker Bo", 2},
        {"clear all", 2, [](ContactBook& b) { b.ClearAll(); }, {}, "-", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Book b(kThree, c.at);
        c.command(b.book);
        EXPECT_EQ(Names(b.book), c.names);
        EXPECT_EQ(NamesIn(b.dir.BookPath()), c.names);
        EXPECT_EQ(b.book.RecordCount(), int32_t(c.names.size()));
        EXPECT_EQ(b.Shown(), c.shown);
        EXPECT_EQ(b.book.CurrentPosition(), c.position);
    }
}

TEST(ContactCommands, DeletingTheOnlyContactEmptiesTheBook) {
    Book b({Contact("Adams", "Ann")});
    b.book.DeleteCurrent();
    EXPECT_EQ(b.book.RecordCount(), 0);
    EXPECT_EQ(b.book.Current(), kNoNode);
    EXPECT_EQ(ReadFile(b.dir.BookPath()).size(), 0);
}

// A save that fails (here: the file may not grow past 1 KiB) ends the command with the system's reason, and
// the book, the current record and the file are exactly as before the command.
TEST(ContactCommands, AFailedSaveLeavesBookScreenAndFileAsTheyWere) {
    const struct {
        const char* what;
        std::function<void(ContactBook&)> command;
    } cases[] = {
        {"add", [](ContactBook& b) { b.AddContact(Contact("Bell", "Di"), {}); }},
        {"replace", [](ContactBook& b) { b.ReplaceCurrent(Contact("Zed", "Ann")); }},
        {"delete", [](ContactBook& b) { b.DeleteCurrent(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Book b(kThree, 2);
        const QByteArray before = ReadFile(b.dir.BookPath());
        const std::string outcome = WithFileSizeLimit(1024, [&] {
            std::string raised = "no error";
            try {
                c.command(b.book);
            } catch (const IoError& e) {
                raised = e.what();
            }
            const std::vector<std::string> names = Names(b.book);
            std::string book;
            for (const std::string& n : names) book += n + ",";
            return raised + "|" + book + "|" + b.Shown() + "#" + std::to_string(b.book.CurrentPosition()) + "/" +
                   std::to_string(b.book.RecordCount());
        });
        EXPECT_NE(outcome.find("File too large"), std::string::npos) << outcome;
        EXPECT_NE(outcome.find(b.dir.BookPath().toStdString()), std::string::npos) << outcome;
        EXPECT_NE(outcome.find("|Adams Ann,Baker Bo,Cole Cy,|Baker Bo#2/3"), std::string::npos) << outcome;
        EXPECT_EQ(ReadFile(b.dir.BookPath()), before);
    }
}

TEST(ContactCommands, SearchFallsBackToShorterBeginnings) {
    Book b({Contact("Smith", "Al"), Contact("Jones", "Bo"), Contact("Adams", "John")});
    const struct {
        const char* typed;
        const char* found; // nullptr: not found, the current record stays
    } cases[] = {
        {"smi", "Smith Al"},   {"Smyth", "Smith Al"}, {"JO", "Jones Bo"},
        {"Johnny", "Adams John"}, {"X", nullptr},       {"\xc5\x81\xc3\xb3" "d\xc5\xba", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        b.book.GoToRecord(1);
        EXPECT_EQ(b.book.Search(QString::fromUtf8(c.typed)), c.found != nullptr);
        EXPECT_EQ(b.Shown(), c.found ? c.found : "Adams John");
    }
}
