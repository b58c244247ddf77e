// Keeping the book in step with a contacts server: the rules both ways, a sync cut off at every call, the sync file,
// and a model check of random edits on both sides against a plain statement of the rules.
#include "MemoryCardServer.h"
#include "TestFiles.h"
#include "core/BookHistory.h"
#include "core/ContactBook.h"
#include "core/carddav/Sync.h"
#include "core/carddav/SyncState.h"
#include "core/exchange/Exchange.h"
#include "core/exchange/VCardMapping.h"

#include <QFile>
#include <QUuid>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace telvara::test {
namespace {

using carddav::SyncBook;
using carddav::SyncSummary;
using exchange::VCardVersion;

// Builds contact fields from UTF-8 text; the phone and comments default to empty strings, so every
// contact made here sets the same four fields.
ContactFields Person(const char* last, const char* first, const char* phone = "", const char* comments = "") {
    ContactFields f;
    f[kLastName] = QString::fromUtf8(last);
    f[kFirstName] = QString::fromUtf8(first);
    f[kHomePhone] = QString::fromUtf8(phone);
    f[kComments] = QString::fromUtf8(comments);
    return f;
}

// Joins every text field with '|' into one string, so two contacts compare equal as strings just
// when their texts match field by field, and a test failure prints readably.
std::string Text(const ContactFields& f) {
    QStringList parts;
    for (const QString& t : f.text) parts << t;
    return parts.join(u'|').toStdString();
}

// Feeds the whole card to the reader at once; the callback keeps the last card it is given, and an
// input that yields no card gives empty fields.
ContactFields Parsed(const QByteArray& vcard) {
    std::optional<exchange::VCard> card;
    exchange::VCardReader reader([&](exchange::VCard&& c) { card = std::move(c); });
    reader.Feed(vcard.constData(), vcard.size());
    reader.Finish();
    return card ? exchange::ContactFromCard(*card).fields : ContactFields();
}

// A card as another device writes it: with a UID of its own.
QByteArray CardOf(const ContactFields& f, const QUuid& uid = QUuid::createUuid()) {
    // The default argument is evaluated on each call, so every card made without a UID gets a
    // fresh one.
    QByteArray out;
    exchange::WriteCard(out, exchange::CardFromContact(f, VCardVersion::V30, uid), VCardVersion::V30);
    return out;
}

// Splitting on '\n' leaves a trailing '\r' on each line of a CRLF card, which trimmed() removes;
// mid(4) drops the "UID:" prefix. The first UID line wins, and a card without one gives an empty
// string.
QString UidOf(const QByteArray& vcard) {
    for (const QByteArray& line : vcard.split('\n'))
        if (line.startsWith("UID:")) return QString::fromUtf8(line.mid(4).trimmed());
    return {};
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Deleted records are left out and the texts sorted, so the result can be compared with the
// server's cards, whose order differs.
std::vector<std::string> BookTexts(const ContactBook& book) {
    std::vector<std::string> out;
    book.InOrder([&](NodeId id) {
        if (!book.IsDeleted(id)) out.push_back(Text(ReadFields(book.Record(id))));
    });
    return Sorted(out);
}

std::vector<std::string> ServerTexts(const MemoryCardServer& server) {
    std::vector<std::string> out;
    for (const auto& c : server.Cards()) out.push_back(Text(Parsed(c.vcard)));
    return Sorted(out);
}

std::vector<std::string> Texts(std::initializer_list<ContactFields> list) {
    std::vector<std::string> out;
    for (const ContactFields& f : list) out.push_back(Text(f));
    return Sorted(out);
}

// A book and a server, and the person's hands on both.
struct Sides {
    ScratchDir dir;
    // dir is declared before book, so it is built first and its path exists when the book is made;
    // it is also destroyed after the book.
    std::unique_ptr<ContactBook> book = std::make_unique<ContactBook>(dir.BookPath());
    MemoryCardServer server;

    Sides() { book->LoadContacts(); }
    // The program starts again: the book as its file holds it.
    void Reopen() {
        // The new book is built before the old one is released, but it loads only after the
        // assignment has destroyed the old one.
        book = std::make_unique<ContactBook>(dir.BookPath());
        book->LoadContacts();
    }
    SyncSummary Sync() { return SyncBook(*book, server); }

    void Add(const ContactFields& f) { book->AddContact(MakeRecord(f), [](NodeId) { return true; }); }
    // The walk returns true for records that don't match and false once the first match has been
    // made current; Edit and Delete depend on that current record.
    bool Find(const ContactFields& f) {
        bool found = false;
        book->InOrder([&](NodeId id) {
            if (book->IsDeleted(id) || ReadFields(book->Record(id)) != f) return true;
            found = book->GoToRecord(book->Position(id));
            return false;
        });
        return found;
    }
    void Edit(const ContactFields& from, const ContactFields& to) {
        // ASSERT_TRUE returns from Edit on a miss, so ReplaceCurrent never acts on whatever record
        // happened to be current.
        ASSERT_TRUE(Find(from)) << Text(from);
        book->ReplaceCurrent(MakeRecord(to));
    }
    void Delete(const ContactFields& f) {
        ASSERT_TRUE(Find(f)) << Text(f);
        book->DeleteCurrent();
    }
    // The server's card whose contact reads as `f`.
    QString HrefOf(const ContactFields& f) const {
        // Matches on parsed fields, not on card bytes, and returns the first matching href.
        // ADD_FAILURE does not stop the test, so a miss yields an empty href.
        for (auto it = server.Cards().cbegin(); it != server.Cards().cend(); ++it)
            if (Parsed(it->vcard) == f) return it.key();
        ADD_FAILURE() << "no card " << Text(f);
        return {};
    }
    // Another device edits the card, keeping its UID.
    void EditThere(const ContactFields& from, const ContactFields& to) {
        const QString href = HrefOf(from);
        const QString uid = UidOf(server.Cards()[href].vcard);
        // Reusing the card's UID makes this an edit of the same card rather than a new card under
        // an old href.
        server.Set(href, CardOf(to, QUuid::fromString(uid)));
    }
    void DeleteThere(const ContactFields& f) { server.Remove(HrefOf(f)); }

    void ExpectBoth(const std::vector<std::string>& texts) {
        EXPECT_EQ(BookTexts(*book), texts);
        EXPECT_EQ(ServerTexts(server), texts);
        // The server is only in memory, so only the book is checked again after reopening.
        Reopen(); // and the file holds what memory did
        EXPECT_EQ(BookTexts(*book), texts);
    }
};

void ExpectCounts(const SyncSummary& s, std::array<int, 6> counts) {
    // The order is fixed: three counts for the book's side, then three for the server's. For
    // example, {1, 0, 0, 2, 0, 0} means one card added to the book and two contacts added to the
    // server.
    const std::array<int, 6> got{s.addedHere, s.changedHere, s.deletedHere, s.addedThere, s.changedThere,
                                 s.deletedThere};
    EXPECT_EQ(got, counts) << s.Lines().join(u'\n').toStdString();
    EXPECT_FALSE(s.Failed()) << s.failure.toStdString();
}

const ContactFields kAnn = Person("Lee", "Ann", "555 0100");
const ContactFields kBob = Person("Ray", "Bob", "555 0101");
const ContactFields kCid = Person("Oku", "Cid", "555 0102");

TEST(SyncTest, FirstSyncBringsEachSideTheOthersContactsAndTheNextHasNothingToDo) {
    // Runs the same scenario with a server that returns etags and one that doesn't; both must give
    // the same results.
    for (bool givesEtag : {true, false}) {
        SCOPED_TRACE(givesEtag);
        Sides s;
        s.server.givesEtag = givesEtag;
        s.Add(kAnn);
        s.Add(kBob);
        s.server.Set(QStringLiteral("/book/phone-1.vcf"), CardOf(kCid));
        const QByteArray bookBefore = ReadFile(s.dir.BookPath());
        ExpectCounts(s.Sync(), {1, 0, 0, 2, 0, 0});
        // The book's copy of the phone's card carries the phone's UID in its comments, so it no
        // longer reads as kCid, and the expected texts use the parsed card.
        const ContactFields cid = Parsed(s.server.Cards()[QStringLiteral("/book/phone-1.vcf")].vcard);
        EXPECT_TRUE(cid[kComments].startsWith(u"UID: ")); // a phone's UID is kept with the contact
        s.ExpectBoth(Texts({kAnn, kBob, cid}));
        ExpectCounts(s.Sync(), {0, 0, 0, 0, 0, 0});
        // A sync with nothing to do leaves the sync file as it is: the same file, not a new one put in its place
        // (a second name for it still names the file the sync file is).
        const QByteArray syncFile = QFile::encodeName(carddav::SyncStatePath(s.dir.BookPath()));
        const QByteArray secondName = syncFile + ".seen";
        // Adds a hard link to the sync file. If a later sync replaced the file with a new one
        // under the same name, the name would point to a new inode with one link, and st_nlink
        // would read 1 instead of 2.
        ASSERT_EQ(::link(syncFile.constData(), secondName.constData()), 0);
        ExpectCounts(s.Sync(), {0, 0, 0, 0, 0, 0});
        struct stat st {};
        ASSERT_EQ(::stat(syncFile.constData(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u) << "the sync file was written again";
        ::unlink(secondName.constData());
        s.ExpectBoth(Texts({kAnn, kBob, cid}));
        // The first sync must have changed the book's file, since it added Cid to the book.
        EXPECT_NE(ReadFile(s.dir.BookPath()), bookBefore);
        EXPECT_TRUE(QFile::exists(carddav::SyncStatePath(s.dir.BookPath())));
    }
}

TEST(SyncTest, EachKindOfChangeOnEitherSideReachesTheOther) {
    const ContactFields ann2 = Person("Lee", "Ann", "555 9999");
    // Each case applies one change after a first sync and gives the texts both sides must then
    // hold, plus the six counts in ExpectCounts' order.
    const struct Case {
        const char* name;
        void (*change)(Sides&);
        std::vector<std::string> after;
        std::array<int, 6> counts;
    } cases[] = {
        {"added here", [](Sides& s) { s.Add(kCid); }, Texts({kAnn, kBob, kCid}), {0, 0, 0, 1, 0, 0}},
        {"changed here", [](Sides& s) { s.Edit(kAnn, Person("Lee", "Ann", "555 9999")); },
         Texts({ann2, kBob}), {0, 0, 0, 0, 1, 0}},
        {"renamed here", [](Sides& s) { s.Edit(kAnn, Person("Lee", "Anna", "555 0100")); },
         Texts({Person("Lee", "Anna", "555 0100"), kBob}), {0, 0, 0, 1, 0, 1}},
        {"deleted here", [](Sides& s) { s.Delete(kAnn); }, Texts({kBob}), {0, 0, 0, 0, 0, 1}},
        {"added there", [](Sides& s) { s.server.Set(QStringLiteral("/book/x.vcf"), CardOf(kCid, {})); },
         Texts({kAnn, kBob, kCid}), {1, 0, 0, 0, 0, 0}},
        {"changed there", [](Sides& s) { s.EditThere(kAnn, Person("Lee", "Ann", "555 9999")); },
         Texts({ann2, kBob}), {0, 1, 0, 0, 0, 0}},
        {"deleted there", [](Sides& s) { s.DeleteThere(kAnn); }, Texts({kBob}), {0, 0, 1, 0, 0, 0}},
        {"the same change on both sides", [](Sides& s) {
             s.Edit(kAnn, Person("Lee", "Ann", "555 9999"));
             s.EditThere(kAnn, Person("Lee", "Ann", "555 9999"));
         }, Texts({ann2, kBob}), {0, 0, 0, 0, 0, 0}},
        {"deleted on both sides", [](Sides& s) {
             s.Delete(kAnn);
             s.DeleteThere(kAnn);
         }, Texts({kBob}), {0, 0, 0, 0, 0, 0}},
    };
    // Each case starts from fresh sides. The first sync pushes Ann and Bob up; after the change, a
    // sync must give the case's counts and texts, and one more must find nothing to do.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sides s;
        s.Add(kAnn);
        s.Add(kBob);
        ExpectCounts(s.Sync(), {0, 0, 0, 2, 0, 0});
        c.change(s);
        ExpectCounts(s.Sync(), c.counts);
        s.ExpectBoth(c.after);
        ExpectCounts(s.Sync(), {0, 0, 0, 0, 0, 0});
    }
}

TEST(SyncTest, ChangedOnBothSidesKeepsBothVersionsAndNamesThem) {
    // A contact that came from the phone keeps the phone's UID in its comments; its copy must not, or the server
    // would hold two cards of one UID.
    Sides s;
    // A known UID lets the test check at the end that the original href still holds the phone's
    // UID.
    const QUuid uid = QUuid::createUuid();
    s.server.Set(QStringLiteral("/book/phone-1.vcf"), CardOf(kAnn, uid));
    s.Add(kBob);
    ExpectCounts(s.Sync(), {1, 0, 0, 1, 0, 0});
    const ContactFields ann = Parsed(s.server.Cards()[QStringLiteral("/book/phone-1.vcf")].vcard);
    ContactFields here = ann, there = ann;
    here[kHomePhone] = QStringLiteral("555 1111");
    there[kHomePhone] = QStringLiteral("555 2222");
    s.Edit(ann, here);
    s.EditThere(ann, there);
    const SyncSummary summary = s.Sync();
    // Only the copy is counted, as one card added there; the conflict is listed by the contact's
    // "Last, First" name.
    ExpectCounts(summary, {0, 0, 0, 1, 0, 0});
    EXPECT_EQ(summary.conflicts, QStringList{QStringLiteral("Lee, Ann")});
    // Both versions survive: the server's edit at its own href, and the book's edit stripped of
    // the kept UID as a new card.
    s.ExpectBoth(Texts({there, carddav::WithoutKeptUid(here), kBob}));
    EXPECT_EQ(UidOf(s.server.Cards()[QStringLiteral("/book/phone-1.vcf")].vcard), uid.toString(QUuid::WithoutBraces));
    ExpectCounts(s.Sync(), {0, 0, 0, 0, 0, 0});
}

TEST(SyncTest, DeletedOnOneSideAndChangedOnTheOtherKeepsTheChange) {
    const ContactFields ann2 = Person("Lee", "Ann", "555 9999");
    // Runs both directions; either way the edit wins over the delete, and the side that deleted it
    // gets the contact back as an addition.
    for (bool deletedHere : {true, false}) {
        SCOPED_TRACE(deletedHere);
        Sides s;
        s.Add(kAnn);
        s.Add(kBob);
        s.Sync();
        if (deletedHere) {
            s.Delete(kAnn);
            s.EditThere(kAnn, ann2);
            ExpectCounts(s.Sync(), {1, 0, 0, 0, 0, 0});
        } else {
            s.Edit(kAnn, ann2);
            s.DeleteThere(kAnn);
            ExpectCounts(s.Sync(), {0, 0, 0, 1, 0, 0});
        }
        s.ExpectBoth(Texts({ann2, kBob}));
        ExpectCounts(s.Sync(), {0, 0, 0, 0, 0, 0});
    }
}

TEST(SyncTest, ACardChangedOnTheServerDuringTheSyncIsDecidedAgain) {
    const ContactFields here = Person("Lee", "Ann", "555 1111");
    const ContactFields there = Person("Lee", "Ann", "555 2222");
    for (bool deletedHere : {false, true}) {
        SCOPED_TRACE(deletedHere);
        Sides s;
        s.Add(kAnn);
        s.Sync();
        if (deletedHere)
            s.Delete(kAnn);
        else
            s.Edit(kAnn, here);
        // The hook clears itself before writing so it fires once. It keeps the card's UID, so the
        // sync meets a changed version of the same card just before it writes.
        s.server.beforeWrite = [&](MemoryCardServer& server, const QString& href) {
            server.beforeWrite = nullptr; // someone else's edit, just before ours
            server.Set(href, CardOf(there, QUuid::fromString(UidOf(server.Cards()[href].vcard))));
        };
        const SyncSummary summary = s.Sync();
        EXPECT_FALSE(summary.Failed());
        EXPECT_TRUE(summary.skipped.isEmpty()) << summary.skipped.join(u'\n').toStdString();
        // A local delete loses to the server's new edit; a local edit instead becomes a conflict,
        // keeping both.
        if (deletedHere) {
            s.ExpectBoth(Texts({there})); // the change wins over the deletion
        } else {
            EXPECT_EQ(summary.conflicts.size(), 1);
            s.ExpectBoth(Texts({there, here}));
        }
        ExpectCounts(s.Sync(), {0, 0, 0, 0, 0, 0});
    }
}

TEST(SyncTest, ACardTheServerRefusesIsSkippedInWordsAndTriedAgain) {
    Sides s;
    // The expected message ties the X-REFUSE comment to a 413 refusal. Bob still goes up, so
    // addedThere is 1.
    s.Add(Person("Lee", "Ann", "", "X-REFUSE"));
    s.Add(kBob);
    const SyncSummary summary = s.Sync();
    EXPECT_EQ(summary.addedThere, 1);
    ASSERT_EQ(summary.skipped.size(), 1);
    EXPECT_EQ(summary.skipped[0].toStdString(), "Lee, Ann: the server refused it (413 too large)");
    // A skipped card is not marked as synced, so the next sync tries it again and is refused
    // again.
    EXPECT_EQ(s.Sync().skipped.size(), 1);
}

TEST(SyncTest, AnEditInTheBookKeepsWhatTheServersCardHasThatTheBookCannot) {
    Sides s;
    // The card holds a folded PHOTO line, a phonetic name and a grouped label. The expected checks
    // below show these are kept after the edit, because the book has no field for them.
    const QByteArray phone = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nTEL;TYPE=HOME:555 0100\r\n"
                             "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ\r\n AAAQABAAD\r\nX-PHONETIC-FIRST-NAME:An\r\n"
                             "item1.X-ABLABEL:school\r\nUID:phone-1\r\nEND:VCARD\r\n";
    s.server.Set(QStringLiteral("/book/phone-1.vcf"), phone);
    const SyncSummary first = s.Sync();
    EXPECT_EQ(first.addedHere, 1);
    const ContactFields ann = Parsed(phone);
    ContactFields edited = ann;
    edited[kHomePhone] = QStringLiteral("555 0199");
    s.Edit(ann, edited);
    ExpectCounts(s.Sync(), {0, 0, 0, 0, 1, 0});
    const QByteArray after = s.server.Cards()[QStringLiteral("/book/phone-1.vcf")].vcard;
    // Only the changed phone line is rewritten; the kept lines must come through byte for byte,
    // with one UID and a proper END line.
    EXPECT_TRUE(after.contains("TEL;TYPE=home,voice:555 0199\r\n")) << after.toStdString();
    EXPECT_TRUE(after.contains("PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ\r\n AAAQABAAD\r\n")) << after.toStdString();
    EXPECT_TRUE(after.contains("X-PHONETIC-FIRST-NAME:An\r\nitem1.X-ABLABEL:school\r\n"));
    EXPECT_TRUE(after.endsWith("END:VCARD\r\n"));
    EXPECT_EQ(after.count("UID:"), 1);
    EXPECT_EQ(Parsed(after), edited);
    ExpectCounts(s.Sync(), {0, 0, 0, 0, 0, 0});
}

// A sync with changes of every kind on both sides, cut at each of its calls to the server, before and after the
// server did its part, then run again in a new process: both sides end as an uncut sync leaves them.
TEST(SyncTest, ASyncCutAnywhereIsFinishedByTheNextWithoutDuplicates) {
    const ContactFields ann2 = Person("Lee", "Ann", "555 1111"), ann3 = Person("Lee", "Ann", "555 2222");
    const ContactFields dan = Person("Kim", "Dan", "555 0103"), eve = Person("Sol", "Eve", "555 0104");
    // Fixed UIDs are used because a phone's UID ends up in the book contact's comments; random
    // ones would give each run different texts. Every SyncBook here gets the same {1, 3}, so the
    // whole and cut runs match.
    auto prepare = [&](Sides& s) {
        s.Add(kAnn);
        s.Add(kBob);
        s.Add(kCid);
        s.server.Set(QStringLiteral("/book/phone-1.vcf"), CardOf(eve, QUuid(0x1234, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)));
        SyncBook(*s.book, s.server, {1, 3});
        s.Edit(kAnn, ann2); // a conflict
        s.EditThere(kAnn, ann3);
        s.Delete(kBob);                                                                   // deleted here
        s.EditThere(kCid, Person("Oku", "Cid", "555 7777"));                              // changed there
        s.Add(dan);                                                                       // added here
        s.server.Set(QStringLiteral("/book/phone-2.vcf"), CardOf(Person("Ng", "Fay"), QUuid(0x5678, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)));
        s.DeleteThere(Parsed(s.server.Cards()[QStringLiteral("/book/phone-1.vcf")].vcard)); // deleted there
    };
    Sides whole;
    prepare(whole);
    // Counts the server calls of one uncut sync, which sets how many cut points the loop below
    // tries.
    const int before = whole.server.Calls();
    EXPECT_EQ(SyncBook(*whole.book, whole.server, {1, 3}).conflicts.size(), 1);
    const int calls = whole.server.Calls() - before;
    const std::vector<std::string> expected = BookTexts(*whole.book);
    ASSERT_EQ(ServerTexts(whole.server), expected);
    // Fewer than five calls would mean the sync skipped some of the changes and the cuts would
    // prove little.
    ASSERT_GE(calls, 5);
    for (bool afterWork : {false, true})
        for (int cut = 1; cut <= calls; ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at call " << cut << (afterWork ? " after the work" : ""));
            Sides s;
            prepare(s);
            // CutAt takes an absolute call number, so the cut lands on the cut-th call of this
            // sync. With afterWork the server does its part before the call fails.
            s.server.CutAt(s.server.Calls() + cut, afterWork);
            SyncBook(*s.book, s.server, {1, 3});
            // Reopening drops everything the cut sync held in memory, as a new process would,
            // before a second sync finishes the work.
            s.Reopen();
            const SyncSummary again = SyncBook(*s.book, s.server, {1, 3});
            EXPECT_FALSE(again.Failed()) << again.failure.toStdString();
            s.ExpectBoth(expected);
        }
}

TEST(SyncTest, ADamagedSyncFileIsReportedAndNothingIsSynced) {
    Sides s;
    s.Add(kAnn);
    // The third line, "Card x", lacks the fields a card line needs, so the sync file cannot be
    // parsed.
    WriteFile(carddav::SyncStatePath(s.dir.BookPath()), "Telvara sync 1\nCollection memory:/book/\nCard x\n");
    const QByteArray book = ReadFile(s.dir.BookPath());
    const SyncSummary summary = s.Sync();
    // The failure must name the bad line, and neither side may change: the server stays empty and
    // the book's file keeps its exact bytes.
    EXPECT_TRUE(summary.failure.contains(u"is damaged: line 3 can't be read"))
        << summary.failure.toStdString();
    EXPECT_TRUE(s.server.Cards().isEmpty());
    EXPECT_EQ(ReadFile(s.dir.BookPath()), book);
}

TEST(SyncTest, TheSyncFileReadsBackAsWrittenAndRefusesWhatItDidNotWrite) {
    // The values test escaping: spaces in the collection URL, token and href, an etag with quotes
    // and a space, an empty etag, and an etag that is itself "-", which must still read back as
    // "-" and not as empty.
    carddav::SyncState state{QStringLiteral("https://dav.example.org/ann book/"), "http://x/sync/1 2",
                             {{QStringLiteral("urn:uuid:1"), QStringLiteral("/ann%20book/1.vcf"), "\"e 1\"",
                               QByteArray(40, 'a'), QStringLiteral("Lee, Ann")},
                              {QStringLiteral("2"), QStringLiteral("/2.vcf"), {}, QByteArray(40, 'b'), {}},
                              {QStringLiteral("3"), QStringLiteral("/3.vcf"), "-", QByteArray(40, 'c'), {}}}};
    carddav::SyncState read;
    QString why;
    ASSERT_TRUE(carddav::ParseSyncState(carddav::FormatSyncState(state), read, why)) << why.toStdString();
    EXPECT_EQ(read, state);
    const QByteArray head = "Telvara sync 1\nCollection c\n";
    const QByteArray digest(40, 'a');
    // Each input must be refused with a reason: a wrong version, a missing or repeated Collection
    // line, no final newline, a bad percent escape, two cards with one href, an uppercase digest,
    // a card line short of fields, a tab inside the etag, and an unknown keyword.
    for (const QByteArray& bad : {QByteArray("Telvara sync 2\nCollection c\n"), QByteArray("Telvara sync 1\n"),
                                  head.chopped(1), head + "Collection d\n", head + "Token %zz\n",
                                  head + "Card u /h - " + digest + " \n" + "Card v /h - " + digest + " \n",
                                  head + "Card u /h - " + digest.toUpper() + " \n", head + "Card u /h -\n",
                                  head + "Card u /h \"e\"\t " + digest + " \n", head + "Tokens x\n"}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(carddav::ParseSyncState(bad, read, why));
        EXPECT_FALSE(why.isEmpty());
    }
}

// Random edits on both sides, with syncs between, against the rules stated plainly: each contact's last synced
// version and its version on each side decide what both sides hold after the next sync.
TEST(SyncTest, RandomEditsOnBothSidesEndAsTheRulesSay) {
    // base is the version at the last sync, here is the book's and there is the server's; an empty
    // optional means the contact is absent on that side.
    struct Item {
        std::optional<ContactFields> base, here, there;
    };
    // A fixed seed makes the 300 steps the same on every run, so a failure can be repeated.
    std::mt19937 rng(24);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    const char* lasts[] = {"Lee", "Ray", "Oku"};
    const char* firsts[] = {"Ann", "Bob"};
    auto someone = [&] {
        ContactFields f = Person(lasts[pick(3)], firsts[pick(2)]);
        f[kHomePhone] = QStringLiteral("555 %1").arg(pick(10000));
        return f;
    };
    auto edited = [&](ContactFields f) {
        if (pick(3) == 0)
            f[kFirstName] = QString::fromUtf8(firsts[pick(2)]);
        else
            f[kHomePhone] = QStringLiteral("555 %1").arg(pick(10000));
        return f;
    };
    Sides s;
    std::vector<Item> items;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const int op = pick(7);
        // Indexes of the items present on each side, so edits and deletes pick only contacts that
        // exist there.
        std::vector<size_t> here, there;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].here) here.push_back(i);
            if (items[i].there) there.push_back(i);
        }
        if (op == 0) {
            items.push_back({{}, someone(), {}});
            s.Add(*items.back().here);
            // Stores what the book keeps after making a record, so later lookups by fields match
            // what the book holds.
            items.back().here = ReadFields(MakeRecord(*items.back().here));
        } else if (op == 1) {
            Item item;
            // The first three parts of the UID are random, and the rest is fixed.
            const QUuid uid = QUuid(uint(rng()), ushort(rng()), ushort(rng()), 1, 2, 3, 4, 5, 6, 7, 8);
            s.server.Set(QStringLiteral("/book/d%1.vcf").arg(step), CardOf(someone(), uid));
            item.there = Parsed(s.server.Cards()[QStringLiteral("/book/d%1.vcf").arg(step)].vcard);
            items.push_back(item);
        } else if (op == 2 && !here.empty()) {
            Item& item = items[here[size_t(pick(int(here.size())))]];
            const ContactFields to = edited(*item.here);
            s.Edit(*item.here, to);
            item.here = to;
        } else if (op == 3 && !there.empty()) {
            Item& item = items[there[size_t(pick(int(there.size())))]];
            const QString href = s.HrefOf(*item.there);
            s.EditThere(*item.there, edited(*item.there));
            // The model stores what parses back from the server's card, not the requested edit, so
            // later HrefOf lookups find it.
            item.there = Parsed(s.server.Cards()[href].vcard);
        } else if (op == 4 && !here.empty()) {
            Item& item = items[here[size_t(pick(int(here.size())))]];
            s.Delete(*item.here);
            item.here.reset();
        } else if (op == 5 && !there.empty()) {
            Item& item = items[there[size_t(pick(int(there.size())))]];
            s.DeleteThere(*item.there);
            item.there.reset();
        } else if (op == 6) {
            std::vector<Item> next;
            for (const Item& i : items) {
                // An absent side is never the same as the base, since nullopt compares unequal to
                // a set optional.
                const bool hereSame = i.base && i.here == i.base, thereSame = i.base && i.there == i.base;
                std::optional<ContactFields> result;
                // Traces: base A, here A, there B gives B. A here-delete with there unchanged
                // gives nullopt, and so does a delete on both sides, since the there branch takes
                // the empty server side. Base A, here B, there C keeps both.
                if (!i.base) {
                    result = i.here ? i.here : i.there;
                } else if (thereSame) {
                    result = i.here;
                } else if (hereSame || !i.here) {
                    result = i.there;
                } else if (!i.there || *i.there == *i.here) {
                    result = i.here;
                } else { // changed on both sides
                    // On a conflict the server's version stays as one contact, and the book's edit
                    // without the kept UID becomes another.
                    next.push_back({i.there, i.there, i.there});
                    result = carddav::WithoutKeptUid(*i.here);
                }
                // After the sync, the result is the new base and holds on both sides; a contact
                // with no result is dropped from the model.
                if (result) next.push_back({result, result, result});
            }
            items = std::move(next);
            const SyncSummary summary = s.Sync();
            ASSERT_FALSE(summary.Failed()) << summary.failure.toStdString();
            ASSERT_TRUE(summary.skipped.isEmpty()) << summary.skipped.join(u'\n').toStdString();
            std::vector<std::string> expected;
            for (const Item& i : items) expected.push_back(Text(*i.here));
            ASSERT_EQ(BookTexts(*s.book), Sorted(expected));
            ASSERT_EQ(ServerTexts(s.server), Sorted(expected));
        }
    }
}

} // namespace
} // namespace telvara::test
