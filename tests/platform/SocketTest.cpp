// The socket layer against real peers on loopback: lookups, connects, lines sent whole under back-pressure,
// reads bounded per event, closes told once, and the error texts shown.
#include "platform/Socket.h"
#include "LoopbackServer.h"
#include "QtApplicationSuite.h"
#include "ScriptedDialogs.h"
#include "TransportRecorder.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace telvara;
using namespace telvara::test;

namespace {

using Owner = TransportRecorder;

} // namespace

// Gaps in the table matter: 10059 and the whole range 10062 to 10071 have empty texts, while
// 10005, 10072, 0, -1 and a code built from a system error fall back to the unknown text.
TEST(SocketErrorText, EveryCodeHasItsTextAndUnknownCodesTheUnknownText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {10004, "The call was canceled via WSACancelBlickingCall()."},
        {10013, "The address specified is a broadcast address, but the socket doesn't support sending broadcast "
                "packets."},
        {10035, "This is a non-blocking socket and no connections are present."},
        {10038, "The socket number used isn't a socket."},
        {10046, "The address family specified isn't supported by this protocol."},
        {10047, "The address family specified isn't supported by this protocol."},
        {10050, "WINSOCK.DLL has reported that the network subsystem has failed."},
        {10054, "The connection was reset by the remote host."},
        {10059, ""},
        {10060, "A connection attempt timed out; no connection was established."},
        {10061, "The connection was refused."},
        {10062, ""},
        {10071, ""},
        {10093, "WSAStartup() must be called successfully before you can use this function."},
        {10101, "The message terminated gracefully."},
        {11001, "The Authoritative Answer Host isn't available."},
        {11004, "No data record of the type has been requested."},
        {10005, "Unknown Error Occured."},
        {10072, "Unknown Error Occured."},
        {0, "Unknown Error Occured."},
        {-1, "Unknown Error Occured."},
        {TSocket::kSystemErrorBase + ENODATA, "Unknown Error Occured."},
    };
    for (const auto& c : cases) EXPECT_EQ(TSocket::SocketErrorText(c.code), QString::fromLatin1(c.text)) << c.code;
    // The range bounds are exact: 10072, just past it, gives the unknown text in the table above.
    for (int code = 10062; code <= 10071; ++code) EXPECT_TRUE(TSocket::SocketErrorText(code).isEmpty()) << code;
}

TEST(SocketErrorText, SystemAndResolverErrorsGetTheLayersCodes) {
    const struct {
        int systemError;
        int code;
    } errnos[] = {
        {0, 0},
        {EAGAIN, 10035},
        {EINPROGRESS, 10035},
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {ENETUNREACH, 10051},
        {EBADF, 10038},
        {ENOTSOCK, 10038},
        {EADDRNOTAVAIL, 10049},
        {EMFILE, 10024},
        {ENODATA, TSocket::kSystemErrorBase + ENODATA}, // 61: never mistaken for 10061
    };
    // Mapped system errors land on the layer's 100xx codes, and EAGAIN and EINPROGRESS share one.
    // An error with no mapping becomes kSystemErrorBase plus its errno, so ENODATA does not become
    // 10061, the refused-connection code.
    for (const auto& e : errnos) EXPECT_EQ(TSocket::SocketErrorCode(e.systemError), e.code) << e.systemError;
    const struct {
        int resolverError;
        int code;
    } resolver[] = {{0, 0},
                    {EAI_NONAME, 11001},
                    {EAI_AGAIN, 11002},
                    {EAI_FAIL, 11003},
                    {EAI_NODATA, 11004},
                    {EAI_ADDRFAMILY, 11004},
                    {EAI_MEMORY, 10055},
                    {EAI_SERVICE, 11003}};
    // Resolver errors map to the 110xx codes, except EAI_MEMORY, which gives 10055; EAI_NODATA and
    // EAI_ADDRFAMILY share 11004.
    for (const auto& r : resolver) EXPECT_EQ(TSocket::LookupErrorCode(r.resolverError), r.code) << r.resolverError;
}

