// The CardDAV client over the real HTTP transport against the contacts servers with-dav-servers.sh starts:
// Radicale (with a login) and Xandikos. Each test runs against both; without the servers' addresses in the
// environment these tests are skipped (ctest runs them through the script).
#include "core/carddav/CardDavClient.h"
#include "platform/QtHttpTransport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <optional>
#include <QUuid>
#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::carddav;

namespace {

// One contacts server under test: its name becomes the test-name suffix, the two variables hold
// its root and address book URLs, and login says whether requests carry DAV_USER and DAV_PASSWORD.
struct Server {
    const char* name;
    const char* rootVariable;
    const char* bookVariable;
    bool login;
};

// Each entry runs every LiveServer test once.
const Server kServers[] = {
    {"Radicale", "RADICALE_URL", "RADICALE_BOOK", true},
    {"Xandikos", "XANDIKOS_URL", "XANDIKOS_BOOK", false},
};

QString Env(const char* name) { return qEnvironmentVariable(name); }

// A minimal vCard 3.0 with CR LF line ends; the name goes into both FN and N, so "Ann One" gives
// "FN:Ann One" and "N:Ann One;;;;".
QByteArray Card(const QString& uid, const QString& name) {
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\nEND:VCARD\r\n").arg(uid, name).toUtf8();
}

// A fresh UUID per card, so repeated runs against the same server never meet cards left by earlier
// runs.
QString NewUid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

class LiveServer : public ::testing::TestWithParam<Server> {
protected:
    // Only the root variable decides the skip; the book variable is read alongside it.
    void SetUp() override {
        root_ = Env(GetParam().rootVariable);
        book_ = Env(GetParam().bookVariable);
        if (root_.isEmpty()) GTEST_SKIP() << "no contacts servers: run through tests/carddav/with-dav-servers.sh";
        if (GetParam().login) {
            // Servers without a login get a transport with an empty user name and password.
            transport_ = std::make_unique<QtHttpTransport>(Env("DAV_USER"), Env("DAV_PASSWORD"));
        } else {
            transport_ = std::make_unique<QtHttpTransport>(QString(), QString());
        }
    }

    // A client bound straight to the known book URL, with no discovery first.
    CardDavClient Client(CardDavClient::Options options = {}) { return CardDavClient(*transport_, book_, options); }

