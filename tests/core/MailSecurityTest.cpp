// The mail sessions' secure connections and logins as transcripts against a fake transport: SMTP's EHLO,
// STARTTLS, EHLO again and AUTH PLAIN or LOGIN, TLS from the first byte, POP3's STLS, and every refusal told in
// words with nothing secret sent in clear.
#include "../support/FakeTransport.h"
#include "core/mail/PopSession.h"
#include "core/mail/SmtpCapabilities.h"
#include "core/mail/SmtpSession.h"

#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::mail;
using telvara::test::FakeTransport;

namespace {

struct SmtpRecorder : SmtpObserver {
    QStringList events;
    QString status;
    void SmtpStatus(const QString& text) override { status = text; }
    void SmtpNotice(const QString& caption, const QString& text, bool) override {
        events << QStringLiteral("NOTICE ") + caption + u'|' + text;
    }
    void SmtpSettingsMissing(const QString& text) override { events << QStringLiteral("MISSING ") + text; }
    void SmtpSent() override { events << QStringLiteral("SENT"); }
};

SmtpMessage Message(MailSecurity security, std::uint16_t port, const QString& username = QStringLiteral("me")) {
    SmtpMessage m;
    m.server = QStringLiteral("smtp.example.org");
    m.userAddress = QStringLiteral("me@example.org");
    m.to = QStringLiteral("ann@x.org");
    m.subject = QStringLiteral("Hello");
    m.lines = QStringList{QStringLiteral("one")};
    m.port = port;
    m.security = security;
    m.username = username;
    m.password = QStringLiteral("s3cret");
    return m;
}

struct Smtp {
    FakeTransport t;
    SmtpRecorder obs;
    SmtpSession s{obs};
    qsizetype piece = 0; // the split every reply arrives in

    Smtp() {
        t.events = &s;
        s.SetTransport(&t);
    }
    void Start(const SmtpMessage& m) {
        s.SendBTNClick(m);
        t.ServerLookupDone(0);
        t.ServerAccepts();
    }
    void Reply(const QByteArray& text) { t.ServerSends(text, piece); }
    // What went out in clear, as one text.
    QByteArray Clear() const { return t.sentInClear.join("\r\n"); }
};

const QByteArray kPlainAuth = "AUTH PLAIN " + QByteArray("\0me\0s3cret", 10).toBase64();

} // namespace

TEST(SmtpCapabilities, ReadsStartTlsAndTheWaysToLogIn) {
    const SmtpCapabilities c = ParseEhloReply("250-smtp.example.org greets pc1\r\n250-PIPELINING\r\n250-starttls\r\n"
                                              "250-AUTH=LOGIN\r\n250-AUTH  cram-md5 Plain\r\n250 8BITMIME\r\n");
    EXPECT_TRUE(c.startTls);
    EXPECT_TRUE(c.auth && c.authPlain && c.authLogin);
    EXPECT_EQ(c.keywords, QList<QByteArray>({"PIPELINING", "STARTTLS", "AUTH", "AUTH", "8BITMIME"}));
    // The first line names the server: a host called STARTTLS offers nothing.
    const SmtpCapabilities none = ParseEhloReply("250 STARTTLS\r\n");
    EXPECT_FALSE(none.startTls || none.auth);
    EXPECT_FALSE(ParseEhloReply("250-x\r\n250-AUTH CRAM-MD5\r\n250 X\r\n").authPlain);
    EXPECT_EQ(ReplyWords("535-5.7.8 Error:\r\n535 authentication failed\r\n"), "5.7.8 Error: authentication failed");
}

// A provider's sending: port 587, EHLO, STARTTLS, EHLO again inside TLS, AUTH PLAIN, the message. Every reply
// arrives whole and one byte at a time.
TEST(SmtpSecurity, StartTlsThenEhloAgainThenAuthPlainThenTheMessage) {
    for (qsizetype piece : {0, 1}) {
        SCOPED_TRACE(piece);
        Smtp x;
        x.piece = piece;
        x.Start(Message(MailSecurity::Upgrade, 587));
        x.Reply("220 smtp.example.org ESMTP\r\n");
        x.Reply("250-smtp.example.org\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"); // no login offered in clear
        EXPECT_EQ(x.s.SmtpState(), SmtpSession::kStartTls);
        x.Reply("220 2.0.0 Ready to start TLS\r\n");
        EXPECT_TRUE(x.t.tls);
        x.Reply("250-smtp.example.org\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 1000\r\n");
        EXPECT_EQ(x.s.SmtpState(), SmtpSession::kAuthPassword);
        x.Reply("235 2.7.0 Authentication successful\r\n");
        x.Reply("250 ok\r\n");
        x.Reply("250 ok\r\n");
        x.Reply("354 go\r\n");
        x.Reply("250 queued\r\n");
        EXPECT_EQ(x.obs.events, QStringList({"NOTICE Message Sent|Your message has been sent!", "SENT"}));
        EXPECT_EQ(x.t.calls.mid(0, 7),
                  QList<QByteArray>({"LOOKUP smtp.example.org", "CONNECT 587", "SEND EHLO pc1", "SEND STARTTLS",
                                     "STARTTLS smtp.example.org", "SEND EHLO pc1", "SEND " + kPlainAuth}));
        EXPECT_EQ(x.t.sentInClear, QList<QByteArray>({"EHLO pc1", "STARTTLS"}));
    }
}

