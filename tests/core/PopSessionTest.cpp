// The POP3 check against a fake transport: the server's replies in any split, the client's lines and
// what the windows are told.
#include "core/mail/PopSession.h"
#include "FakeTransport.h"
#include "ManualTimer.h"
#include "ProcessMemory.h"
#include "core/Text.h"
#include "core/mail/MailHeader.h"
#include "core/mail/MailLines.h"
#include "core/mail/PopReply.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace telvara;
using namespace telvara::mail;
using telvara::test::FakeTransport;
using telvara::test::kMb;
using telvara::test::ManualTimer;
using telvara::test::MemoryWatch;

namespace {

using Lines = std::vector<std::string>;

Lines Strings(const QList<QByteArray>& list) {
    Lines out;
    for (const QByteArray& b : list) out.push_back(b.toStdString());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Lines and replies

TEST(LineReaderTest, LinesEndOnlyAtCrLf) {
    const struct {
        QByteArray area;
        bool complete;
        QByteArray line, rest;
    } cases[] = {
        {"abc\r\ndef", true, "abc", "def"},
        {"abc", false, "abc", ""},
        {"\r\n", true, "", ""},
        {"abc\rx", false, "abc\rx", ""}, // a lone CR stays in the line
        {"abc\rx\r\ny", true, "abc\rx", "y"},
        {"a\nb\r\n", true, "a\nb", ""},                                 // so does a lone LF
        {"abc\r", false, "abc\r", ""},                                  // the CR may begin a CR LF of the next receive
        {QByteArray("a\0b\r\nc", 6), true, QByteArray("a\0b", 3), "c"}, // a zero byte hides nothing
    };
    for (const auto& c : cases) {
        LineReader reader(LineReader::End::CrLf, 64);
        QList<QByteArray> lines;
        reader.Feed(c.area, [&](const QByteArray& line, bool) {
            lines << line;
            return true;
        });
        EXPECT_EQ(lines.size() == 1, c.complete) << c.area.toStdString();
        EXPECT_EQ(lines.value(0, reader.Partial()), c.line) << c.area.toStdString();
        EXPECT_EQ(reader.Partial(), c.complete ? c.rest : c.line) << c.area.toStdString();
    }
}

PopReply FeedAll(PopReplyReader& reader, const QList<QByteArray>& receives) {
    for (const QByteArray& r : receives)
        if (auto reply = reader.Feed(r)) return *reply;
    ADD_FAILURE() << "no complete reply";
    return {};
}

TEST(PopReplyReaderTest, StatusLineAndMultiLineReplies) {
    PopReplyReader reader;
    reader.Expect(PopReplyReader::Kind::StatusLine);
    EXPECT_FALSE(reader.Feed("+OK no line end yet"));
    PopReply r = FeedAll(reader, {"\r", "\nignored\r\n"});
    EXPECT_TRUE(r.positive);
    EXPECT_EQ(r.status, "+OK no line end yet");
    EXPECT_EQ(reader.Expecting(), PopReplyReader::Kind::None);

    reader.Expect(PopReplyReader::Kind::MultiLine);
    EXPECT_FALSE(reader.PendingLine());
    EXPECT_FALSE(reader.Feed("+OK 12 octets\r\nSubj"));
    EXPECT_EQ(reader.PendingLine(), QByteArray("Subj"));
    EXPECT_FALSE(reader.Feed("ect: a\r\n"));
    EXPECT_EQ(reader.PendingLine(), QByteArray(""));
    r = FeedAll(reader, {"..dot\r\n.\r", "\n"});
    EXPECT_EQ(r.text, "\r\nSubject: a\r\n.dot");
    EXPECT_FALSE(r.cut);

    // "-ERR" ends a multi-line reply at its status line; "+ok" is no positive reply.
    for (const char* status : {"-ERR no such message", "+ok lower case", ""}) {
        reader.Expect(PopReplyReader::Kind::MultiLine);
        r = FeedAll(reader, {QByteArray(status) + "\r\n"});
        EXPECT_FALSE(r.positive) << status;
        EXPECT_EQ(r.text, "");
    }
}

TEST(PopReplyReaderTest, LongLinesAndLongRepliesAreCutNotKept) {
    PopReplyReader reader;
    reader.Expect(PopReplyReader::Kind::MultiLine);
    reader.Feed("+OK\r\n");
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 100 * 16; ++i) reader.Feed(chunk); // a line of 100 MiB
    EXPECT_EQ(reader.PendingLine()->size(), PopReplyReader::kMaxLine);
    PopReply r = FeedAll(reader, {"\r", "\nnext\r\n.\r\n"});
    EXPECT_TRUE(r.cut);
    EXPECT_EQ(r.text.size(), 2 + PopReplyReader::kMaxLine + 6);
    EXPECT_TRUE(r.text.endsWith("xx\r\nnext"));

    reader.Expect(PopReplyReader::Kind::MultiLine);
    reader.Feed("+OK\r\n");
    QByteArray lines;
    for (int i = 0; i < 1024; ++i) lines += QByteArray(1022, 'y') + "\r\n";
    for (int i = 0; i < 70; ++i) EXPECT_FALSE(reader.Feed(lines)); // 70 MiB
    r = FeedAll(reader, {"short\r\n.\r\n"});
    EXPECT_TRUE(r.cut);
    EXPECT_LE(r.text.size(), PopReplyReader::kMaxText);
    EXPECT_GT(r.text.size(), PopReplyReader::kMaxText - 1024);
    EXPECT_FALSE(r.text.contains("short")); // nothing is kept after the first line dropped
}

// ---------------------------------------------------------------------------------------------
// The session

// A fake connection whose record outlives it (the session that owns it is destroyed in the test).
class OutlivedTransport : public FakeTransport {
public:
    explicit OutlivedTransport(QList<QByteArray>* keep) : keep_(keep) {}
    ~OutlivedTransport() override { *keep_ = calls; }

private:
    QList<QByteArray>* keep_;
};

class PopRun : public PopObserver {
public:
    PopRun() {
        auto t = std::make_unique<ManualTimer>();
        timer = t.get();
        session.SetTimer(std::move(t));
    }