    QString root_;
    QString book_;
    std::unique_ptr<QtHttpTransport> transport_;
};

// The error `call` ends with; a call that ends without one fails the test, saying what was let through.
std::optional<CardServerError> ErrorOf(const std::function<void()>& call, const char* letThrough) {
    // Any exception other than CardServerError passes out of this function and ends the test.
    try {
        call();
    } catch (const CardServerError& e) {
        return e;
    }
    ADD_FAILURE() << letThrough;
    return std::nullopt;
}

// Linear search by href; the pointer points into cards and is only valid while that list lives
// unchanged; null when no card has the href.
const ServerCard* Find(const QList<ServerCard>& cards, const QString& href) {
    for (const ServerCard& card : cards) {
        if (card.href == href) return &card;
    }
    return nullptr;
}

// Each typed address must end at the same book, and Discover must also make it the client's
// collection.
TEST_P(LiveServer, FindsTheAddressBookFromTheServerOrFromItself) {
    // The server, the address book with and without its final slash, and a folder that isn't there (found through
    // /.well-known/carddav, which both servers redirect).
    for (const QString& typed : {root_, book_, book_.chopped(1), root_ + QStringLiteral("no-such-folder/")}) {
        SCOPED_TRACE(typed.toStdString());
        // The client starts from the typed address, not from book_, so only Discover can make
        // Collection() equal book_.
        CardDavClient client(*transport_, typed);
        const DiscoveredBook found = client.Discover();
        EXPECT_EQ(found.collection, book_);
        EXPECT_TRUE(found.syncCollection);
        EXPECT_EQ(client.Collection(), book_);
    }
}

TEST_P(LiveServer, WritesOnlyOverTheVersionItKnows) {
    CardDavClient client = Client();
    const QString uid = NewUid();
    const QString href = client.HrefFor(uid);
    // The href lies below the book's path and ends with "<uid>.vcf".
    ASSERT_TRUE(href.startsWith(QUrl(book_).path()) && href.endsWith(uid + QStringLiteral(".vcf"))) << href.toStdString();

    // An empty ETag means create only: the second Put to the same href must come back as a
    // Conflict, not overwrite.
    WriteResult made = client.Put(href, Card(uid, QStringLiteral("Ann One")), {});
    ASSERT_EQ(made.outcome, WriteResult::Outcome::Done) << made.words.toStdString();
    EXPECT_EQ(client.Put(href, Card(uid, QStringLiteral("Ann Twice")), {}).outcome, WriteResult::Outcome::Conflict);

    QList<ServerCard> fetched = client.Fetch({href});
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_TRUE(fetched[0].vcard.contains("FN:Ann One"));
    const QByteArray first = fetched[0].etag;
    ASSERT_FALSE(first.isEmpty());
    // A server need not return an ETag on creation; it is compared only when given.
    if (!made.etag.isEmpty()) {
        EXPECT_EQ(made.etag, first);
    }

    // Writing over the ETag just fetched is an update and must go through, giving the card a new
    // ETag.
    const WriteResult changed = client.Put(href, Card(uid, QStringLiteral("Ann Two")), first);
    ASSERT_EQ(changed.outcome, WriteResult::Outcome::Done) << changed.words.toStdString();
    fetched = client.Fetch({href});
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_TRUE(fetched[0].vcard.contains("FN:Ann Two"));
    const QByteArray second = fetched[0].etag;
    EXPECT_NE(second, first);

    // Someone else's version meanwhile: neither an update nor a deletion over the old ETag goes through.
    EXPECT_EQ(client.Put(href, Card(uid, QStringLiteral("Ann Stale")), first).outcome, WriteResult::Outcome::Conflict);
    EXPECT_EQ(client.Delete(href, first).outcome, WriteResult::Outcome::Conflict);
    // value(0) yields an empty card if nothing came back, so this fails rather than crashes.
    EXPECT_TRUE(client.Fetch({href}).value(0).vcard.contains("FN:Ann Two"));

    EXPECT_EQ(client.Delete(href, second).outcome, WriteResult::Outcome::Done);
    // Deleting what is already deleted is reported as Gone.
    EXPECT_EQ(client.Delete(href, second).outcome, WriteResult::Outcome::Gone);
    const WriteResult late = client.Put(href, Card(uid, QStringLiteral("Ann Late")), second);
    // Writing over the ETag of a deleted card is refused either way, and nothing is recreated.
    EXPECT_TRUE(late.outcome == WriteResult::Outcome::Conflict || late.outcome == WriteResult::Outcome::Gone);
    EXPECT_TRUE(client.Fetch({href}).isEmpty());
}

TEST_P(LiveServer, RefusedCardIsTold) {
    CardDavClient client = Client();
    const QString href = client.HrefFor(NewUid());
    // A body that is not a vCard must be refused, with the server's words kept.
    const WriteResult refused = client.Put(href, "this is not a card", {});
    EXPECT_EQ(refused.outcome, WriteResult::Outcome::Refused);
    EXPECT_FALSE(refused.words.isEmpty());
}

TEST_P(LiveServer, ListsChangesWithSyncCollectionAndWithout) {
    for (const bool useSync : {true, false}) {
        SCOPED_TRACE(useSync ? "sync-collection" : "PROPFIND");
        CardDavClient client = Client({.useSyncCollection = useSync, .fetchBatch = 2});
        const ServerChanges start = client.ChangesSince({});
        EXPECT_TRUE(start.complete);
        // Only sync-collection returns a token; a PROPFIND listing returns none, so the token is
        // empty exactly when useSync is false.
        EXPECT_EQ(start.token.isEmpty(), !useSync);

        // One plain UID, one that needs encoding, one that can't be a file name as it is.
        const QString base = NewUid();
        const QStringList uids = {base + QStringLiteral("-a"), base + QStringLiteral("@b+c=d"),
                                  base + QStringLiteral("/é ü?")};
        QStringList hrefs;
        for (const QString& uid : uids) {
            hrefs.append(client.HrefFor(uid));
            ASSERT_EQ(client.Put(hrefs.last(), Card(uid, uid), {}).outcome, WriteResult::Outcome::Done);
        }
        // The UID with a slash must not become a percent-encoded slash in its href.
        EXPECT_FALSE(hrefs[2].contains(QStringLiteral("%2F")));

        const ServerChanges added = client.ChangesSince(start.token);
        for (const QString& href : hrefs) EXPECT_NE(Find(added.changed, href), nullptr) << href.toStdString();
        // The fourth href was never written, so only the three cards that exist come back.
        const QList<ServerCard> cards = client.Fetch(hrefs + QStringList{client.HrefFor(NewUid())});
        ASSERT_EQ(cards.size(), 3);
        for (qsizetype i = 0; i < 3; ++i) {
            const ServerCard* card = Find(cards, hrefs[i]);
            ASSERT_NE(card, nullptr);
            EXPECT_TRUE(card->vcard.contains(uids[i].toUtf8()));
            // The ETag in the change listing must match the one the fetch returns for the same
            // card.
            EXPECT_EQ(card->etag, Find(added.changed, hrefs[i])->etag);
        }

        // An edit and a deletion.
        const WriteResult edited = client.Put(hrefs[0], Card(uids[0], QStringLiteral("Edited")), Find(cards, hrefs[0])->etag);
        ASSERT_EQ(edited.outcome, WriteResult::Outcome::Done);
        ASSERT_EQ(client.Delete(hrefs[1], Find(cards, hrefs[1])->etag).outcome, WriteResult::Outcome::Done);
        // From the token of the previous listing: with sync-collection a delta, without it a full
        // listing again.
        const ServerChanges later = client.ChangesSince(added.token);
        const ServerCard* now = Find(later.changed, hrefs[0]);
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now->etag, Find(cards, hrefs[0])->etag);
        EXPECT_EQ(Find(later.changed, hrefs[1]), nullptr);
        // sync-collection reports just the delta: one changed card, one deleted href, and complete
        // false because it is not the whole book.
        if (useSync) {
            EXPECT_FALSE(later.complete);
            EXPECT_EQ(later.changed.size(), 1);
            EXPECT_EQ(later.deleted, QList<QString>{hrefs[1]});
        } else {
            // A PROPFIND listing is the whole book, so hrefs[2] is there too and deletions show
            // only by absence.
            EXPECT_TRUE(later.complete);
            EXPECT_TRUE(later.deleted.isEmpty());
            EXPECT_NE(Find(later.changed, hrefs[2]), nullptr);
        }

        // A token the server does not know: every card again, marked complete.
        const ServerChanges forgotten = client.ChangesSince("http://example.test/ns/sync/unknown-token");
        // An unknown token brings back every card still in the book, hrefs[1] being deleted, and
        // complete is set.
        EXPECT_TRUE(forgotten.complete);
        EXPECT_NE(Find(forgotten.changed, hrefs[0]), nullptr);
        EXPECT_NE(Find(forgotten.changed, hrefs[2]), nullptr);
        EXPECT_EQ(Find(forgotten.changed, hrefs[1]), nullptr);
    }
}

