// The SMTP exchange as transcripts against a fake transport: the whole exchange, greetings of several
// lines in every split, each refusal, the reply after the body on every path, and a connection that ends
// part-way.
#include "core/mail/SmtpSession.h"
#include "../support/FakeTransport.h"
#include "../support/ManualTimer.h"
#include "core/mail/MailBody.h"
#include "core/mail/MailHeader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::mail;
using telvara::test::FakeTransport;
using telvara::test::ManualTimer;

namespace {

// What the window would show, in order.
struct Recorder : SmtpObserver {
    QStringList events;
    QString status;
    int modalNotices = 0;
    std::vector<int32_t> stateAtNotice;
    // Runs while a modal notice is open (the server may go on talking meanwhile).
    std::function<void()> duringNotice;
    const SmtpSession* session = nullptr;

    void SmtpStatus(const QString& text) override { status = text; }
    void SmtpNotice(const QString& caption, const QString& text, bool modal) override {
        events << (modal ? QStringLiteral("NOTICE ") : QStringLiteral("NOTICE (not modal) ")) + caption + u'|' + text;
        if (!modal) return;
        ++modalNotices;
        stateAtNotice.push_back(session->SmtpState());
        if (duringNotice) duringNotice();
    }
    void SmtpSettingsMissing(const QString& text) override { events << QStringLiteral("MISSING ") + text; }
    void SmtpSent() override { events << QStringLiteral("SENT"); }
};

const QDateTime kWhen(QDate(2026, 12, 7), QTime(4, 52, 30));

SmtpMessage Message() {
    SmtpMessage m;
    m.server = QStringLiteral("mail.example.org");
    m.userAddress = QStringLiteral("me@example.org");
    m.to = QStringLiteral("Ann Lee <ann@x.org>");
    m.subject = QStringLiteral("Hello");
    m.lines = QStringList{QStringLiteral("one"), QStringLiteral(".two"), QStringLiteral("three")};
    return m;
}

struct Smtp {
    FakeTransport t;
    Recorder obs;
    SmtpSession s{obs};
    ManualTimer* timer = nullptr;

    Smtp() {
        t.events = &s;
        obs.session = &s;
        s.SetTransport(&t);
        s.SetClock([] { return kWhen; });
        auto alarm = std::make_unique<ManualTimer>();
        timer = alarm.get();
        s.SetTimer(std::move(alarm));
    }
    // Send pressed; the lookup and the connect succeed.
    void Start(const SmtpMessage& m = Message()) {
        s.SendBTNClick(m);
        t.ServerLookupDone(0);
        t.ServerAccepts();
    }
    void Reply(const char* text) { t.ServerSends(QByteArray(text)); }
    // The exchange up to the reply to DATA, with every reply positive.
    void UpToData(const SmtpMessage& m = Message()) {
        Start(m);
        Reply("220 mail.example.org ESMTP\r\n");
        Reply("250 hello\r\n");
        Reply("250 ok\r\n");
        for (int i = 0; s.SmtpState() == SmtpSession::kRcptTo && i < 10; ++i) Reply("250 ok\r\n");
    }
    // Everything the session put on the wire since `from`, as bytes.
    QByteArray Wire(qsizetype from = 0) const {
        QByteArray out;
        for (qsizetype i = from; i < t.sent.size(); ++i) out += t.sent[i] + "\r\n";
        return out;
    }
    qsizetype Count(const QByteArray& call) const { return t.calls.count(call); }
};

} // namespace

TEST(SmtpReplyReader, CutsRepliesOfSeveralLinesAtTheLineWhoseFourthCharacterIsNotAHyphen) {
    SmtpReplyReader r;
    r.Feed("220-first\r\n220-second\n220 last\r\n250 next\r\n25");
    auto a = r.Next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->code, 220);
    EXPECT_EQ(a->text, "220-first\r\n220-second\r\n220 last\r\n");
    auto b = r.Next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->code, 250);
    EXPECT_FALSE(r.Next());
    EXPECT_TRUE(r.Pending());
    r.Feed("1\r\n");
    EXPECT_EQ(r.Next()->code, 251);
    // Lines too short to continue end a reply; an unreadable code is reported as such.
    r.Feed("\r\nab1 x\r\n25\r\n");
    EXPECT_EQ(r.Next()->code, -1);
    EXPECT_EQ(r.Next()->code, -1);
    EXPECT_EQ(r.Next()->code, -1);
    EXPECT_FALSE(r.Pending());
}

TEST(SmtpReplyReader, KeepsItsMemoryBoundedForEndlessLinesAndReplies) {
    SmtpReplyReader r;
    const QByteArray chunk(1 << 20, 'x');
    r.Feed("250-");
    for (int i = 0; i < 8; ++i) r.Feed(chunk); // an 8 MB line
    for (int i = 0; i < 10000; ++i) r.Feed("250-more\r\n");
    EXPECT_FALSE(r.Next());
    r.Feed("\r\n250 end\r\n");
    auto reply = r.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 250);
    EXPECT_LE(reply->text.size(), SmtpReplyReader::kMaxText);
}

// Capabilities are read line by line as they come: a reply of any number of lines is read whole, while what is kept
// of it stays bounded (the text, each line, the list of keywords).
TEST(SmtpReplyReader, ReadsCapabilitiesOfEveryLineOfAnEndlessReply) {
    SmtpReplyReader r;
    r.Feed("250-smtp.example.org\r\n250-AUTH LOGIN ");
    for (int i = 0; i < 8; ++i) r.Feed(QByteArray(1024, 'x')); // past the longest line kept
    r.Feed(" PLAIN\r\n");
    for (int i = 0; i < 100000; ++i) r.Feed((i ? "\n250-X" : "250-X") + QByteArray::number(i) + "\r");
    r.Feed("\n250 starttls\r\n");
    auto reply = r.Next();
    ASSERT_TRUE(reply);
    const SmtpCapabilities& c = reply->capabilities;
    EXPECT_TRUE(c.startTls);
    EXPECT_TRUE(c.auth && c.authLogin);
    EXPECT_FALSE(c.authPlain); // beyond the part of its line that is read
    EXPECT_EQ(c.keywords.size(), SmtpCapabilities::kMaxKeywords);
    EXPECT_EQ(c.keywords.mid(0, 3), QList<QByteArray>({"AUTH", "X0", "X1"}));
    EXPECT_LE(reply->text.size(), SmtpReplyReader::kMaxText);
    EXPECT_TRUE(reply->text.startsWith("250-smtp.example.org\r\n250-AUTH LOGIN xxx"));
    EXPECT_FALSE(r.Pending());
    // The next reply starts afresh.
    r.Feed("250-x\r\n250 8BITMIME\r\n");
    EXPECT_EQ(r.Next()->capabilities.keywords, QList<QByteArray>({"8BITMIME"}));
}

