// The mail check of the real windows (offscreen) over the real socket layer, against the private Dovecot server
// that tests/mail/with-mail-servers.sh runs beside it.
//
//   telvara-pop-check            the end-to-end test: a mailbox of awkward messages is checked, one message
//                                opened and saved, one deleted, the viewer closed; then curl sees it gone
//   telvara-pop-check bench      for bench/mail-bench.sh: one check of the mailbox it filled, until the viewer's
//                                list holds BENCH_MESSAGES lines; then the viewer is closed
#include "RecordingSound.h"
#include "ScriptedDialogs.h"
#include "ScriptedLineService.h"
#include "core/Settings.h"
#include "platform/Socket.h"
#include "ui/MailCheck.h"
#include "ui/MailNotice.h"
#include "ui/MailViewer.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusLine.h"
#include "ui/Wiring.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace telvara::test {

namespace {

QString Env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

class NoFirstStart : public FirstStart {
public:
    bool IsFirstStart() const override { return false; }
    void Remember() override {}
};

// Reply and Forward are not used here.
class NoCompose : public ComposeMail {
public:
    void ComposeTo(const QString&) override {}
    MailDraft Draft() const override { return {}; }
    void ShowDraft(const MailDraft&, DraftBox) override {}
};

// The windows a mail check involves, made as the program makes them, with the real socket layer.
class Program {
public:
    Program() {
        Settings s;
        s.popServer = Env("MAIL_HOST");
        s.username = Env("MAIL_USER");
        s.password = Env("MAIL_PASSWORD");
        WriteSettings(dir.filePath(QStringLiteral("Telvara.ini")), s);
        services.newTransport = [this](mail::TransportEvents& owner) -> std::unique_ptr<mail::MailTransport> {
            return std::make_unique<TSocket>(owner, dialogs);
        };
        mailCheck = std::make_unique<TMailCheck>(services, stored, status);
        main = std::make_unique<TForm1>(services, stored, status, *mailCheck);
        settings = std::make_unique<TForm11>(services, main->CurrentSettings());
        viewer = std::make_unique<TForm13>(services, *mailCheck, compose, main->Printer());
        notice = std::make_unique<TForm14>();
        Connect(*main, *settings);
        Connect(*mailCheck, *notice);
        Connect(*mailCheck, *settings);
        Connect(*viewer, *settings);
        Connect(*notice, *settings);
        main->setEnabled(true);
        main->show();
    }
    ~Program() {
        notice.reset();
        viewer.reset();
        settings.reset();
        main.reset();
        mailCheck.reset();
    }

    QListWidget* List() const { return viewer->findChild<QListWidget*>(QStringLiteral("ListBox1")); }
    const mail::PopFields& Fields() const { return main->MailCheck().Session().Fields(); }
    const mail::PopSession& Session() const { return main->MailCheck().Session(); }
    void Check() { main->findChild<QAction*>(QStringLiteral("CheckEmail1"))->trigger(); }
    // Runs the event loop as the program does (asleep until something happens) until `done`, for at most `ms`.
    template <class F> bool WaitFor(F done, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        QTimer wake; // so that the deadline is seen while nothing else happens
        wake.start(100);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    RecordingSound sound;
    NoFirstStart firstStart;
    ScriptedLineService line;
    Services services{dialogs, sound, firstStart, line, dir.path(), {}};
    Settings stored;
    TStatusLine status;
    NoCompose compose;
    std::unique_ptr<TMailCheck> mailCheck;
    std::unique_ptr<TForm1> main;
    std::unique_ptr<TForm11> settings;
    std::unique_ptr<TForm13> viewer;
    std::unique_ptr<TForm14> notice;
};

// Message number `n` of the user's mailbox, with CR LF line ends, in delivery order.
void PutMessage(int n, const QByteArray& text) {
    const QString cur = Env("MAILDIR_ROOT") + QLatin1Char('/') + Env("MAIL_USER") + QStringLiteral("/Maildir/cur/");
    QFile f(cur + QStringLiteral("%1.M%1P1.telvara:2,").arg(n, 10, 10, QLatin1Char('0')));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) qFatal("can't put message %d", n);
    f.setPermissions(f.permissions() | QFileDevice::ReadOther | QFileDevice::WriteOther);
}

// Empties the user's mailbox (what an earlier test left in it).
void EmptyMailbox() {
    const QString box = Env("MAILDIR_ROOT") + QLatin1Char('/') + Env("MAIL_USER") + QStringLiteral("/Maildir/");
    for (const char* sub : {"cur", "new"}) {
        QDir dir(box + QLatin1String(sub));
        for (const QString& name : dir.entryList(QDir::Files)) dir.remove(name);
    }
}

QByteArray Curl(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("-u"), Env("MAIL_USER") + QLatin1Char(':') + Env("MAIL_PASSWORD"),
             QStringLiteral("pop3://%1:%2/%3").arg(Env("MAIL_HOST"), Env("POP3_PORT"), path)});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qWarning("curl failed: %s", p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

const QByteArray kLongLine = QByteArray(10000, 'L');

const QByteArray kMessages[] = {
    "From: Ann Lee <ann@example.test>\r\nTo: alice@example.test\r\nSubject: A folded\r\n subject line\r\n\r\n"
    "Hello Alice.\r\n",
    "From: Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m <zoe@example.test>\r\nSubject: Gr\xc3\xbc\xc3\x9f"
    "e aus K\xc3\xb6ln\r\n"
    "\r\nNon-ASCII in the header.\r\n",
    "From: nosubject@example.test\r\nTo: alice@example.test\r\n\r\nThis message has no subject. DELETE-ME\r\n",
    "From: Bob <bob@example.test>\r\nSubject: Forwarded notes\r\n\r\nSee below.\r\n"
    "From: someone in the body <x@example.test>\r\nSubject: not a header either\r\n",
    "From: Carol <carol@example.test>\r\nSubject: A long line\r\n\r\nBefore.\r\n" + kLongLine +
        "\r\n.dot first\r\n"
        "After.\r\n",
};

} // namespace

