// The mail sessions over the real socket layer's TLS against the private Dovecot and Postfix: checking mail on 995
// and with STLS on 110, sending with STARTTLS on 587 and TLS on 465 with a login, and the failures a person meets
// (a certificate not trusted, a host name it does not name, a server without STARTTLS, a wrong password), each
// told in words. Runs under with-mail-servers.sh, which provides the servers and their CA.
// With the argument bench-pop or bench-smtp it is the program bench/mail-bench.sh times instead: the tops of the
// mailbox's BENCH_MESSAGES messages over TLS on 995, or the message in the file BENCH_MESSAGE_FILE sent with STARTTLS
// and a login on 587.
#include "../platform/QtApplicationSuite.h"
#include "ScriptedDialogs.h"
#include "WaitUntil.h"
#include "core/mail/PopSession.h"
#include "core/mail/SmtpSession.h"
#include "platform/Socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace telvara;
using namespace telvara::mail;
using telvara::test::WaitUntil;

namespace {

// Reads a variable that with-mail-servers.sh sets. An unset one comes back as an empty string, and
// SetUp relies on that to skip the suite.
QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

// Keeps what a POP session tells as one list of strings: a notice as "caption|text", each list
// line prefixed "line ", and the words "listed" and "finished". Status, message text and removals
// are dropped, so in practice a '|' in the joined list marks that a notice came.
struct PopTold : PopObserver {
    QStringList told;
    void PopStatus(const QString&) override {}
    void PopNotice(const QString& caption, const QString& text) override { told << caption + u'|' + text; }
    void PopListLine(const QString& line) override { told << QStringLiteral("line ") + line; }
    void PopListComplete() override { told << QStringLiteral("listed"); }
    void PopMessageText(const QString&, bool) override {}
    void PopMessageRemoved(int) override {}
    void PopFinished() override { told << QStringLiteral("finished"); }
};

// Records an SMTP session's notices as "caption|text", a missing setting as "missing " plus its
// text, and a send as "sent".
struct SmtpTold : SmtpObserver {
    QStringList told;
    void SmtpStatus(const QString&) override {}
    void SmtpNotice(const QString& caption, const QString& text, bool) override { told << caption + u'|' + text; }
    void SmtpSettingsMissing(const QString& text) override { told << QStringLiteral("missing ") + text; }
    void SmtpSent() override { told << QStringLiteral("sent"); }
};

class SecureMailTest : public QtApplicationSuite {
protected:
    void SetUp() override {
        // Outside the server script MAIL_CA is empty, so every test here is skipped rather than
        // failed.
        if (Env("MAIL_CA").isEmpty()) GTEST_SKIP() << "runs under with-mail-servers.sh";
    }
    // Finish returns what went other than the dialogs' script, and every test must end with that
    // list empty.
    void TearDown() override { EXPECT_EQ(dialogs.Finish(), QStringList()); }
    // The program trusts `ca` as a person's system trusts its store.
    static void Trust(const QString& ca) { qputenv("SSL_CERT_FILE", ca.toLocal8Bit()); }

