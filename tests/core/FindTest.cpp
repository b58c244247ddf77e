#include "core/find/ContactFinder.h"

#include "../support/PlainFind.h"
#include "TestFiles.h"
#include "core/Text.h"

#include <QStringList>
#include <atomic>
#include <gtest/gtest.h>
#include <random>

using namespace telvara;
using namespace telvara::test;

namespace {

const char* const kFieldNames[] = {"last", "first", "address1", "address2", "home", "business", "email", "comments"};

// "Last:field" of every hit, in the order found.
std::vector<std::string> Described(const ContactBook& book, const std::vector<FindHit>& hits) {
    std::vector<std::string> out;
    for (const FindHit& h : hits) {
        const TContactRecord& r = book.Record(h.id);
        out.push_back(FromStored(r.LastName().data(), r.LastName().size()).toStdString() + ":" + kFieldNames[h.field]);
    }
    return out;
}

TContactRecord WithField(TContactRecord r, int field, const char* bytes) {
    r.field[field].Set(bytes, int(std::strlen(bytes)));
    return r;
}

// A small book: UTF-8 and Windows-1252 texts, phone numbers written every way, a multi-line comment, a deleted
// contact that holds every word the cases look for.
std::vector<TContactRecord> SmallBook() {
    TContactRecord gone = Contact("Gone", "Müller", {"Hauptstraße", "", "0142", "", "plumber@example.org", "plumber"});
    gone.position = -1;
    return {
        Contact("Müller", "Hans", {"Lindenweg 3", "Berlin", "+49 30 555-01 42", "", "hans@example.org", ""}),
        // The address in Windows-1252, as an older installation stored it.
        WithField(Contact("Weiss", "Greta", {"", "Wien", "", "", "greta@post.example", ""}), kAddress1,
                  "Hauptstra\xdf"
                  "e 5"),
        Contact("Lee", "Ann", {"0142 Mill Road", "", "", "(555) 123-0142", "ann@example.org", ""}),
        Contact("Baker", "Tom", {"", "", "", "", "", "Fixed the sink\nGood plumber, call before 9"}),
        Contact("Łukasz", "Øyvind", {"", "Łódź", "", "", "", ""}),
        gone,
    };
}

struct BookFixture {
    BookFixture(const std::vector<TContactRecord>& records) : book(dir.BookPath()) {
        const QByteArray bytes = FileOf(records);
        book.LoadFromBytes(bytes.constData(), bytes.size());
    }
    ScratchDir dir;
    ContactBook book;
};

TEST(Find, QueriesAgainstASmallBook) {
    BookFixture f(SmallBook());
    ContactFinder finder(f.book);
    const struct {
        const char* typed;
        std::vector<std::string> found; // index order: Baker, Lee, Müller, Weiss, Łukasz
    } cases[] = {
        {"muller", {"Müller:last"}},
        {"MÜLLER", {"Müller:last"}},
        {"Mu\u0308ller", {"Müller:last"}}, // typed decomposed
        {"weiß", {"Weiss:last"}},
        {"strasse", {"Weiss:address1"}},
        {"STRAßE 5", {"Weiss:address1"}},
        {"lodz oyvind", {"Łukasz:address2"}},
        {"0142", {"Lee:address1", "Müller:home"}},
        {"123-0142", {"Lee:business"}},
        {"5550142", {"Müller:home"}},
        {"555-0142", {"Müller:home"}},
        {"(555)", {"Lee:business", "Müller:home"}},
        {"hans 0142", {"Müller:home"}},
        {"example.org", {"Lee:email", "Müller:email"}},
        {"@EXAMPLE", {"Lee:email", "Müller:email"}},
        {"plumber", {"Baker:comments"}},
        {"sink good", {"Baker:comments"}},
        {"ann lee", {"Lee:first"}},
        {"ann mill", {"Lee:address1"}},
        {"e", {"Baker:last", "Lee:last", "Müller:last", "Weiss:last"}},
        {"hans zebra", {}},
        {"zebra", {}},
        {"sink\nplumber", {"Baker:comments"}},
        {"   ", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Described(f.book, finder.Find(QString::fromUtf8(c.typed))), c.found) << "typed: " << c.typed;
}

TEST(Find, MarksWhereTheMatchIsInTheShownText) {
    const struct {
        const char* text;
        ContactField field;
        const char* typed;
        const char* marked;
    } cases[] = {
        {"+49 30 555-01 42", kHomePhone, "0142", "01 42"},
        {"+49 30 555-01 42", kHomePhone, "30 555", "30"},
        {"Müller", kLastName, "ULL", "üll"},
        {"Hauptstraße 5", kAddress1, "strasse", "straße"},
        {"Mu\u0308ller", kLastName, "mül", "Mu\u0308l"},
        {"a 😀 b", kComments, "b", "b"},
        {"Ann", kFirstName, "zebra", ""},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const MatchSpan s = FindMatchSpan(text, c.field, FindQuery(QString::fromUtf8(c.typed)));
        EXPECT_EQ(text.mid(s.start, s.length).toStdString(), c.marked) << c.text << " / " << c.typed;
    }
}

// --- the same answers as a plain matcher on random books ---

struct RandomBook {
    std::mt19937 rng;
    explicit RandomBook(unsigned seed) : rng(seed) {}

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    QString Text(int most) {
        static const QString pieces[] = {
            QStringLiteral("a"),  QStringLiteral("b"),   QStringLiteral("e"),   QStringLiteral("é"),
            QStringLiteral("É"),  QStringLiteral("ß"),   QStringLiteral("ss"),  QStringLiteral("ü"),
            QStringLiteral("U"),  QStringLiteral("ł"),   QStringLiteral("l"),   QStringLiteral(" "),
            QStringLiteral("-"),  QStringLiteral("("),   QStringLiteral("0"),   QStringLiteral("1"),
            QStringLiteral("4"),  QStringLiteral("2"),   QStringLiteral("@"),   QStringLiteral("."),
            QStringLiteral("\n"), QStringLiteral("ﬁ"),   QStringLiteral("Ж"),   QStringLiteral("😀"),
            QStringLiteral("an"), QStringLiteral("ber"), QStringLiteral("ann"), QStringLiteral("+")};
        QString s;
        const int n = Below(most + 1);
        for (int i = 0; i < n; ++i) s += pieces[Below(int(std::size(pieces)))];
        return s;
    }

    std::vector<TContactRecord> Contacts(int count) {
        std::vector<TContactRecord> out;
        for (int i = 0; i < count; ++i) {
            ContactFields f;
            for (int k = 0; k < kFieldCount; ++k) f[k] = Text(k == kComments ? 30 : 12);
            if (f[kLastName].trimmed().isEmpty()) f[kLastName] = QStringLiteral("x");
            f[kLastName].remove(QLatin1Char('\n'));
            TContactRecord r = MakeRecord(f);
            if (Below(4) == 0) { // an address as an older installation kept it, in Windows-1252
                const QByteArray latin = f[kAddress1].toLatin1();
                const auto* bytes = reinterpret_cast<const unsigned char*>(latin.constData());
                if (QString::fromLatin1(latin) == f[kAddress1] && !IsValidUtf8(bytes, latin.size()))
                    r.field[kAddress1].Set(latin.constData(), int(latin.size()));
            }
            if (Below(20) == 0) r.position = -1;
            out.push_back(r);
        }
        return out;
    }

    // A piece of some contact's text, with its case or accents changed now and then, or a few random words.
    QString Query(const ContactBook& book, const std::vector<NodeId>& ids) {
        QString q;
        const int words = 1 + Below(2);
        for (int w = 0; w < words; ++w) {
            if (Below(4) == 0 || ids.empty()) {
                q += Text(4);
            } else {
                const ContactFields fields = ReadFields(book.Record(ids[size_t(Below(int(ids.size())))]));
                const QString t = fields[Below(kFieldCount)];
                const int at = Below(int(t.size()) + 1);
                QString piece = t.mid(at, 1 + Below(6));
                if (Below(3) == 0) piece = piece.toUpper();
                if (Below(4) == 0) piece.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
                q += piece;
            }
            q += QLatin1Char(' ');
        }
        return q;
    }
};

std::vector<NodeId> LiveIds(const ContactBook& book) {
    std::vector<NodeId> ids;
    book.InOrder([&](NodeId id) {
        if (!book.IsDeleted(id)) ids.push_back(id);
    });
    return ids;
}

TEST(Find, AnswersAsAPlainMatcherOnRandomBooks) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        RandomBook random(seed);
        BookFixture f(random.Contacts(400));
        ContactFinder finder(f.book);
        const std::vector<NodeId> ids = LiveIds(f.book);
        for (int i = 0; i < 150; ++i) {
            const QString q = random.Query(f.book, ids);
            ASSERT_EQ(finder.Find(q), PlainFind(f.book, q)) << "seed " << seed << ", typed: " << q.toStdString();
        }
    }
}