TEST(SmtpSession, TheWholeExchangeWithCopies) {
    Smtp x;
    SmtpMessage m = Message();
    m.cc = QStringLiteral("b@x.org, Carl Day <c@x.org>,, ");
    x.s.SendBTNClick(m);
    EXPECT_EQ(x.obs.status, "Status: Looking up host mail.example.org...");
    EXPECT_EQ(x.s.SmtpState(), 1);
    EXPECT_EQ(x.t.calls, QList<QByteArray>{"LOOKUP mail.example.org"});
    x.t.ServerLookupDone(0);
    EXPECT_EQ(x.obs.status, "Connecting to mail.example.org...");
    EXPECT_EQ(x.t.calls.last(), "CONNECT 25");
    x.t.ServerAccepts();
    EXPECT_EQ(x.obs.status, "Receiving welcome from mail.example.org...");

    // Each reply, the command it brings and the state after it.
    const struct {
        const char* reply;
        const char* command;
        int32_t state;
    } steps[] = {
        {"220 mail.example.org ESMTP\r\n", "HELO pc1", 2},
        {"250 mail.example.org\r\n", "MAIL FROM:<me@example.org>", 3},
        {"250 2.1.0 Ok\r\n", "RCPT TO:<ann@x.org>", 4},
        {"250 2.1.5 Ok\r\n", "RCPT TO:<b@x.org>", 4},
        {"251 2.1.5 Ok\r\n", "RCPT TO:<c@x.org>", 4},
        {"250 2.1.5 Ok\r\n", "DATA", 6},
    };
    for (const auto& step : steps) {
        const qsizetype before = x.t.sent.size();
        x.Reply(step.reply);
        ASSERT_EQ(x.t.sent.size(), before + 1) << step.reply;
        EXPECT_EQ(x.t.sent.last(), step.command);
        EXPECT_EQ(x.s.SmtpState(), step.state);
    }
    const qsizetype header = x.t.sent.size();
    x.Reply("354 End data with <CR><LF>.<CR><LF>\r\n");
    const QByteArray wire = x.Wire(header);
    const qsizetype idAt = wire.indexOf("Message-Id: ");
    const qsizetype idEnd = wire.indexOf("\r\n", idAt);
    EXPECT_EQ(wire.left(idAt), "To: Ann Lee <ann@x.org>\r\nCC: b@x.org, Carl Day <c@x.org>,, \r\n"
                               "From: me@example.org\r\nSubject: Hello\r\nDate: " +
                                   HeaderDate(kWhen) + "\r\n");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Message-Id: <[0-9a-z.]+@example\\.org>$"))
                    .match(QString::fromLatin1(wire.mid(idAt, idEnd - idAt)))
                    .hasMatch())
        << wire.mid(idAt, idEnd - idAt).constData();
    EXPECT_EQ(wire.mid(idEnd), "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=US-ASCII; format=flowed\r\n"
                               "Content-Transfer-Encoding: 7bit\r\n\r\n"
                               "one\r\n..two\r\nthree\r\n\r\n\r\n.\r\nQUIT\r\n");
    // Read twice at once after the body (nothing there yet), then back to notifications for the reply.
    const qsizetype notifyOff = x.t.calls.indexOf("NOTIFY off");
    EXPECT_EQ(x.t.calls.mid(x.t.calls.indexOf("SEND \r\n."), 5),
              (QList<QByteArray>{"SEND \r\n.", "RECEIVENOW", "RECEIVENOW", "SEND QUIT", "NOTIFY on"}));
    EXPECT_LT(notifyOff, x.t.calls.indexOf("SEND From: me@example.org"));
    EXPECT_EQ(x.s.SmtpState(), 15);
    EXPECT_TRUE(x.obs.events.isEmpty());

    x.t.ServerSends("250 2.0.0 Ok: queued as 1234\r\n221 2.0.0 Bye\r\n");
    EXPECT_EQ(x.s.SmtpState(), 0);
    EXPECT_TRUE(x.s.MailSent());
    EXPECT_EQ(x.obs.status, "Status: Mail sent to Ann Lee <ann@x.org>.");
    EXPECT_EQ(x.obs.events, (QStringList{"NOTICE Message Sent|Your message has been sent!", "SENT"}));
    // The connection is closed before the notice is shown.
    EXPECT_EQ(x.t.calls.last(), "CLOSE");
}

TEST(SmtpSession, AnEmptyCopyBoxGivesOneRecipientAndOneToLine) {
    Smtp x;
    x.UpToData();
    EXPECT_EQ(x.t.calls.count("SEND RCPT TO:<ann@x.org>"), 1);
    EXPECT_EQ(std::count_if(x.t.sent.begin(), x.t.sent.end(), [](const QByteArray& l) { return l.startsWith("RCPT"); }),
              1);
    x.Reply("354 go\r\n");
    EXPECT_TRUE(x.t.sent.contains("To: Ann Lee <ann@x.org>"));
}

// A greeting of several lines reaches the handler whole, however the network splits it.
TEST(SmtpSession, GreetingOfSeveralLinesInEverySplit) {
    const QByteArray greeting = "220-mail.example.org ESMTP\r\n220-no spam here\n220 ready\r\n";
    for (qsizetype cut = 0; cut <= greeting.size(); ++cut) {
        Smtp x;
        x.Start();
        x.t.ServerSends(greeting.left(cut));
        EXPECT_EQ(x.t.sent.isEmpty(), cut < greeting.size()) << "cut at " << cut;
        x.t.ServerSends(greeting.mid(cut));
        EXPECT_EQ(x.t.sent, QList<QByteArray>{"HELO pc1"}) << "cut at " << cut;
    }
    for (qsizetype piece = 1; piece <= 7; ++piece) {
        Smtp x;
        x.Start();
        x.t.ServerSends(greeting, piece);
        EXPECT_EQ(x.t.sent, QList<QByteArray>{"HELO pc1"}) << "pieces of " << piece;
        x.t.ServerSends("250-mail.example.org\r\n250-PIPELINING\r\n250 8BITMIME\r\n", piece);
        EXPECT_EQ(x.t.sent.last(), "MAIL FROM:<me@example.org>");
        EXPECT_EQ(x.s.SmtpState(), 3);
    }
}

