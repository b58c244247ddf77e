// A sync cut off at each of its requests in turn, against Radicale and Xandikos: a proxy in front of the server
// drops the connection as a request goes out (the server never sees it) or as its answer comes back (the server
// did its work, the client never hears of it), and a full sync follows. Both sides must then hold exactly the
// contacts an uncut sync leaves, nothing lost and nothing twice. The server's side is judged by the server's own
// listing, read by a vCard parser that is not ours (server-cards.py, python3-vobject). Each case starts from an
// address book of its own, made for it on the server.
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/carddav/BookSync.h"
#include "core/carddav/CardDavClient.h"
#include "core/exchange/Exchange.h"
#include "core/exchange/VCardMapping.h"
#include "platform/QtHttpTransport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace telvara;
using namespace telvara::carddav;

namespace {

struct Server {
    const char* name;
    const char* rootVariable;
    const char* home; // where new address books may be made, below the root
    bool login;
};

const Server kServers[] = {
    {"Radicale", "RADICALE_URL", "alice/", true},
    {"Xandikos", "XANDIKOS_URL", "user/contacts/", false},
};

ContactFields Person(const char* last, const char* first, const char* phone) {
    ContactFields f;
    f[kLastName] = QString::fromUtf8(last);
    f[kFirstName] = QString::fromUtf8(first);
    f[kHomePhone] = QString::fromUtf8(phone);
    return f;
}

std::string Text(const QString& last, const QString& first, const QString& phones) {
    return (last + u'|' + first + u'|' + phones).toStdString();
}
std::string Text(const ContactFields& f) { return Text(f[kLastName], f[kFirstName], f[kHomePhone]); }

std::vector<std::string> Texts(std::initializer_list<ContactFields> list) {
    std::vector<std::string> out;
    for (const ContactFields& f : list) out.push_back(Text(f));
    std::sort(out.begin(), out.end());
    return out;
}

// A card as a phone writes it, with a UID of its own.
QByteArray CardOf(const ContactFields& f, const QUuid& uid) {
    QByteArray out;
    exchange::WriteCard(out, exchange::CardFromContact(f, exchange::VCardVersion::V30, uid), exchange::VCardVersion::V30);
    return out;
}

// The proxy in front of a server, at one address for the whole test (the sync file knows the address book by its
// address): it passes everything until armed to cut ("request:N" or "answer:N", see cutting-proxy.py).
class Proxy {
public:
    explicit Proxy(int port) {
        process_.start(QStringLiteral("python3"), {QStringLiteral(TELVARA_CUTTING_PROXY), QString::number(port),
                                                   QStringLiteral("control")});
        if (process_.waitForReadyRead(10000)) port_ = process_.readLine().trimmed().toInt();
    }
    ~Proxy() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    int Port() const { return port_; }
    void Arm(const QString& cut) {
        output_.clear();
        process_.write(cut.toLatin1() + '\n');
        while (!output_.contains("armed\n") && process_.waitForReadyRead(10000)) output_ += process_.readAllStandardOutput();
        output_.clear();
    }
    // Whether the connection was cut since the proxy was armed.
    bool Cut() {
        process_.waitForReadyRead(50);
        output_ += process_.readAllStandardOutput();
        return output_.contains("cut\n");
    }

private:
    QProcess process_;
    int port_ = 0;
    QByteArray output_;
};

class CutSync : public ::testing::TestWithParam<Server> {
public:
    void SetUp() override {
        const QString root = qEnvironmentVariable(GetParam().rootVariable);
        if (root.isEmpty()) GTEST_SKIP() << "no contacts servers: run through tests/carddav/with-dav-servers.sh";
        home_ = QUrl(root).resolved(QUrl(QString::fromLatin1(GetParam().home)));
        if (GetParam().login) {
            user_ = qEnvironmentVariable("DAV_USER");
            password_ = qEnvironmentVariable("DAV_PASSWORD");
        }
        proxy_ = std::make_unique<Proxy>(QUrl(root).port());
        ASSERT_NE(proxy_->Port(), 0) << "the proxy did not start";
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import vobject")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            GTEST_SKIP() << "python3-vobject is not installed (scripts/install-deps installs it)";
    }

    // A new, empty address book on the server.
    QUrl NewAddressBook() {
        QtHttpTransport transport(user_, password_);
        const QUrl url = home_.resolved(
            QUrl(QStringLiteral("cut-%1/").arg(QUuid::createUuid().toString(QUuid::Id128).left(12))));
        const HttpResponse made = transport.Send(
            {"MKCOL", url, {{"Content-Type", "application/xml; charset=utf-8"}},
             R"(<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">)"
             R"(<D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set>)"
             R"(</D:mkcol>)"});
        EXPECT_EQ(made.status, 201) << made.error.toStdString() << made.body.toStdString();
        return url;
    }

    // A sync of the book, always through the proxy.
    SyncSummary Sync(const QString& book, const QUrl& url) {
        QtHttpTransport transport(user_, password_, {.idleLimitMs = 10000});
        QUrl through = url;
        through.setPort(proxy_->Port());
        CardDavClient client(transport, through.toString());
        return SyncBookFile(book, client);
    }