class SocketTest : public QtApplicationSuite {
protected:
    // Resetting the socket first lets anything its destruction does happen before the dialogs and
    // the lookups in flight are checked.
    void TearDown() override {
        socket.reset();
        EXPECT_EQ(dialogs.Finish(), QStringList());
        // No resolver work outlives a test: a late notification would reach a socket that is gone.
        EXPECT_TRUE(WaitUntil([] { return TSocket::LookupsInFlight() == 0; }));
    }

    // Looks `name` up and waits for the outcome.
    void Lookup(const QByteArray& name) {
        // Cleared first, so Has finds this lookup's event and not an earlier one.
        owner.events.clear();
        socket->LookupHost(name);
        ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("lookup")); })) << name.constData();
    }
    // Connects to `port` on 127.0.0.1 and waits until the socket can take data (or, for a peer that closes at
    // once, until the connect is told).
    void Connect(std::uint16_t port, bool awaitWrite = true) {
        Lookup("127.0.0.1");
        // An address must be kept before connecting; without one the connect fails with 10049, as
        // a later test shows.
        ASSERT_TRUE(socket->TakeHostAddress());
        ASSERT_TRUE(socket->ConnectHost(port));
        const QString awaited = awaitWrite ? QStringLiteral("write") : QStringLiteral("connected");
        ASSERT_TRUE(WaitUntil([&] { return owner.Has(awaited); })) << owner.events.join(", ").toStdString();
        // The first events must be the lookup and the connect, each with code 0, then write
        // readiness when that was awaited; mid trims both lists to 2 or 3 entries.
        ASSERT_EQ(owner.events.mid(0, awaitWrite ? 3 : 2),
                  QStringList({"lookup 0", "connected 0", "write"}).mid(0, awaitWrite ? 3 : 2));
    }

    Owner owner;
    ScriptedDialogs dialogs;
    // Declared after owner and dialogs, which it is built from, so by member order it is destroyed
    // before them.
    std::unique_ptr<TSocket> socket = std::make_unique<TSocket>(owner, dialogs);
};

TEST_F(SocketTest, LooksNamesAndAddressesUp) {
    EXPECT_TRUE(socket->StartWinsock());
    Lookup("localhost");
    EXPECT_EQ(owner.events, QStringList{"lookup 0"});
    ASSERT_TRUE(socket->TakeHostAddress());
    EXPECT_EQ(socket->HostAddressText(), "127.0.0.1");

    Lookup("10.0.0.1"); // zero bytes inside an address are kept like any other
    ASSERT_TRUE(socket->TakeHostAddress());
    EXPECT_EQ(socket->HostAddressText(), "10.0.0.1");

    // An unknown name, an empty name and a name holding a NUL all fail with a resolver code from
    // 11001 to 11004 and leave no address. The length 8 keeps the NUL inside the last name.
    for (const QByteArray& name : {QByteArray("no-such-host.invalid"), QByteArray(), QByteArray("bad\0name", 8)}) {
        Lookup(name);
        ASSERT_EQ(owner.events.size(), 1);
        // Each event reads "lookup <code>", so the code starts after the 7 characters of "lookup
        // ".
        const int error = owner.events.first().mid(7).toInt();
        EXPECT_GE(error, 11001) << name.constData();
        EXPECT_LE(error, 11004) << name.constData();
        EXPECT_FALSE(socket->TakeHostAddress());
        EXPECT_EQ(socket->HostAddressText(), "");
    }
}