// A book larger than one part of the index: the parts meet without a contact lost or found twice.
TEST(Find, ALargeBookIsFoundAcrossItsParts) {
    std::vector<TContactRecord> records;
    for (int i = 0; i < 70000; ++i)
        records.push_back(Contact(("Name" + std::to_string(i)).c_str(), i % 1000 == 7 ? "Zoë" : "x",
                                  {"", "", ("555-" + std::to_string(10000 + i)).c_str()}));
    BookFixture f(records);
    ContactFinder finder(f.book);
    for (const char* typed : {"zoe", "55510007", "name6999", "10 007"}) {
        const QString q = QString::fromUtf8(typed);
        EXPECT_EQ(finder.Find(q), PlainFind(f.book, q)) << typed;
    }
    EXPECT_EQ(finder.Find(QStringLiteral("zoe")).size(), 70u);
    EXPECT_EQ(finder.Find(QStringLiteral("name"), 50).size(), 50u);
    EXPECT_LT(finder.Index()->Bytes(), size_t(f.book.RecordCount()) * sizeof(TContactRecord) / 4);

    // One contact edited: only the part of the index around it is folded again.
    ASSERT_TRUE(f.book.GoToRecord(35000));
    f.book.ReplaceCurrent(Contact("Name35000", "Zoë"));
    EXPECT_EQ(finder.Find(QStringLiteral("zoe")), PlainFind(f.book, QStringLiteral("zoe")));
    EXPECT_EQ(finder.Find(QStringLiteral("zoe")).size(), 71u);
    EXPECT_LT(finder.Folded(), 10000u);
}

