/*
 * Sends mail through the compose window over the real socket layer to live mail servers, then
 * reads what those servers delivered into per-user folders under MAILDIR_ROOT. Sender starts the
 * program's windows with a transport factory that builds TSocket connections, fills the four
 * boxes, clicks Send, waits for the session's SMTP state to return to 0, and checks and dismisses
 * the window's notice. Delivered lists a user's new-mail folder so a test can wait for an arrival
 * or show that none happened, and ReadWithPython parses a delivered file into JSON with the system
 * Python's email package. Every test skips unless MAILDIR_ROOT is set.
 */
#include "ComposeServerTest.h"
#include "UiFixture.h"
#include "platform/Socket.h"
#include "ui/ComposeWindow.h"
#include "ui/MailNotice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <memory>

namespace telvara::test {

namespace {

// Root of the servers' mail folders; it is empty when the servers are not running, which is what
// NEEDS_SERVERS tests.
QString MailRoot() {
    return qEnvironmentVariable("MAILDIR_ROOT");
}

// Full paths of the files in user's Maildir/new, sorted by name so two snapshots compare equal as
// lists; a folder that does not exist gives an empty list.
QStringList Delivered(const char* user) {
    QDir dir(MailRoot() + QStringLiteral("/%1/Maildir/new").arg(QLatin1String(user)));
    QStringList files;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) files << dir.filePath(name);
    return files;
}

// The program's windows with a compose window on the real socket layer, sending as alice.
struct Sender {
    // Writes the settings and installs the transport factory before f.Start(), then builds the
    // compose window from the started main window's current settings, printer and status.
    explicit Sender(UiFixture& f) : f(f) {
        Settings s;
        s.smtpServer = qEnvironmentVariable("MAIL_HOST");
        s.emailAddress = QStringLiteral("alice@example.test");
        f.WriteSettings(s);
        // Every transport the session asks for is a new TSocket bound to the session's events and
        // the fixture's dialogs, so connections go out to the real network.
        f.services.newTransport = [&f](mail::TransportEvents& events) {
            return std::unique_ptr<mail::MailTransport>(std::make_unique<TSocket>(events, f.dialogs));
        };
        f.Start();
        window = std::make_unique<TForm9>(f.services, f.main->CurrentSettings(), f.main->Printer(), f.status);
        Connect(*f.main, *window);
        Connect(*window, *f.settings);
        window->show();
    }
    ~Sender() { window.reset(); }
    void Fill(const QString& to, const QString& cc, const QString& subject, const QString& text) const {
        window->findChild<QLineEdit*>(QStringLiteral("ToEdt"))->setText(to);
        window->findChild<QLineEdit*>(QStringLiteral("CCEDT"))->setText(cc);
        window->findChild<QLineEdit*>(QStringLiteral("SubjectEDT"))->setText(subject);
        window->findChild<QPlainTextEdit*>(QStringLiteral("MessageMEMO"))->setPlainText(text);
    }
    // Send, then wait until the exchange has ended.
    bool Send() const {
        window->findChild<QPushButton*>(QStringLiteral("SendBTN"))->click();
        // Returns false if the state is not back at 0 within two minutes; the long limit covers a
        // body over 10 MB.
        return QTest::qWaitFor([this] { return window->Session().SmtpState() == 0; }, 120000);
    }
    // Whether the window's notice is up with `caption` and `text` (what it shows is logged when not); then
    // its OK is pressed.
    bool NoticeThenOk(const QString& caption, const QString& text) const {
        TForm14& n = window->Notice();
        // True only when the notice is visible with exactly this caption and text and its OK
        // button is shown.
        const bool as = n.isVisible() && n.windowTitle() == caption && n.LabelText() == text && n.OkShown();
        if (!as)
            qWarning("the notice: %s, [%s] \"%s\"", n.isVisible() ? "shown" : "hidden", qPrintable(n.windowTitle()),
                     qPrintable(n.LabelText()));
        // OK is clicked on a mismatch too, so the window is not left waiting on its notice.
        n.findChild<QPushButton*>(QStringLiteral("OKBTN"))->click();
        return as;
    }