TEST_F(SocketTest, ANewLookupOrACloseDropsTheRunningOne) {
    socket->LookupHost("no-such-host.invalid");
    socket->LookupHost("localhost");
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("lookup")); }));
    // The second lookup drops the first, so only one event is told. Waiting until at most one
    // lookup is in flight and then pumping events gives a late result of the dropped one its
    // chance to show up, and the check proves it did not.
    ASSERT_TRUE(WaitUntil([] { return TSocket::LookupsInFlight() <= 1; })); // the dropped lookup's work ended
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.events, QStringList{"lookup 0"});
    EXPECT_TRUE(socket->TakeHostAddress());

    owner.events.clear();
    socket->LookupHost("localhost");
    // Closing right after starting a lookup drops it: no event is told and no address can be
    // taken.
    socket->CloseHostSocket();
    ASSERT_TRUE(WaitUntil([] { return TSocket::LookupsInFlight() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.events, QStringList());
    EXPECT_FALSE(socket->TakeHostAddress());
}

// Each owner outlives its socket in the vector, so a notification for a destroyed socket would
// still land on a live recorder and be counted in toldWhenGone.
TEST_F(SocketTest, ASocketDestroyedDuringItsLookupIsNeverTold) {
    // Every stage of a lookup: queued, running, finished but not yet told, told.
    std::vector<std::unique_ptr<Owner>> owners;
    for (int i = 0; i < 40; ++i) {
        owners.push_back(std::make_unique<Owner>());
        auto doomed = std::make_unique<TSocket>(*owners.back(), dialogs);
        // Odd i look up a name that resolves, even i one that fails, and i % 5 spins of the event
        // loop vary how far each lookup has got. For example, i = 3 looks up localhost, spins 3
        // times and also stops the layer.
        doomed->LookupHost(i % 2 ? "localhost" : "no-such-host.invalid");
        for (int spin = 0; spin < i % 5; ++spin) QCoreApplication::processEvents();
        if (i % 3 == 0) {
            StopSocketLayer(); // the program's end cancels every lookup as well
            // Set as soon as the layer stops, since from then on nothing may be told even though
            // the socket still exists.
            owners.back()->socketGone = true;
        }
        doomed.reset();
        owners.back()->socketGone = true;
    }
    ASSERT_TRUE(WaitUntil([] { return TSocket::LookupsInFlight() == 0; }));
    QCoreApplication::processEvents();
    // toldWhenGone stays 0 only when no socket was told anything after socketGone was set.
    for (const auto& o : owners) EXPECT_EQ(o->toldWhenGone, 0);
}

TEST_F(SocketTest, ConnectsReadsTheGreetingAndSendsLinesExactly) {
    QByteArray got;
    {
        // The server thread writes got; the test reads it only after the server's scope closes.
        LoopbackServer server([&](int fd) {
            SendAll(fd, "+OK ready\r\n");
            // 16 bytes: "HELO pc1" with CR LF is 10 and "QUIT" with CR LF is 6, so SendLine
            // appends CR LF to each line.
            got = ReceiveAll(fd, 10 + 6);
            SendAll(fd, "+OK bye\r\n");
        });
        Connect(server.Port());
        ASSERT_TRUE(WaitUntil([&] { return owner.received == "+OK ready\r\n"; }));
        EXPECT_TRUE(socket->IsOpen());
        socket->SendLine("HELO pc1");
        socket->SendLine("QUIT");
        ASSERT_TRUE(WaitUntil([&] { return owner.received.endsWith("+OK bye\r\n"); }));
        ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("closed")); }));
    }
    EXPECT_EQ(got, "HELO pc1\r\nQUIT\r\n");
    // The peer's close after its reply is told once, as "closed 0", after the three connect
    // events.
    EXPECT_EQ(owner.events, QStringList({"lookup 0", "connected 0", "write", "closed 0"}));
    EXPECT_FALSE(socket->IsOpen());
}

TEST_F(SocketTest, ARefusedConnectIsToldAsTheConnectsOutcome) {
    Lookup("127.0.0.1");
    ASSERT_TRUE(socket->TakeHostAddress());
    // ConnectHost returns true because the connect only starts here; the refusal comes later, as
    // the connect's outcome.
    ASSERT_TRUE(socket->ConnectHost(ClosedLoopbackPort()));
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("connected")); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.events, QStringList({"lookup 0", "connected 10061"})); // nothing shown: the owner reports it
    EXPECT_FALSE(socket->IsOpen());
}

TEST_F(SocketTest, AConnectThatFailsAtOnceIsShownAndStillToldLater) {
    // No address was kept: the connect cannot even start.
    dialogs.Expect(MsgKind::Plain, TSocket::SocketErrorText(10049), MsgButton::Ok);
    // ConnectHost still returns true: the box for 10049 is shown at once, and the owner hears the
    // code only later.
    ASSERT_TRUE(socket->ConnectHost(25));
    EXPECT_EQ(owner.events, QStringList()); // never inside the call
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("connected")); }));
    EXPECT_EQ(owner.events, QStringList{"connected 10049"});
    EXPECT_FALSE(socket->IsOpen());
}

