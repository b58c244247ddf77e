// The POP3 check over the real socket layer against small scripted servers on loopback, for what a real server
// won't do: a line of 100 MB, one byte at a time, a close in the middle of a reply, silence, a STAT without a count.
#include "LoopbackServer.h"
#include "QtApplicationSuite.h"
#include "ScriptedDialogs.h"
#include "WaitUntil.h"
#include "core/mail/PopSession.h"
#include "platform/Socket.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::mail;
using namespace telvara::test;

namespace {

// Answers the login: greeting, USER, PASS.
void LogIn(int fd) {
    SendAll(fd, "+OK scripted\r\n");
    ReceiveCommand(fd);
    SendAll(fd, "+OK\r\n");
    ReceiveCommand(fd);
    SendAll(fd, "+OK\r\n");
}

// The session over a real TSocket whose connect goes to the scripted server's port instead of 110.
class Redirected : public MailTransport {
public:
    Redirected(std::unique_ptr<TSocket> socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}
    void LookupHost(const QByteArray& name) override { socket_->LookupHost(name); }
    bool TakeHostAddress() override { return socket_->TakeHostAddress(); }
    QByteArray HostAddressText() const override { return socket_->HostAddressText(); }
    bool ConnectHost(std::uint16_t) override { return socket_->ConnectHost(port_); }
    void SendLine(QByteArrayView line) override { socket_->SendLine(line); }
    QByteArray ReceiveNow() override { return socket_->ReceiveNow(); }
    void SetNotificationsEnabled(bool on) override { socket_->SetNotificationsEnabled(on); }
    void CloseHostSocket() override { socket_->CloseHostSocket(); }
    bool IsOpen() const override { return socket_->IsOpen(); }
    QByteArray LocalHostName() override { return socket_->LocalHostName(); }

private:
    std::unique_ptr<TSocket> socket_;
    std::uint16_t port_;
};

class PopServerTest : public QtApplicationSuite, public PopObserver {
protected:
    void PopStatus(const QString& text) override { status = text, shown << text; }
    void PopNotice(const QString&, const QString& text) override { status = text, shown << text; }
    void PopListLine(const QString& line) override { lines << line; }
    void PopListComplete() override { listed = true; }
    void PopMessageText(const QString& text, bool wasCut) override {
        messageSize = text.size();
        cut = wasCut;
        received = true;
    }
    void PopMessageRemoved(int) override {}
    void PopFinished() override { finished = true; }

    void Check(const LoopbackServer& server) {
        session = std::make_unique<PopSession>(
            [this, port = server.Port()](TransportEvents& owner) {
                return std::make_unique<Redirected>(std::make_unique<TSocket>(owner, dialogs), port);
            },
            *this);
        session->CheckMail(QStringLiteral("127.0.0.1"), QStringLiteral("ann"), QStringLiteral("secret"));
    }
    void TearDown() override {
        session.reset();
        EXPECT_EQ(dialogs.Finish(), QStringList());
    }