    // The address books as the server lists them, read by python3-vobject (one run for all, as it is slow to
    // start): for each, its contacts' texts, sorted; every UID must be there once.
    std::map<QString, std::vector<std::string>> ServerTexts(const QList<QUrl>& urls) {
        QProcess lister;
        QStringList args{QStringLiteral(TELVARA_SERVER_CARDS)};
        if (!user_.isEmpty()) args << QStringLiteral("--login") << user_ + u':' + password_;
        for (const QUrl& url : urls) args << url.toString();
        lister.start(QStringLiteral("/usr/bin/python3"), args);
        lister.waitForFinished(120000);
        EXPECT_EQ(lister.exitCode(), 0) << lister.readAllStandardError().toStdString();
        std::map<QString, std::vector<std::string>> books;
        const QJsonObject listed = QJsonDocument::fromJson(lister.readAllStandardOutput()).object();
        for (auto book = listed.begin(); book != listed.end(); ++book) {
            std::vector<std::string>& texts = books[book.key()];
            QStringList uids;
            for (const QJsonValue& v : book.value().toArray()) {
                const QJsonObject o = v.toObject();
                QStringList tel;
                for (const QJsonValue& t : o[u"tel"].toArray()) tel << t.toString();
                texts.push_back(Text(o[u"family"].toString(), o[u"given"].toString(), tel.join(u',')));
                uids << o[u"uid"].toString();
            }
            std::sort(texts.begin(), texts.end());
            const qsizetype all = uids.size();
            uids.removeDuplicates();
            EXPECT_EQ(uids.size(), all) << "a UID is twice in " << book.key().toStdString();
        }
        return books;
    }

    static std::vector<std::string> BookTexts(const QString& path) {
        ContactBook book(path);
        book.LoadContacts();
        std::vector<std::string> out;
        book.InOrder([&](NodeId id) {
            if (!book.IsDeleted(id)) out.push_back(Text(ReadFields(book.Record(id))));
        });
        std::sort(out.begin(), out.end());
        return out;
    }

    // The person's hands on the book (each change saved, as the program saves it)...
    static void InBook(const QString& path, const std::function<void(ContactBook&)>& change) {
        ContactBook book(path);
        book.LoadContacts();
        change(book);
    }
    // The contact of these name and number (its other texts as the sync left them).
    static void Select(ContactBook& book, const ContactFields& f) {
        bool found = false;
        book.InOrder([&](NodeId id) {
            if (book.IsDeleted(id) || Text(ReadFields(book.Record(id))) != Text(f)) return true;
            found = book.GoToRecord(book.Position(id));
            return false;
        });
        ASSERT_TRUE(found) << Text(f);
    }
    static void Add(const QString& path, const ContactFields& f) {
        InBook(path, [&](ContactBook& b) { b.AddContact(MakeRecord(f), [](NodeId) { return true; }); });
    }
    static void Edit(const QString& path, const ContactFields& from, const ContactFields& to) {
        InBook(path, [&](ContactBook& b) {
            Select(b, from);
            ContactFields now = ReadFields(b.Record(b.Current()));
            for (const int field : {kLastName, kFirstName, kHomePhone}) now[field] = to[field];
            b.ReplaceCurrent(MakeRecord(now));
        });
    }
    static void Delete(const QString& path, const ContactFields& f) {
        InBook(path, [&](ContactBook& b) {
            Select(b, f);
            b.DeleteCurrent();
        });
    }

    // ... and on the server, as a phone: a new card, a card edited keeping its UID, a card deleted.
    void AddThere(const QUrl& url, const ContactFields& f) {
        QtHttpTransport transport(user_, password_);
        CardDavClient phone(transport, url.toString());
        const QUuid uid = QUuid::createUuid();
        const WriteResult r = phone.Put(phone.HrefFor(QStringLiteral("phone-") + uid.toString(QUuid::WithoutBraces)),
                                        CardOf(f, uid), {});
        EXPECT_EQ(r.outcome, WriteResult::Outcome::Done) << r.words.toStdString();
    }
    void ChangeThere(const QUrl& url, const ContactFields& from, const ContactFields* to) {
        QtHttpTransport transport(user_, password_);
        CardDavClient phone(transport, url.toString());
        QList<QString> hrefs;
        for (const ServerCard& c : phone.ChangesSince({}).changed) hrefs << c.href;
        for (const ServerCard& card : phone.Fetch(hrefs)) {
            // (The card came inside XML, which reads its CR LF line ends as LF.)
            if (!card.vcard.contains(":" + from[kHomePhone].toUtf8() + "\n")) continue;
            QString uid;
            for (const QByteArray& line : card.vcard.split('\n'))
                if (line.startsWith("UID:")) uid = QString::fromUtf8(line.mid(4).trimmed()).remove(QStringLiteral("urn:uuid:"));
            ASSERT_FALSE(QUuid::fromString(uid).isNull()) << card.vcard.toStdString();
            const WriteResult r = to ? phone.Put(card.href, CardOf(*to, QUuid::fromString(uid)), card.etag)
                                     : phone.Delete(card.href, card.etag);
            EXPECT_EQ(r.outcome, WriteResult::Outcome::Done) << r.words.toStdString();
            return;
        }
        ADD_FAILURE() << "no card " << Text(from) << " on the server";
    }