TEST_F(SocketTest, LongLinesGoOutWholeAndInOrderWhileThePeerReadsSlowly) {
    const QByteArray big(4 << 20, 'x');
    const QByteArray expected = "first\r\n" + big + "\r\nmiddle\r\n" + big + "y\r\nlast\r\n";
    QByteArray got;
    std::atomic<bool> done = false;
    {
        LoopbackServer server(
            [&](int fd) {
                // Slow reading keeps the socket full, so most of each line waits in the layer's queue.
                const QByteArray first = ReceiveAll(fd, 4096, 4096);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // After the pause, the rest of the expected length is read, so the total must come
                // out to expected.size().
                got = first + ReceiveAll(fd, expected.size() - first.size(), 16384);
                done = true;
            },
            {.receiveBuffer = 4096});
        Connect(server.Port());
        owner.events.clear();
        socket->SendLine("first");
        socket->SendLine(big);
        socket->SendLine("middle");
        EXPECT_GT(socket->Queued(), 0);         // the system took only part
        socket->SetNotificationsEnabled(false); // queued lines still go out
        socket->SendLine(big + "y");
        socket->SendLine("last");
        // Queued reaching 0 while the peer has read everything shows the queue drained even with
        // notifications off.
        ASSERT_TRUE(WaitUntil([&] { return socket->Queued() == 0 && done; }));
        socket->SetNotificationsEnabled(true);
    }
    EXPECT_EQ(got.size(), expected.size());
    // The sizes are compared first and the contents with ==, so a mismatch does not print
    // megabytes of bytes.
    EXPECT_TRUE(got == expected);
}

TEST_F(SocketTest, TheOwnerHearsTheSocketTakesDataAgainOnceTheQueueWentOut) {
    const QByteArray big(4 << 20, 'z');
    // The peer starts reading only once the line was handed over: a peer that drains at once can let the system
    // take a line of 4 MB whole, and then nothing waits in the queue.
    std::atomic<bool> handedOver = false;
    LoopbackServer server(
        [&](int fd) {
            // The peer waits up to about 5 seconds, 1 ms at a time, then reads the line and its CR
            // LF.
            for (int waited = 0; !handedOver && waited < 5000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ReceiveAll(fd, big.size() + 2, 8192);
        },
        {.receiveBuffer = 4096});
    Connect(server.Port());
    owner.events.clear();
    socket->SendLine(big);
    // Queued is measured before the peer is let go, so the peer cannot drain the queue first.
    const qsizetype queued = socket->Queued();
    handedOver = true;
    ASSERT_GT(queued, 0);
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("write")); }));
    EXPECT_EQ(socket->Queued(), 0);
    // Once the queue has gone out, the owner hears "write" exactly once and nothing else.
    EXPECT_EQ(owner.events, QStringList{"write"});
}

TEST_F(SocketTest, APeerClosingMidStreamIsToldOnceAfterItsBytes) {
    // The bytes end mid-line with no CR LF; they must still reach the owner whole before the close
    // is told.
    LoopbackServer server([&](int fd) { SendAll(fd, "+OK 2 messages\r\n1 12"); });
    Connect(server.Port(), false);
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("closed")); }));
    EXPECT_EQ(owner.received, "+OK 2 messages\r\n1 12");
    // Let any further readiness of the closed socket come through: it tells nothing more.
    QElapsedTimer pumping;
    pumping.start();
    while (pumping.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The close is told exactly once and is the last event.
    EXPECT_EQ(owner.Count(QStringLiteral("closed 0")), 1);
    EXPECT_EQ(owner.events.last(), QStringLiteral("closed 0"));
}