class PopCheckTest : public QObject {
    Q_OBJECT
private slots:
    void checkOpenSaveDeleteAndClose();
    void closingWhileAReplyComesKeepsTheDeletions();
};

void PopCheckTest::checkOpenSaveDeleteAndClose() {
    for (int i = 0; i < 5; ++i) PutMessage(i + 1, kMessages[i]);
    Program app;
    app.Check();
    QVERIFY2(app.WaitFor([&] { return app.viewer->isVisible(); }), qPrintable(app.notice->LabelText()));
    QCOMPARE(app.viewer->ListLines(),
             QStringList({QStringLiteral("Ann Lee <ann@example.test>          A folded subject line"),
                          QStringLiteral("Zo\u00eb \u00c5ngstr\u00f6m <zoe@example.test>          Gr\u00fc\u00dfe aus "
                                         "K\u00f6ln"),
                          QStringLiteral("nosubject@example.test          "),
                          QStringLiteral("Bob <bob@example.test>          Forwarded notes"),
                          QStringLiteral("Carol <carol@example.test>          A long line")}));
    QVERIFY(!app.notice->isVisible());

    // Open the message with the long line and save it: the file holds it as it was delivered.
    app.List()->setCurrentRow(4);
    app.viewer->ListBox1DblClick();
    QVERIFY(app.WaitFor([&] { return !app.viewer->MessageShown().isEmpty(); }));
    QVERIFY(app.viewer->MessageShown().contains(QString::fromLatin1(kLongLine)));
    const QString saved = app.dir.filePath(QStringLiteral("long.txt"));
    app.dialogs.ExpectFile(ScriptedDialogs::FileKind::Save, QStringLiteral("Save As"),
                           QStringLiteral("Text Document (*.txt);;All Files (*.*)"), saved, QStringLiteral("untitled"));
    app.viewer->findChild<QPushButton*>(QStringLiteral("SaveBTN"))->click();
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "\r\n" + kMessages[4]);

    // Delete the third; a click elsewhere before the reply changes nothing.
    app.List()->setCurrentRow(2);
    app.viewer->DeleteBTNClick();
    app.List()->setCurrentRow(0);
    QVERIFY(app.WaitFor([&] { return app.viewer->ListLines().size() == 4; }));
    QVERIFY(!app.viewer->ListLines().contains(QStringLiteral("nosubject@example.test          ")));
    QCOMPARE(app.Fields().MessageNumbers, QList<int32_t>({1, 2, 4, 5}));

    // Close: QUIT commits the deletion.
    app.viewer->findChild<QPushButton*>(QStringLiteral("CloseBTN"))->click();
    QVERIFY(app.WaitFor([&] { return !app.Fields().PopConnected; }));
    const QStringList problems = app.dialogs.Finish();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    // A second client sees four messages, none of them the deleted one.
    const QByteArray list = Curl(QString());
    QCOMPARE(list.count("\r\n"), 4);
    for (int n = 1; n <= 4; ++n) QVERIFY(!Curl(QString::number(n)).contains("DELETE-ME"));
}