// Names each instance by its server, e.g. Servers/LiveServer.RefusedCardIsTold/Radicale.
INSTANTIATE_TEST_SUITE_P(Servers, LiveServer, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveFailures, WrongPasswordIsTold) {
    if (Env("RADICALE_BOOK").isEmpty()) GTEST_SKIP() << "no contacts servers";
    QtHttpTransport transport(Env("DAV_USER"), QStringLiteral("not-the-Secret-42"));
    CardDavClient client(transport, Env("RADICALE_URL"));
    const std::optional<CardServerError> e = ErrorOf([&] { client.Discover(); }, "a wrong password was let through");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), CardServerError::Kind::Login);
    EXPECT_EQ(e->Words(), QStringLiteral("The server refused the user name or password."));
    // Without any credentials, a request to the book itself fails too.
    QtHttpTransport nobody{QString(), QString()};
    CardDavClient anonymous(nobody, Env("RADICALE_BOOK"));
    EXPECT_THROW(anonymous.ChangesSince({}), CardServerError);
}

TEST(LiveFailures, UntrustedCertificateIsRefused) {
    // The TLS address's certificate is not trusted by the transport, so Discover must fail as a
    // Network error without the password appearing in its words.
    if (Env("RADICALE_TLS_URL").isEmpty()) GTEST_SKIP() << "no contacts servers";
    QtHttpTransport transport(Env("DAV_USER"), Env("DAV_PASSWORD"));
    CardDavClient client(transport, Env("RADICALE_TLS_URL"));
    const std::optional<CardServerError> e = ErrorOf([&] { client.Discover(); }, "a self-signed certificate was accepted");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), CardServerError::Kind::Network);
    EXPECT_TRUE(e->Words().startsWith(QStringLiteral("The certificate of 127.0.0.1 is not trusted: "))) << e->what();
    EXPECT_FALSE(e->Words().contains(Env("DAV_PASSWORD")));
}