    ScriptedDialogs dialogs;
    std::unique_ptr<PopSession> session;
    QString status;
    QStringList shown; // every status and notice text, in order
    QStringList lines;
    bool listed = false, received = false, cut = false, finished = false;
    qsizetype messageSize = 0;
};

TEST_F(PopServerTest, OneByteAtATimeListsAndReads) {
    QList<QByteArray> commands;
    LoopbackServer server([&](int fd) {
        SendAll(fd, "+OK slow\r\n", 1);
        for (const char* reply : {"+OK\r\n", "+OK\r\n", "+OK 2 200\r\n"}) {
            commands << ReceiveCommand(fd);
            SendAll(fd, reply, 1);
        }
        for (const char* top : {"+OK\r\nFrom: Ann\r\nSubject: One\r\n\r\n.\r\n", "+OK\r\nSubject: Two\r\n\r\n.\r\n"}) {
            commands << ReceiveCommand(fd);
            SendAll(fd, top, 1);
        }
        commands << ReceiveCommand(fd);
        SendAll(fd, "+OK\r\nSubject: Two\r\n\r\n..dot\r\nend\r\n.\r\n", 1);
        commands << ReceiveCommand(fd);
        SendAll(fd, "+OK bye\r\n", 1);
    });
    Check(server);
    ASSERT_TRUE(WaitUntil([&] { return listed; })) << status.toStdString();
    EXPECT_EQ(lines, QStringList({QStringLiteral("Ann          One"), QStringLiteral("          Two")}));
    ASSERT_TRUE(session->RetrieveMessage(1));
    ASSERT_TRUE(WaitUntil([&] { return received; }));
    EXPECT_EQ(session->Fields().MessageText, QByteArray("\r\nSubject: Two\r\n\r\n.dot\r\nend"));
    session->Quit();
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    EXPECT_EQ(commands, QList<QByteArray>({"USER ann", "PASS secret", "STAT", "TOP 1 1", "TOP 2 1", "RETR 2", "QUIT"}));
}

// A message with a line of 100 MB: what is kept stays bounded, the user is told of the cut, and the exchange goes
// on after the message's end.
TEST_F(PopServerTest, AHundredMegabyteLineIsCutAndTheExchangeGoesOn) {
    std::atomic<bool> quit{false};
    LoopbackServer server([&](int fd) {
        LogIn(fd);
        ReceiveCommand(fd);
        SendAll(fd, "+OK 1 100000000\r\n");
        ReceiveCommand(fd);
        SendAll(fd, "+OK\r\nSubject: Big\r\n\r\n.\r\n");
        ReceiveCommand(fd);
        SendAll(fd, "+OK\r\nSubject: Big\r\n\r\n");
        const QByteArray chunk(1 << 20, 'm');
        for (int i = 0; i < 100; ++i) SendAll(fd, chunk);
        SendAll(fd, "\r\nlast line\r\n.\r\n");
        quit = ReceiveCommand(fd) == "QUIT";
        SendAll(fd, "+OK\r\n");
    });
    Check(server);
    ASSERT_TRUE(WaitUntil([&] { return listed; })) << status.toStdString();
    ASSERT_TRUE(session->RetrieveMessage(0));
    ASSERT_TRUE(WaitUntil([&] { return received; }, 120000));
    EXPECT_TRUE(cut);
    EXPECT_LE(session->Fields().MessageText.size(), PopReplyReader::kMaxText);
    EXPECT_TRUE(session->Fields().MessageText.endsWith("m\r\nlast line"));
    session->Quit();
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    EXPECT_TRUE(quit);
}

TEST_F(PopServerTest, AServerClosingMidReplyEndsTheCheck) {
    LoopbackServer server([&](int fd) {
        LogIn(fd);
        ReceiveCommand(fd);
        SendAll(fd, "+OK 2 10\r\n");
        ReceiveCommand(fd);
        SendAll(fd, "+OK\r\nFrom: Ann\r\nSubj");
    });
    Check(server);
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    EXPECT_TRUE(shown.contains(QStringLiteral("Top of message not received.")));
    EXPECT_EQ(status,
              QStringLiteral("The connection was lost (closed by the server) while waiting for the reply to TOP."));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_FALSE(session->Busy());
}

// A server that never says a word: Cancel still ends the check, and the server sees the connection go.
TEST_F(PopServerTest, CancelEndsASilentServersCheck) {
    std::atomic<bool> closedByClient{false};
    LoopbackServer server([&](int fd) { closedByClient = ReceiveCommand(fd).isEmpty(); });
    Check(server);
    ASSERT_TRUE(WaitUntil([&] { return status.startsWith(QStringLiteral("Receiving welcome")); }));
    session->Cancel();
    EXPECT_FALSE(session->Busy());
    ASSERT_TRUE(WaitUntil([&] { return bool(closedByClient); }));
}

// "+OK" with no count says nothing of the mailbox: the check ends in the server's words, not with an empty mailbox.
TEST_F(PopServerTest, AStatWithoutACountEndsInTheServersWords) {
    QByteArray last;
    LoopbackServer server([&](int fd) {
        LogIn(fd);
        ReceiveCommand(fd);
        SendAll(fd, "+OK\r\n");
        last = ReceiveCommand(fd);
        SendAll(fd, "+OK\r\n");
    });
    Check(server);
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    EXPECT_FALSE(shown.contains(QStringLiteral("There are no new messages.")));
    EXPECT_TRUE(status.startsWith(QStringLiteral("Unexpected reply to STAT from the server: +OK")))
        << status.toStdString();
    EXPECT_EQ(last, "QUIT");
}

} // namespace