    // Checks the mailbox with a fresh session whose transport is a TSocket on the suite's dialogs,
    // and waits until the listing is complete or a notice has come.
    QStringList Check(MailSecurity security, std::uint16_t port, const QString& host, const QString& password) {
        PopTold told;
        PopSession session([&](TransportEvents& owner) { return std::make_unique<TSocket>(owner, dialogs); }, told);
        session.SetSecurity(security, port);
        session.CheckMail(host, Env("MAIL_USER"), password);
        EXPECT_TRUE(WaitUntil([&] { return told.told.contains("listed") || told.told.join(u' ').contains(u'|'); }))
            << told.told.join(", ").toStdString();
        // Only a session that listed is sent QUIT and waited on until it reports finished.
        if (told.told.contains("listed")) {
            session.Quit();
            EXPECT_TRUE(WaitUntil([&] { return told.told.contains("finished"); }));
        }
        return told.told;
    }
    // Sends one line to MAIL_USER2 and waits for the first notice, either the success notice or an
    // error.
    QStringList Send(MailSecurity security, std::uint16_t port, const QString& host, const QString& password,
                     const QString& subject) {
        SmtpTold told;
        SmtpSession session(told);
        // The socket is declared after the session, so it is destroyed first; the session only
        // holds its address.
        TSocket socket(session, dialogs);
        session.SetTransport(&socket);
        SmtpMessage m;
        m.server = host;
        m.userAddress = Env("MAIL_USER") + u'@' + Env("MAIL_DOMAIN");
        m.to = Env("MAIL_USER2") + u'@' + Env("MAIL_DOMAIN");
        m.subject = subject;
        m.lines = QStringList{QStringLiteral("Sent over TLS.")};
        m.port = port;
        m.security = security;
        m.username = Env("MAIL_USER");
        m.password = password;
        session.SendBTNClick(m);
        EXPECT_TRUE(WaitUntil([&] { return told.told.join(u' ').contains(u'|'); }))
            << told.told.join(", ").toStdString();
        // Stop runs before the socket and session go out of scope.
        session.Stop();
        return told.told;
    }
    // Whether a message with `subject` reached bob's mailbox.
    static bool Delivered(const QString& subject) {
        // Polls MAIL_USER2's new folder for up to 20 s, matching the raw bytes "Subject: " plus
        // the subject. Each send uses its own subject ("secure 587", "secure 465"), so one
        // delivery cannot satisfy the other.
        return WaitUntil(
            [&] {
                const QDir dir(Env("MAILDIR_ROOT") + u'/' + Env("MAIL_USER2") + QStringLiteral("/Maildir/new"));
                for (const QString& name : dir.entryList(QDir::Files)) {
                    QFile f(dir.filePath(name));
                    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(("Subject: " + subject).toUtf8()))
                        return true;
                }
                return false;
            },
            20000);
    }

    ScriptedDialogs dialogs;
};