TEST(LiveFailures, NoServerIsTold) {
    // Nothing is expected to listen on this port; the idle limit keeps the test from waiting long.
    QtHttpTransport transport(QString(), QString(), {.idleLimitMs = 5000});
    CardDavClient client(transport, QStringLiteral("http://127.0.0.1:1/"));
    const std::optional<CardServerError> e = ErrorOf([&] { client.ChangesSince({}); }, "a connection to nowhere succeeded");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), CardServerError::Kind::Network);
    EXPECT_TRUE(e->Words().startsWith(QStringLiteral("The connection to 127.0.0.1 failed: "))) << e->what();
}

// The connection cut in the middle of an exchange: the call fails in words, never hangs or succeeds with half an
// answer; the next call, on a new connection, goes through.
TEST(LiveFailures, CutConnectionIsTold) {
    const QUrl server(Env("XANDIKOS_URL"));
    if (server.isEmpty()) GTEST_SKIP() << "no contacts servers";
    // Each round cuts the connection after this many bytes; the proxy prints the port it listens
    // on as its first line.
    for (const int cutAfter : {0, 150, 700, 1500}) {
        SCOPED_TRACE(cutAfter);
        QProcess proxy;
        proxy.start(QStringLiteral("python3"), {QStringLiteral(TELVARA_CUTTING_PROXY), QString::number(server.port()),
                                                QString::number(cutAfter)});
        // Up to ten seconds for the proxy to start and print its port.
        ASSERT_TRUE(proxy.waitForReadyRead(10000));
        const QString port = QString::fromLatin1(proxy.readLine().trimmed());
        QtHttpTransport transport(QString(), QString(), {.idleLimitMs = 10000});
        CardDavClient client(transport, QStringLiteral("http://127.0.0.1:%1/").arg(port));
        bool cut = false;
        try {
            client.Discover();
        } catch (const CardServerError& e) {
            cut = true;
            EXPECT_EQ(e.kind(), CardServerError::Kind::Network) << e.what();
            EXPECT_TRUE(e.Words().startsWith(QStringLiteral("The connection to 127.0.0.1 failed: "))) << e.what();
        }
        // A request the server never answered may be sent again on a new connection (before the first answer, or
        // between two); byte 700 falls inside the first answer, which can't be.
        if (cutAfter == 700) {
            EXPECT_TRUE(cut) << "an answer cut in the middle went unnoticed";
        }
        // Whether or not the cut surfaced, the same client's next Discover, on a new connection,
        // must find the Xandikos book.
        const DiscoveredBook found = client.Discover();
        EXPECT_TRUE(found.collection.endsWith(QStringLiteral("/user/contacts/addressbook/")));
        // Each round stops its proxy before the next starts one of its own.
        proxy.terminate();
        proxy.waitForFinished(5000);
    }
}

// A server that asks for a Digest login (neither server above does): it is answered, and a wrong password is
// answered only once per request before the refusal comes back in words.
class DigestServer {
public:
    // Listens on a free local port; every accepted socket is served on each readyRead.
    DigestServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
            }
        });
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/book/").arg(server_.serverPort()); }
    int requests = 0;
    int answered = 0; // requests that carried a Digest answer

