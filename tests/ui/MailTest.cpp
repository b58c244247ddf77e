#include "MailTest.h"
#include "FakeTransport.h"
#include "UiFixture.h"
#include "ui/ComposeWindow.h"
#include "ui/MailCheck.h"
#include "ui/MailNotice.h"
#include "ui/MailViewer.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>

namespace telvara::test {

namespace {

const QString kTextFilter = QStringLiteral("Text Document (*.txt);;All Files (*.*)");

// A fake connection whose sent lines outlive it (the program's end destroys it with the main window).
class KeptTransport : public FakeTransport {
public:
    explicit KeptTransport(QList<QByteArray>* keep) : keep_(keep) {}
    ~KeptTransport() override { *keep_ = sent; }

private:
    QList<QByteArray>* keep_;
};

// The fake connection never answers on its own: a mail check that ends with a reply still coming (the program's end
// mid-RETR) is let go at once instead of at the time limit.
class NoWaitTimer : public mail::MailTimer {
public:
    void Start(int, std::function<void()> fired) override { fired_ = std::move(fired); }
    void Stop() override { fired_ = nullptr; }
    bool IsActive() const override { return bool(fired_); }
    void Pause() override {
        if (auto fired = std::exchange(fired_, nullptr)) fired();
    }

private:
    std::function<void()> fired_;
};

// The program's main, settings, compose, viewer and notice windows on a fake connection.
class MailRig {
public:
    explicit MailRig(Settings settings = Mailbox()) : MailRig(FormatSettings(settings)) {}
    // A rig on a settings file as it stands, with the box expected as the program starts.
    explicit MailRig(const QByteArray& settingsFile, const QString& boxAtStart = {}) {
        f.WriteFile("Telvara.ini", settingsFile);
        if (!boxAtStart.isEmpty()) f.dialogs.ExpectStartingWith(MsgKind::Warning, boxAtStart, MsgButton::Ok);
        f.services.newTransport = [this](mail::TransportEvents& owner) {
            auto t = std::make_unique<KeptTransport>(&sentAtEnd);
            t->events = &owner;
            fake = t.get();
            return t;
        };
        f.Start();
        f.mailCheck->Session().SetTimer(std::make_unique<NoWaitTimer>());
        compose = std::make_unique<TForm9>(f.services, f.main->CurrentSettings(), f.main->Printer(), f.status);
        viewer = std::make_unique<TForm13>(f.services, *f.mailCheck, *compose, f.main->Printer());
        notice = std::make_unique<TForm14>();
        Connect(*f.main, *compose);
        Connect(*f.mailCheck, *notice);
        Connect(*compose, *f.settings);
        Connect(*viewer, *f.settings);
        Connect(*notice, *f.settings);
    }
    ~MailRig() {
        notice.reset();
        viewer.reset();
        compose.reset();
    }

    static Settings Mailbox() {
        Settings s;
        s.popServer = QStringLiteral("pop.example");
        s.username = QStringLiteral("ann");
        s.password = QStringLiteral("secret");
        return s;
    }

    // Check E-mail up to the listing of `tops` (each a whole TOP reply).
    void List(const QList<QByteArray>& tops) {
        f.Trigger("CheckEmail1");
        fake->ServerLookupDone();
        fake->ServerAccepts();
        for (const char* reply : {"+OK ready\r\n", "+OK\r\n", "+OK in\r\n"}) fake->ServerSends(reply);
        fake->ServerSends("+OK " + QByteArray::number(tops.size()) + " 999\r\n");
        for (const QByteArray& top : tops) fake->ServerSends(top, 5);
    }
    template <class T = QWidget> T* Viewer(const char* name) const {
        return viewer->findChild<T*>(QString::fromLatin1(name));
    }
    QListWidget* List() const { return Viewer<QListWidget>("ListBox1"); }
    void DoubleClick(int row) const {
        List()->setCurrentRow(row);
        viewer->ListBox1DblClick();
    }
    QByteArray LastSent() const { return fake->sent.isEmpty() ? QByteArray() : fake->sent.last(); }
    bool CheckEnabled() const { return f.Enabled("CheckEmail1") && f.Enabled("CheckEMail2"); }
    const mail::PopFields& Fields() const { return f.main->MailCheck().Session().Fields(); }