// Every refusal before the body: what the user is told, where the exchange stands, that the server is told
// QUIT before the notice, and that replies arriving while a notice is open change nothing. A reply the step
// can't go on with is shown in the server's words, with the step it answered.
TEST(SmtpSession, RefusalsAtEachStep) {
    enum Step { Greeting, Helo, MailFrom, Rcpt, CopyRcpt, Data };
    const char* notSent = "Status:  The message was not sent.";
    const struct {
        Step step;
        const char* reply;
        const char* status; // empty: unchanged
        const char* notice; // empty: none
        int32_t state;
        bool quit = true; // QUIT and the close
    } table[] = {
        {Greeting, "421 busy\r\n", "Status:  The service is unavailable.",
         "SMTP Error|The service is unavailable. Try again later.", 0},
        {Greeting, "554 go away\r\n", notSent, "SMTP Error|Unexpected greeting from the server: 554 go away", 0},
        {Helo, "421 closing\r\n", "Status:  The service is unavailable.",
         "SMTP Error|The service is unavailable. Try again later.", 0},
        {Helo, "501 bad\r\n", notSent, "SMTP Error|Unexpected reply to HELO from the server: 501 bad", 0},
        {Helo, "2x0 what\r\n", "", "", 2, false}, // no number: dropped, still waiting
        {MailFrom, "553 no\r\n", "Status:  me@example.org is not a valid address.",
         "SMTP Error|me@example.org is not a valid address. Please correct and try again.", 0},
        {MailFrom, "451 4.3.0 local error\r\n", notSent,
         "SMTP Error|Unexpected reply to MAIL FROM from the server: 451 4.3.0 local error", 0},
        {Rcpt, "550 5.1.1 unknown\r\n", "Status:  Recipient is not a valid address.",
         "Error|Recipient is not a valid address. Please correct and try again.", 0},
        {Rcpt, "450 4.2.1 try later\r\n", notSent,
         "SMTP Error|Unexpected reply to RCPT TO from the server: 450 4.2.1 try later", 0},
        {CopyRcpt, "550 5.1.1 unknown\r\n", "Status:  Recipient is not a valid address.",
         "Error|Recipient is not a valid address. Please correct and try again.", 0},
        {Data, "554 no valid recipients\r\n", notSent,
         "SMTP Error|Unexpected reply to DATA from the server: 554 no valid recipients", 0},
        {Data, "250 ok\r\n", notSent, "SMTP Error|Unexpected reply to DATA from the server: 250 ok",
         0}, // a 250 to DATA is not the message's
    };
    const char* positive[] = {"220 hi\r\n", "250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n"};
    for (const auto& row : table) {
        SCOPED_TRACE(row.reply);
        Smtp x;
        SmtpMessage m = Message();
        m.cc = QStringLiteral("b@x.org");
        x.Start(m);
        for (int i = 0; i < row.step; ++i) x.Reply(positive[i]);
        const QString statusBefore = x.obs.status;
        const qsizetype sentBefore = x.t.sent.size();
        // A late reply during the notice finds the exchange already ended.
        x.obs.duringNotice = [&] { x.Reply("250 late\r\n"); };
        x.Reply(row.reply);
        EXPECT_EQ(x.s.SmtpState(), row.state);
        EXPECT_EQ(x.obs.status, *row.status ? QString::fromLatin1(row.status) : statusBefore);
        EXPECT_EQ(x.obs.events,
                  *row.notice ? QStringList{QStringLiteral("NOTICE ") + QLatin1String(row.notice)} : QStringList{});
        for (int32_t state : x.obs.stateAtNotice) EXPECT_EQ(state, 0);
        EXPECT_EQ(x.t.sent.mid(sentBefore), row.quit ? QList<QByteArray>{"QUIT"} : QList<QByteArray>{});
        EXPECT_EQ(x.t.open, !row.quit);
        EXPECT_EQ(x.s.Waiting(), !row.quit);
        EXPECT_FALSE(x.s.MailSent());
    }
}

// The reply to the end of the body is read at once (twice) and otherwise on the next notification; on
// every path a code of 400 or more is a refusal and only a 250 (or the reply in state 15) a success.
TEST(SmtpSession, TheReplyAfterTheBodyOnEveryPath) {
    enum Path { FirstRead, SecondRead, SplitReadThenNotification, Notification };
    // A 4xx refusal asks for another try; a 5xx one is final, in the server's words.
    const struct {
        Path path;
        const char* reply;
        bool sent;
        const char* notice = "";
    } table[] = {
        {FirstRead, "250 2.0.0 queued\r\n", true},
        {SecondRead, "250 2.0.0 queued\r\n", true},
        {SplitReadThenNotification, "250 queued\r\n", true},
        {Notification, "250 queued\r\n", true},
        {FirstRead, "552 5.3.4 too big\r\n", false, "The server refused your message: 5.3.4 too big"},
        {SecondRead, "554 5.7.1 rejected\r\n", false, "The server refused your message: 5.7.1 rejected"},
        {SplitReadThenNotification, "451 4.3.0 try later\r\n", false,
         "The server did not accept your message. Please try again later."},
        {Notification, "552 5.3.4 too big\r\n", false, "The server refused your message: 5.3.4 too big"},
        {FirstRead, "550\r\n", false, "The server refused your message."},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.reply) + " on path " + std::to_string(row.path));
        Smtp x;
        x.UpToData();
        const QByteArray reply(row.reply);
        switch (row.path) {
        case FirstRead:
            x.t.receivedNow = {reply};
            break;
        case SecondRead:
            x.t.receivedNow = {QByteArray(), reply};
            break;
        case SplitReadThenNotification:
            x.t.receivedNow = {reply.left(2)};
            break;
        case Notification:
            break;
        }
        x.Reply("354 go\r\n");
        if (row.path >= SplitReadThenNotification) {
            EXPECT_EQ(x.s.SmtpState(), 15);
            x.t.ServerSends(row.path == Notification ? reply : reply.mid(2));
        }
        EXPECT_EQ(x.s.SmtpState(), row.sent && row.path < SplitReadThenNotification ? 15 : 0);
        EXPECT_EQ(x.s.MailSent(), row.sent);
        EXPECT_EQ(x.Count("SEND QUIT"), 1);
        if (row.sent) {
            EXPECT_EQ(x.obs.status, "Status: Mail sent to Ann Lee <ann@x.org>.");
            EXPECT_EQ(x.obs.events, (QStringList{"NOTICE Message Sent|Your message has been sent!", "SENT"}));
            // The reply to QUIT, if it is read at all, closes the connection and shows nothing more.
            x.t.ServerSends("221 bye\r\n");
            EXPECT_EQ(x.obs.events.size(), 2);
        } else {
            EXPECT_EQ(x.obs.status, "Status:  The message was not sent.");
            EXPECT_EQ(x.obs.events, QStringList{QStringLiteral("NOTICE Error|") + QString::fromLatin1(row.notice)});
            EXPECT_EQ(x.obs.stateAtNotice, std::vector<int32_t>{0});
            EXPECT_EQ(x.t.calls.last(), "CLOSE"); // QUIT and the close before the notice
        }
        EXPECT_EQ(x.s.SmtpState(), 0);
        EXPECT_EQ(x.Count("CLOSE"), 1);
    }
}