private:
    static QByteArray Md5(const QByteArray& text) { return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex(); }

    // Bytes pile up per socket until the headers and a body of Content-Length bytes have arrived;
    // then exactly one request is taken off, leaving any following bytes for the next call. With
    // headers ending at index 100 and a length of 20, it waits for 124 bytes and removes 124.
    void Serve(QTcpSocket* socket) {
        QByteArray& pending = pending_[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        // Without a Content-Length header the capture is empty and the length is 0.
        const qsizetype length = QRegularExpression(QStringLiteral("(?i)content-length: *(\\d+)"))
                                     .match(QString::fromLatin1(pending.left(end)))
                                     .captured(1)
                                     .toLongLong();
        if (pending.size() < end + 4 + length) return;
        const QByteArray head = pending.left(end);
        pending.remove(0, end + 4 + length);
        ++requests;
        // The request line split on spaces; its first word, the method, goes into HA2.
        const QList<QByteArray> first = head.left(head.indexOf('\r')).split(' ');
        const QRegularExpressionMatch auth =
            QRegularExpression(QStringLiteral("(?i)authorization: digest (.*)")).match(QString::fromLatin1(head));
        bool ok = false;
        if (auth.hasMatch()) {
            ++answered;
            QHash<QString, QString> f;
            const QRegularExpression field(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
            for (auto it = field.globalMatch(auth.captured(1)); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                f.insert(m.captured(1), m.captured(2) + m.captured(3));
            }
            // HA1 over user name, realm and password; the realm matches the one in the challenge
            // below.
            const QByteArray ha1 = Md5("ann:carddav:Right-Secret");
            const QByteArray ha2 = Md5(first.value(0) + ':' + f.value(QStringLiteral("uri")).toLatin1());
            // The expected response for qop auth: MD5 of HA1, nonce, nc, cnonce, "auth" and HA2
            // joined by colons, taking the nonce from the client's own fields.
            const QByteArray expected = Md5(ha1 + ':' + f.value(QStringLiteral("nonce")).toLatin1() + ':' +
                                            f.value(QStringLiteral("nc")).toLatin1() + ':' +
                                            f.value(QStringLiteral("cnonce")).toLatin1() + ":auth:" + ha2);
            ok = f.value(QStringLiteral("username")) == u"ann" && f.value(QStringLiteral("response")).toLatin1() == expected;
        }
        QByteArray body;
        QByteArray status = "207 Multi-Status";
        QByteArray extra;
        // Every request without a correct answer gets a 401 with a Digest challenge; a correct one
        // gets a 207 describing /book/ as an address book collection.
        if (!ok) {
            status = "401 Unauthorized";
            extra = "WWW-Authenticate: Digest realm=\"carddav\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5\r\n";
        } else {
            body = R"(<multistatus xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><response><href>/book/</href>)"
                   R"(<propstat><prop><resourcetype><collection/><C:addressbook/></resourcetype></prop>)"
                   R"(<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)";
        }
        // Content-Length is always sent, 0 for the 401, so the client can read exactly one answer.
        socket->write("HTTP/1.1 " + status + "\r\n" + extra + "Content-Type: application/xml\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

TEST(LocalFailures, SilentServerIsGivenUp) {
    // The system accepts connections on the listening port, but nothing here ever reads or answers
    // them.
    QTcpServer silent; // connections are taken by the system and never read
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QtHttpTransport transport(QString(), QString(), {.idleLimitMs = 500});
    CardDavClient client(transport, QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    const std::optional<CardServerError> e = ErrorOf([&] { client.Discover(); }, "a server that never answers was taken for an answer");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), CardServerError::Kind::Network);
    // The 500 ms idle limit is stated as 0.5 seconds.
    EXPECT_EQ(e->Words(), QStringLiteral("The server 127.0.0.1 did not answer for 0.5 seconds."));
}

TEST(DigestLogin, IsAnsweredOnceAndARefusalIsTold) {
    {
        // The right password: the first server and transport are destroyed at the end of this
        // block, before the wrong-password case.
        DigestServer server;
        QtHttpTransport transport(QStringLiteral("ann"), QStringLiteral("Right-Secret"), {.idleLimitMs = 10000});
        CardDavClient client(transport, server.Url());
        EXPECT_EQ(client.Discover().collection, server.Url());
        EXPECT_GE(server.answered, 1);
    }
    DigestServer server;
    QtHttpTransport transport(QStringLiteral("ann"), QStringLiteral("Wrong-Secret"), {.idleLimitMs = 10000});
    CardDavClient client(transport, server.Url());
    const std::optional<CardServerError> e = ErrorOf([&] { client.Discover(); }, "a refused Digest login went through");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), CardServerError::Kind::Login);
    EXPECT_EQ(e->Words(), QStringLiteral("The server refused the user name or password."));
    // Two requests: the first, plain one draws the challenge; the second carries the single wrong
    // Digest answer, and its 401 ends the call with no further try.
    EXPECT_EQ(server.answered, 1);
    EXPECT_EQ(server.requests, 2);
}

} // namespace

int main(int argc, char** argv) {
    // Qt's network and process classes used by the tests need the application object, made before
    // any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