    QList<QByteArray> sentAtEnd; // before the fixture: the connection writes here as the main window goes
    UiFixture f;
    FakeTransport* fake = nullptr;
    std::unique_ptr<TForm9> compose;
    std::unique_ptr<TForm13> viewer;
    std::unique_ptr<TForm14> notice;
};

QByteArray Top(const QByteArray& from, const QByteArray& subject) {
    return "+OK\r\nReturn-Path: <x@y>\r\nFrom: " + from + "\r\nSubject: " + subject + "\r\n\r\nHello\r\n.\r\n";
}

QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    return a ? a->text(QAccessible::Name) : QString();
}

// A key as the user types it in `window`: to its focused control, from where it travels up.
void Type(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = window->focusWidget();
    QVERIFY2(target, "nothing in the window has the focus");
    QTest::keyClick(target, key, modifiers);
}

const QByteArray kMessage2 = "+OK 120 octets\r\nFrom: Bob Stone <bob@example.org>\r\nSubject: Lunch\r\n"
                             "Content-Type: text/plain; charset=ISO-8859-1\r\n\r\nCaf\xe9 at noon?\r\n..\r\n"
                             "From: me, in the body\r\n.\r\n";

} // namespace

void MailTest::wholeCheckListsOpensSavesDeletesAndQuits() {
    MailRig rig;
    rig.f.Trigger("CheckEmail1");
    QVERIFY(rig.notice->isVisible());
    QCOMPARE(rig.notice->windowTitle(), QStringLiteral("Checking mail"));
    QVERIFY(rig.notice->CancelShown() && !rig.notice->OkShown());
    QCOMPARE(rig.notice->LabelText(), QStringLiteral("Looking up host pop.example"));
    QCOMPARE(rig.f.main->PanelText(0), QStringLiteral("Status: Checking mail"));
    QVERIFY(!rig.f.Enabled("CheckEmail1") && !rig.f.Enabled("CheckEMail2"));
    rig.fake->ServerLookupDone();
    QCOMPARE(rig.fake->calls.last(), QByteArray("CONNECT 110"));
    rig.fake->ServerAccepts();
    QCOMPARE(rig.notice->LabelText(), QStringLiteral("Receiving welcome from host pop.example..."));
    rig.fake->ServerSends("+OK ready\r\n");
    rig.fake->ServerSends("+OK\r\n");
    QCOMPARE(rig.notice->LabelText(), QStringLiteral("ann accepted by host..."));
    rig.fake->ServerSends("+OK\r\n");
    rig.fake->ServerSends("+OK 2 999\r\n");
    QCOMPARE(rig.notice->LabelText(), QStringLiteral("Retrieving 2 message(s)..."));
    rig.fake->ServerSends(Top("Ann Lee <ann@example.org>", "Hello"), 3);
    QVERIFY(!rig.viewer->isVisible());
    rig.fake->ServerSends(Top("Bob Stone <bob@example.org>", "Lunch"), 3);

    QVERIFY(!rig.notice->isVisible());
    QVERIFY(rig.viewer->isVisible());
    QCOMPARE(rig.viewer->windowTitle(), QStringLiteral("New E-mail"));
    QCOMPARE(rig.viewer->ListLines(), QStringList({QStringLiteral("Ann Lee <ann@example.org>          Hello"),
                                                   QStringLiteral("Bob Stone <bob@example.org>          Lunch")}));
    QCOMPARE(rig.f.main->PanelText(0), QStringLiteral("Status: Reading mail"));
    for (const char* b : {"SaveBTN", "DeleteBTN", "ReplyBTN", "ForwardBTN", "PrintBtn"})
        QVERIFY2(!rig.Viewer<QPushButton>(b)->isEnabled(), b);
    QVERIFY(!rig.CheckEnabled()); // the exchange stays open while the viewer is shown

    // Reading the second message.
    rig.DoubleClick(1);
    QCOMPARE(rig.LastSent(), QByteArray("RETR 2"));
    rig.fake->ServerSends(kMessage2, 7);
    QCOMPARE(
        rig.viewer->MessageShown(),
        QStringLiteral("\nFrom: Bob Stone <bob@example.org>\nSubject: Lunch\n"
                       "Content-Type: text/plain; charset=ISO-8859-1\n\nCaf\u00e9 at noon?\n.\nFrom: me, in the body"));
    QCOMPARE(rig.notice->LabelText(), QStringLiteral("+OK 120 octets"));
    for (const char* b : {"SaveBTN", "DeleteBTN", "ReplyBTN", "ForwardBTN", "PrintBtn"})
        QVERIFY2(rig.Viewer<QPushButton>(b)->isEnabled(), b);

    // Saved as the server sent it, each line followed by CR LF; a name without suffix gets ".txt". The dialog
    // opens with a name to type over.
    rig.f.WriteFile("lunch.txt", "an older file");
    rig.f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Save, QStringLiteral("Save As"), kTextFilter,
                             rig.f.File("lunch"), QStringLiteral("untitled"));
    rig.Viewer<QPushButton>("SaveBTN")->click();
    QCOMPARE(rig.f.ReadFile("lunch.txt"),
             QByteArray("\r\nFrom: Bob Stone <bob@example.org>\r\nSubject: Lunch\r\n"
                        "Content-Type: text/plain; charset=ISO-8859-1\r\n\r\nCaf\xe9 at noon?\r\n.\r\n"
                        "From: me, in the body\r\n"));

    // Deleting the first: its line goes, the other keeps its server number.
    rig.List()->setCurrentRow(0);
    rig.Viewer<QPushButton>("DeleteBTN")->click();
    QCOMPARE(rig.LastSent(), QByteArray("DELE 1"));
    QVERIFY(!rig.Viewer<QPushButton>("DeleteBTN")->isEnabled());
    rig.fake->ServerSends("+OK deleted\r\n");
    QCOMPARE(rig.viewer->ListLines(), QStringList({QStringLiteral("Bob Stone <bob@example.org>          Lunch")}));
    QCOMPARE(rig.Fields().MessageNumbers, QList<int32_t>({2}));
    QVERIFY(rig.viewer->MessageShown().isEmpty());
    QCOMPARE(rig.List()->currentRow(), 0);
    QVERIFY(rig.Viewer<QPushButton>("DeleteBTN")->isEnabled());
    QVERIFY(!rig.Viewer<QPushButton>("SaveBTN")->isEnabled());

    // Close ends the exchange with QUIT, which commits the deletion.
    rig.Viewer<QPushButton>("CloseBTN")->click();
    QVERIFY(!rig.viewer->isVisible());
    QCOMPARE(rig.LastSent(), QByteArray("QUIT"));
    QCOMPARE(rig.f.main->PanelText(0), QStringLiteral("Status: Displaying"));
    QVERIFY(rig.viewer->ListLines().isEmpty());
    QVERIFY(rig.CheckEnabled());
    rig.fake->ServerSends("+OK bye\r\n");
    QVERIFY(!rig.fake->open);
    QVERIFY(!rig.Fields().PopConnected);
    QCOMPARE(rig.fake->sent,
             QList<QByteArray>({"USER ann", "PASS secret", "STAT", "TOP 1 1", "TOP 2 1", "RETR 2", "DELE 1", "QUIT"}));
}