    UiFixture& f;
    std::unique_ptr<TForm9> window;
};

// The size limit of the server's messages.
qint64 SizeLimit() {
    return qEnvironmentVariable("SMTP_SIZE_LIMIT").toLongLong();
}

// Paragraphs of `size` characters of words, some lines beginning with "." and some empty.
QString LongText(int paragraphs, int size) {
    QString text;
    for (int p = 0; p < paragraphs; ++p) {
        if (p % 3 == 1) text += QStringLiteral(".a line with a dot\n");
        QString para;
        for (int w = 0; para.size() < size; ++w) para += QStringLiteral("w\u00f6rd%1 ").arg((p * 7 + w) % 1000);
        text += para + u'\n';
        if (p % 4 == 3) text += u'\n'; // an empty line between some paragraphs
    }
    return text;
}

// Placed first in each test so that nothing is started when the servers are not running.
#define NEEDS_SERVERS()                                                                                                \
    if (MailRoot().isEmpty()) QSKIP("needs the private mail servers: run through tests/mail/with-mail-servers.sh")

// A delivered message as the system python's email package reads it: the header values decoded, and the text with
// its flowed lines joined.
const char kMimeReader[] = R"PY(
import email, email.policy, json, re, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
flowed = msg.get_param('format') == 'flowed'
paragraphs, current = [], None
for l in re.split(r'\r?\n', msg.get_payload(decode=True).decode(msg.get_content_charset())):
    if flowed and l.startswith(' '): l = l[1:]
    current = (current or '') + l
    if flowed and l.endswith(' ') and l != '-- ': continue
    paragraphs.append(current); current = None
if current is not None: paragraphs.append(current)
json.dump({k: str(msg[k]) for k in ('subject', 'to', 'cc', 'from')} | {'text': '\n'.join(paragraphs).rstrip('\n')},
          sys.stdout)
)PY";

// Runs the script with the file's path as its argument; on a failed start, a two-minute timeout or
// a nonzero exit it logs Python's stderr and returns an empty object, which the caller treats as
// unreadable.
QJsonObject ReadWithPython(const QString& file) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kMimeReader), file});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        qWarning("python: %s", python.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

} // namespace

