/*
 * Tests the contact book's search tree, checking results against references built without the
 * loader. Loading a file must build the same tree as inserting its live records one by one and
 * renumbering, for random, sorted, reverse-sorted and duplicate-heavy files, and saving and
 * reloading must keep that tree. Other tests cover a 200,000-record list-shaped tree, where loaded
 * and typed duplicates go, numbering and GoToRecord bounds, prefix lookups, letter jumps and
 * initials, and key folding. Shape and LoadOneByOne supply the reference results.
 */
#include "TestFiles.h"
#include "core/ContactBook.h"
#include "core/Text.h"

#include <QBuffer>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace telvara;
using namespace telvara::test;

namespace {

// The tree as nested text, "(left node right)", with each node's name and position.
std::string Shape(const ContactBook& book) {
    // Works from an explicit stack with no recursion, so a deep list-shaped tree does not add call
    // depth.
    std::string out;
    std::vector<std::pair<NodeId, int>> stack; // node, 0 = open, 1 = close
    stack.push_back({book.Root(), 0});
    while (!stack.empty()) {
        auto [id, step] = stack.back();
        stack.pop_back();
        if (step == 1) {
            out += ')';
            continue;
        }
        // An empty child is written as '.', so two trees that hold the same nodes but differ in
        // shape give different text.
        if (id == kNoNode) {
            out += '.';
            continue;
        }
        // The node's position is written too, so a comparison of two texts also compares their
        // numbering.
        out += '(' + Name(book, id) + '#' + std::to_string(book.Position(id)) + ' ';
        // Pushed in reverse so they pop as left subtree, right subtree, then the ')' marker. Each
        // node is therefore written before its children, e.g. "(B#2 (A#1 ..)(C#3 ..))".
        stack.push_back({id, 1});
        stack.push_back({book.Right(id), 0});
        stack.push_back({book.Left(id), 0});
    }
    return out;
}

// Reference build: inserts the live records in file order with the load rule, numbers them once at
// the end, and checks the count against the records that are not deleted.
void LoadOneByOne(ContactBook& book, const std::vector<TContactRecord>& records) {
    for (const TContactRecord& r : records)
        if (!IsDeletedRecord(r)) book.InsertLoaded(r);
    book.Renumber();
    EXPECT_EQ(book.RecordCount(), std::count_if(records.begin(), records.end(),
                                                [](const TContactRecord& r) { return !IsDeletedRecord(r); }));
}

// Each pool name joins len+1 parts (1 to 4), so a name can be empty. Because the parts mix case, a
// UTF-8 é and a space, many records share a key.
std::vector<TContactRecord> RandomBook(std::mt19937& rng, int n, int distinctNames, bool allowDeleted) {
    static const char* parts[] = {"sm", "SM", "ith", "Ith", "a", "b", "é", " ", "jo", "nes", "", "z"};
    std::uniform_int_distribution<int> part(0, 11), len(0, 3), name(0, distinctNames - 1), coin(0, 19);
    std::vector<std::string> pool;
    for (int i = 0; i < distinctNames; ++i) {
        std::string s;
        for (int k = len(rng); k >= 0; --k) s += parts[part(rng)];
        pool.push_back(s);
    }
    std::vector<TContactRecord> records;
    for (int i = 0; i < n; ++i) {
        TContactRecord r = Contact(pool[name(rng)].c_str(), pool[name(rng)].c_str());
        // With allowDeleted, coin is 0 about once in 20 draws, and that record gets -1 in place of
        // its index.
        r.position = allowDeleted && coin(rng) == 0 ? -1 : i;
        records.push_back(r);
    }
    return records;
}

} // namespace