    void PopStatus(const QString& text) override { told.push_back("status " + text.toStdString()); }
    void PopNotice(const QString& caption, const QString& text) override {
        told.push_back("notice [" + caption.toStdString() + "] " + text.toStdString());
    }
    void PopListLine(const QString& line) override { list.push_back(line.toStdString()); }
    void PopListComplete() override { told.push_back("list complete"); }
    void PopMessageText(const QString& text, bool cut) override {
        message = text;
        told.push_back(cut ? "message cut" : "message");
    }
    void PopMessageRemoved(int row) override {
        list.erase(list.begin() + row);
        told.push_back("removed " + std::to_string(row));
    }
    void PopFinished() override { told.push_back("finished"); }
    void PopFailed(const QString& status) override { failed.push_back(status.toStdString()); }

    int State() const { return session.Fields().PopState; }
    Lines Sent() const { return Strings(fake->sent); }
    void Say(const QByteArray& bytes, qsizetype piece = 0) { fake->ServerSends(bytes, piece); }

    // Up to the STAT reply: lookup, connect, greeting, USER, PASS.
    void LogIn() {
        session.CheckMail(QStringLiteral("pop.example"), QStringLiteral("ann"), QStringLiteral("secret"));
        fake->ServerLookupDone();
        fake->ServerAccepts();
        Say("+OK ready\r\n");
        Say("+OK\r\n");
        Say("+OK logged in\r\n");
    }
    // Logged in and listed: `count` messages whose tops are `tops` (status lines and "." included).
    void List(const QList<QByteArray>& tops) {
        LogIn();
        Say("+OK " + QByteArray::number(tops.size()) + " 1000\r\n");
        for (const QByteArray& top : tops) Say(top);
    }

    // Destroys the session, as the program's end does.
    void End() { held.reset(); }