// The test looks at the stored settings, which are also what the exchange uses.
void MailTest::missingSettingRefusesTheCheck() {
    for (int missing = 0; missing < 3; ++missing) {
        Settings s = MailRig::Mailbox();
        (missing == 0 ? s.popServer : missing == 1 ? s.username : s.password).clear();
        MailRig rig(s);
        rig.f.dialogs.Expect(MsgKind::Plain,
                             QStringLiteral("You must provide a POP Server address, username and password!"),
                             MsgButton::Ok);
        rig.f.Trigger("CheckEmail1");
        VERIFY_DIALOGS(rig.f);
        QVERIFY(rig.f.settings->isVisible());
        QCOMPARE(rig.f.settings->findChild<QTabWidget*>()->currentWidget()->objectName(), QStringLiteral("EMailTAB"));
        QVERIFY(!rig.notice->isVisible());
        QVERIFY(rig.fake == nullptr); // no connection was even made
        QVERIFY(rig.CheckEnabled());
    }
}

// A security line the file holds damaged is said at start, stops every connection to its server and opens the settings
// to set it; confirming the advanced settings without choosing one changes nothing, and once chosen mail goes again.
void MailTest::damagedSecurityConnectsToNothingUntilSet() {
    Settings s = MailRig::Mailbox();
    s.smtpServer = QStringLiteral("smtp.example");
    s.emailAddress = QStringLiteral("ann@example");
    s.smtpSecurity = MailSecurity::Upgrade;
    s.popSecurity = MailSecurity::Tls;
    QByteArray file = FormatSettings(s);
    file.replace("POP Security=tls", QByteArray("POP Security=tls\0", 17));
    file.replace("SMTP Security=starttls", "SMTP Security=none; rm -rf ~");
    MailRig rig(file, QStringLiteral("The settings file "));
    VERIFY_DIALOGS(rig.f);
    const QString path = rig.f.File("Telvara.ini");
    const QString popDamaged =
        QStringLiteral("The settings of the POP server are damaged in the settings file %1:\r\n\r\n"
                       "  line 18, \"POP Security=tls\\x00\": it is no security this program "
                       "knows (none, stls or tls)\r\n\r\n")
            .arg(path);
    auto* advanced = rig.f.settings->findChild<QDialog*>(QStringLiteral("MailAdvanced"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        rig.f.dialogs.ExpectStartingWith(MsgKind::Warning, popDamaged, MsgButton::Ok);
        rig.f.Trigger("CheckEmail1");
        VERIFY_DIALOGS(rig.f);
        QVERIFY(rig.fake == nullptr); // nothing was sent anywhere
        QVERIFY(rig.CheckEnabled());
        QVERIFY(rig.f.settings->isVisible());
        advanced = rig.f.settings->findChild<QDialog*>(QStringLiteral("MailAdvanced"));
        QVERIFY(advanced && advanced->isVisible());
        QCOMPARE(advanced->findChild<QComboBox*>(QStringLiteral("POPSecurityCB"))->currentIndex(), -1);
        QCOMPARE(advanced->findChild<QComboBox*>(QStringLiteral("SMTPSecurityCB"))->currentIndex(), -1);
        advanced->accept(); // nothing chosen: the line stays damaged
        rig.f.Click("SaveBTN");
    }
    // Sending is stopped the same way.
    rig.f.dialogs.ExpectStartingWith(
        MsgKind::Warning,
        QStringLiteral("The settings of the SMTP server are damaged in the settings file %1:\r\n\r\n  line 14, "
                       "\"SMTP Security=none; rm -rf ~\"")
            .arg(path),
        MsgButton::Ok);
    rig.compose->SendBTNClick();
    VERIFY_DIALOGS(rig.f);
    QVERIFY(rig.fake == nullptr);
    advanced->reject();
    rig.f.Click("SaveBTN");

    // Chosen, the security is kept and mail goes to the server again.
    rig.f.settings->ShowAdvancedMailSettings();
    advanced->findChild<QComboBox*>(QStringLiteral("POPSecurityCB"))->setCurrentIndex(int(MailSecurity::Tls));
    advanced->accept();
    rig.f.Click("SaveBTN");
    rig.f.Trigger("CheckEmail1");
    QVERIFY(rig.fake != nullptr);
    VERIFY_DIALOGS(rig.f);
    rig.f.Stop();
    Settings back;
    ReadSettings(path, back);
    QCOMPARE(back.popSecurity, MailSecurity::Tls);
    QVERIFY(!back.Damaged(kPopSecurityLine));
    QVERIFY(back.Damaged(kSmtpSecurityLine)); // never chosen: still as it stood
    QVERIFY(rig.f.ReadFile("Telvara.ini").contains("SMTP Security=none; rm -rf ~\r\n"));
}

void MailTest::lookupFailureLeadsToTheSettings() {
    MailRig rig;
    rig.f.Trigger("CheckEmail1");
    rig.fake->ServerLookupDone(11001);
    QCOMPARE(rig.notice->windowTitle(), QStringLiteral("POP Error"));
    QCOMPARE(rig.notice->LabelText(),
             QStringLiteral("POP Host could not be found. Check the POP server settings and try again."));
    QVERIFY(rig.notice->OkShown() && !rig.notice->CancelShown());
    QVERIFY(!rig.CheckEnabled());
    rig.notice->findChild<QPushButton*>(QStringLiteral("OKBTN"))->click();
    QVERIFY(!rig.notice->isVisible());
    QVERIFY(rig.f.settings->isVisible());
    QCOMPARE(rig.notice->LabelText(), TForm14::RestingText());
    QVERIFY(rig.notice->CancelShown() && !rig.notice->OkShown());
    QVERIFY(rig.CheckEnabled());

    // A refused password: the same way to the settings, after QUIT.
    rig.f.settings->hide();
    rig.f.Trigger("CheckEmail1");
    rig.fake->ServerLookupDone();
    rig.fake->ServerAccepts();
    rig.fake->ServerSends("+OK\r\n+OK\r\n", 5);
    rig.fake->ServerSends("-ERR [AUTH] Authentication failed.\r\n");
    QCOMPARE(rig.notice->LabelText(), QStringLiteral("Invalid password. Check your password and try again."));
    QCOMPARE(rig.LastSent(), QByteArray("QUIT"));
    rig.notice->OKBTNClick();
    QVERIFY(rig.f.settings->isVisible());
}

void MailTest::emptyMailboxSaysSoAndQuits() {
    MailRig rig;
    rig.List({});
    QCOMPARE(rig.notice->LabelText(), QStringLiteral("There are no new messages."));
    QCOMPARE(rig.notice->windowTitle(), QStringLiteral("Checking mail"));
    QVERIFY(rig.notice->OkShown());
    QCOMPARE(rig.LastSent(), QByteArray("QUIT"));
    QVERIFY(!rig.viewer->isVisible());
    rig.notice->OKBTNClick();
    QVERIFY(!rig.f.settings->isVisible());
    QVERIFY(rig.CheckEnabled());
}

void MailTest::cancelBeforeTheGreetingAndWhileListing() {
    MailRig rig;
    rig.f.Trigger("CheckEmail1");
    rig.fake->ServerLookupDone();
    rig.notice->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
    QVERIFY(!rig.notice->isVisible());
    QVERIFY(rig.fake->sent.isEmpty());
    QCOMPARE(rig.fake->calls.last(), QByteArray("CLOSE"));
    QCOMPARE(rig.Fields().PopState, 0);
    QVERIFY(rig.CheckEnabled());

    // A second check starts afresh; Cancel in the middle of the tops sends QUIT.
    rig.f.Trigger("CheckEmail1");
    rig.fake->ServerLookupDone();
    rig.fake->ServerAccepts();
    for (const char* reply : {"+OK\r\n", "+OK\r\n", "+OK\r\n", "+OK 3 9\r\n"}) rig.fake->ServerSends(reply);
    rig.fake->ServerSends(Top("a", "b"));
    rig.notice->CancelBtnClick();
    QCOMPARE(rig.LastSent(), QByteArray("QUIT"));
    QVERIFY(rig.CheckEnabled());
    QVERIFY(!rig.viewer->isVisible());
}

// The line a DELE was sent for is the one removed, whatever is selected when its reply comes; commands
// wait while a reply is awaited.
void MailTest::deleteRemembersItsLineAndWaitsForReplies() {
    MailRig rig;
    rig.List({Top("a", "one"), Top("b", "two"), Top("c", "three")});
    rig.List()->setCurrentRow(1);
    rig.viewer->DeleteBTNClick();
    QCOMPARE(rig.LastSent(), QByteArray("DELE 2"));
    rig.List()->setCurrentRow(2); // a click elsewhere before the reply
    rig.viewer->ListBox1DblClick();
    rig.viewer->DeleteBTNClick();
    QCOMPARE(rig.LastSent(), QByteArray("DELE 2")); // nothing else went out
    rig.fake->ServerSends("+OK\r\n");
    QCOMPARE(rig.viewer->ListLines(),
             QStringList({QStringLiteral("a          one"), QStringLiteral("c          three")}));
    QCOMPARE(rig.Fields().MessageNumbers, QList<int32_t>({1, 3}));
    rig.DoubleClick(1);
    QCOMPARE(rig.LastSent(), QByteArray("RETR 3"));

    // A refused DELE ends the exchange; the list stays.
    rig.fake->ServerSends("+OK\r\nSubject: three\r\n\r\nx\r\n.\r\n");
    rig.List()->setCurrentRow(0);
    rig.viewer->DeleteBTNClick();
    rig.fake->ServerSends("-ERR no\r\n");
    QCOMPARE(rig.LastSent(), QByteArray("QUIT"));
    QCOMPARE(rig.viewer->ListLines().size(), 2);
}

void MailTest::closeBoxAndProgramExitSendQuit() {
    {
        MailRig rig;
        rig.List({Top("a", "one")});
        rig.viewer->close(); // the close box
        QCOMPARE(rig.LastSent(), QByteArray("QUIT"));
        QVERIFY(rig.CheckEnabled());
    }
    MailRig rig;
    rig.List({Top("a", "one")});
    rig.List()->setCurrentRow(0);
    rig.viewer->DeleteBTNClick();
    rig.fake->ServerSends("+OK\r\n");
    rig.f.Stop(); // the program ends with the viewer open
    QCOMPARE(rig.sentAtEnd.last(), QByteArray("QUIT"));
}

// Reply and Forward take sender and subject from the header only, and fill the compose window.
void MailTest::replyAndForwardFillTheComposeWindow() {
    const struct {
        QByteArray message;
        QString to, reply, forward;
    } cases[] = {
        {"From: Ann Lee <ann@x.org>\r\nSubject: Hello\r\n\r\nSubject: not this\r\n", "Ann Lee <ann@x.org>", "Re: Hello",
         "Fwd: Hello"},
        {"From:ann@x.org\r\n\r\n", "ann@x.org", "", ""},
        {"Subject: Only\r\n\r\nFrom: body@x\r\n", "", "Re: Only", "Fwd: Only"},
        // Header names in any case; a value holding "From:" or "Subject:" is no such line.
        {"X-Note: From: not@this, Subject: no\r\nFROM: Ann <ann@x.org>\r\nsubject : Hi\r\n\r\n", "Ann <ann@x.org>",
         "Re: Hi", "Fwd: Hi"},
    };
    for (const auto& c : cases) {
        MailRig rig;
        rig.List({Top("a", "one")});
        rig.DoubleClick(0);
        rig.fake->ServerSends("+OK\r\n" + c.message + ".\r\n");
        rig.viewer->ReplyBTNClick();
        QVERIFY(rig.compose->isVisible());
        QCOMPARE(rig.compose->ToText(), c.to);
        QCOMPARE(rig.compose->SubjectText(), c.reply);
        rig.compose->hide();
        rig.viewer->ForwardBTNClick();
        QCOMPARE(rig.compose->SubjectText(), c.forward);
        QCOMPARE(rig.compose->ToText(), c.to); // Forward keeps the To box
        QVERIFY(rig.compose->MessageText().contains(QString(44, QLatin1Char('-')) + QStringLiteral("\n\n\n")));
        QVERIFY(rig.compose->MessageText().endsWith(rig.viewer->MessageShown()));
    }
}

// A MIME message is shown decoded, Reply and Forward take its decoded header and text, and Save still writes the
// bytes the server sent.
void MailTest::mimeMessageShowsDecodedAndSavesTheServerBytes() {
    const QByteArray lines = "From: =?ISO-8859-1?Q?J=F6rg?= <j@x.org>\r\n"
                             "SUBJECT: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                             "\r\n"
                             "--b1\r\n"
                             "Content-Type: multipart/alternative; boundary=b2\r\n"
                             "\r\n"
                             "--b2\r\n"
                             "Content-Type: text/plain; charset=ISO-8859-1\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n"
                             "\r\n"
                             "Gr=FC=DFe aus K=F6ln\r\n"
                             "..\r\n"
                             "--b2\r\n"
                             "Content-Type: text/html\r\n"
                             "\r\n"
                             "<p>HTML</p>\r\n"
                             "--b2--\r\n"
                             "--b1\r\n"
                             "Content-Type: application/pdf; name=\"plan.pdf\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "\r\n"
                             "JVBERi0xLjQgZmFrZQ==\r\n"
                             "--b1--\r\n";
    MailRig rig;
    rig.List({Top("a", "one")});
    rig.DoubleClick(0);
    rig.fake->ServerSends("+OK 600 octets\r\n" + lines + ".\r\n", 11);
    const QString shown = rig.viewer->MessageShown();
    QCOMPARE(shown, QStringLiteral("\nFrom: J\u00f6rg <j@x.org>\nSUBJECT: Gr\u00fc\u00dfe\nMIME-Version: 1.0\n"
                                   "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
                                   "Gr\u00fc\u00dfe aus K\u00f6ln\n.\n\nAttachment: plan.pdf (13 bytes)"));

    rig.viewer->ReplyBTNClick();
    QCOMPARE(rig.compose->ToText(), QStringLiteral("J\u00f6rg <j@x.org>"));
    QCOMPARE(rig.compose->SubjectText(), QStringLiteral("Re: Gr\u00fc\u00dfe"));
    rig.compose->hide();
    rig.viewer->ForwardBTNClick();
    QCOMPARE(rig.compose->SubjectText(), QStringLiteral("Fwd: Gr\u00fc\u00dfe"));
    QVERIFY(rig.compose->MessageText().endsWith(shown));

    rig.f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Save, QStringLiteral("Save As"), kTextFilter,
                             rig.f.File("mime"), QStringLiteral("untitled"));
    rig.Viewer<QPushButton>("SaveBTN")->click();
    QByteArray unstuffed = lines;
    unstuffed.replace("\r\n..\r\n", "\r\n.\r\n");
    QCOMPARE(rig.f.ReadFile("mime.txt"), "\r\n" + unstuffed);
}