// Loading builds exactly the tree that inserting the records one by one with the load rule builds,
// whatever the file order: random, sorted, reverse-sorted, duplicate-heavy, or a saved pre-order.
TEST(ContactIndex, LoadBuildsTheOneByOneTree) {
    // A fixed seed makes every run test the same 60 books.
    std::mt19937 rng(20261212);
    ScratchDir dir;
    for (int round = 0; round < 60; ++round) {
        // n may be 0, so an empty book is covered.
        const int n = std::uniform_int_distribution<int>(0, 300)(rng);
        // On rounds 0, 3, 6 and so on, only 3 names are drawn, so most records are duplicates.
        // Even rounds also allow deleted records.
        const int distinct = round % 3 == 0 ? 3 : 200; // every third book is mostly duplicates
        std::vector<TContactRecord> records = RandomBook(rng, n, distinct, round % 2 == 0);
        // Orders by the stored key bytes compared as unsigned. This puts bytes of 0x80 and above
        // after ASCII.
        auto byKey = [](const TContactRecord& a, const TContactRecord& b) {
            char ka[511], kb[511];
            const int na = BuildKey(a, ka), nb = BuildKey(b, kb);
            return std::lexicographical_compare(ka, ka + na, kb, kb + nb,
                                                [](char x, char y) { return uint8_t(x) < uint8_t(y); });
        };
        // Rounds 1 and 5 are sorted, rounds 2 and 6 reverse-sorted, the others random. A stable
        // sort keeps file order among records with equal keys.
        if (round % 4 == 1) std::stable_sort(records.begin(), records.end(), byKey);
        if (round % 4 == 2) {
            std::stable_sort(records.begin(), records.end(), byKey);
            std::reverse(records.begin(), records.end());
        }
        // Both books use the same path, so the save below writes the file that the third book then
        // loads.
        ContactBook expected(dir.BookPath());
        LoadOneByOne(expected, records);

        ContactBook loaded(dir.BookPath());
        const QByteArray bytes = FileOf(records);
        loaded.LoadFromBytes(bytes.constData(), bytes.size());
        ASSERT_EQ(Shape(loaded), Shape(expected)) << "round " << round;
        ASSERT_EQ(loaded.RecordCount(), expected.RecordCount());

        // A saved book is a pre-order of its tree: reloading gives the same tree back.
        loaded.SaveContacts();
        ContactBook reloaded(dir.BookPath());
        reloaded.LoadContacts();
        ASSERT_EQ(Shape(reloaded), Shape(expected)) << "round " << round;
    }
}

// Records typed in alphabetical order make the tree a list; nothing may recurse along it.
TEST(ContactIndex, ListShapedBookOfManyContacts) {
    ScratchDir dir;
    // The zero-padded names N0000000 to N0199999 rise strictly. Each record therefore becomes the
    // right child of the one before, giving a chain 200,000 deep.
    const int n = 200000;
    std::vector<TContactRecord> records;
    records.reserve(n);
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%07d", i);
        records.push_back(Contact(name, "x"));
    }
    const QByteArray bytes = FileOf(records);
    ContactBook book(dir.BookPath());
    book.LoadFromBytes(bytes.constData(), bytes.size());
    EXPECT_EQ(book.RecordCount(), n);
    EXPECT_EQ(book.Left(book.Root()), kNoNode);
    // The last record is reached by its position, so positions run from 1 to n along the whole
    // chain.
    ASSERT_TRUE(book.GoToRecord(n));
    EXPECT_EQ(Name(book, book.Current()), "N0199999 x");
    // Fails only after descending the full chain.
    EXPECT_TRUE(book.FindByFirstName("Y") == false);
    // Saved and read back in memory: the walks that write and reload the list don't recurse either.
    QBuffer saved;
    saved.open(QIODevice::ReadWrite);
    book.WriteTo(saved);
    // The written file is as long as the file that was loaded.
    EXPECT_EQ(saved.size(), bytes.size());
    saved.seek(0);
    book.LoadFrom(saved);
    EXPECT_EQ(book.RecordCount(), n);
}