TEST(SmtpSession, LookupAndConnectFailures) {
    {
        Smtp x;
        x.s.SendBTNClick(Message());
        x.t.ServerLookupDone(11001);
        EXPECT_EQ(x.obs.events, QStringList{"NOTICE (not modal) SMTP Error|Could not find SMTP server. Check your "
                                            "SMTP server settings and try again."});
        EXPECT_EQ(x.obs.status, "Status:  Cannot find host mail.example.org: Host not found.");
        EXPECT_EQ(x.s.SmtpState(), 0);
    }
    {
        Smtp x;
        x.t.hasAddress = false;
        x.s.SendBTNClick(Message());
        x.t.ServerLookupDone(0);
        EXPECT_EQ(x.obs.status, "Status:  Cannot find host mail.example.org.");
        EXPECT_EQ(x.obs.events, QStringList{"NOTICE SMTP Error|Cannot find Host mail.example.org. Check your SMTP "
                                            "server settings and try again."});
        EXPECT_EQ(x.obs.stateAtNotice, std::vector<int32_t>{0});
    }
    {
        Smtp x; // refused: the exchange ends, and the status line and the notice say why
        x.s.SendBTNClick(Message());
        x.t.ServerLookupDone(0);
        x.t.events->SocketConnected(10061);
        EXPECT_EQ(x.s.SmtpState(), 0);
        EXPECT_EQ(x.t.calls.last(), "CLOSE");
        EXPECT_EQ(x.obs.status, "Status:  Could not connect to mail.example.org: Connection refused.");
        EXPECT_EQ(x.obs.events,
                  QStringList{"NOTICE SMTP Error|Could not connect to mail.example.org: Connection refused."});
    }
    {
        Smtp x; // no local host name: the transport has shown why; nothing can go out, and the exchange ends
        x.t.localHostName.clear();
        x.Start();
        x.Reply("220 hi\r\n");
        EXPECT_EQ(x.t.sent, QList<QByteArray>{"QUIT"});
        EXPECT_EQ(x.s.SmtpState(), 0);
        EXPECT_EQ(x.obs.status, "Status:  The message was not sent.");
    }
}

TEST(SmtpSession, MissingSettingsStartNothing) {
    for (const auto& [server, address] : {std::pair{"", "me@x.org"}, {"mail.x.org", ""}, {" ", "me@x.org"}}) {
        Smtp x;
        SmtpMessage m = Message();
        m.server = QString::fromLatin1(server);
        m.userAddress = QString::fromLatin1(address);
        x.s.SendBTNClick(m);
        EXPECT_EQ(x.obs.events, QStringList{"MISSING You must provide a SMTP Server address and your E-mail address!"});
        EXPECT_TRUE(x.t.calls.isEmpty());
        EXPECT_EQ(x.s.SmtpState(), 0);
    }
}

TEST(SmtpSession, TheConnectionEndingPartWay) {
    {
        Smtp x; // the server goes away while a reply is awaited
        x.Start();
        x.Reply("220 hi\r\n");
        x.Reply("250 hello\r\n");
        x.t.ServerCloses(0);
        EXPECT_EQ(x.s.SmtpState(), 0);
        EXPECT_EQ(x.obs.status, "Status:  The message was not sent.");
        EXPECT_FALSE(x.s.MailSent());
    }
    {
        Smtp x; // the window closes mid-exchange and lets its connection go
        x.Start();
        x.t.ServerSends("220-hi\r\n"); // half a reply
        x.s.Stop();
        EXPECT_EQ(x.s.SmtpState(), 0);
        EXPECT_EQ(x.t.calls.last(), "CLOSE");
        x.s.SetTransport(nullptr);
        x.t.ServerSends("220 rest\r\n250 ok\r\n");
        x.t.ServerCloses(0);
        EXPECT_TRUE(x.t.sent.isEmpty());
        EXPECT_TRUE(x.obs.events.isEmpty());
    }
    {
        Smtp x; // a new Send closes the earlier connection first and starts afresh
        x.Start();
        x.t.ServerSends("220-hi\r\n");
        x.t.calls.clear();
        x.s.SendBTNClick(Message());
        EXPECT_EQ(x.t.calls, (QList<QByteArray>{"CLOSE", "LOOKUP mail.example.org"}));
        x.t.ServerLookupDone(0);
        x.t.ServerAccepts();
        x.Reply("220 again\r\n");
        EXPECT_EQ(x.t.sent, QList<QByteArray>{"HELO pc1"});
    }
}