void ComposeServerTest::deliversWhatWasTyped() {
    NEEDS_SERVERS();
    if (!QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        QSKIP("needs /usr/bin/python3 to read the delivered messages with");
    // A body of 10 MB in paragraphs of 9,000 characters.
    QVERIFY2(SizeLimit() >= 12000000, "the server must take 12 MB: run with SMTP_SIZE_LIMIT=20000000");
    UiFixture f;
    Sender s(f);
    const QString subject = QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln");
    // Each paragraph has at least 9,000 characters and every word carries a letter that takes two
    // bytes in UTF-8, so 1000 paragraphs pass 10 MB, which the check on the editor's lines
    // confirms.
    s.Fill(QStringLiteral("Bob Day <bob@example.test>"), QStringLiteral("carol@example.test"), subject,
           QStringLiteral(".\n..two dots\nSch\u00f6ne Gr\u00fc\u00dfe\n") + LongText(1000, 9000));
    const QStringList lines = s.window->MessageLines();
    QVERIFY(lines.join(u'\n').toUtf8().size() > 10000000);
    // The expected text is the editor's text with trailing spaces cut from every paragraph and
    // trailing newlines cut from the end, matching the trimming that the script's flowed joining
    // and rstrip apply.
    QStringList paragraphs = s.window->MessageText().split(u'\n');
    for (QString& paragraph : paragraphs) {
        while (paragraph.endsWith(u' ')) paragraph.chop(1);
    }
    QString typed = paragraphs.join(u'\n');
    while (typed.endsWith(u'\n')) typed.chop(1);
    QVERIFY(s.Send());
    QCOMPARE(s.window->StatusText(), QStringLiteral("Status: Mail sent to Bob Day <bob@example.test>."));
    QVERIFY(s.NoticeThenOk(QStringLiteral("Message Sent"), QStringLiteral("Your message has been sent!")));
    VERIFY_DIALOGS(f);
    QVERIFY(!s.window->isVisible());
    QCOMPARE(s.window->ToText(), QString());
    // The To and CC recipients must each gain exactly one file, so their folders must start with
    // no new mail; the wait covers delivery lagging behind the server's reply.
    for (const char* user : {"bob", "carol"}) {
        QVERIFY2(QTest::qWaitFor([&] { return Delivered(user).size() == 1; }, 30000), user);
        QFile file(Delivered(user).first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject read = ReadWithPython(file.fileName());
        QVERIFY2(!read.isEmpty(), "python's email package could not read the delivered message");
        QCOMPARE(read[u"subject"].toString(), subject);
        QCOMPARE(read[u"to"].toString(), QStringLiteral("Bob Day <bob@example.test>"));
        QCOMPARE(read[u"cc"].toString(), QStringLiteral("carol@example.test"));
        QCOMPARE(read[u"from"].toString(), QStringLiteral("alice@example.test"));
        // The paragraphs as typed (the editor's wraps undone, dots as typed), without the blanks that ended lines.
        QCOMPARE(read[u"text"].toString(), typed);
    }
    // alice is only the sender, so her folder stays empty.
    QVERIFY(Delivered("alice").isEmpty());
}

void ComposeServerTest::unknownRecipientDeliversNothing() {
    NEEDS_SERVERS();
    UiFixture f;
    Sender s(f);
    // A snapshot of all three folders, so that only deliveries made during this test count.
    const QStringList before = Delivered("alice") + Delivered("bob") + Delivered("carol");
    s.Fill(QStringLiteral("nobody@example.test"), {}, QStringLiteral("s"), QStringLiteral("body"));
    QVERIFY(s.Send());
    QVERIFY(s.NoticeThenOk(QStringLiteral("Error"),
                           QStringLiteral("Recipient is not a valid address. Please correct and try again.")));
    VERIFY_DIALOGS(f);
    QCOMPARE(s.window->StatusText(), QStringLiteral("Status:  Recipient is not a valid address."));
    QVERIFY(s.window->isVisible());
    // A second for any late delivery to land before the folders are compared with the snapshot.
    QTest::qWait(1000);
    QCOMPARE(Delivered("alice") + Delivered("bob") + Delivered("carol"), before);
}

// A message over the server's size limit is refused after its body: never reported as sent.
void ComposeServerTest::refusedMessageIsReported() {
    NEEDS_SERVERS();
    UiFixture f;
    Sender s(f);
    const QStringList before = Delivered("bob");
    // A tenth past the limit.
    QVERIFY(SizeLimit() > 0);
    // With SMTP_SIZE_LIMIT=20000000: 20000000 / 9000 = 2222 paragraphs of roughly the limit, and
    // times 11 / 10 that gives 2444, a tenth past it.
    s.Fill(QStringLiteral("bob@example.test"), {}, QStringLiteral("big"),
           LongText(int(SizeLimit() / 9000 * 11 / 10), 9000));
    QVERIFY(s.Send());
    // Refused for good, in the server's own words.
    QVERIFY(s.NoticeThenOk(QStringLiteral("Error"),
                           QStringLiteral("The server refused your message: 5.3.4 Error: message file too big")));
    VERIFY_DIALOGS(f);
    QCOMPARE(s.window->StatusText(), QStringLiteral("Status:  The message was not sent."));
    QVERIFY(s.window->isVisible());
    QCOMPARE(s.window->SubjectText(), QStringLiteral("big"));
    QTest::qWait(1000);
    QCOMPARE(Delivered("bob"), before);
}

} // namespace telvara::test