void MailTest::printsTheMessageUnderThePageFrame() {
    MailRig rig;
    rig.List({Top("a", "one")});
    rig.DoubleClick(0);
    rig.fake->ServerSends("+OK\r\nFrom: a\r\nSubject: Printed mail\r\n\r\nBody line\r\n.\r\n");
    const QString pdf = rig.f.File("mail.pdf");
    rig.f.dialogs.ExpectPrintToFile(pdf);
    rig.viewer->PrintBtnClick();
    VERIFY_DIALOGS(rig.f);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(p.waitForFinished(60000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* expected : {"Telvara 1.0", "Page 1", "Subject: Printed mail", "Body line"})
        QVERIFY2(text.contains(QLatin1String(expected)), expected);
}

void MailTest::escapePressesTheShownButton_data() {
    QTest::addColumn<QString>("shown");
    QTest::newRow("the viewer's Close") << "viewer";
    QTest::newRow("the notice's Cancel during a check") << "progress";
    QTest::newRow("the notice's OK after an error") << "error";
    QTest::newRow("the notice's OK after a result") << "result";
}

// Escape presses the button on show: the viewer's Close, and on the notice Cancel while a check runs and OK once
// it has become a notice (the two buttons share one place).
void MailTest::escapePressesTheShownButton() {
    QFETCH(QString, shown);
    MailRig rig;
    QWidget* window = rig.notice.get();
    if (shown == QLatin1String("viewer")) {
        rig.List({Top("a", "one")});
        window = rig.viewer.get();
    } else if (shown == QLatin1String("progress")) {
        rig.f.Trigger("CheckEmail1");
        rig.fake->ServerLookupDone();
    } else if (shown == QLatin1String("error")) {
        rig.f.Trigger("CheckEmail1");
        rig.fake->ServerLookupDone(11001);
    } else {
        rig.List({});
    }
    QVERIFY(window->isVisible());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    Type(window, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QVERIFY(rig.CheckEnabled());
    if (shown == QLatin1String("viewer")) {
        QCOMPARE(rig.LastSent(), QByteArray("QUIT"));
        QCOMPARE(rig.f.main->PanelText(0), QStringLiteral("Status: Displaying")); // what Close says
    } else if (shown == QLatin1String("progress")) {
        QCOMPARE(rig.fake->calls.last(), QByteArray("CLOSE"));
    } else {
        QCOMPARE(rig.f.settings->isVisible(), shown == QLatin1String("error")); // OK on a server's error
        QVERIFY(rig.notice->CancelShown() && !rig.notice->OkShown());
    }
    // Shown again for a check, the focus and Escape are on Cancel once more.
    if (shown == QLatin1String("error")) {
        rig.f.settings->hide();
        rig.f.Trigger("CheckEmail1");
        rig.notice->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.notice.get()));
        QCOMPARE(rig.notice->focusWidget(), rig.notice->findChild<QWidget*>(QStringLiteral("CancelBtn")));
        Type(rig.notice.get(), Qt::Key_Escape);
        QVERIFY(!rig.notice->isVisible());
        QVERIFY(!rig.f.settings->isVisible());
        QCOMPARE(rig.fake->calls.last(), QByteArray("CLOSE"));
    }
}