// Every way the connection fails is said in the system's words, on the status line and in a notice with OK.
TEST(SmtpFailure, ConnectionFailuresAreSaidInWords) {
    enum Reach { Lookup, Connect, Helo };
    const struct {
        Reach reach;
        std::function<void(FakeTransport&)> fail;
        const char* status;
        const char* notice;
    } table[] = {
        {Lookup, [](FakeTransport& t) { t.ServerLookupDone(11004); },
         "Status:  Cannot find host mail.example.org: The host has no address.",
         "NOTICE (not modal) SMTP Error|Could not find SMTP server. Check your SMTP server settings and try again."},
        {Connect, [](FakeTransport& t) { t.events->SocketConnected(10060); },
         "Status:  Could not connect to mail.example.org: Connection timed out.",
         "NOTICE SMTP Error|Could not connect to mail.example.org: Connection timed out."},
        {Connect, [](FakeTransport& t) { t.events->SocketConnected(10051); },
         "Status:  Could not connect to mail.example.org: Network is unreachable.",
         "NOTICE SMTP Error|Could not connect to mail.example.org: Network is unreachable."},
        {Connect, [](FakeTransport& t) { t.events->SocketConnected(20000 + 113); },
         "Status:  Could not connect to mail.example.org: No route to host.",
         "NOTICE SMTP Error|Could not connect to mail.example.org: No route to host."},
        {Helo, [](FakeTransport& t) { t.ServerCloses(10054); }, "Status:  The message was not sent.",
         "NOTICE SMTP Error|The connection was lost (Connection reset by peer) while waiting for the reply to HELO. "
         "The message was not sent."},
        {Helo, [](FakeTransport& t) { t.ServerCloses(0); }, "Status:  The message was not sent.",
         "NOTICE SMTP Error|The connection was lost (closed by the server) while waiting for the reply to HELO. "
         "The message was not sent."},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.notice);
        Smtp x;
        x.s.SendBTNClick(Message());
        if (row.reach >= Connect) x.t.ServerLookupDone(0);
        if (row.reach >= Helo) {
            x.t.ServerAccepts();
            x.Reply("220 hi\r\n");
        }
        row.fail(x.t);
        EXPECT_EQ(x.obs.status, QString::fromUtf8(row.status));
        EXPECT_EQ(x.obs.events, QStringList{QString::fromUtf8(row.notice)});
        EXPECT_EQ(x.s.SmtpState(), 0);
        EXPECT_FALSE(x.s.Waiting());
        EXPECT_FALSE(x.t.open);
    }
}

// Silence for the time limit at any step ends the exchange: QUIT where connected, the close, and the words. Once
// the message went, a missing answer to QUIT is no failure.
TEST(SmtpFailure, SilenceEndsTheExchangeAtEachStep) {
    const struct {
        const char* name;
        std::function<void(Smtp&)> reach;
        bool quit; // QUIT goes out at the limit
    } table[] = {
        {"lookup", [](Smtp& x) { x.s.SendBTNClick(Message()); }, false},
        {"connect",
         [](Smtp& x) {
             x.s.SendBTNClick(Message());
             x.t.ServerLookupDone(0);
         },
         false},
        {"greeting", [](Smtp& x) { x.Start(); }, true},
        {"half a greeting",
         [](Smtp& x) {
             x.Start();
             x.Reply("220-first line\r\n");
         },
         true},
        {"HELO",
         [](Smtp& x) {
             x.Start();
             x.Reply("220 hi\r\n");
         },
         true},
        {"DATA", [](Smtp& x) { x.UpToData(); }, true},
        {"the message",
         [](Smtp& x) {
             x.UpToData();
             x.Reply("354 go\r\n");
         },
         false}, // QUIT went out behind the body already
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        Smtp x;
        row.reach(x);
        const qsizetype sent = x.t.sent.size();
        x.timer->Advance(MailSession::kReplyTimeLimit - 1);
        EXPECT_NE(x.s.SmtpState(), 0) << "cut before the limit";
        x.timer->Advance(1);
        EXPECT_EQ(x.s.SmtpState(), 0);
        EXPECT_EQ(x.t.sent.mid(sent), row.quit ? QList<QByteArray>{"QUIT"} : QList<QByteArray>{});
        EXPECT_EQ(x.t.calls.last(), "CLOSE");
        EXPECT_EQ(x.obs.status, "Status:  The server did not answer.");
        EXPECT_EQ(x.obs.events, QStringList{"NOTICE SMTP Error|The server did not answer."});
        EXPECT_FALSE(x.s.MailSent());
    }

    // The message went; the server then neither answers QUIT nor closes: let go quietly, still sent.
    Smtp x;
    x.UpToData();
    x.t.receivedNow = {"250 queued\r\n"};
    x.Reply("354 go\r\n");
    ASSERT_TRUE(x.s.MailSent());
    x.timer->Advance(MailSession::kReplyTimeLimit);
    EXPECT_EQ(x.s.SmtpState(), 0);
    EXPECT_FALSE(x.t.open);
    EXPECT_EQ(x.obs.status, "Status: Mail sent to Ann Lee <ann@x.org>.");
    EXPECT_EQ(x.obs.events, (QStringList{"NOTICE Message Sent|Your message has been sent!", "SENT"}));
}

// A reply that keeps coming a little before each limit passes is never cut: the limit counts from the last byte.
TEST(SmtpFailure, AReplyThatTricklesIsNeverCut) {
    Smtp x;
    x.Start();
    const QByteArray greeting = "220-mail.example.org\r\n220-slow but alive\r\n220 ready\r\n";
    for (const char byte : greeting) {
        x.timer->Advance(MailSession::kReplyTimeLimit - 1);
        x.t.ServerSends(QByteArray(1, byte));
    }
    EXPECT_EQ(x.t.sent, QList<QByteArray>{"HELO pc1"});
    EXPECT_EQ(x.s.SmtpState(), 2);
    EXPECT_TRUE(x.obs.events.isEmpty());
}

// A long message that a slow server takes a little at a time is not cut while it goes out, though nothing is told
// until the last of it has gone; once the server stops taking it, the limit runs out as for any silence.
TEST(SmtpFailure, AMessageThatGoesOutSlowlyIsNeverCut) {
    Smtp x;
    x.UpToData();
    x.t.queued = 10'000'000;
    x.Reply("354 go\r\n");
    for (int minute = 0; minute < 5; ++minute) {
        x.t.queued -= 100'000;
        x.timer->Advance(MailSession::kReplyTimeLimit);
    }
    EXPECT_NE(x.s.SmtpState(), 0) << "cut while the message still went out";
    EXPECT_TRUE(x.obs.events.isEmpty());
    x.timer->Advance(MailSession::kReplyTimeLimit);
    EXPECT_EQ(x.s.SmtpState(), 0);
    EXPECT_EQ(x.obs.events, QStringList{"NOTICE SMTP Error|The server did not answer."});
}

