// The book's history: every command can be undone to the very bytes the contact file held, step after step and
// after a restart; a restore goes back to any kept moment and can itself be undone; a crash at any point of a
// command or an undo leaves the old or the new file with a history that fits it; a failed undo changes nothing;
// the steps keep to their size bound and age.
#include "core/BookHistory.h"
#include "../support/FaultInjection.h"
#include "TestFiles.h"
#include "core/AtomicFile.h"
#include "core/ContactBook.h"
#include "core/IoError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace telvara;
using namespace telvara::test;

namespace {

// A contact file as another program or an older version may have left it: links that are not zero, bytes
// after the texts that are not zero, positions out of order and a deleted record. Undo must give back exactly
// these bytes, though a save never writes them so.
QByteArray UntidyFile(int contacts) {
    std::vector<TContactRecord> records;
    for (int i = 0; i < contacts; ++i) {
        TContactRecord r = Contact(("Name" + std::to_string((i * 7) % contacts)).c_str(), "Ann", {"1 Mill Close"});
        r.leftLink = uint32_t(i + 3);
        r.field[kEmail].chars[200] = char(i + 1);
        r.position = contacts - i;
        records.push_back(r);
    }
    TContactRecord gone = Contact("Gone", "x");
    gone.position = -1;
    records.insert(records.begin() + 1, gone);
    return FileOf(records);
}

// All the files in the book's folder and its history, with their bytes.
std::map<QString, QByteArray> FilesIn(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = ReadFile(path);
    }
    return files;
}

qint64 HistorySize(const QString& book) {
    qint64 total = 0;
    for (const auto& [name, bytes] : FilesIn(BookHistory::FolderFor(book))) total += bytes.size();
    return total;
}

// A book with its history, loaded from its file as the program opens it.
struct OpenBook {
    explicit OpenBook(const QString& path) : book(path), history(path) {
        book.KeepHistory(&history);
        book.LoadContacts();
        history.Open();
    }
    ContactBook book;
    BookHistory history;
};

using Command = std::function<void(ContactBook&)>;

const std::vector<std::pair<const char*, Command>>& Commands() {
    static const std::vector<std::pair<const char*, Command>> commands = {
        {"Add", [](ContactBook& b) { b.AddContact(Contact("Baker", "Bo"), {}); }},
        {"Edit",
         [](ContactBook& b) {
             b.GoToRecord(2);
             b.ReplaceCurrent(Contact("Zed", "Ann", {"2 Mill Close"}));
         }},
        {"Delete",
         [](ContactBook& b) {
             b.GoToRecord(1);
             b.DeleteCurrent();
         }},
        {"Clear All", [](ContactBook& b) { b.ClearAll(); }},
        {"Import",
         [](ContactBook& b) {
             b.AddContacts({Contact("Young", "Al"), Contact("Name1", "Ann")});
         }},
    };
    return commands;
}

std::string Undone(BookHistory& h) {
    return h.Undo().toStdString();
}

} // namespace

// A book of 1200 contacts is handed to the history in several pieces.
TEST(BookHistory, EachCommandThenUndoGivesTheFileBackByteForByte) {
    for (const auto& [contacts, damaged] : {std::pair{6, false}, std::pair{6, true}, std::pair{1200, false}}) {
        for (const auto& [name, command] : Commands()) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(contacts) + " contacts" +
                         (damaged ? ", damaged book" : ""));
            ScratchDir dir;
            const QByteArray before = UntidyFile(contacts) + (damaged ? QByteArray("tail") : QByteArray());
            WriteFile(dir.BookPath(), before);
            OpenBook b(dir.BookPath());
            command(b.book);
            ASSERT_NE(ReadFile(dir.BookPath()), before);
            EXPECT_EQ(b.history.UndoName().toStdString(), name);

            EXPECT_EQ(Undone(b.history), name);
            EXPECT_EQ(ReadFile(dir.BookPath()), before);
            EXPECT_TRUE(b.history.Steps().empty());
            EXPECT_EQ(Undone(b.history), ""); // nothing more to undo
            EXPECT_EQ(ReadFile(dir.BookPath()), before);
        }
    }
}

TEST(BookHistory, StepsBackOneAtATimeAcrossARestart) {
    ScratchDir dir;
    WriteFile(dir.BookPath(), UntidyFile(5));
    std::vector<QByteArray> states{ReadFile(dir.BookPath())};
    {
        OpenBook b(dir.BookPath());
        for (const auto& [name, command] : Commands()) {
            command(b.book);
            states.push_back(ReadFile(dir.BookPath()));
        }
    }
    OpenBook again(dir.BookPath()); // the program started anew
    ASSERT_EQ(again.history.Steps().size(), Commands().size());
    for (size_t i = Commands().size(); i-- > 0;) {
        EXPECT_EQ(Undone(again.history), Commands()[i].first);
        EXPECT_EQ(ReadFile(dir.BookPath()), states[i]) << "after undoing " << Commands()[i].first;
    }
    EXPECT_EQ(Undone(again.history), "");
}