// The finder follows every change: what was added is found, what was deleted is not, also when the book changes
// between two steps of a build.
TEST(Find, FollowsEveryChangeToTheBook) {
    BookFixture f(SmallBook());
    ContactFinder finder(f.book);
    const auto never = [](NodeId) { return true; };
    EXPECT_TRUE(finder.Find(QStringLiteral("zebra")).empty());
    ASSERT_TRUE(f.book.AddContact(Contact("Zebra", "Zed", {"", "", "0800 111"}), never));
    EXPECT_EQ(Described(f.book, finder.Find(QStringLiteral("zebra"))), std::vector<std::string>{"Zebra:last"});
    EXPECT_EQ(Described(f.book, finder.Find(QStringLiteral("0800111"))), std::vector<std::string>{"Zebra:home"});
    f.book.DeleteCurrent();
    EXPECT_TRUE(finder.Find(QStringLiteral("zebra")).empty());
    f.book.ClearAll();
    EXPECT_TRUE(finder.Find(QStringLiteral("e")).empty());
    EXPECT_EQ(finder.Index()->Size(), 0u);

    std::vector<TContactRecord> many;
    for (int i = 0; i < 40000; ++i) many.push_back(Contact(("N" + std::to_string(i)).c_str(), "x"));
    BookFixture g(many);
    ContactFinder stepped(g.book);
    EXPECT_FALSE(stepped.Prepare(1));
    EXPECT_GT(stepped.Progress(), 0.0);
    ASSERT_TRUE(g.book.AddContact(Contact("Yak", "Yves"), never));
    while (!stepped.Prepare(1)) {
    }
    EXPECT_EQ(stepped.Index()->Size(), 40001u);
    EXPECT_EQ(Described(g.book, stepped.Index()->Find(FindQuery(QStringLiteral("yves")))),
              std::vector<std::string>{"Yak:first"});
}