// A legal EHLO reply may run to any number of lines: the login offered on its 10,000th line, or STARTTLS half-way,
// is found however the reply arrives.
TEST(SmtpSecurity, WhatIsOfferedOnTheTenThousandthLineOfEhloIsFound) {
    // An EHLO reply of 10,000 lines whose line `at` (the greeting is the first) offers `offer`.
    const auto ehlo = [](int at, const QByteArray& offer) {
        QByteArray reply = "250-smtp.example.org greets pc1\r\n";
        for (int i = 2; i <= 10000; ++i)
            reply +=
                (i < 10000 ? "250-" : "250 ") + (i == at ? offer : "X-EXTENSION-" + QByteArray::number(i)) + "\r\n";
        return reply;
    };
    for (qsizetype piece : {0, 1, 4093}) {
        SCOPED_TRACE(piece);
        Smtp login;
        login.piece = piece;
        login.Start(Message(MailSecurity::Tls, 465));
        login.Reply("220 hi\r\n");
        login.Reply(ehlo(10000, "AUTH PLAIN"));
        EXPECT_EQ(login.t.sent, QList<QByteArray>({"EHLO pc1", kPlainAuth}));
        EXPECT_TRUE(login.obs.events.isEmpty()) << login.obs.events.join(u'|').toStdString();

        Smtp upgrade;
        upgrade.piece = piece;
        upgrade.Start(Message(MailSecurity::Upgrade, 587));
        upgrade.Reply("220 hi\r\n");
        upgrade.Reply(ehlo(5000, "STARTTLS"));
        EXPECT_EQ(upgrade.t.sent, QList<QByteArray>({"EHLO pc1", "STARTTLS"}));
    }
}

// Port 465: TLS from the first byte, and a server that only knows AUTH LOGIN (its old "AUTH=" form).
TEST(SmtpSecurity, TlsFromTheFirstByteAndAuthLogin) {
    Smtp x;
    x.s.SendBTNClick(Message(MailSecurity::Tls, 465));
    x.t.ServerLookupDone(0);
    EXPECT_EQ(x.t.calls, QList<QByteArray>({"LOOKUP smtp.example.org", "CONNECT 465", "STARTTLS smtp.example.org"}));
    x.t.ServerAccepts(); // told once the certificate is accepted
    x.Reply("220 smtp.example.org ESMTP\r\n");
    x.Reply("250-smtp.example.org\r\n250 AUTH=LOGIN\r\n");
    x.Reply("334 VXNlcm5hbWU6\r\n");
    x.Reply("334 UGFzc3dvcmQ6\r\n");
    x.Reply("235 ok\r\n");
    EXPECT_EQ(x.s.SmtpState(), SmtpSession::kMailFrom);
    EXPECT_EQ(x.t.sent,
              QList<QByteArray>({"EHLO pc1", "AUTH LOGIN", "bWU=", "czNjcmV0", "MAIL FROM:<me@example.org>"}));
    EXPECT_TRUE(x.t.sentInClear.isEmpty());
}