// The viewer closes while the server is still sending a large message, and then while a deletion's answer is on its
// way: QUIT goes out behind the reply, the exchange ends with QUIT's answer, and the server has applied every deletion.
void PopCheckTest::closingWhileAReplyComesKeepsTheDeletions() {
    EmptyMailbox();
    QByteArray big = "From: big@example.test\r\nSubject: big\r\n\r\n";
    while (big.size() < 16 * 1024 * 1024) big += QByteArray(76, 'b') + "\r\n";
    // New file names: the server remembers the names of the messages an earlier test put there.
    PutMessage(101, "From: a@example.test\r\nSubject: keep\r\n\r\nKeep me.\r\n");
    PutMessage(102, big);
    PutMessage(103, "From: c@example.test\r\nSubject: first to go\r\n\r\nDELETE-ME-1\r\n");
    PutMessage(104, "From: d@example.test\r\nSubject: second to go\r\n\r\nDELETE-ME-2\r\n");
    Program app;
    auto check = [&] {
        app.Check();
        QVERIFY2(app.WaitFor([&] { return app.viewer->isVisible(); }), qPrintable(app.notice->LabelText()));
    };
    auto closeAndWait = [&] {
        app.viewer->findChild<QPushButton*>(QStringLiteral("CloseBTN"))->click();
        QVERIFY(app.WaitFor([&] { return !app.Fields().PopConnected; }, 90000));
        QCOMPARE(app.Fields().PopState, mail::kPopNothing);
        QVERIFY2(!app.notice->isVisible(), qPrintable(app.notice->LabelText()));
    };

    // Mid-RETR: one message deleted, then the large one asked for and the viewer closed as it comes.
    check();
    app.List()->setCurrentRow(2);
    app.viewer->DeleteBTNClick();
    QVERIFY(app.WaitFor([&] { return app.viewer->ListLines().size() == 3; }));
    app.List()->setCurrentRow(1);
    app.viewer->ListBox1DblClick();
    QVERIFY(
        app.WaitFor([&] { return app.Fields().PopState != mail::kPopRetr || app.Session().Reader().StatusSeen(); }));
    QCOMPARE(app.Fields().PopState, mail::kPopRetr); // the message is still coming
    closeAndWait();
    QByteArray list = Curl(QString());
    QCOMPARE(list.count("\r\n"), 3);
    for (int n = 1; n <= 3; ++n) QVERIFY(!Curl(QString::number(n)).contains("DELETE-ME-1"));

    // Mid-DELE: Delete and, before its answer has come, Close.
    check();
    QCOMPARE(app.viewer->ListLines().size(), 3);
    app.List()->setCurrentRow(2);
    app.viewer->DeleteBTNClick();
    QCOMPARE(app.Fields().PopState, mail::kPopDele);
    closeAndWait();
    list = Curl(QString());
    QCOMPARE(list.count("\r\n"), 2);
    for (int n = 1; n <= 2; ++n) QVERIFY(!Curl(QString::number(n)).contains("DELETE-ME-2"));

    const QStringList problems = app.dialogs.Finish();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// One check of the benchmark's mailbox until the viewer lists every message, then Close.
int Bench() {
    const int expected = Env("BENCH_MESSAGES").toInt();
    QElapsedTimer clock;
    clock.start();
    Program app;
    const qint64 made = clock.elapsed();
    app.Check();
    if (!app.WaitFor([&] { return app.viewer->isVisible() || app.notice->OkShown(); }, 300000) ||
        app.viewer->ListLines().size() != expected) {
        std::fprintf(stderr, "pop-check: %d of %d lines listed; notice: %s\n", int(app.viewer->ListLines().size()),
                     expected, qPrintable(app.notice->LabelText()));
        return 1;
    }
    std::printf("%d lines listed; windows made in %lld ms, listed %lld ms later\n", int(app.viewer->ListLines().size()),
                made, clock.elapsed() - made);
    app.viewer->CloseBTNClick();
    app.WaitFor([&] { return !app.Fields().PopConnected; }, 10000);
    return 0;
}

} // namespace telvara::test

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    telvara::SetApplicationTitle(QStringLiteral("Telvara 1.0"));
    telvara::StartSocketLayer();
    int result = 0;
    if (argc > 1 && qstrcmp(argv[1], "bench") == 0) {
        result = telvara::test::Bench();
    } else {
        telvara::test::PopCheckTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    telvara::StopSocketLayer();
    return result;
}

#include "PopCheckTest.moc"