// The server closes the connection after accepting the message, without answering QUIT: the message went.
TEST(SmtpFailure, AClosedConnectionAfterTheMessageWentIsNoFailure) {
    Smtp x;
    x.UpToData();
    x.t.receivedNow = {"250 queued\r\n"};
    x.Reply("354 go\r\n");
    ASSERT_TRUE(x.s.MailSent());
    ASSERT_EQ(x.s.SmtpState(), SmtpSession::kQuit); // QUIT awaits its answer
    x.t.ServerCloses(0);
    EXPECT_EQ(x.s.SmtpState(), 0);
    EXPECT_EQ(x.obs.status, "Status: Mail sent to Ann Lee <ann@x.org>.");
    EXPECT_EQ(x.obs.events, (QStringList{"NOTICE Message Sent|Your message has been sent!", "SENT"}));
}

// Addresses for the envelope come from inside <...>; line breaks never reach a command or a header.
TEST(SmtpSession, EnvelopeAddressesAndNoInjectedLines) {
    const struct {
        const char* item;
        const char* address;
    } addresses[] = {
        {"ann@x.org", "ann@x.org"},           {"  ann@x.org ", "ann@x.org"},
        {"Ann Lee <ann@x.org>", "ann@x.org"}, {"\"Lee, Ann\" < ann@x.org >", "ann@x.org"},
        {"<ann@x.org", "<ann@x.org"},         {"", ""},
    };
    for (const auto& a : addresses) EXPECT_EQ(EnvelopeAddress(QString::fromLatin1(a.item)), a.address) << a.item;

    Smtp x;
    SmtpMessage m = Message();
    m.to = QStringLiteral("ann@x.org\r\nRSET");
    m.cc = QStringLiteral("b@x.org\nBcc: evil@y.org");
    m.subject = QStringLiteral("Hi\r\nX-Injected: 1");
    m.userAddress = QStringLiteral("me@x.org\rNOOP");
    x.UpToData(m);
    x.Reply("354 go\r\n");
    const QByteArray wire = x.Wire();
    for (QByteArray line : wire.split('\n')) {
        line.chop(1);
        EXPECT_NE(line, "RSET");
        EXPECT_NE(line, "NOOP");
        EXPECT_FALSE(line.startsWith("Bcc:")) << line.constData();
        EXPECT_FALSE(line.startsWith("X-Injected")) << line.constData();
    }
    EXPECT_EQ(wire.count('\r'), wire.count('\n')); // no bare CR or LF
    EXPECT_TRUE(x.t.sent.contains("Subject: Hi  X-Injected: 1"));
}

TEST(SmtpSession, BodyLinesAreDotStuffedAndNeverLongerThanTheMailSystemCarries) {
    EXPECT_EQ(BodyBytes({"one", ".two", "three"}), "one\r\n..two\r\nthree\r\n\r\n");
    EXPECT_EQ(BodyBytes({"."}), "..\r\n\r\n");
    EXPECT_EQ(BodyBytes({}), "");
    EXPECT_EQ(BodyBytes({"a\r\nb"}), "a\r\nb\r\n\r\n");
    // Empty lines (a paragraph's end) stay empty.
    EXPECT_EQ(BodyBytes({"one", "", "two", ""}), "one\r\n\r\ntwo\r\n\r\n\r\n");
    EXPECT_EQ(BodyBytes({""}), "\r\n\r\n");
    EXPECT_EQ(BodyBytes({"a\n\nb"}), "a\r\n\r\nb\r\n\r\n");
    const QString long1 = QString(3000, u'a');
    const QString dots = QString(2000, u'.');
    const QString accents = QString(1500, QChar(0x00E9)); // two octets each
    for (const QString& line : {long1, dots, accents}) {
        const QByteArray bytes = BodyBytes({line});
        QByteArray joined;
        for (QByteArray l : bytes.split('\n')) {
            if (l.isEmpty()) continue;
            l.chop(1); // its CR
            EXPECT_LE(l.size(), kMaxBodyLine);
            if (l.startsWith('.')) l.remove(0, 1);
            joined += l;
        }
        EXPECT_EQ(QString::fromUtf8(joined), line); // cut at characters, nothing lost
    }
}

TEST(SmtpSession, LargeBodyGoesOutInPiecesOfWholeLines) {
    Smtp x;
    SmtpMessage m = Message();
    // Empty lines, lines of dots, a line break inside a line and lines past the longest line, across pieces.
    for (int i = 0; i < 20000; ++i)
        m.lines << (i % 7 == 3     ? QString()
                    : i % 5 == 1   ? QStringLiteral(".") + QStringLiteral("line %1 ").arg(i).repeated(5)
                    : i % 997 == 0 ? QStringLiteral("a\u00e9").repeated(700) + QStringLiteral("\r\n.x")
                                   : QStringLiteral("line %1 ").arg(i).repeated(5));
    x.UpToData(m);
    const qsizetype before = x.t.sent.size();
    x.Reply("354 go\r\n");
    const QByteArray wire = x.Wire(before);
    const QByteArray body = MakeBody(m.lines, {}, false).wire;
    EXPECT_TRUE(body.contains("\r\n..line 1 line 1 ")); // dot-stuffed
    EXPECT_TRUE(wire.contains("\r\n\r\n" + body + "\r\n\r\n.\r\n"));
    EXPECT_LT(x.t.sent.size() - before, 100); // many lines to a piece
}