// The viewer opens with the focus in the list; Return opens the line the keyboard is on, as a double-click does, and
// Delete leaves the focus in the list.
void MailTest::viewerByKeyboard() {
    MailRig rig;
    rig.List({Top("a", "one"), Top("b", "two"), Top("c", "three")});
    QVERIFY(QTest::qWaitForWindowActive(rig.viewer.get()));
    QCOMPARE(QApplication::focusWidget(), rig.List());
    // The first line has the focus before anything is selected.
    Type(rig.viewer.get(), Qt::Key_Return);
    QCOMPARE(rig.LastSent(), QByteArray("RETR 1"));
    rig.fake->ServerSends("+OK\r\nSubject: one\r\n\r\nfirst\r\n.\r\n");
    QVERIFY(rig.viewer->MessageShown().contains(QStringLiteral("first")));
    Type(rig.viewer.get(), Qt::Key_Down);
    Type(rig.viewer.get(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(rig.LastSent(), QByteArray("RETR 2"));
    QVERIFY(rig.viewer->MessageShown().isEmpty());
    rig.fake->ServerSends("+OK\r\nSubject: two\r\n\r\nsecond\r\n.\r\n");
    QVERIFY(rig.viewer->MessageShown().contains(QStringLiteral("second")));

    // Delete pressed from the keyboard: the button goes disabled, the focus comes back to the list.
    rig.Viewer("DeleteBTN")->setFocus();
    Type(rig.viewer.get(), Qt::Key_Return);
    QCOMPARE(rig.LastSent(), QByteArray("DELE 2"));
    QCOMPARE(QApplication::focusWidget(), rig.List());
    rig.fake->ServerSends("+OK\r\n");
    QCOMPARE(rig.viewer->ListLines(),
             QStringList({QStringLiteral("a          one"), QStringLiteral("c          three")}));
    QCOMPARE(QApplication::focusWidget(), rig.List());
    Type(rig.viewer.get(), Qt::Key_Down);
    Type(rig.viewer.get(), Qt::Key_Return);
    QCOMPARE(rig.LastSent(), QByteArray("RETR 3"));
}

// Reply goes on in the message box, Forward in the To box, whether the compose window was open or not; never on
// the picture button, where a space would open the settings over the message.
void MailTest::replyAndForwardPutTheFocusInTheirBox() {
    MailRig rig;
    rig.List({Top("a", "one")});
    rig.DoubleClick(0);
    rig.fake->ServerSends("+OK\r\nFrom: Ann <ann@x.org>\r\nSubject: Hello\r\n\r\nx\r\n.\r\n");
    auto* to = rig.compose->findChild<QLineEdit*>(QStringLiteral("ToEdt"));
    auto* memo = rig.compose->findChild<QPlainTextEdit*>(QStringLiteral("MessageMEMO"));
    const struct {
        const char* button;
        bool openBefore;
        QWidget* focus;
    } steps[] = {
        {"ReplyBTN", false, memo}, {"ForwardBTN", true, to}, {"ForwardBTN", false, to}, {"ReplyBTN", true, memo}};
    for (const auto& step : steps) {
        if (!step.openBefore) rig.compose->hide();
        rig.viewer->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.viewer.get()));
        rig.Viewer<QPushButton>(step.button)->click();
        QVERIFY(QTest::qWaitForWindowActive(rig.compose.get()));
        QVERIFY2(QApplication::focusWidget() == step.focus, step.button);
    }
    Type(rig.compose.get(), Qt::Key_Space);
    QVERIFY(!rig.f.settings->isVisible());
    QVERIFY(memo->toPlainText().startsWith(QLatin1Char(' ')));
}