// A book of 1200 contacts is put back from pieces of a megabyte, cut within records.
TEST(BookHistory, RestoreGoesBackToAMomentBetweenChangesAndCanBeUndone) {
    for (const int contacts : {4, 1200}) {
        SCOPED_TRACE(std::to_string(contacts) + " contacts");
        ScratchDir dir;
        WriteFile(dir.BookPath(), UntidyFile(contacts));
        if (contacts > 4) {
            // As the program saved it: a first step of whole untidy records would leave a large book's history
            // no room for the oldest step.
            ContactBook tidy(dir.BookPath());
            tidy.LoadContacts();
            tidy.SaveContacts();
        }
        OpenBook b(dir.BookPath());
        std::vector<QByteArray> states{ReadFile(dir.BookPath())};
        for (const auto& [name, command] : Commands()) {
            command(b.book);
            states.push_back(ReadFile(dir.BookPath()));
        }
        const std::vector<HistoryStep> recent = b.history.Recent();
        ASSERT_EQ(recent.size(), 5u);
        EXPECT_EQ(recent.front().name, "Import"); // newest first
        EXPECT_EQ(recent[2].name, "Delete");

        b.history.Restore(recent[2].number); // as the book was before the Delete
        EXPECT_EQ(ReadFile(dir.BookPath()), states[2]);
        EXPECT_EQ(b.history.UndoName(), "Restore");
        EXPECT_EQ(b.history.Steps().size(), 6u); // the changes in between are still there

        b.history.Restore(b.history.Recent().back().number); // and before the first change
        EXPECT_EQ(ReadFile(dir.BookPath()), states[0]);

        EXPECT_EQ(Undone(b.history), "Restore");
        EXPECT_EQ(ReadFile(dir.BookPath()), states[2]);
        EXPECT_EQ(Undone(b.history), "Restore");
        EXPECT_EQ(ReadFile(dir.BookPath()), states[5]);
        EXPECT_EQ(Undone(b.history), "Import");
        EXPECT_EQ(ReadFile(dir.BookPath()), states[4]);
    }
}