// Loaded records with an equal key go to the right, so the file order A, B, C is also the in-order
// sequence. A typed duplicate goes to the left and asks the callback about each equal node on its
// path.
TEST(ContactIndex, DuplicatesLoadedGoAfterAndTypedOnesGoBefore) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    const QByteArray bytes =
        FileOf({Contact("Smith", "Jo", {"A"}), Contact("SMITH", "jo", {"B"}), Contact("smith", "JO", {"C"})});
    book.LoadFromBytes(bytes.constData(), bytes.size());
    std::string order;
    book.InOrder([&](NodeId id) { order += book.Record(id).field[kAddress1].data()[0]; });
    EXPECT_EQ(order, "ABC");

    int asked = 0;
    ASSERT_TRUE(book.InsertNew(Contact("Smith", "Jo", {"D"}), false, [&](NodeId existing) {
        ++asked;
        EXPECT_EQ(Name(book, existing).substr(0, 5), Name(book, book.Root()).substr(0, 5));
        return true;
    }));
    EXPECT_EQ(asked, 1); // the later duplicates lie to the right, off the path
    EXPECT_EQ(book.RecordCount(), 4);
    EXPECT_EQ(book.Record(book.Current()).field[kAddress1].data()[0], 'D');
    // InsertNew gives the new record no number; only Renumber does.
    EXPECT_EQ(book.Position(book.Current()), 0); // not yet numbered

    // A second typed duplicate meets the root and then D on its way left: asked at both.
    asked = 0;
    ASSERT_TRUE(book.InsertNew(Contact("Smith", "Jo", {"E"}), false, [&](NodeId) { return ++asked, true; }));
    EXPECT_EQ(asked, 2);
    order.clear();
    book.InOrder([&](NodeId id) { order += book.Record(id).field[kAddress1].data()[0]; });
    EXPECT_EQ(order, "EDABC");
}

// A callback that returns false makes InsertNew return false, add nothing and leave Current where
// GoToRecord put it.
TEST(ContactIndex, NoToTheDuplicateQuestionAddsNothing) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    book.InsertLoaded(Contact("Adams", "John"));
    book.InsertLoaded(Contact("Baker", "Jane"));
    book.Renumber();
    ASSERT_TRUE(book.GoToRecord(book.Position(book.Root())));
    EXPECT_FALSE(book.InsertNew(Contact("adams", "john"), false, [](NodeId) { return false; }));
    EXPECT_EQ(book.RecordCount(), 2);
    EXPECT_EQ(book.Current(), book.Root());
    EXPECT_EQ(Names(book).size(), 2u);
    // In edit mode nobody is asked, and the count stays: the edited record's old copy is marked deleted.
    EXPECT_TRUE(book.InsertNew(Contact("Adams", "John"), true, [](NodeId) -> bool { throw 1; }));
}

TEST(ContactIndex, GoToRecordAndNumbering) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    // Renumber numbers the five in key order (A=1, C=2, M=3, Q=4, X=5) and leaves the counter one
    // past the last, at 6.
    for (const char* n : {"M", "C", "X", "A", "Q"}) book.InsertLoaded(Contact(n, ""));
    book.Renumber();
    EXPECT_EQ(book.NumberingCounter(), 6);
    ASSERT_TRUE(book.GoToRecord(book.Position(book.Root())));
    // Positions 0 and -1, and 6 (one past the end), are refused and leave Current unchanged.
    for (int n : {0, 6, -1}) {
        EXPECT_FALSE(book.GoToRecord(n));
        EXPECT_EQ(book.Current(), book.Root());
    }
    const char* expected = "ACMQX";
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(book.GoToRecord(n));
        EXPECT_EQ(book.Record(book.Current()).LastName().data()[0], expected[n - 1]);
    }
}