    QList<QByteArray> callsAtEnd; // what the session asked of its connection, once it is destroyed
    FakeTransport* fake = nullptr;
    ManualTimer* timer = nullptr;
    Lines told, list, failed;
    QString message;
    std::optional<PopSession> held;
    PopSession& session = held.emplace(
        [this](TransportEvents& owner) {
            auto t = std::make_unique<OutlivedTransport>(&callsAtEnd);
            t->events = &owner;
            fake = t.get();
            return t;
        },
        *this);
};

QByteArray Top(const QByteArray& from, const QByteArray& subject) {
    return "+OK\r\nFrom: " + from + "\r\nSubject: " + subject + "\r\n\r\nfirst line\r\n.\r\n";
}

TEST(PopSessionTest, TwoMessagesListedReadDeletedAndQuit) {
    PopRun run;
    run.session.CheckMail(QStringLiteral("pop.example"), QStringLiteral("ann"), QStringLiteral("secret"));
    EXPECT_EQ(Strings(run.fake->calls), Lines{"LOOKUP pop.example"});
    EXPECT_EQ(run.State(), kPopWelcome);
    run.fake->ServerLookupDone();
    run.fake->ServerAccepts();
    EXPECT_EQ(run.State(), kPopWelcome);
    const struct {
        QByteArray reply;
        int stateAfter;
        std::string sent; // the line this reply makes the client send
    } steps[] = {
        {"+OK POP3 ready\r\n", kPopUser, "USER ann"},
        {"+OK\r\n", kPopPass, "PASS secret"},
        {"+OK logged in\r\n", kPopStat, "STAT"},
        {"+OK 2 3000\r\n", kPopTop, "TOP 1 1"},
        {Top("Ann Lee <ann@example.org>", "Hello"), kPopTop, "TOP 2 1"},
        {Top("bob@example.org", "Re: lunch"), kPopNothing, ""},
    };
    for (const auto& step : steps) {
        const qsizetype before = run.fake->sent.size();
        run.Say(step.reply);
        EXPECT_EQ(run.State(), step.stateAfter) << step.reply.toStdString();
        if (!step.sent.empty()) {
            EXPECT_EQ(run.fake->sent.value(before).toStdString(), step.sent);
        }
    }
    EXPECT_EQ(run.told,
              (Lines{"status Looking up host pop.example", "status Connecting to host pop.example...",
                     "status Receiving welcome from host pop.example...", "status Connected to host pop.example...",
                     "status ann accepted by host...", "status Checking for new mail...",
                     "status Retrieving 2 message(s)...", "list complete"}));
    EXPECT_EQ(run.list, (Lines{"Ann Lee <ann@example.org>          Hello", "bob@example.org          Re: lunch"}));
    EXPECT_EQ(run.session.Fields().MessageNumbers, (QList<int32_t>{1, 2}));
    EXPECT_TRUE(run.session.Fields().PopConnected);

    run.told.clear();
    EXPECT_TRUE(run.session.RetrieveMessage(1));
    EXPECT_EQ(run.State(), kPopRetr);
    EXPECT_FALSE(run.session.DeleteMessage(0)); // a reply is awaited
    run.Say("+OK 40 octets\r\nFrom: bob\r\n\r\n..\r\nbody\r\n.\r\n");
    EXPECT_EQ(run.State(), kPopNothing);
    EXPECT_EQ(run.message, QStringLiteral("\r\nFrom: bob\r\n\r\n.\r\nbody"));

    EXPECT_TRUE(run.session.DeleteMessage(0));
    run.Say("+OK message 1 deleted\r\n");
    EXPECT_EQ(run.list, (Lines{"bob@example.org          Re: lunch"}));
    EXPECT_EQ(run.session.Fields().MessageNumbers, (QList<int32_t>{2})); // the others keep their numbers

    run.session.Quit();
    EXPECT_EQ(run.State(), kPopQuit);
    run.Say("+OK bye\r\n");
    EXPECT_EQ(run.State(), kPopNothing);
    EXPECT_FALSE(run.session.Fields().PopConnected);
    EXPECT_FALSE(run.fake->open);
    EXPECT_EQ(run.Sent(), (Lines{"USER ann", "PASS secret", "STAT", "TOP 1 1", "TOP 2 1", "RETR 2", "DELE 1", "QUIT"}));
    EXPECT_EQ(run.told, (Lines{"status +OK 40 octets", "message", "removed 0", "finished"}));
}

TEST(PopSessionTest, NegativeReplyAtEachStep) {
    const struct {
        const char* name;
        int replies; // positive replies before the negative one: greeting, USER, PASS, STAT, TOP
        Lines sentAfter;
        int state;
        std::string told;
    } cases[] = {
        {"greeting", 0, {"QUIT"}, kPopQuit, "notice [POP Error] Unexpected greeting from the server: -ERR no"},
        {"USER",
         1,
         {"USER ann", "QUIT"},
         kPopQuit,
         "notice [POP Error] ann is invalid. Check your username and try again."},
        {"PASS",
         2,
         {"USER ann", "PASS secret", "QUIT"},
         kPopQuit,
         "notice [POP Error] Invalid password. Check your password and try again."},
        {"STAT",
         3,
         {"USER ann", "PASS secret", "STAT", "QUIT"},
         kPopQuit,
         "notice [POP Error] Unexpected reply to STAT from the server: -ERR no"},
        {"TOP",
         4,
         {"USER ann", "PASS secret", "STAT", "TOP 1 1", "QUIT"},
         kPopQuit,
         "notice [POP Error] Unexpected reply to TOP from the server: -ERR no"},
    };
    const QByteArray positive[] = {"+OK hi\r\n", "+OK\r\n", "+OK\r\n", "+OK 3 300\r\n"};
    for (const auto& c : cases) {
        PopRun run;
        run.session.CheckMail(QStringLiteral("pop.example"), QStringLiteral("ann"), QStringLiteral("secret"));
        run.fake->ServerLookupDone();
        run.fake->ServerAccepts();
        for (int i = 0; i < c.replies; ++i) run.Say(positive[i]);
        run.Say("-ERR no\r\n");
        EXPECT_EQ(run.Sent(), c.sentAfter) << c.name;
        EXPECT_EQ(run.State(), c.state) << c.name;
        EXPECT_EQ(run.told.back(), c.told) << c.name;
        EXPECT_TRUE(run.list.empty()) << c.name;
    }

    // A refused DELE ends the exchange; the list stays as it was.
    PopRun run;
    run.List({Top("a", "one")});
    ASSERT_TRUE(run.session.DeleteMessage(0));
    run.Say("-ERR locked\r\n");
    EXPECT_EQ(run.Sent().back(), "QUIT");
    EXPECT_EQ(run.State(), kPopQuit);
    EXPECT_EQ(run.list.size(), 1u);
}

TEST(PopSessionTest, StatCountsAndEmptyMailbox) {
    const struct {
        QByteArray stat;
        std::string next; // the line sent after the reply, "" for none
        int state;
        std::string notice = ""; // the last thing told, when QUIT follows
    } cases[] = {
        {"+OK 2 320\r\n", "TOP 1 1", kPopTop},
        {"+OK 2\r\n", "TOP 1 1", kPopTop}, // the count may end the line
        {"+OK 0 0\r\n", "QUIT", kPopQuit, "notice [] There are no new messages."},
        {"+OK -1 0\r\n", "QUIT", kPopQuit, "notice [] There are no new messages."},
        // No count, or a count that is no number, says nothing of the mailbox: the check ends in the server's words.
        {"+OK\r\n", "QUIT", kPopQuit, "notice [POP Error] Unexpected reply to STAT from the server: +OK"},
        {"+OK two 320\r\n", "QUIT", kPopQuit,
         "notice [POP Error] Unexpected reply to STAT from the server: +OK two 320"},
        {"+OK 99999999999 1\r\n", "QUIT", kPopQuit,
         "notice [POP Error] Unexpected reply to STAT from the server: +OK 99999999999 1"},
    };
    for (const auto& c : cases) {
        PopRun run;
        run.LogIn();
        run.Say(c.stat);
        EXPECT_EQ(run.Sent().size() == 4 ? run.Sent().back() : "", c.next) << c.stat.toStdString();
        EXPECT_EQ(run.State(), c.state) << c.stat.toStdString();
        if (c.next == "QUIT") {
            EXPECT_EQ(run.told.back(), c.notice);
        }
    }
}

TEST(PopSessionTest, TopHeaderGivesSenderAndSubject) {
    const struct {
        QByteArray top; // the lines after the status line, up to "."
        std::string line;
    } cases[] = {
        {"From: Ann <a@x>\r\nSubject: Hi there\r\n\r\nbody\r\n", "Ann <a@x>          Hi there"},
        {"X-From: list\r\nSubject:NoBlank\r\n\r\n", "          NoBlank"},    // the name at the line's start counts
        {"FROM: Ann\r\nsubject : hi\r\n\r\n", "Ann          hi"},            // in any case
        {"To: From: x\r\nReply-To: a\r\n Subject: b\r\n\r\n", "          "}, // in a value, or a folded line
        {"Subject: only\r\n\r\nFrom: in the body\r\n", "          only"},    // the body is no header
        {"From: a\r\nFrom: b\r\n\r\n", "b          "},                       // a later line replaces
        {"Subject: long\r\n  folded\r\n\tagain\r\nFrom: a\r\n\r\n", "a          long  folded\tagain"},
        {"From: Zoë\r\nSubject: =?UTF-8?B?*?= caf\xc3\xa9\r\n\r\n", "Zoë          =?UTF-8?B?*?= café"},
        {"From: M\xfcller\r\n\r\n", "Müller          "}, // not UTF-8: Windows-1252
        {"From: =?ISO-8859-1?Q?M=FCller?= <m@x>\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n\r\n",
         "Müller <m@x>          Grüße"},
        {"Subject: =?utf-8?q?caf=C3=A9_au?= =?utf-8?q?_lait?= today\r\n\r\n", "          café au lait today"},
        {"Subject: =?UTF-8?Q?bad=ZZ?= =?\?= =?x?y?z?=\r\n\r\n", "          =?UTF-8?Q?bad=ZZ?= =?\?= =?x?y?z?="},
        {"\r\nFrom: after an empty first line\r\n", "          "},
        {"Subject: x\r\n", "          x"}, // a top without an empty line
    };
    for (const auto& c : cases) {
        PopRun run;
        run.List({"+OK\r\n" + c.top + ".\r\n"});
        EXPECT_EQ(run.list, Lines{c.line}) << c.top.toStdString();
    }

    // A message without a Subject line gets no subject of the message before it.
    PopRun run;
    run.List({Top("a", "first"), "+OK\r\nFrom: b\r\n\r\n.\r\n", Top("c", "third")});
    EXPECT_EQ(run.list, (Lines{"a          first", "b          ", "c          third"}));
    EXPECT_EQ(run.Sent(), (Lines{"USER ann", "PASS secret", "STAT", "TOP 1 1", "TOP 2 1", "TOP 3 1"}));
}

// Every split of the replies into two receives, and into pieces of one to seven bytes, gives the same
// result; the CR and the LF of each line end fall into different receives in some of them.
TEST(PopSessionTest, RepliesInAnySplit) {
    const QByteArray top = "+OK top follows\r\nReceived: x\r\nFrom: Ann <a@x>\r\nSubject: A split\r\n subject\r\n"
                           "\r\n..first body line\r\n.\r\n";
    const QByteArray retr = "+OK 99 octets\r\nFrom: Ann\r\nSubject: A\r\n\r\nline one\r\n..\r\n" +
                            QByteArray("nul\0byte", 8) + "\r\nlast\r\r\n.\r\n";
    const QString expected = QStringLiteral("\r\nFrom: Ann\r\nSubject: A\r\n\r\nline one\r\n.\r\n") +
                             QString::fromLatin1("nul\0byte", 8) + QStringLiteral("\r\nlast\r");
    auto check = [&](const std::vector<QList<QByteArray>>& splits, bool isTop) {
        for (const QList<QByteArray>& pieces : splits) {
            PopRun run;
            if (isTop) {
                run.LogIn();
                run.Say("+OK 1 100\r\n");
            } else {
                run.List({Top("a", "b")});
                ASSERT_TRUE(run.session.RetrieveMessage(0));
            }
            for (const QByteArray& p : pieces) run.Say(p);
            const std::string where = pieces.join('|').toStdString();
            EXPECT_EQ(run.State(), kPopNothing) << where;
            if (isTop) {
                EXPECT_EQ(run.list, Lines{"Ann <a@x>          A split subject"}) << where;
            } else {
                EXPECT_EQ(run.message, expected) << where;
            }
        }
    };
    for (const QByteArray& reply : {top, retr}) {
        std::vector<QList<QByteArray>> splits;
        for (qsizetype at = 1; at < reply.size(); ++at) splits.push_back({reply.left(at), reply.mid(at)});
        for (qsizetype piece = 1; piece <= 7; ++piece) {
            QList<QByteArray> pieces;
            for (qsizetype at = 0; at < reply.size(); at += piece) pieces << reply.mid(at, piece);
            splits.push_back(pieces);
        }
        check(splits, reply == top);
    }
}

TEST(PopSessionTest, CancelAtEachStage) {
    // Before the greeting nothing is sent: the lookup or the connection is dropped.
    for (int stage = 0; stage < 3; ++stage) {
        PopRun run;
        run.session.CheckMail(QStringLiteral("pop.example"), QStringLiteral("ann"), QStringLiteral("secret"));
        if (stage >= 1) run.fake->ServerLookupDone();
        if (stage >= 2) run.fake->ServerAccepts();
        run.session.Cancel();
        EXPECT_TRUE(run.Sent().empty()) << stage;
        EXPECT_EQ(run.fake->calls.back(), "CLOSE") << stage;
        EXPECT_EQ(run.State(), kPopNothing) << stage;
        run.Say("+OK late greeting\r\n"); // a greeting after Cancel starts nothing
        EXPECT_TRUE(run.Sent().empty()) << stage;
    }
    // Connected, Cancel ends the exchange with QUIT, also in the middle of the listing.
    PopRun run;
    run.LogIn();
    run.Say("+OK 2 100\r\n+OK\r\nFrom: a\r\n");
    run.session.Cancel();
    EXPECT_EQ(run.Sent().back(), "QUIT");
    EXPECT_EQ(run.State(), kPopQuit);
    run.Say("+OK bye\r\n");
    EXPECT_FALSE(run.session.Fields().PopConnected);
    EXPECT_FALSE(run.fake->open);
}

TEST(PopSessionTest, ClosedMidReplyAndLookupFailures) {
    PopRun top;
    top.LogIn();
    top.Say("+OK 1 100\r\n+OK\r\nFrom: a");
    top.fake->ServerCloses();
    EXPECT_EQ(top.told.back(), "finished");
    EXPECT_EQ(top.told[top.told.size() - 3], "status Top of message not received.");
    EXPECT_EQ(top.told[top.told.size() - 2],
              "notice [POP Error] The connection was lost (closed by the server) while waiting for the reply to TOP.");
    EXPECT_EQ(top.State(), kPopNothing);
    EXPECT_TRUE(top.list.empty());

    PopRun retr;
    retr.List({Top("a", "b")});
    ASSERT_TRUE(retr.session.RetrieveMessage(0));
    retr.Say("+OK"); // not even the status line
    retr.fake->ServerCloses(10054);
    EXPECT_EQ(retr.told[retr.told.size() - 3], "status Message not received.");
    EXPECT_EQ(retr.failed, Lines{"The connection to host pop.example was lost: Connection reset by peer."});
    EXPECT_TRUE(retr.message.isEmpty());
    EXPECT_FALSE(retr.session.Fields().PopConnected);

    PopRun lookup;
    lookup.session.CheckMail(QStringLiteral("nowhere"), QStringLiteral("ann"), QStringLiteral("x"));
    lookup.fake->ServerLookupDone(11001);
    EXPECT_EQ(lookup.told.back(),
              "notice [POP Error] POP Host could not be found. Check the POP server settings and try again.");
    PopRun noAddress;
    noAddress.session.CheckMail(QStringLiteral("nowhere"), QStringLiteral("ann"), QStringLiteral("x"));
    noAddress.fake->hasAddress = false;
    noAddress.fake->ServerLookupDone();
    EXPECT_EQ(noAddress.told.back(), "notice [POP Error] Cannot find host nowhere.");
    EXPECT_EQ(noAddress.State(), kPopNothing);
    EXPECT_FALSE(noAddress.fake->calls.contains("CONNECT 110"));
}

TEST(PopSessionTest, LoginTextsCannotAddCommands) {
    PopRun run;
    run.session.CheckMail(QStringLiteral("pop.example"), QStringLiteral("ann\r\nDELE 1"), QStringLiteral("pw\nQUIT\r"));
    run.fake->ServerLookupDone();
    run.fake->ServerAccepts();
    run.Say("+OK\r\n");
    run.Say("+OK\r\n");
    EXPECT_EQ(run.Sent(), (Lines{"USER ann  DELE 1", "PASS pw QUIT "}));
}

// A new check closes what the last one left open and starts from an empty list.
TEST(PopSessionTest, NewCheckStartsAfresh) {
    PopRun run;
    run.List({Top("a", "b"), Top("c", "d")});
    run.session.CheckMail(QStringLiteral("pop.example"), QStringLiteral("ann"), QStringLiteral("secret"));
    EXPECT_EQ(run.fake->calls.mid(run.fake->calls.size() - 2), (QList<QByteArray>{"CLOSE", "LOOKUP pop.example"}));
    EXPECT_TRUE(run.session.Fields().MessageNumbers.isEmpty());
    EXPECT_FALSE(run.session.Fields().PopConnected);
    EXPECT_FALSE(run.session.RetrieveMessage(0));
}

// ---------------------------------------------------------------------------------------------
// Failures: every one is said, and nothing waits forever

// How far a check gets before the failure: the lookup asked, the connect asked, connected (no greeting yet),
// logged in (STAT asked), listed (the viewer may ask).
enum class Reach { Lookup, Connect, Greeting, Stat, Listed };

void RunTo(PopRun& run, Reach reach) {
    run.session.CheckMail(QStringLiteral("pop.example"), QStringLiteral("ann"), QStringLiteral("secret"));
    if (reach == Reach::Lookup) return;
    run.fake->ServerLookupDone();
    if (reach == Reach::Connect) return;
    run.fake->ServerAccepts();
    if (reach == Reach::Greeting) return;
    if (reach == Reach::Stat) {
        for (const char* reply : {"+OK ready\r\n", "+OK\r\n", "+OK in\r\n"}) run.Say(reply);
        return;
    }
    for (const char* reply : {"+OK ready\r\n", "+OK\r\n", "+OK in\r\n", "+OK 2 99\r\n"}) run.Say(reply);
    run.Say(Top("a", "one"));
    run.Say(Top("b", "two"));
}

// A lookup, a connect or a connection that fails: the notice says why in words, with OK, and the status line too.
TEST(PopFailureTest, ConnectionFailuresAreSaidInWords) {
    const struct {
        const char* name;
        Reach reach;
        std::function<void(FakeTransport&)> fail;
        std::string notice, status;
    } cases[] = {
        {"no such host", Reach::Lookup, [](FakeTransport& t) { t.ServerLookupDone(11001); },
         "POP Host could not be found. Check the POP server settings and try again.",
         "Cannot find host pop.example: Host not found."},
        {"no name server", Reach::Lookup, [](FakeTransport& t) { t.ServerLookupDone(11002); },
         "POP Host could not be found. Check the POP server settings and try again.",
         "Cannot find host pop.example: Host not found for now; try again later."},
        {"refused", Reach::Connect, [](FakeTransport& t) { t.events->SocketConnected(10061); },
         "Could not connect to host pop.example: Connection refused.", ""},
        {"timed out", Reach::Connect, [](FakeTransport& t) { t.events->SocketConnected(10060); },
         "Could not connect to host pop.example: Connection timed out.", ""},
        {"unreachable", Reach::Connect, [](FakeTransport& t) { t.events->SocketConnected(10051); },
         "Could not connect to host pop.example: Network is unreachable.", ""},
        {"no route", Reach::Connect, [](FakeTransport& t) { t.events->SocketConnected(10065); },
         "Could not connect to host pop.example: No route to host.", ""},
        {"reset before the greeting", Reach::Greeting, [](FakeTransport& t) { t.ServerCloses(10054); },
         "The connection was lost (Connection reset by peer) while waiting for the greeting.",
         "The connection to host pop.example was lost: Connection reset by peer."},
        {"reset while logging in", Reach::Stat, [](FakeTransport& t) { t.ServerCloses(10054); },
         "The connection was lost (Connection reset by peer) while waiting for the reply to STAT.",
         "The connection to host pop.example was lost: Connection reset by peer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopRun run;
        RunTo(run, c.reach);
        c.fail(*run.fake);
        EXPECT_NE(std::find(run.told.begin(), run.told.end(), "notice [POP Error] " + c.notice), run.told.end());
        EXPECT_EQ(run.failed, Lines{c.status.empty() ? c.notice : c.status});
        EXPECT_EQ(run.State(), kPopNothing);
        EXPECT_FALSE(run.fake->open);
        EXPECT_FALSE(run.session.Waiting());
        EXPECT_TRUE(run.Sent() == Lines{} || run.Sent().back() != "QUIT") << "nothing is said to a lost connection";
        // A late event of the dropped connection starts nothing.
        run.fake->events->SocketConnected(0);
        run.Say("+OK late\r\n");
        EXPECT_EQ(run.State(), kPopNothing);
    }
}

// A reply the step can't go on with: which step, the server's own words, QUIT, and the exchange ends once
// QUIT is answered.
TEST(PopFailureTest, UnexpectedReplyAtEachStepEndsWithQuit) {
    const struct {
        Reach reach;
        std::function<void(PopSession&)> ask; // the viewer's command, if any
        QByteArray reply;
        std::string notice;
    } cases[] = {
        {Reach::Greeting, nullptr, "-ERR [SYS/TEMP] too many connections\r\n",
         "Unexpected greeting from the server: -ERR [SYS/TEMP] too many connections"},
        {Reach::Stat, nullptr, "-ERR [IN-USE] mailbox locked\r\n",
         "Unexpected reply to STAT from the server: -ERR [IN-USE] mailbox locked"},
        {Reach::Stat, nullptr, "+OK\r\n", "Unexpected reply to STAT from the server: +OK"},
        {Reach::Stat, nullptr, "-ERR " + QByteArray(100000, 'x') + "\r\n", // a notice holds its first words
         "Unexpected reply to STAT from the server: -ERR " + std::string(295, 'x') + "..."},
        {Reach::Listed, [](PopSession& s) { s.RetrieveMessage(1); }, "-ERR no such message\r\n",
         "Unexpected reply to RETR from the server: -ERR no such message"},
        {Reach::Listed, [](PopSession& s) { s.DeleteMessage(0); }, "-ERR message locked\r\n",
         "Unexpected reply to DELE from the server: -ERR message locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        PopRun run;
        RunTo(run, c.reach);
        if (c.ask) c.ask(run.session);
        run.Say(c.reply);
        EXPECT_EQ(run.told.back(), "notice [POP Error] " + c.notice);
        EXPECT_EQ(run.failed, Lines{c.notice});
        EXPECT_EQ(run.Sent().back(), "QUIT");
        EXPECT_EQ(run.State(), kPopQuit);
        EXPECT_TRUE(run.fake->open); // until the server has answered QUIT
        run.Say("+OK bye\r\n");
        EXPECT_EQ(run.State(), kPopNothing);
        EXPECT_FALSE(run.fake->open);
        EXPECT_EQ(run.told.back(), "finished");
    }
}

// Silence for the time limit at any step ends the exchange: QUIT where connected, the close, and the words.
TEST(PopFailureTest, SilenceEndsTheExchangeAtEachStep) {
    const struct {
        const char* name;
        Reach reach;
        std::function<void(PopRun&)> then;
        bool quit;
    } cases[] = {
        {"lookup", Reach::Lookup, nullptr, false},
        {"connect", Reach::Connect, nullptr, false},
        {"greeting", Reach::Greeting, nullptr, true},
        {"STAT", Reach::Stat, nullptr, true},
        {"TOP, half a reply", Reach::Stat, [](PopRun& r) { r.Say("+OK 1 9\r\n+OK\r\nFrom: a\r\n"); }, true},
        {"RETR", Reach::Listed, [](PopRun& r) { r.session.RetrieveMessage(0); }, true},
        {"DELE", Reach::Listed, [](PopRun& r) { r.session.DeleteMessage(0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopRun run;
        RunTo(run, c.reach);
        if (c.then) c.then(run);
        const qsizetype sent = run.fake->sent.size();
        run.timer->Advance(MailSession::kReplyTimeLimit - 1);
        EXPECT_NE(run.State(), kPopNothing) << "cut before the limit";
        run.timer->Advance(1);
        EXPECT_EQ(run.State(), kPopNothing);
        EXPECT_EQ(run.fake->sent.size() - sent, c.quit ? 1 : 0);
        if (c.quit) {
            EXPECT_EQ(run.Sent().back(), "QUIT");
        }
        EXPECT_EQ(run.fake->calls.back(), "CLOSE");
        EXPECT_EQ(run.told[run.told.size() - 2], "notice [POP Error] The server did not answer.");
        EXPECT_EQ(run.told.back(), "finished");
        EXPECT_EQ(run.failed, Lines{"The server did not answer."});
        EXPECT_FALSE(run.session.Fields().PopConnected);
    }

    // Waiting for nothing (the viewer open, no command), the check waits as long as the user reads.
    PopRun idle;
    RunTo(idle, Reach::Listed);
    EXPECT_FALSE(idle.session.Waiting());
    idle.timer->Advance(10 * MailSession::kReplyTimeLimit);
    EXPECT_TRUE(idle.session.Fields().PopConnected);
    // A server that never answers QUIT is let go at the limit, without a notice over the closed viewer.
    idle.session.Quit();
    idle.told.clear();
    idle.timer->Advance(MailSession::kReplyTimeLimit);
    EXPECT_EQ(idle.told, Lines{"finished"});
    EXPECT_FALSE(idle.fake->open);
}

// A large message that keeps coming, a little before each limit passes, is read whole; the limit counts from the
// last byte, not from the command.
TEST(PopFailureTest, AReplyThatTricklesIsNeverCut) {
    PopRun run;
    RunTo(run, Reach::Listed);
    ASSERT_TRUE(run.session.RetrieveMessage(0));
    const QByteArray reply = "+OK 300 octets\r\nSubject: slow\r\n\r\nline one\r\nline two\r\n.\r\n";
    for (const char byte : reply) {
        run.timer->Advance(MailSession::kReplyTimeLimit - 1);
        run.Say(QByteArray(1, byte));
    }
    EXPECT_EQ(run.State(), kPopNothing);
    EXPECT_EQ(run.message, QStringLiteral("\r\nSubject: slow\r\n\r\nline one\r\nline two"));
    EXPECT_TRUE(run.failed.empty());
    EXPECT_FALSE(run.session.Waiting());
}

// The viewer closes while a message or a deletion's answer is still coming: QUIT goes out only once that reply
// is read, so the server has it before the connection ends, and the exchange ends with QUIT's answer.
TEST(PopCloseTest, QuitWaitsForTheReplyStillComing) {
    const struct {
        const char* name;
        bool retrieve;
        QList<QByteArray> rest; // the reply, as it comes after the close
    } cases[] = {
        {"RETR", true, {"+OK 99 octets\r\nFrom: b\r\n\r\nQUIT\r\n", "+OK not a reply to QUIT\r\n.\r\n"}},
        {"DELE", false, {"+OK message", " 1 deleted\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopRun run;
        RunTo(run, Reach::Listed);
        ASSERT_TRUE(c.retrieve ? run.session.RetrieveMessage(1) : run.session.DeleteMessage(0));
        run.told.clear();
        run.session.Quit();
        EXPECT_NE(run.Sent().back(), "QUIT");
        EXPECT_TRUE(run.session.QuitWanted());
        for (const QByteArray& piece : c.rest) {
            EXPECT_NE(run.Sent().back(), "QUIT");
            run.Say(piece);
        }
        EXPECT_EQ(run.Sent().back(), "QUIT");
        EXPECT_EQ(run.State(), kPopQuit);
        EXPECT_TRUE(run.fake->open);
        EXPECT_TRUE(run.message.isEmpty()); // nothing is shown in the closed viewer
        run.Say("+OK bye\r\n");
        EXPECT_FALSE(run.fake->open);
        EXPECT_EQ(run.told.back(), "finished");
        EXPECT_EQ(run.session.Fields().MessageNumbers.size(), c.retrieve ? 2 : 1);
    }

    // The server falls silent instead: at the limit QUIT goes out all the same and the connection is closed.
    PopRun silent;
    RunTo(silent, Reach::Listed);
    ASSERT_TRUE(silent.session.DeleteMessage(0));
    silent.session.Quit();
    silent.timer->Advance(MailSession::kReplyTimeLimit);
    EXPECT_EQ(silent.Sent().back(), "QUIT");
    EXPECT_FALSE(silent.fake->open);
}

// The program ends (the session is destroyed) while a reply is coming: it is read to its end from the connection
// directly, then QUIT goes out and its answer is read.
TEST(PopCloseTest, DestroyedMidReplyReadsItBeforeQuit) {
    const struct {
        const char* name;
        bool retrieve;
        QList<QByteArray> later; // what each direct read gives
        QList<QByteArray> calls; // the session's last calls of the connection
        qsizetype reads;         // direct reads in all
    } cases[] = {
        {"RETR",
         true,
         {"", "+OK 9 octets\r\nbody\r\n", "", ".\r\n", "+OK bye\r\n"},
         {"RECEIVENOW", "RECEIVENOW", "RECEIVENOW", "RECEIVENOW", "SEND QUIT", "RECEIVENOW"},
         5},
        {"DELE", false, {"+OK deleted\r\n", "+OK bye\r\n"}, {"RECEIVENOW", "SEND QUIT", "RECEIVENOW"}, 2},
        // A silent server: waited for up to the limit (a second a read here), then QUIT all the same.
        {"DELE, silent", false, {}, {"RECEIVENOW", "SEND QUIT"}, MailSession::kReplyTimeLimit / 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopRun run;
        RunTo(run, Reach::Listed);
        ASSERT_TRUE(c.retrieve ? run.session.RetrieveMessage(0) : run.session.DeleteMessage(0));
        run.fake->receivedNow = c.later;
        run.End();
        const QList<QByteArray>& calls = run.callsAtEnd;
        EXPECT_EQ(calls.mid(calls.size() - c.calls.size()), c.calls);
        EXPECT_EQ(calls.count("SEND QUIT"), 1);
        EXPECT_EQ(calls.count("RECEIVENOW"), c.reads);
    }

    // With nothing awaited, QUIT goes out at once, as it always has.
    PopRun idle;
    RunTo(idle, Reach::Listed);
    idle.End();
    EXPECT_EQ(idle.callsAtEnd.back(), "SEND QUIT");
    EXPECT_FALSE(idle.callsAtEnd.contains("RECEIVENOW"));
}

// ---------------------------------------------------------------------------------------------
// Memory in proportion to what is kept

// A megabyte of text lines, some beginning with a dot.
QByteArray LinesOfText() {
    QByteArray block;
    for (int i = 0; block.size() < kMb - 100; ++i)
        block += (i % 50 == 0 ? "..a line that begins with a dot, " : "A line of a long message, ") +
                 QByteArray::number(i) + ", long enough to look like text somebody wrote.\r\n";
    return block;
}

// A message four times the part the viewer keeps streams through the check in receives of 64 KB, as the socket
// layer hands them over. While it is read the check holds the part it keeps and little more; once it is handed
// over, the bytes kept for saving and the text of their first lines to be shown, and no other copy.
// mail-memory-bench streams 2 GB the same way.
TEST(PopMemoryTest, AMessageFarLargerThanWhatIsKeptCostsWhatIsKept) {
#ifdef TELVARA_MEMORY_HIDDEN
    GTEST_SKIP() << "the sanitizers' own memory hides the figure";
#endif
    PopRun run;
    run.List({Top("a", "b")});
    ASSERT_TRUE(run.session.RetrieveMessage(0));
    const QByteArray block = LinesOfText();
    const qint64 total = 4 * PopReplyReader::kMaxText;
    MemoryWatch watch;
    qint64 reading = 0;
    run.Say("+OK message follows\r\n");
    for (qint64 sent = 0; sent < total; sent += block.size()) {
        run.Say(block, 64 * 1024);
        reading = watch.Sample();
    }
    run.Say("last\r\n.\r\n");
    const qint64 handedOver = watch.Peak();
    const qint64 kept = run.session.Fields().MessageText.size();
    std::printf("[ figures  ] a %lld MB message, %lld MB kept: %lld MB in use at most while reading, %lld MB once "
                "handed over as text\n",
                total / kMb, kept / kMb, reading / kMb, handedOver / kMb);
    ASSERT_EQ(run.told.back(), "message cut");
    EXPECT_GT(kept, PopReplyReader::kMaxText - kMb);
    // Only the first lines are handed over to be shown, cut before a line, whole at the start.
    EXPECT_LE(run.message.size(), PopSession::kMaxShownText);
    EXPECT_GT(run.message.size(), PopSession::kMaxShownText - kMb);
    EXPECT_TRUE(run.message.endsWith(QStringLiteral("somebody wrote.")));
    EXPECT_EQ(FromStored(run.session.Fields().MessageText.left(run.message.size())), run.message);
    EXPECT_LT(reading, kept + 16 * kMb);
    EXPECT_LT(handedOver, 2 * kept);
}

// A top whose header is millions of short lines costs about what its text costs, never a copy of every line.
TEST(PopMemoryTest, ATopOfMillionsOfHeaderLinesCostsInProportion) {
#ifdef TELVARA_MEMORY_HIDDEN
    GTEST_SKIP() << "the sanitizers' own memory hides the figure";
#endif
    QByteArray top = "+OK\r\nSubject: first\r\n";
    for (qint64 i = 0; i < 8 * kMb / 3; ++i) top += "X\r\n";
    top += "From: last <l@x>\r\n folded\r\n\r\nbody\r\n.\r\n";
    PopRun run;
    run.LogIn();
    MemoryWatch watch;
    run.Say("+OK 1 100\r\n");
    run.Say(top, 64 * 1024);
    const qint64 peak = watch.Peak();
    std::printf("[ figures  ] a top of %lld MB in %lld lines: %lld MB in use at most\n", top.size() / kMb,
                qint64(top.count('\n')), peak / kMb);
    EXPECT_EQ(run.list, Lines{"last <l@x> folded          first"});
    EXPECT_LT(peak, 2 * top.size() + 16 * kMb);
}

} // namespace