namespace {

int gSyncsLeft = 0;

// The system's sync, but the process is killed outright at the sync numbered by gSyncsLeft: the file being
// written is whole in its temporary place and not yet renamed over the old one.
int SyncThenDie(int handle) {
    if (--gSyncsLeft == 0) ::kill(::getpid(), SIGKILL);
    return ::fdatasync(handle) == 0 ? 0 : errno;
}

// Runs `work` in a child process that is killed at its `killAt`-th sync (0: never); answers whether it was.
bool RunKilledAt(int killAt, const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        gSyncsLeft = killAt;
        SetFileSync(&SyncThenDie);
        try {
            work();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace

// Each command writes two files (its step, then the book) and an undo one (the book): a kill at any of those
// leaves the old or the new file, and the history opened afterwards undoes to the old file or has nothing to undo.
TEST(BookHistory, KillDuringACommandOrAnUndoLeavesAConsistentHistory) {
    for (const auto& [name, command] : Commands()) {
        for (const int killAt : {1, 2, 0}) {
            SCOPED_TRACE(std::string(name) + ", killed at sync " + std::to_string(killAt));
            ScratchDir dir;
            const QByteArray old = UntidyFile(5);
            WriteFile(dir.BookPath(), old);
            const bool killed = RunKilledAt(killAt, [&, &run = command] {
                OpenBook b(dir.BookPath());
                run(b.book);
            });
            EXPECT_EQ(killed, killAt != 0);
            OpenBook b(dir.BookPath());
            const QByteArray after = ReadFile(dir.BookPath());
            if (after == old) {
                EXPECT_LT(killAt, 3);
                EXPECT_TRUE(b.history.Steps().empty());
                continue;
            }
            EXPECT_EQ(killAt, 0); // the book is replaced last: a kill before that leaves the old file
            EXPECT_EQ(b.history.UndoName().toStdString(), name);

            // An undo killed before its file is in place changes nothing; one killed after it, before its step
            // went, leaves a step that the next opening drops.
            EXPECT_TRUE(RunKilledAt(1, [&] { BookHistory(dir.BookPath()).Undo(); }));
            EXPECT_EQ(ReadFile(dir.BookPath()), after);
            const QString step = b.history.Folder() + QStringLiteral("/00000001.step");
            const QByteArray stepBytes = ReadFile(step);
            EXPECT_EQ(Undone(b.history), name);
            WriteFile(step, stepBytes);
            BookHistory reopened(dir.BookPath());
            reopened.Open();
            EXPECT_TRUE(reopened.Steps().empty());
            EXPECT_EQ(ReadFile(dir.BookPath()), old);
        }
    }
}

namespace {

// Runs `work` in a child whose file-size limit is `limit` bytes; answers its error's text, or "done".
std::string UnderSizeLimit(qint64 limit, const std::function<void()>& work) {
    const ChildOutcome o = RunUnderSizeLimit(limit, work);
    return o.kind == ChildOutcome::Kind::Done ? "done" : o.message;
}

} // namespace

// The undo of a Clear All and a restore write the whole book again: a disk with no room for it refuses them with
// the system's reason, and every file, the book's and the history's, stays as it was. So does an undo of a book
// that was changed by other means since its last change.
TEST(BookHistory, FailedUndoOrRestoreChangesNothing) {
    ScratchDir dir;
    WriteFile(dir.BookPath(), UntidyFile(40));
    {
        OpenBook b(dir.BookPath());
        b.book.AddContact(Contact("Baker", "Bo"), {});
        b.book.ClearAll();
    }
    const auto files = FilesIn(dir.Path({}));
    const std::string undo = UnderSizeLimit(10 * kRecordSize, [&] {
        BookHistory h(dir.BookPath());
        h.Undo();
    });
    EXPECT_NE(undo.find("File too large"), std::string::npos) << undo;
    EXPECT_NE(undo.find(dir.BookPath().toStdString()), std::string::npos) << undo;
    EXPECT_EQ(FilesIn(dir.Path({})), files);

    const std::string restore = UnderSizeLimit(10 * kRecordSize, [&] {
        BookHistory h(dir.BookPath());
        h.Open();
        h.Restore(h.Steps().front().number);
    });
    EXPECT_NE(restore.find("File too large"), std::string::npos) << restore;
    EXPECT_EQ(FilesIn(dir.Path({})), files);

    // A real full disk, where the test may mount one.
    {
        ScratchDir disk;
        const QString folder = disk.Path(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(folder));
        SmallDisk small(folder, 256 * 1024);
        if (small.Mounted()) {
            const QString book = folder + QStringLiteral("/Telvara.dat");
            WriteFile(book, UntidyFile(20)); // 43,260 bytes
            {
                OpenBook b(book);
                b.book.ClearAll();
            }
            // Something else fills the disk but for less than the book needs.
            WriteFile(folder + QStringLiteral("/other"), QByteArray(FreeBytes(folder) - 5 * kPage, 'x'));
            const auto full = FilesIn(folder);
            BookHistory h(book);
            try {
                h.Undo();
                ADD_FAILURE() << "the undo wrote a book the disk has no room for";
            } catch (const IoError& e) {
                EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
            }
            EXPECT_EQ(FilesIn(folder), full);
        } else {
            std::printf("  (no full-disk case: %s)\n", qPrintable(small.Why()));
        }
    }

    // Changed by other means: the steps no longer fit the file, and nothing is touched.
    WriteFile(dir.BookPath(), UntidyFile(3));
    const auto changed = FilesIn(dir.Path({}));
    BookHistory h(dir.BookPath());
    EXPECT_THROW(h.Undo(), IoError);
    EXPECT_EQ(FilesIn(dir.Path({})), changed);
}

// A book of about 1.2 MB emptied and filled again and again: the steps never take much more than twice its size,
// the oldest going first, and what is kept still undoes to the right bytes.
TEST(BookHistory, StepsKeepToTwiceTheBookAndThirtyDays) {
    ScratchDir dir;
    std::vector<TContactRecord> many;
    for (int i = 0; i < 600; ++i) many.push_back(Contact(("Name" + std::to_string(i)).c_str(), "Ann"));
    WriteFile(dir.BookPath(), FileOf(many));
    const qint64 bookSize = ReadFile(dir.BookPath()).size();
    OpenBook b(dir.BookPath());
    QByteArray full;
    for (int round = 0; round < 5; ++round) {
        b.book.ClearAll();
        EXPECT_LE(HistorySize(dir.BookPath()), 2 * bookSize + 64 * 1024) << "round " << round;
        b.book.AddContacts(many);
        full = ReadFile(dir.BookPath());
        EXPECT_LE(HistorySize(dir.BookPath()), 2 * bookSize + 64 * 1024) << "round " << round;
    }
    EXPECT_LT(b.history.Steps().size(), 10u); // the first steps went
    EXPECT_EQ(Undone(b.history), "Import");
    EXPECT_EQ(Undone(b.history), "Clear All");
    EXPECT_EQ(ReadFile(dir.BookPath()), full);

    // Steps older than thirty days go, but the newest, whatever its age.
    ScratchDir aged;
    WriteFile(aged.BookPath(), UntidyFile(3));
    QDateTime now = QDateTime::currentDateTimeUtc().addDays(-40);
    OpenBook a(aged.BookPath());
    a.history.SetClock([&] { return now; });
    a.book.AddContact(Contact("Old", "One"), {});
    a.book.AddContact(Contact("Old", "Two"), {});
    now = now.addDays(40);
    EXPECT_TRUE(a.history.Recent().empty());
    EXPECT_EQ(a.history.UndoName(), "Add");
    a.book.ClearAll();
    ASSERT_EQ(a.history.Steps().size(), 1u);
    EXPECT_EQ(a.history.Steps()[0].name, "Clear All");
    EXPECT_EQ(a.history.Recent().size(), 1u);
}