// What the settings ask for and the server does not give ends the exchange in words: never a fall back to clear
// text, never the password or the message in clear.
TEST(SmtpSecurity, EachRefusalIsToldInWordsAndNothingSecretGoesOutInClear) {
    const struct {
        const char* what;
        MailSecurity security;
        QList<QByteArray> replies;
        QString words;
    } cases[] = {
        {"no STARTTLS offered",
         MailSecurity::Upgrade,
         {"220 hi\r\n", "250-x\r\n250 AUTH PLAIN\r\n"},
         "The server does not offer STARTTLS."},
        {"STARTTLS refused",
         MailSecurity::Upgrade,
         {"220 hi\r\n", "250-x\r\n250 STARTTLS\r\n", "454 4.7.0 TLS not available\r\n"},
         "The server refused STARTTLS: 4.7.0 TLS not available"},
        {"EHLO refused",
         MailSecurity::Upgrade,
         {"220 hi\r\n", "502 5.5.2 Error: command not recognized\r\n"},
         "The server did not accept EHLO, which a secure connection and a login need: 5.5.2 Error: command not "
         "recognized"},
        {"a wrong password",
         MailSecurity::Tls,
         {"220 hi\r\n", "250-x\r\n250 AUTH PLAIN\r\n", "535 5.7.8 Error: authentication failed: bad\r\n"},
         "The server refused the login: 5.7.8 Error: authentication failed: bad"},
        {"a wrong user name",
         MailSecurity::Tls,
         {"220 hi\r\n", "250-x\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "535 no such user\r\n"},
         "The server refused the login: no such user"},
        {"no login offered",
         MailSecurity::Tls,
         {"220 hi\r\n", "250 x\r\n"},
         "The server does not offer a login (AUTH)."},
        {"no login this program knows",
         MailSecurity::Tls,
         {"220 hi\r\n", "250-x\r\n250 AUTH CRAM-MD5\r\n"},
         "The server offers no login this program knows (AUTH PLAIN or LOGIN)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Smtp x;
        x.Start(Message(c.security, 2525));
        for (const QByteArray& r : c.replies) x.Reply(r);
        EXPECT_EQ(x.obs.events, QStringList({QStringLiteral("NOTICE SMTP Error|") + c.words}));
        EXPECT_EQ(x.s.SmtpState(), SmtpSession::kIdle);
        EXPECT_FALSE(x.t.open);
        EXPECT_FALSE(x.Clear().contains("AUTH") || x.Clear().contains("MAIL FROM")) << x.Clear().constData();
        for (const QByteArray& line : x.t.sent) EXPECT_FALSE(line.contains("s3cret") || line.contains("czNjcmV0"));
    }
}

TEST(SmtpSecurity, ATlsFailureOfTheTransportIsToldInItsWords) {
    Smtp x;
    x.s.SendBTNClick(Message(MailSecurity::Tls, 465));
    x.t.ServerLookupDone(0);
    x.t.ServerTlsFails(QStringLiteral("The server's certificate is not trusted (self-signed certificate): CN=x."));
    EXPECT_EQ(x.obs.events, QStringList({"NOTICE SMTP Error|The server's certificate is not trusted (self-signed "
                                         "certificate): CN=x."}));
    EXPECT_EQ(x.obs.status, QStringLiteral("Status:  The connection could not be secured."));
    EXPECT_EQ(x.s.SmtpState(), SmtpSession::kIdle);
    EXPECT_TRUE(x.t.sent.isEmpty());
}

// Replies the server sent in clear behind its yes to STARTTLS are not taken as replies of the encrypted exchange.
TEST(SmtpSecurity, RepliesInjectedBehindTheYesToStartTlsAreDropped) {
    Smtp x;
    x.Start(Message(MailSecurity::Upgrade, 587));
    x.Reply("220 hi\r\n");
    x.Reply("250-x\r\n250 STARTTLS\r\n");
    x.Reply("220 go ahead\r\n250-x\r\n250 AUTH PLAIN\r\n235 fine\r\n");
    EXPECT_EQ(x.s.SmtpState(), SmtpSession::kEhlo);
    x.Reply("250-x\r\n250 AUTH PLAIN\r\n");
    EXPECT_EQ(x.s.SmtpState(), SmtpSession::kAuthPassword);
    EXPECT_EQ(x.t.sent.last(), kPlainAuth);
}

// A login without TLS is the person's choice (their server may sit on their own network); without either, the
// exchange greets with HELO as it always did.
TEST(SmtpSecurity, PlainSettingsKeepHeloAndALoginAloneAsksForEhlo) {
    Smtp plain;
    plain.Start(Message(MailSecurity::None, 25, QString()));
    plain.Reply("220 hi\r\n");
    EXPECT_EQ(plain.t.sent, QList<QByteArray>({"HELO pc1"}));
    EXPECT_EQ(plain.t.calls[1], "CONNECT 25");
    Smtp login;
    login.Start(Message(MailSecurity::None, 25));
    login.Reply("220 hi\r\n");
    login.Reply("250-x\r\n250 AUTH PLAIN\r\n");
    EXPECT_EQ(login.t.sent, QList<QByteArray>({"EHLO pc1", kPlainAuth}));
}

namespace {

struct PopRecorder : PopObserver {
    QStringList told;
    void PopStatus(const QString&) override {}
    void PopNotice(const QString& caption, const QString& text) override { told << caption + u'|' + text; }
    void PopListLine(const QString&) override {}
    void PopListComplete() override { told << QStringLiteral("listed"); }
    void PopMessageText(const QString&, bool) override {}
    void PopMessageRemoved(int) override {}
    void PopFinished() override { told << QStringLiteral("finished"); }
};

struct Pop {
    FakeTransport* t = nullptr;
    PopRecorder obs;
    PopSession s{[this](TransportEvents& owner) {
                     auto fake = std::make_unique<FakeTransport>();
                     fake->events = &owner;
                     t = fake.get();
                     return fake;
                 },
                 obs};

    void Start(MailSecurity security, std::uint16_t port) {
        s.SetSecurity(security, port);
        s.CheckMail(QStringLiteral("pop.example.org"), QStringLiteral("ann"), QStringLiteral("s3cret"));
        t->ServerLookupDone();
        t->ServerAccepts();
    }
};

} // namespace

// STLS on 110: the greeting, STLS in clear, then USER and PASS inside TLS; a reply the server sent in clear behind
// its yes is not taken as the reply to USER.
TEST(PopSecurity, StlsThenTheLoginInsideTls) {
    for (qsizetype piece : {0, 1}) {
        SCOPED_TRACE(piece);
        Pop x;
        x.Start(MailSecurity::Upgrade, 110);
        x.t->ServerSends("+OK ready\r\n", piece);
        EXPECT_EQ(x.s.Fields().PopState, kPopStls);
        // In one receive, the clear bytes behind the yes are dropped with it (the socket layer reads nothing in
        // clear once TLS is asked for, so split receives can't carry them).
        x.t->ServerSends(piece ? QByteArray("+OK begin TLS\r\n") : QByteArray("+OK begin TLS\r\n+OK injected\r\n"),
                         piece);
        EXPECT_TRUE(x.t->tls);
        EXPECT_EQ(x.s.Fields().PopState, kPopUser);
        x.t->ServerSends("+OK\r\n", piece);
        x.t->ServerSends("+OK logged in\r\n", piece);
        x.t->ServerSends("+OK 0 0\r\n", piece);
        EXPECT_EQ(x.t->sent, QList<QByteArray>({"STLS", "USER ann", "PASS s3cret", "STAT", "QUIT"}));
        EXPECT_EQ(x.t->sentInClear, QList<QByteArray>({"STLS"}));
        EXPECT_EQ(x.t->calls[1], "CONNECT 110");
        EXPECT_TRUE(x.t->calls.contains("STARTTLS pop.example.org"));
    }
}

TEST(PopSecurity, TlsFromTheFirstByteOnTheChosenPort) {
    Pop x;
    x.s.SetSecurity(MailSecurity::Tls, 995);
    x.s.CheckMail(QStringLiteral("pop.example.org"), QStringLiteral("ann"), QStringLiteral("s3cret"));
    x.t->ServerLookupDone();
    EXPECT_EQ(x.t->calls, QList<QByteArray>({"LOOKUP pop.example.org", "CONNECT 995", "STARTTLS pop.example.org"}));
    x.t->ServerAccepts();
    x.t->ServerSends("+OK ready\r\n");
    EXPECT_EQ(x.t->sent, QList<QByteArray>({"USER ann"}));
    EXPECT_TRUE(x.t->sentInClear.isEmpty());
}

TEST(PopSecurity, RefusalsAndTlsFailuresAreToldAndTheLoginNeverGoesOutInClear) {
    Pop refused;
    refused.Start(MailSecurity::Upgrade, 110);
    refused.t->ServerSends("+OK ready\r\n");
    refused.t->ServerSends("-ERR command not recognized\r\n");
    EXPECT_EQ(refused.obs.told, QStringList({"POP Error|The server does not offer STLS: -ERR command not recognized"}));
    EXPECT_EQ(refused.t->sent, QList<QByteArray>({"STLS", "QUIT"}));

    Pop failed;
    failed.Start(MailSecurity::Upgrade, 110);
    failed.t->ServerSends("+OK ready\r\n");
    failed.t->ServerSends("+OK begin TLS\r\n");
    failed.t->ServerTlsFails(QStringLiteral("The server's certificate does not name the host pop.example.org: it was "
                                            "issued to CN=other."));
    EXPECT_EQ(failed.obs.told, QStringList({"POP Error|The server's certificate does not name the host "
                                            "pop.example.org: it was issued to CN=other.",
                                            "finished"}));
    EXPECT_EQ(failed.s.Fields().PopState, kPopNothing);
    EXPECT_FALSE(failed.s.Fields().PopConnected);
    EXPECT_EQ(failed.t->sentInClear, QList<QByteArray>({"STLS"}));

    Pop plain; // the classic check stays as it was
    plain.Start(MailSecurity::None, 110);
    plain.t->ServerSends("+OK ready\r\n");
    EXPECT_EQ(plain.t->sent, QList<QByteArray>({"USER ann"}));
}