TEST(SmtpSession, MessageIdDateHasNoTimeZone) {
    const QDateTime when(QDate(2026, 12, 7), QTime(4, 52, 30), QTimeZone("Europe/Berlin"));
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German), QLocale::c()}) {
        const QString text = MessageIdDate(when, locale);
        EXPECT_TRUE(text.startsWith(locale.toString(when.date(), QLocale::ShortFormat) + u' ')) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("52:30"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("CET"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Europe"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Central"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Mitteleurop"))) << text.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// The message as a standard MIME reader sees it: the system python's email package reads the DATA part of each
// transcript, with a server that offers 8BITMIME and one that doesn't.

namespace {

const char kMimeReader[] = R"PY(
import email, email.policy, email.utils, json, re, sys
lines = sys.stdin.buffer.read().split(b'\r\n')
lines = lines[:lines.index(b'.')]
longest = max(len(l) for l in lines)
lines = [l[1:] if l.startswith(b'.') else l for l in lines]
msg = email.message_from_bytes(b'\r\n'.join(lines) + b'\r\n', policy=email.policy.default)
def addrs(name):
    h = msg[name]
    return [[a.display_name, a.addr_spec] for a in h.addresses] if h is not None else []
charset = msg.get_content_charset()
wrapped = re.split(r'\r?\n', msg.get_payload(decode=True).decode(charset))
flowed = msg.get_param('format') == 'flowed'
paragraphs, current, soft = [], None, 0
for l in wrapped:
    if flowed and l.startswith(' '): l = l[1:]
    current = (current or '') + l
    if flowed and l.endswith(' ') and l != '-- ':
        soft += 1
        continue
    paragraphs.append(current); current = None
if current is not None: paragraphs.append(current)
defects = [str(d) for d in msg.defects] + [k + ': ' + str(d) for k in msg.keys() for d in msg[k].defects]
json.dump({'subject': str(msg['subject']), 'to': addrs('to'), 'cc': addrs('cc'), 'from': addrs('from'),
           'date': email.utils.parsedate_to_datetime(str(msg['date'])).isoformat(),
           'id': str(msg['message-id']), 'mime': str(msg['mime-version']), 'type': msg.get_content_type(),
           'charset': charset, 'format': msg.get_param('format') or '',
           'encoding': str(msg['content-transfer-encoding']), 'text': '\n'.join(paragraphs).rstrip('\n'),
           'soft': soft, 'longest': longest, 'defects': defects}, sys.stdout)
)PY";

const QString kPython = QStringLiteral("/usr/bin/python3");

// What the reader makes of the DATA part (from the line after the reply 354 to the "." line).
QJsonObject ReadWithPython(const QByteArray& data) {
    QProcess python;
    python.start(kPython, {QStringLiteral("-c"), QString::fromLatin1(kMimeReader)});
    python.write(data);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python could not read the message: " << python.readAllStandardError().constData();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QJsonArray Pairs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QJsonArray out;
    for (const auto& [name, address] : pairs)
        out.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(address)});
    return out;
}

struct MimeCase {
    const char* name;
    QStringList lines;
    QList<bool> softBreaks;
    QString subject; // empty: "Hello"
    QString to;      // empty: "Ann Lee <ann@x.org>"
    QString cc;
    QJsonArray toRead; // empty: Ann Lee's
    QJsonArray ccRead;
    const char* text; // the paragraphs as typed, as UTF-8
    const char* encodingWith8Bit;
    const char* encodingWithout;
    int softLines = 0; // lines that go on in the next as the reader sees them
};

std::vector<MimeCase> MimeCases() {
    std::vector<MimeCase> cases;
    cases.push_back({"ascii",
                     {"Hello there,", "", "See you."},
                     {},
                     {},
                     {},
                     {},
                     {},
                     {},
                     "Hello there,\n\nSee you.",
                     "7bit",
                     "7bit"});
    cases.push_back({"accents",
                     {"Gr\u00fc\u00dfe, caf\u00e9"},
                     {},
                     {},
                     {},
                     {},
                     {},
                     {},
                     "Gr\xc3\xbc\xc3\x9f"
                     "e, caf\xc3\xa9",
                     "8bit",
                     "quoted-printable"});
    // A paragraph the editor wrapped in three, a word it broke where it had no blank, and a line ended by Return
    // with blanks after it.
    cases.push_back({"wrapped paragraph",
                     {"This is a long paragraph ", "that the editor wrapped ", "at its edge.", "Supercalifragilistic",
                      "expialidocious caf\u00e9", "Done.   "},
                     {true, true, false, true, false, false},
                     {},
                     {},
                     {},
                     {},
                     {},
                     "This is a long paragraph that the editor wrapped at its edge.\n"
                     "Supercalifragilisticexpialidocious caf\xc3\xa9\nDone.",
                     "8bit",
                     "quoted-printable",
                     2});
    cases.push_back({"lines that need stuffing",
                     {"From here on", ">not quoted", " indented", ".", "-- "},
                     {},
                     {},
                     {},
                     {},
                     {},
                     {},
                     "From here on\n>not quoted\n indented\n.\n-- ",
                     "7bit",
                     "7bit"});
    cases.push_back({"a line of 2000 characters",
                     {QString(2000, u'x'), QString(1000, QChar(0x00E9))},
                     {},
                     {},
                     {},
                     {},
                     {},
                     {},
                     nullptr,
                     "quoted-printable",
                     "quoted-printable"});
    cases.push_back({"names and subject not in ASCII",
                     {"Hi"},
                     {},
                     QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln \u2014 \u65e5\u672c\u8a9e, a subject long enough "
                                    "for several encoded words \U0001F600"),
                     QStringLiteral("Zo\u00eb \u00c5ngstr\u00f6m <zoe@x.org>"),
                     QStringLiteral("\"M\u00fcller, J\u00f6rg\" <j@x.org>, plain@x.org, Bob Day <bob@x.org>"),
                     Pairs({{"Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m", "zoe@x.org"}}),
                     Pairs({{"M\xc3\xbcller, J\xc3\xb6rg", "j@x.org"}, {"", "plain@x.org"}, {"Bob Day", "bob@x.org"}}),
                     "Hi",
                     "7bit",
                     "7bit"});
    // A list of copies too long for one line is folded between its items.
    MimeCase many{"many copies", {"Hi"}, {}, {}, {}, {}, {}, {}, "Hi", "7bit", "7bit"};
    for (int i = 0; i < 12; ++i) {
        const QByteArray name = "K\xc3\xb6nig Nummer " + QByteArray::number(i);
        const QByteArray address = "koenig" + QByteArray::number(i) + "@example.org";
        many.cc += (i ? QStringLiteral(", ") : QString()) + QString::fromUtf8(name + " <" + address + '>');
        many.ccRead.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(address)});
    }
    cases.push_back(many);
    return cases;
}

} // namespace