TEST_F(SocketTest, SendingOnAClosedSocketShowsItsTextAndWritesNothingElsewhere) {
    LoopbackServer server([&](int fd) { ReceiveAll(fd, 1); });
    Connect(server.Port());
    // The old number is kept only for the failure message.
    const int handle = socket->Handle();
    socket->CloseHostSocket();
    EXPECT_EQ(socket->Handle(), -1);
    EXPECT_FALSE(socket->IsOpen());
    // A file now holds the old handle's number.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // Both descriptors name the same file, so whichever one got the socket's old number, fstat on
    // this one sees any write through either.
    const int reused = ::open(file.fileName().toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    // The expected box carries the text listed for code 10038.
    dialogs.Expect(MsgKind::Plain, QStringLiteral("The socket number used isn't a socket."), MsgButton::Ok);
    socket->SendLine("QUIT");
    struct stat info {};
    ::fstat(reused, &info);
    EXPECT_EQ(info.st_size, 0) << "handle " << handle << " reused as " << reused;
    ::close(reused);
    QCoreApplication::processEvents();
    // The failed send tells the owner nothing; only the three connect events remain.
    EXPECT_EQ(owner.events, QStringList({"lookup 0", "connected 0", "write"}));
}

TEST_F(SocketTest, ASendTheConnectionRefusesShowsItsText) {
    LoopbackServer server([&](int fd) {
        ReceiveAll(fd, 6);  // "HELLO" CR LF
        linger reset{1, 0}; // the close resets the connection
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    });
    Connect(server.Port());
    socket->SendLine("HELLO");
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("closed")); }));
    socket->SendLine("QUIT");
    socket->SendLine("QUIT"); // each refused send is shown
    // After the reset, each of the two sends shows one box whose text ends with the text for 10058
    // or for 10054, whichever the system reports.
    ASSERT_EQ(dialogs.Shown().size(), 2);
    for (const QString& shown : dialogs.Shown())
        EXPECT_TRUE(shown.endsWith(TSocket::SocketErrorText(10058)) || shown.endsWith(TSocket::SocketErrorText(10054)))
            << shown.toStdString();
    dialogs.Clear();
}

TEST_F(SocketTest, BytesSentOneAtATimeArriveWholeAndInOrder) {
    const QByteArray reply = "+OK 1 message (120 octets)\r\n";
    LoopbackServer server([&](int fd) {
        for (char byte : reply) {
            // The peer sends one byte, then waits for the 2 bytes of an empty line before sending
            // the next.
            SendAll(fd, QByteArray(1, byte));
            ReceiveAll(fd, 2); // each byte is acknowledged with an empty line, so each travels alone
        }
    });
    // Answering each read with an empty line sends CR LF, which lets the peer send the next byte.
    owner.onRead = [&](QByteArrayView) { socket->SendLine(""); };
    Connect(server.Port());
    ASSERT_TRUE(
        WaitUntil([&] { return owner.received.size() == reply.size() || owner.Has(QStringLiteral("closed")); }));
    EXPECT_EQ(owner.received, reply);
    // One read per byte: 28 bytes of reply give 28 reads.
    EXPECT_EQ(owner.reads, reply.size());
}

TEST_F(SocketTest, AHundredMegabyteLineIsReadInBoundedPieces) {
    // 100 << 20 is 104857600 bytes, sent as 100 chunks of 1 MiB and then CR LF.
    const qsizetype size = 100 << 20;
    LoopbackServer server([&](int fd) {
        const QByteArray chunk(1 << 20, 'm');
        for (qsizetype sent = 0; sent < size; sent += chunk.size()) SendAll(fd, chunk);
        SendAll(fd, "\r\n");
    });
    qsizetype total = 0;
    QByteArray tail;
    // With keepBytes off, received does not grow to 100 MB; onRead counts the bytes instead.
    owner.keepBytes = false;
    owner.onRead = [&](QByteArrayView bytes) {
        total += bytes.size();
        // tail keeps the last 3 bytes across read boundaries, so it ends as "m\r\n" even when the
        // CR LF comes in a separate read.
        tail = (tail + bytes.toByteArray()).right(3);
    };
    Connect(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("closed")); }, 120000));
    EXPECT_EQ(total, size + 2);
    EXPECT_EQ(tail, "m\r\n");
    // Every read is at most kReceiveSize, so at least size / kReceiveSize reads were needed.
    EXPECT_LE(owner.largestRead, TSocket::kReceiveSize);
    EXPECT_GE(owner.reads, size / TSocket::kReceiveSize);
}