// After every kind of change the book goes through, the index brought up to date from the one before answers
// exactly as one built afresh and as the plain matcher. Segments are cut small here, so that a book of 1,500
// contacts holds dozens of them and a change really takes over some and folds others; and now and then the book
// changes again while the index is half built, at any point of the walk or of the folding.
TEST(Find, AnIndexBroughtUpToDateAnswersAsOneBuiltAfresh) {
    constexpr FindSegmentSizes kSmall{8, 64, 4};
    for (unsigned seed = 1; seed <= 2; ++seed) {
        RandomBook random(seed);
        BookFixture f(random.Contacts(1500));
        f.book.SaveContacts();
        ContactFinder finder(f.book, kSmall);
        finder.Index();
        const auto yes = [](NodeId) { return true; };
        int changes = 0; // since the index was last whole
        for (int change = 0; change < 40; ++change) {
            const int kind = random.Below(6);
            const int32_t at = 1 + random.Below(std::max(f.book.RecordCount(), 1));
            std::vector<TContactRecord> fresh = random.Contacts(kind == 4 ? 1 + random.Below(300) : 1);
            fresh.front().position = 0;
            switch (kind) {
            case 0:
            case 1: // an edit, of a few characters or of the whole contact
                if (!f.book.GoToRecord(at)) continue;
                if (kind == 0) {
                    TContactRecord r = f.book.Record(f.book.Current());
                    r.field[kEmail].Set("new@example.org", 15);
                    fresh.front() = r;
                }
                f.book.ReplaceCurrent(fresh.front());
                break;
            case 2:
                if (!f.book.AddContact(fresh.front(), yes)) continue;
                break;
            case 3:
                if (!f.book.GoToRecord(at)) continue;
                f.book.DeleteCurrent();
                break;
            case 4: // an import
                for (TContactRecord& r : fresh) r.position = 0;
                f.book.AddContacts(fresh);
                break;
            default: // the file read again: every contact under another id
                f.book.LoadContacts();
                break;
            }
            ++changes;
            if (random.Below(3) == 0) { // a few steps, some ending inside the walk, then the next change
                for (int step = 1 + random.Below(3); step > 0; --step)
                    finder.Prepare(size_t(random.Below(2) == 0 ? random.Below(12) : random.Below(400)));
                continue;
            }
            const auto fromScratch = FindIndex::Build(f.book);
            if (random.Below(2) == 0) { // a step at a time, as the find box does, or else at once
                while (!finder.Prepare(size_t(random.Below(12)))) {
                }
            }
            const auto updated = finder.Index();
            ASSERT_EQ(updated->Size(), fromScratch->Size());
            if (changes == 1 && kind == 5) {
                EXPECT_EQ(finder.Folded(), 0u) << "a book read again, unchanged, is not folded again";
            }
            if (changes == 1 && kind <= 3) {
                EXPECT_LT(finder.Folded(), 4 * kSmall.most)
                    << "one contact changed folds the segments around it alone, change " << change;
            }
            changes = 0;
            const std::vector<NodeId> ids = LiveIds(f.book);
            for (int q = 0; q < 8; ++q) {
                const QString typed = random.Query(f.book, ids);
                const FindQuery query(typed);
                ASSERT_EQ(updated->Find(query), fromScratch->Find(query))
                    << "seed " << seed << ", change " << change << ", typed: " << typed.toStdString();
                if (q < 2) {
                    ASSERT_EQ(updated->Find(query), PlainFind(f.book, typed))
                        << "seed " << seed << ", change " << change << ", typed: " << typed.toStdString();
                }
            }
        }
    }
}

// Contacts that hash alike give no place to cut the index at: it is cut every so many contacts, and segments
// of the same contacts are taken over wherever they now lie.
TEST(Find, ABookOfOneContactRepeatedIsBroughtUpToDate) {
    std::vector<TContactRecord> records(20000, Contact("Same", "Sam", {"", "", "555-0100"}));
    BookFixture f(records);
    ContactFinder finder(f.book);
    EXPECT_EQ(finder.Index()->Find(FindQuery(QStringLiteral("sam"))).size(), 20000u);
    ASSERT_TRUE(f.book.GoToRecord(10000));
    f.book.ReplaceCurrent(Contact("Same", "Sam", {"", "", "555-0199"}));
    ASSERT_TRUE(f.book.AddContact(Contact("Same", "Sam", {"", "", "555-0142"}), [](NodeId) { return true; }));
    for (const char* typed : {"sam", "0199", "0142", "0100"}) {
        const FindQuery q(QString::fromUtf8(typed));
        EXPECT_EQ(finder.Index()->Find(q), FindIndex::Build(f.book)->Find(q)) << typed;
    }
    EXPECT_EQ(finder.Index()->Find(FindQuery(QStringLiteral("0142"))).size(), 1u);
    EXPECT_LE(finder.Folded(), 2u * 8192);
}

TEST(Find, ACancelledSearchStopsAndVisitsNoMore) {
    BookFixture f(SmallBook());
    const auto index = FindIndex::Build(f.book);
    std::atomic<bool> cancel{true};
    int visited = 0;
    index->Search(
        FindQuery(QStringLiteral("e")), [&](const FindHit&) { return ++visited, true; }, &cancel);
    EXPECT_EQ(visited, 0);
    cancel = false;
    index->Search(
        FindQuery(QStringLiteral("e")), [&](const FindHit&) { return ++visited < 2; }, &cancel);
    EXPECT_EQ(visited, 2);
}

} // namespace