// Each control that takes the focus carries a name for assistive technology, named for what it is for.
void MailTest::controlsAreNamedForAssistiveTechnology() {
    MailRig rig;
    const struct {
        QWidget* window;
        const char* control;
        const char* name;
    } named[] = {
        {rig.viewer.get(), "ListBox1", "Messages"},
        {rig.viewer.get(), "Memo1", "Message"},
        {rig.viewer.get(), "Image1", "E-mail settings"},
        {rig.compose.get(), "Image1", "E-mail settings"},
    };
    for (const auto& n : named) {
        auto* control = n.window->findChild<QWidget*>(QString::fromLatin1(n.control));
        QVERIFY2(control, n.control);
        QCOMPARE(AccessibleName(control), QString::fromLatin1(n.name));
    }
    QStringList unnamed;
    for (QWidget* window : {static_cast<QWidget*>(rig.compose.get()), static_cast<QWidget*>(rig.viewer.get()),
                            static_cast<QWidget*>(rig.notice.get())})
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus && AccessibleName(w).trimmed().isEmpty())
                unnamed << window->objectName() + u'.' + w->objectName() + u' ' +
                               QString::fromLatin1(w->metaObject()->className());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
}

void MailTest::errorNoticesShowTheWarningSign_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("warning");
    QTest::newRow("Error") << "Error" << true;
    QTest::newRow("POP Error") << "POP Error" << true;
    QTest::newRow("SMTP Error") << "SMTP Error" << true;
    QTest::newRow("Message Sent") << "Message Sent" << false;
    QTest::newRow("a check's result, caption kept") << "" << false;
}

void MailTest::errorNoticesShowTheWarningSign() {
    QFETCH(QString, caption);
    QFETCH(bool, warning);
    TForm14 notice;
    auto sign = [&notice](QStyle::StandardPixmap kind) {
        return notice.style()->standardIcon(kind).pixmap(32, 32).toImage();
    };
    const QImage information = sign(QStyle::SP_MessageBoxInformation);
    QVERIFY(information != sign(QStyle::SP_MessageBoxWarning));
    auto* image = notice.findChild<QLabel*>(QStringLiteral("Image1"));
    auto shown = [image] { return image->pixmap().toImage(); };
    notice.ShowProgress(QStringLiteral("Checking mail"));
    QVERIFY(shown() == information);
    notice.ShowNotice(caption, QStringLiteral("what happened"));
    QVERIFY(shown() == sign(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation));
    QCOMPARE(AccessibleName(image), warning ? QStringLiteral("Warning") : QStringLiteral("Information"));
    // The next check shows the information sign again.
    notice.OKBTNClick();
    notice.ShowProgress(QStringLiteral("Checking mail"));
    QVERIFY(shown() == information);
}

} // namespace telvara::test