    std::unique_ptr<Proxy> proxy_;

private:
    QUrl home_;
    QString user_, password_;
};

const ContactFields kAnn = Person("Lee", "Ann", "555 0101"), kBob = Person("Ray", "Bob", "555 0102"),
                    kCid = Person("Oku", "Cid", "555 0103"), kEve = Person("Sol", "Eve", "555 0104"),
                    kFay = Person("Ng", "Fay", "555 0105");
const ContactFields kAnnHere = Person("Lee", "Ann", "555 1111"), kAnnThere = Person("Lee", "Ann", "555 2222"),
                    kCidThere = Person("Oku", "Cid", "555 7777"), kDan = Person("Kim", "Dan", "555 0106"),
                    kFayHere = Person("Ng", "Fay", "555 6666"), kGus = Person("Ito", "Gus", "555 0107");

struct Case {
    const char* what;
    std::function<void(CutSync&, const QString& book, const QUrl& url)> prepare;
    std::vector<std::string> expected;
};

TEST_P(CutSync, ACutAtAnyRequestIsFinishedByTheNextSyncWithNothingLostOrTwice) {
    // Contacts on both sides before the first sync.
    const auto first = [](CutSync& t, const QString& book, const QUrl& url) {
        Add(book, kAnn);
        Add(book, kBob);
        Add(book, kCid);
        t.AddThere(url, kEve);
        t.AddThere(url, kFay);
    };
    // After a first sync, every kind of change: a conflict, deleted, changed and added on each side.
    const auto changes = [&first](CutSync& t, const QString& book, const QUrl& url) {
        first(t, book, url);
        const SyncSummary s = t.Sync(book, url);
        ASSERT_FALSE(s.Failed()) << s.failure.toStdString();
        Edit(book, kAnn, kAnnHere);
        t.ChangeThere(url, kAnn, &kAnnThere);
        Delete(book, kBob);
        t.ChangeThere(url, kCid, &kCidThere);
        t.ChangeThere(url, kEve, nullptr);
        Edit(book, kFay, kFayHere);
        Add(book, kDan);
        t.AddThere(url, kGus);
    };
    const Case cases[] = {
        {"first sync", first, Texts({kAnn, kBob, kCid, kEve, kFay})},
        {"sync of changes on both sides", changes, Texts({kAnnHere, kAnnThere, kCidThere, kDan, kFayHere, kGus})},
    };
    for (const Case& c : cases) {
        for (const char* where : {"request", "answer"}) {
            std::vector<std::pair<std::string, QUrl>> made; // each cut's address book, to be listed at the end
            for (int n = 1;; ++n) {
                const std::string trace = testing::PrintToString(c.what) + ", cut at " + where + " " + std::to_string(n);
                SCOPED_TRACE(trace);
                QTemporaryDir dir;
                const QString book = dir.filePath(QStringLiteral("Telvara.dat"));
                const QUrl url = NewAddressBook();
                c.prepare(*this, book, url);
                if (HasFatalFailure()) return;

                bool cut = false;
                {
                    proxy_->Arm(QStringLiteral("%1:%2").arg(QString::fromLatin1(where)).arg(n));
                    const SyncSummary s = Sync(book, url);
                    cut = proxy_->Cut();
                    proxy_->Arm(QStringLiteral("none"));
                    if (!cut) {
                        // The sync had fewer requests: it ran whole, and is the one the others must end as.
                        EXPECT_FALSE(s.Failed()) << s.failure.toStdString();
                        EXPECT_GE(n, 4);
                    }
                }
                if (cut) {
                    const SyncSummary again = Sync(book, url);
                    EXPECT_FALSE(again.Failed()) << again.failure.toStdString();
                    EXPECT_TRUE(again.skipped.isEmpty()) << again.skipped.join(u'\n').toStdString();
                }
                EXPECT_EQ(BookTexts(book), c.expected);
                made.emplace_back(trace, url);
                // And a further sync finds nothing left to do.
                const SyncSummary after = Sync(book, url);
                EXPECT_EQ(after.Lines().mid(1), (QStringList{QStringLiteral("In the book: 0 added, 0 changed, 0 deleted."),
                                                             QStringLiteral("On the server: 0 added, 0 changed, 0 deleted.")}));
                if (!cut || HasFailure()) break;
                ASSERT_LT(n, 100) << "the sync never ran whole";
            }
            QList<QUrl> urls;
            for (const auto& m : made) urls << m.second;
            const std::map<QString, std::vector<std::string>> listed = ServerTexts(urls);
            for (const auto& [trace, url] : made) {
                SCOPED_TRACE(trace);
                const auto book = listed.find(url.toString());
                ASSERT_NE(book, listed.end());
                EXPECT_EQ(book->second, c.expected);
            }
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CutSync, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