TEST_F(SocketTest, NothingIsToldWhileTheOwnerIsStillHandlingAnEvent) {
    LoopbackServer server([&](int fd) {
        SendAll(fd, "one\r\n");
        ReceiveAll(fd, 4); // "go" CR LF
        SendAll(fd, "two\r\n");
        ReceiveAll(fd, 1);
    });
    bool nested = false, inside = false;
    owner.onRead = [&](QByteArrayView) {
        if (inside) nested = true;
        // Only the first read enters the nested loop; any later read returns at once.
        if (owner.reads > 1) return;
        inside = true;
        socket->SendLine("go");
        // An event loop inside the handler, as a modal box runs: the second reply arrives meanwhile.
        char peek;
        // Waits until the second reply sits unread in the socket; MSG_PEEK leaves it there for the
        // layer to read.
        WaitUntil([&] { return ::recv(socket->Handle(), &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 1; });
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        inside = false;
    };
    Connect(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return owner.received == "one\r\ntwo\r\n"; }));
    // nested stays false only if the second read was held back until the first handler returned.
    EXPECT_FALSE(nested);
}

TEST_F(SocketTest, AnOwnerMayDestroyItsSocketWhileBeingTold) {
    LoopbackServer server([&](int fd) {
        SendAll(fd, "221 bye\r\n");
        ReceiveAll(fd, 1);
    });
    owner.onRead = [&](QByteArrayView) {
        // The socket is destroyed from inside its own notification; from then on, any further
        // notification counts in toldWhenGone.
        socket.reset();
        owner.socketGone = true;
    };
    Connect(server.Port(), false);
    ASSERT_TRUE(WaitUntil([&] { return owner.reads == 1; }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(owner.toldWhenGone, 0);
}

TEST_F(SocketTest, ReceiveNowTakesWhatArrivedWithoutWaiting) {
    LoopbackServer server([&](int fd) {
        ReceiveAll(fd, 6); // "DATA" CR LF
        SendAll(fd, "250 OK\r\n");
        ReceiveAll(fd, 1);
    });
    Connect(server.Port());
    socket->SetNotificationsEnabled(false);
    // With notifications off, ReceiveNow returns an empty result at once when nothing has arrived.
    EXPECT_EQ(socket->ReceiveNow(), ""); // nothing yet, and no wait
    socket->SendLine("DATA");
    char peek;
    ASSERT_TRUE(WaitUntil([&] { return ::recv(socket->Handle(), &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 1; }));
    QByteArray got;
    // ReceiveNow is called again and again, each result appended, until the text ends in CR LF.
    ASSERT_TRUE(WaitUntil([&] { return (got += socket->ReceiveNow()).endsWith("\r\n"); }));
    EXPECT_EQ(got, "250 OK\r\n");
    // No read went through the owner, since notifications stayed off.
    EXPECT_EQ(owner.reads, 0);
}

TEST_F(SocketTest, TheLocalHostNameIsTheSystems) {
    char name[256] = {};
    // Passing one less than the buffer size keeps the name NUL-terminated even if gethostname cuts
    // it short.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(socket->LocalHostName(), QByteArray(name));
}

namespace {

// A name server on 127.0.0.1:53 that answers only when the test says so, for lookups that are still running when
// the test acts. Only where socket-dns.sh points the resolver at it (a private network and mount namespace).
class HeldNameServer {
public:
    HeldNameServer() {
        // Non-blocking, so each recvfrom in AwaitQuery returns at once when no query is waiting.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding port 53 can fail outside the prepared namespace; SetUp checks Bound before any
        // test uses the server.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~HeldNameServer() { ::close(fd_); }
    bool Bound() const { return bound_; }

    // Waits (running the event loop) until a query has come; true when one did.
    bool AwaitQuery() {
        return WaitUntil([&] {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            query_.resize(512);
            const ssize_t n =
                recvfrom(fd_, query_.data(), query_.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // 12 bytes is the DNS header alone, so n of 12 or less, or -1 when nothing is waiting,
            // is not taken as a query.
            if (n <= 12) return false;
            query_.resize(n);
            client_ = from;
            return true;
        });
    }
    // Answers the last query with `address` (a.b.c.d), or with "no such name" when it is empty.
    void Answer(const QByteArray& address) {
        QByteArray reply = query_.left(12);
        // The name ends at its zero byte; one past it plus 4 bytes of type and class gives the
        // end, so a zero at 30 gives 35.
        const qsizetype questionEnd = query_.indexOf('\0', 12) + 5; // the name, its type and class
        reply[2] = char(0x81);                                      // a response, recursion desired
        reply[3] = char(address.isEmpty() ? 0x83 : 0x80);           // recursion available; no such name
        reply[6] = 0;
        reply[7] = char(address.isEmpty() ? 0 : 1); // answers
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        reply += query_.mid(12, questionEnd - 12);
        if (!address.isEmpty()) {
            reply += QByteArray("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12); // the name, A, IN, TTL, 4
            for (const QByteArray& part : address.split('.')) reply += char(part.toInt());
        }
        sendto(fd_, reply.constData(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    QByteArray query_;
    sockaddr_in client_{};
};

} // namespace

// Lookups held at the name server: the socket acts while the resolver is still waiting for the answer.
class HeldLookupTest : public SocketTest {
protected:
    void SetUp() override {
        // Skipped unless the environment variable is set.
        if (qEnvironmentVariableIsEmpty("TELVARA_HELD_DNS")) GTEST_SKIP() << "runs under socket-dns.sh";
        ASSERT_TRUE(names.Bound());
    }
    HeldNameServer names;
};

TEST_F(HeldLookupTest, TheAnswerOfARunningLookupIsTold) {
    socket->LookupHost("mail.example.test");
    ASSERT_TRUE(names.AwaitQuery());
    // While the name server holds the answer, nothing is told.
    EXPECT_EQ(owner.events, QStringList());
    names.Answer("10.0.0.1");
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("lookup")); }));
    EXPECT_EQ(owner.events, QStringList{"lookup 0"});
    ASSERT_TRUE(socket->TakeHostAddress());
    EXPECT_EQ(socket->HostAddressText(), "10.0.0.1");

    owner.events.clear();
    socket->LookupHost("nowhere.example.test");
    ASSERT_TRUE(names.AwaitQuery());
    names.Answer("");
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("lookup")); }));
    EXPECT_EQ(owner.events, QStringList{"lookup 11001"});
}

TEST_F(HeldLookupTest, ASocketDestroyedWhileItsLookupWaitsIsNeverTold) {
    socket->LookupHost("mail.example.test");
    ASSERT_TRUE(names.AwaitQuery());
    // Destroyed while the resolver still waits for its answer.
    socket.reset();
    owner.socketGone = true;
    names.Answer("10.0.0.1"); // the resolver finishes after the socket is gone
    ASSERT_TRUE(WaitUntil([] { return TSocket::LookupsInFlight() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.toldWhenGone, 0);
}

TEST_F(HeldLookupTest, ANewLookupOrACloseWhileOneWaitsDropsIt) {
    socket->LookupHost("old.example.test");
    ASSERT_TRUE(names.AwaitQuery());
    socket->LookupHost("localhost");
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("lookup")); }));
    names.Answer("10.9.9.9"); // the first lookup's answer comes late
    ASSERT_TRUE(WaitUntil([] { return TSocket::LookupsInFlight() == 1; }));
    QCoreApplication::processEvents();
    // Only the second lookup's result is told; the late answer to the dropped lookup changes
    // neither the events nor the address.
    EXPECT_EQ(owner.events, QStringList{"lookup 0"});
    ASSERT_TRUE(socket->TakeHostAddress());
    EXPECT_EQ(socket->HostAddressText(), "127.0.0.1");

    owner.events.clear();
    socket->LookupHost("closed.example.test");
    ASSERT_TRUE(names.AwaitQuery());
    // Stopping drops the lookup that is still waiting, so its answer tells nothing.
    socket->StopWinsock(); // as the owner closes
    names.Answer("10.9.9.9");
    ASSERT_TRUE(WaitUntil([] { return TSocket::LookupsInFlight() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.events, QStringList());
}