// Search text is given in upper case. The hit is the first matching node met on the descent, not
// the smallest match. For example, in Jones, Smith, Small, "SMA" goes right of JONES and left of
// SMITH to reach SMALL.
TEST(ContactIndex, LookupsFollowTheirDescentAndPreference) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> book; // inserted in this order
        bool byLastName;
        const char* text;
        const char* found; // "LAST FIRST" or nullptr
    };
    const Case cases[] = {
        {{{"Smith", "John"}, {"Small", "Ann"}}, true, "SM", "Smith John"}, // the root is met first
        {{{"Jones", "Al"}, {"Smith", "Bo"}, {"Small", "Cy"}}, true, "SMA", "Small Cy"},
        {{{"Smith", "John"}}, true, "SMITH", "Smith John"},
        {{{"Smith", "John"}}, true, "SMITHS", nullptr},
        {{{"Adams", "John"}, {"Baker", "Jane"}}, false, "J", "Adams John"},
        {{{"Adams", "Paul"}, {"Baker", "Jane"}, {"Aaron", "Jim"}}, false, "J", "Baker Jane"}, // right first
        {{{"Adams", "Paul"}, {"Aaron", "Jim"}}, false, "JI", "Aaron Jim"},
        {{{"Adams", "Paul"}, {"Aaron", "Jim"}}, false, "JIMMY", nullptr},
        {{{"Longlastname", "Longfirstname"}}, true, "LONGLASTN", "Longlastname Longfirstname"},
        {{{"Longlastname", "Longfirstname"}}, false, "LONGFIRSTNAMEX", nullptr},
        {{{"\xc3\xa9mile", "x"}}, true, "\xc3\xa9MI", "\xc3\xa9mile x"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        ContactBook book(dir.BookPath());
        for (auto [last, first] : c.book) book.InsertLoaded(Contact(last, first));
        // InsertLoaded does not set Current, so kNoNode here shows that a failed lookup really
        // left it unset.
        ASSERT_EQ(book.Current(), kNoNode);
        const bool found = c.byLastName ? book.FindByLastName(c.text) : book.FindByFirstName(c.text);
        EXPECT_EQ(found, c.found != nullptr) << c.text;
        if (found && c.found) {
            EXPECT_EQ(Name(book, book.Current()), c.found) << c.text;
        } else if (!found) {
            EXPECT_EQ(book.Current(), kNoNode) << c.text;
        }
    }
}

// The bitmask is indexed by A to Z. Lower-case "cole" sets C, while "9lives" and É set no bit, so
// only A, C and Z (bits 0, 2, 25) are set.
TEST(ContactIndex, LettersAndInitials) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    for (const char* n : {"cole", "Adams", "Carter", "\xc3\x89mile", "9lives", "Zed"})
        book.InsertLoaded(Contact(n, ""));
    book.Renumber();
    EXPECT_EQ(book.Initials(), (1u << 0) | (1u << 2) | (1u << 25));

    EXPECT_TRUE(book.FindByLetter('C'));
    EXPECT_TRUE(book.LetterFound());
    EXPECT_EQ(Name(book, book.Current()), "Carter "); // CARTER sorts before COLE

    // A letter with no names fails and leaves both Current and LetterFound's earlier node
    // unchanged.
    const NodeId before = book.Current();
    EXPECT_FALSE(book.FindByLetter('E')); // É is not E
    EXPECT_FALSE(book.LetterFound());
    EXPECT_EQ(book.Current(), before);
}

// Only A to Z fold to one case. smith and SMITH collide, so the callback is asked once, but é and
// É stay different keys.
TEST(ContactIndex, KeysFoldOnlyAtoZ) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    book.InsertLoaded(Contact("smith", "john"));
    int asked = 0;
    book.InsertNew(Contact("SMITH", "JOHN"), false, [&](NodeId) { return ++asked, false; });
    EXPECT_EQ(asked, 1);
    book.InsertLoaded(Contact("\xc3\xa9mile", ""));
    book.InsertNew(Contact("\xc3\x89MILE", ""), false, [&](NodeId) { return ++asked, false; });
    EXPECT_EQ(asked, 1); // é and É are different keys
    // SMITH JOHN sorts before SMITHSON ANN: the space comes before every letter.
    ContactBook order(dir.BookPath());
    order.InsertLoaded(Contact("Smithson", "Ann"));
    order.InsertLoaded(Contact("Smith", "John"));
    EXPECT_EQ(Names(order), (std::vector<std::string>{"Smith John", "Smithson Ann"}));
}