TEST(SmtpMime, EachMessageReadsBackWithAStandardReader) {
    if (!QFileInfo(kPython).isExecutable()) GTEST_SKIP() << "no /usr/bin/python3 to read the messages with";
    const QDateTime when(QDate(2026, 12, 13), QTime(16, 40, 5), QTimeZone(3600));
    QSet<QString> ids;
    for (const MimeCase& c : MimeCases()) {
        for (const bool eightBit : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (eightBit ? " with 8BITMIME" : " without 8BITMIME"));
            Smtp x;
            x.s.SetClock([&] { return when; });
            SmtpMessage m = Message();
            m.username = QStringLiteral("me"); // a login: the exchange greets with EHLO
            m.password = QStringLiteral("pw");
            m.lines = c.lines;
            m.softBreaks = c.softBreaks;
            if (!c.subject.isEmpty()) m.subject = c.subject;
            if (!c.to.isEmpty()) m.to = c.to;
            m.cc = c.cc;
            x.Start(m);
            x.Reply("220 mail.example.org ESMTP\r\n");
            x.Reply(eightBit ? "250-mail.example.org\r\n250-8BITMIME\r\n250 AUTH PLAIN\r\n"
                             : "250-mail.example.org\r\n250 AUTH PLAIN\r\n");
            x.Reply("235 ok\r\n");
            const QByteArray encoding = eightBit ? c.encodingWith8Bit : c.encodingWithout;
            EXPECT_EQ(x.t.sent.last(),
                      encoding == "8bit" ? "MAIL FROM:<me@example.org> BODY=8BITMIME" : "MAIL FROM:<me@example.org>");
            x.Reply("250 ok\r\n");
            for (int i = 0; x.s.SmtpState() == SmtpSession::kRcptTo && i < 20; ++i) x.Reply("250 ok\r\n");
            const qsizetype data = x.t.sent.size();
            x.Reply("354 go\r\n");
            const QByteArray wire = x.Wire(data);
            for (const QByteArray& line : wire.split('\n')) EXPECT_LE(line.size(), kMaxBodyLine + 1); // and its CR

            const QByteArray head = wire.left(wire.indexOf("\r\n\r\n"));
            EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char b) { return uchar(b) < 0x80; }))
                << head.constData();
            for (const QByteArray& line : head.split('\n'))
                EXPECT_LE(line.size(), 78 + 1) << line.constData(); // folded
            const QJsonObject read = ReadWithPython(wire);
            EXPECT_EQ(read[u"defects"].toArray(), QJsonArray()) << wire.left(2000).constData();
            EXPECT_EQ(read[u"mime"].toString(), QStringLiteral("1.0"));
            EXPECT_EQ(read[u"type"].toString(), QStringLiteral("text/plain"));
            EXPECT_EQ(read[u"format"].toString(), QStringLiteral("flowed"));
            EXPECT_EQ(read[u"encoding"].toString(), QString::fromLatin1(encoding));
            const QString text = c.text ? QString::fromUtf8(c.text) : c.lines.join(u'\n');
            bool ascii = true;
            for (const QChar ch : text) ascii = ascii && ch.unicode() < 0x80;
            EXPECT_EQ(read[u"charset"].toString(), ascii ? QStringLiteral("us-ascii") : QStringLiteral("utf-8"));
            EXPECT_EQ(read[u"text"].toString(), text);
            EXPECT_EQ(read[u"soft"].toInt(), c.softLines);
            if (encoding == "quoted-printable") {
                EXPECT_LE(read[u"longest"].toInt(), 76);
            }
            EXPECT_EQ(read[u"subject"].toString(), m.subject);
            EXPECT_EQ(read[u"to"].toArray(), c.toRead.isEmpty() ? Pairs({{"Ann Lee", "ann@x.org"}}) : c.toRead);
            EXPECT_EQ(read[u"cc"].toArray(), c.ccRead);
            EXPECT_EQ(read[u"from"].toArray(), Pairs({{"", "me@example.org"}}));
            EXPECT_EQ(read[u"date"].toString(), QStringLiteral("2026-12-13T16:40:05+01:00"));
            EXPECT_TRUE(wire.contains("\r\nDate: Sun, 13 Dec 2026 16:40:05 +0100\r\n"));
            const QString id = read[u"id"].toString();
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[^ <>@]+@example\\.org>$")).match(id).hasMatch())
                << id.toStdString();
            EXPECT_FALSE(ids.contains(id)) << "the same identifier twice";
            ids.insert(id);
        }
    }
}

TEST(SmtpMime, TheEditorsWrapsAreFoundInItsLines) {
    const QStringList lines{"one two ", "three", "", "four ", "five", "six"};
    EXPECT_EQ(EditorWraps(QStringLiteral("one two three\n\nfour five\nsix\n"), lines),
              (QList<bool>{true, false, false, true, false, false}));
    // Lines that aren't the text's paragraphs in pieces are taken as lines the person ended.
    EXPECT_EQ(EditorWraps(QStringLiteral("one two three\n\nfour fiv\nsix"), lines), QList<bool>(6, false));
    EXPECT_EQ(EditorWraps(QStringLiteral("one two three"), lines), QList<bool>(6, false));
    EXPECT_EQ(EditorWraps(QString(), {}), QList<bool>());
    EXPECT_EQ(EditorWraps(QStringLiteral("a\r\nb c"), {"a", "b ", "c"}), (QList<bool>{false, true, false}));
}

TEST(SmtpMime, HeaderValues) {
    const QDateTime when(QDate(2026, 12, 13), QTime(16, 40, 5), QTimeZone(3600));
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(HeaderDate(when), "Sun, 13 Dec 2026 16:40:05 +0100");
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(HeaderDate(QDateTime(QDate(2027, 1, 4), QTime(9, 5, 0), QTimeZone(-(3 * 3600 + 1800)))),
              "Mon, 4 Jan 2027 09:05:00 -0330");
    EXPECT_EQ(MessageId("a.b", QStringLiteral("Ann <ann@mail.x.org>")), "<a.b@mail.x.org>");
    for (const char* sender : {"ann", "ann@", "ann@x y.org", "ann@x..org", "ann@k\xc3\xb6ln.de"})
        EXPECT_EQ(MessageId("a", QString::fromUtf8(sender)), "<a@telvara.invalid>") << sender;
    // ASCII stays as typed; a long text becomes several words, each within a line.
    EXPECT_EQ(HeaderWords(QStringLiteral("Hi  there")), "Hi  there");
    for (const QByteArray& word : HeaderWords(QString(100, QChar(0x00E9))).split('\n')) EXPECT_LE(word.size(), 66);
    EXPECT_EQ(HeaderAddresses(QStringLiteral("b@x.org, Carl Day <c@x.org>,, ")), "b@x.org, Carl Day <c@x.org>,, ");
}