TEST_F(SecureMailTest, ChecksMailOverTlsOn995AndWithStlsOn110) {
    Trust(Env("MAIL_CA"));
    QFile message(Env("MAILDIR") + QStringLiteral("/cur/1000000001.secure:2,"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    message.write("From: Bob <bob@example.test>\r\nSubject: over TLS\r\n\r\nHello.\r\n");
    message.close();
    // The message is written by this process, but the mail server has to read it, so others get
    // read and write too.
    message.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    const QString password = Env("MAIL_PASSWORD");
    // Both ways into the same mailbox must list the same line; the ten spaces between sender and
    // subject follow the session's list format.
    for (auto [security, port] : {std::pair{MailSecurity::Tls, 995}, std::pair{MailSecurity::Upgrade, 110}}) {
        const QStringList told = Check(security, std::uint16_t(port), Env("MAIL_HOST"), password);
        EXPECT_TRUE(told.contains("line Bob <bob@example.test>          over TLS")) << told.join(", ").toStdString();
        EXPECT_TRUE(told.contains("listed")) << port;
    }
}

TEST_F(SecureMailTest, SendsWithStartTlsOn587AndTlsOn465AfterALogin) {
    Trust(Env("MAIL_CA"));
    const QString password = Env("MAIL_PASSWORD");
    for (auto [security, port] : {std::pair{MailSecurity::Upgrade, 587}, std::pair{MailSecurity::Tls, 465}}) {
        // The subject carries the port, so Delivered can tell which of the two sends arrived.
        const QString subject = QStringLiteral("secure %1").arg(port);
        // Success means exactly two entries: the success notice, then "sent".
        EXPECT_EQ(Send(security, std::uint16_t(port), Env("MAIL_HOST"), password, subject),
                  QStringList({"Message Sent|Your message has been sent!", "sent"}));
        EXPECT_TRUE(Delivered(subject)) << port;
    }
}

TEST_F(SecureMailTest, EachFailureIsToldInWords) {
    const QString host = Env("MAIL_HOST");
    const QString password = Env("MAIL_PASSWORD");
    // SSL_CERT_FILE is changed between steps, so the order matters. With the other CA, both POP on
    // 995 and SMTP on 465 must report an untrusted certificate that names its subject.
    Trust(Env("MAIL_OTHER_CA"));
    QString told = Check(MailSecurity::Tls, 995, host, password).join(u' ');
    EXPECT_TRUE(told.contains("POP Error|The server's certificate is not trusted (") &&
                told.contains("CN=mail.example.test"))
        << told.toStdString();
    told = Send(MailSecurity::Tls, 465, host, password, QStringLiteral("untrusted")).join(u' ');
    EXPECT_TRUE(told.contains("SMTP Error|The server's certificate is not trusted (")) << told.toStdString();

    Trust(Env("MAIL_CA"));
    // With the right CA, connecting as localhost gives a certificate that names only
    // mail.example.test, so the host-name failure appears.
    told = Check(MailSecurity::Tls, 995, QStringLiteral("localhost"), password).join(u' ');
    EXPECT_TRUE(told.contains("POP Error|The server's certificate does not name the host localhost: it was issued to "
                              "CN=mail.example.test,O=Telvara Test."))
        << told.toStdString();
    told = Check(MailSecurity::Tls, 995, host, QStringLiteral("wrong")).join(u' ');
    EXPECT_TRUE(told.contains("POP Error|Invalid password. Check your password and try again.")) << told.toStdString();
    // Port 25 is the server without STARTTLS. Upgrade must stop at exactly one notice, with no
    // "sent" after it.
    EXPECT_EQ(Send(MailSecurity::Upgrade, 25, host, password, QStringLiteral("no starttls")),
              QStringList({"SMTP Error|The server does not offer STARTTLS."}));
    // A wrong password must fail at the login step after STARTTLS, and the server's own reason
    // must appear in the text.
    told = Send(MailSecurity::Upgrade, 587, host, QStringLiteral("wrong"), QStringLiteral("wrong")).join(u' ');
    EXPECT_TRUE(told.startsWith("SMTP Error|The server refused the login: ") && told.contains("authentication failed"))
        << told.toStdString();
}

} // namespace

namespace {

// The timed runs of bench/mail-bench.sh: exit 0 when the work was done whole.
int BenchPop() {
    // Succeeds only when the listing finishes within 120 s and the count of "line " entries equals
    // BENCH_MESSAGES. QUIT is sent, but the wait for "finished" does not affect the result.
    qputenv("SSL_CERT_FILE", Env("MAIL_CA").toLocal8Bit());
    ScriptedDialogs dialogs;
    PopTold told;
    PopSession session([&](TransportEvents& owner) { return std::make_unique<TSocket>(owner, dialogs); }, told);
    session.SetSecurity(MailSecurity::Tls, std::uint16_t(Env("POP3S_PORT").toInt()));
    session.CheckMail(Env("MAIL_HOST"), Env("MAIL_USER"), Env("MAIL_PASSWORD"));
    if (!WaitUntil([&] { return told.told.contains("listed") || told.told.join(u' ').contains(u'|'); }, 120000))
        return 1;
    const qsizetype lines = told.told.filter(QStringLiteral("line ")).size();
    session.Quit();
    WaitUntil([&] { return told.told.contains("finished"); });
    return lines == Env("BENCH_MESSAGES").toInt() ? 0 : 1;
}

// Succeeds only if a notice comes within 120 s and "sent" was recorded. An unreadable message file
// returns 1 before anything connects.
int BenchSmtp() {
    qputenv("SSL_CERT_FILE", Env("MAIL_CA").toLocal8Bit());
    QFile file(Env("BENCH_MESSAGE_FILE"));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    ScriptedDialogs dialogs;
    SmtpTold told;
    SmtpSession session(told);
    TSocket socket(session, dialogs);
    session.SetTransport(&socket);
    SmtpMessage m;
    m.server = Env("MAIL_HOST");
    m.userAddress = Env("MAIL_USER") + u'@' + Env("MAIL_DOMAIN");
    m.to = Env("MAIL_USER2") + u'@' + Env("MAIL_DOMAIN");
    m.subject = QStringLiteral("bench");
    // Empty parts are kept, so a file ending in CR LF gives a last empty line; for example
    // "a\r\nb\r\n" becomes "a", "b", "".
    m.lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    m.port = std::uint16_t(Env("SUBMISSION_PORT").toInt());
    m.security = MailSecurity::Upgrade;
    m.username = Env("MAIL_USER");
    m.password = Env("MAIL_PASSWORD");
    session.SendBTNClick(m);
    if (!WaitUntil([&] { return told.told.join(u' ').contains(u'|'); }, 120000)) return 1;
    return told.told.contains("sent") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    // The bench modes run with a plain QCoreApplication and never initialise Google Test, so no
    // test or SetUp runs in them.
    if (mode == "bench-pop" || mode == "bench-smtp") {
        QCoreApplication app(argc, argv);
        return mode == "bench-pop" ? BenchPop() : BenchSmtp();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
