/*
 * Exercises the compose window with every transport replaced by a FakeTransport that the test
 * drives by hand: the fake records the calls the window makes and the lines it sends, and the test
 * feeds it lookups, accepts and server replies. Compose builds the program's windows on a
 * UiFixture, counts the transports made and keeps the newest, and offers helpers to fill the
 * boxes, run an SMTP exchange up to the DATA reply, check and dismiss the notice, and rebuild the
 * wire text. Dialogs are scripted on the fixture and checked with VERIFY_DIALOGS, and printing is
 * checked by reading the PDF back with pdftotext.
 */
#include "ComposeTest.h"
#include "FakeTransport.h"
#include "UiFixture.h"
#include "ui/ComposeWindow.h"
#include "ui/LinkCommands.h"
#include "ui/MailNotice.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <memory>

namespace telvara::test {

namespace {

// The filter every Save and Open dialog below is expected to be shown with.
const QString kFilter = QStringLiteral("Mail Files (*.tvm);;All Files (*)");

// The program's windows with a compose window whose every connection is a fake the test keeps.
struct Compose {
    // withSettings false leaves the server and address empty, which is what the missing-settings
    // prompt needs.
    explicit Compose(UiFixture& f, bool withSettings = true) : f(f) {
        Settings s;
        if (withSettings) {
            s.smtpServer = QStringLiteral("mail.example.org");
            s.emailAddress = QStringLiteral("me@example.org");
        }
        f.WriteSettings(s);
        // Each transport the window asks for becomes fake and is counted in made, so fake is
        // always the newest one; ownership passes with the unique_ptr, and fake only points at it.
        f.services.newTransport = [this](mail::TransportEvents& events) {
            auto t = std::make_unique<FakeTransport>();
            t->events = &events;
            fake = t.get();
            ++made;
            return std::unique_ptr<mail::MailTransport>(std::move(t));
        };
        f.Start();
        window = std::make_unique<TForm9>(f.services, f.main->CurrentSettings(), f.main->Printer(), f.status);
        Connect(*f.main, *window);
        Connect(*window, *f.settings);
    }
    ~Compose() { window.reset(); }
    // qFatal ends the run on a name the window lacks, so every helper below can use the result
    // directly.
    template <class T = QWidget> T* In(const char* name) const {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found) qFatal("no control named %s", name);
        return found;
    }
    QLineEdit* Box(const char* name) const { return In<QLineEdit>(name); }
    QPlainTextEdit* Memo() const { return In<QPlainTextEdit>("MessageMEMO"); }
    bool Enabled(const char* name) const { return In<QPushButton>(name)->isEnabled(); }
    void Fill(const QString& to, const QString& cc, const QString& subject, const QString& text) const {
        Box("ToEdt")->setText(to);
        Box("CCEDT")->setText(cc);
        Box("SubjectEDT")->setText(subject);
        Memo()->setPlainText(text);
    }
    // Send pressed; the lookup, the connect and the replies up to the reply to DATA.
    void SendUpToData() const {
        In<QPushButton>("SendBTN")->click();
        fake->ServerLookupDone(0);
        fake->ServerAccepts();
        for (const char* reply : {"220 mail.example.org ESMTP\r\n", "250 hello\r\n", "250 ok\r\n"})
            fake->ServerSends(reply);
        while (window->Session().SmtpState() == mail::SmtpSession::kRcptTo) fake->ServerSends("250 ok\r\n");
    }
    // Whether the window's notice is up with `caption` and `text`, OK alone and keeping the other windows
    // from input (what it shows is logged when not); OK is pressed then.
    bool NoticeThenOk(const QString& caption, const QString& text) const {
        TForm14& n = window->Notice();
        const bool as = n.isVisible() && n.windowTitle() == caption && n.LabelText() == text && n.OkShown() &&
                        !n.CancelShown() && n.windowModality() == Qt::ApplicationModal;
        if (!as)
            qWarning("the notice: %s, [%s] \"%s\", OK %d, Cancel %d", n.isVisible() ? "shown" : "hidden",
                     qPrintable(n.windowTitle()), qPrintable(n.LabelText()), n.OkShown(), n.CancelShown());
        n.findChild<QPushButton*>(QStringLiteral("OKBTN"))->click();
        return as;
    }
    // Every recorded line is joined with CRLF, the last one included, so headers and body can be
    // matched as one byte string.
    QByteArray Wire() const {
        QByteArray out;
        for (const QByteArray& line : fake->sent) out += line + "\r\n";
        return out;
    }

    UiFixture& f;
    std::unique_ptr<TForm9> window;
    FakeTransport* fake = nullptr;
    int made = 0;
};

// Returns an empty string when pdftotext cannot run, takes over a minute or fails, so each part
// check then fails by name.
QString PdfText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

void ComposeTest::sendEmailOpensForTheContactAndEnablesAsTyped() {
    UiFixture f;
    Compose c(f);
    // The contact's address is read from the main window's EmailEdt when Send E-mail is triggered.
    f.Find<QLineEdit>("EmailEdt")->setText(QStringLiteral("ann@x.org"));
    f.Trigger("SendEmail2");
    QVERIFY(c.window->isVisible());
    QVERIFY2(c.window->windowTitle().endsWith(QStringLiteral(" to ann@x.org")), qPrintable(c.window->windowTitle()));
    // Boxes that held text are emptied after the caption is set, which sets it anew.
    c.Fill(QStringLiteral("old@x.org"), QStringLiteral("cc"), QStringLiteral("s"), QStringLiteral("text"));
    f.Trigger("SendEmail2");
    QCOMPARE(c.window->windowTitle(), QStringLiteral("E-mail to ann@x.org"));
    // Called directly, as the command calls it, to check which boxes it empties and how it fills
    // To.
    c.window->SendEmail2Click(QStringLiteral("ann@x.org"));
    QCOMPARE(c.window->ToText(), QStringLiteral("ann@x.org"));
    QCOMPARE(c.window->CcText(), QString());
    QCOMPARE(c.window->SubjectText(), QString());
    QCOMPARE(c.window->MessageText(), QString());
    QVERIFY2(c.window->windowTitle().endsWith(QStringLiteral(" to ann@x.org")), qPrintable(c.window->windowTitle()));
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    // Opening the window also puts this text in the main window's first status panel.
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: Sending mail"));
    // To filled, message empty: nothing to send, save or print.
    for (const char* b : {"SaveBTN", "SendBTN", "PrintBtn"}) QVERIFY(!c.Enabled(b));
    c.Box("CCEDT")->setText(QStringLiteral("b@x.org")); // CC alone changes nothing
    QVERIFY2(c.window->windowTitle().endsWith(QStringLiteral(" to ann@x.org")), qPrintable(c.window->windowTitle()));
    QVERIFY(!c.Enabled("SendBTN"));
    // One typed letter enables all three buttons and gives the exact caption.
    c.Memo()->insertPlainText(QStringLiteral("h"));
    QCOMPARE(c.window->windowTitle(), QStringLiteral("E-mail to ann@x.org"));
    for (const char* b : {"SaveBTN", "SendBTN", "PrintBtn"}) QVERIFY(c.Enabled(b));
    // An empty To leaves the caption ending after "to" and disables Send, even though the message
    // has text.
    c.Box("ToEdt")->clear();
    QCOMPARE(c.window->windowTitle(), QStringLiteral("E-mail to "));
    QVERIFY(!c.Enabled("SendBTN"));
    // A contact without an address empties To as well.
    f.Find<QLineEdit>("EmailEdt")->clear();
    f.Trigger("SendEmail2");
    QCOMPARE(c.window->ToText(), QString());
    QCOMPARE(c.window->CcText(), QString());
}

void ComposeTest::sendsWithCopiesAndEmptiesAfterTheNotice() {
    UiFixture f;
    Compose c(f);
    c.window->SendEmail2Click(QStringLiteral("Ann Lee <ann@x.org>"));
    c.Fill(c.window->ToText(), QStringLiteral("b@x.org, Carl <c@x.org>"), QStringLiteral("Gr\u00fc\u00dfe"),
           QStringLiteral("one\n.two\n\n\u00e9t\u00e9"));
    // Opening the window has already made one transport before anything is sent.
    QCOMPARE(c.made, 1);
    c.SendUpToData();
    QCOMPARE(c.fake->calls.first(), QByteArray("LOOKUP mail.example.org"));
    // For a To with a display name, only the address in angle brackets goes into RCPT TO, and each
    // CC address gets its own line.
    QVERIFY(c.fake->sent.contains("RCPT TO:<ann@x.org>"));
    QVERIFY(c.fake->sent.contains("RCPT TO:<b@x.org>"));
    QVERIFY(c.fake->sent.contains("RCPT TO:<c@x.org>"));
    // Right after the 354, the window has sent the headers, the body, the closing dot line and
    // QUIT.
    c.fake->ServerSends("354 go\r\n");
    const QByteArray wire = c.Wire();
    // The subject as an encoded word; the text, not ASCII and with no 8BITMIME offered, quoted-printable.
    QVERIFY(wire.contains("To: Ann Lee <ann@x.org>\r\nCC: b@x.org, Carl <c@x.org>\r\nFrom: me@example.org\r\n"
                          "Subject: =?UTF-8?B?" +
                          QByteArray("Gr\xc3\xbc\xc3\x9f"
                                     "e")
                              .toBase64() +
                          "?=\r\n"));
    QVERIFY(wire.contains("\r\nContent-Type: text/plain; charset=UTF-8; format=flowed\r\n"
                          "Content-Transfer-Encoding: quoted-printable\r\n"));
    // A body line that starts with a dot goes out with a second dot, the empty line stays, and the
    // non-ASCII line is sent quoted-printable.
    QVERIFY(wire.endsWith("\r\n\r\none\r\n..two\r\n\r\n=C3=A9t=C3=A9\r\n\r\n\r\n.\r\nQUIT\r\n"));
    // Until the server replies to the body, the status shows the send as under way.
    QCOMPARE(c.window->StatusText(), QStringLiteral("Sending message..."));
    c.fake->ServerSends("250 2.0.0 Ok: queued\r\n");
    // The window waits for the notice's OK, then closes and empties its boxes.
    QVERIFY(c.window->isVisible());
    QCOMPARE(c.window->CcText(), QStringLiteral("b@x.org, Carl <c@x.org>"));
    QVERIFY(c.NoticeThenOk(QStringLiteral("Message Sent"), QStringLiteral("Your message has been sent!")));
    VERIFY_DIALOGS(f);
    QVERIFY(!c.window->isVisible());
    QVERIFY(!c.window->Notice().isVisible());
    QVERIFY(!f.settings->isVisible());
    QCOMPARE(c.window->ToText(), QString());
    QCOMPARE(c.window->MessageText(), QString());
    QCOMPARE(c.window->StatusText(), QStringLiteral("Status: Mail sent to Ann Lee <ann@x.org>."));
    // After OK, the connection is closed.
    QCOMPARE(c.fake->calls.last(), QByteArray("CLOSE"));
    QTest::qWait(0); // the connection object goes once its event has returned
}

void ComposeTest::refusalsKeepTheBoxes() {
    const struct {
        const char* at; // the reply refused
        const char* reply;
        const char* caption;
        const char* text;
        const char* status;
    } table[] = {
        {"rcpt", "550 5.1.1 unknown\r\n", "Error", "Recipient is not a valid address. Please correct and try again.",
         "Status:  Recipient is not a valid address."},
        {"body", "552 5.3.4 too big\r\n", "Error", "The server refused your message: 5.3.4 too big",
         "Status:  The message was not sent."},
        {"mail", "553 no\r\n", "SMTP Error", "me@example.org is not a valid address. Please correct and try again.",
         "Status:"}, // OK leads to the settings
    };
    // Each row runs on a fresh fixture. The mail row refuses the reply to MAIL FROM; the rcpt row
    // answers MAIL with 250 and refuses the recipient; the body row answers MAIL, RCPT and DATA,
    // the last with 354, and refuses after the body.
    for (const auto& row : table) {
        UiFixture f;
        Compose c(f);
        // A mail check's notice stands open: the exchange's notices are the compose window's own.
        TForm14 checkNotice;
        Connect(*f.mailCheck, checkNotice);
        Connect(checkNotice, *f.settings);
        checkNotice.ShowProgress(QStringLiteral("Checking mail"));
        checkNotice.SetLabel(QStringLiteral("Connecting to host pop.example..."));
        c.window->show();
        c.Fill(QStringLiteral("ann@x.org"), {}, QStringLiteral("s"), QStringLiteral("body"));
        c.window->SendBTNClick();
        c.fake->ServerLookupDone(0);
        c.fake->ServerAccepts();
        c.fake->ServerSends("220 hi\r\n");
        c.fake->ServerSends("250 hello\r\n");
        if (qstrcmp(row.at, "mail") == 0) {
            c.fake->ServerSends(row.reply);
        } else if (qstrcmp(row.at, "rcpt") == 0) {
            c.fake->ServerSends("250 ok\r\n");
            c.fake->ServerSends(row.reply);
        } else {
            c.fake->ServerSends("250 ok\r\n");
            c.fake->ServerSends("250 ok\r\n");
            c.fake->ServerSends("354 go\r\n");
            c.fake->ServerSends(row.reply);
        }
        // The session is back at 0 as soon as the refusal arrives, before the notice is dismissed.
        QCOMPARE(c.window->Session().SmtpState(), 0);
        // A reply while the notice is up finds the exchange ended.
        const qsizetype sent = c.fake->sent.size();
        c.fake->ServerSends("250 late\r\n");
        QCOMPARE(c.fake->sent.size(), sent);
        QVERIFY(c.NoticeThenOk(QString::fromLatin1(row.caption), QString::fromLatin1(row.text)));
        VERIFY_DIALOGS(f);
        QCOMPARE(c.window->StatusText(), QString::fromLatin1(row.status));
        QVERIFY(c.window->isVisible());
        QCOMPARE(c.window->ToText(), QStringLiteral("ann@x.org"));
        QCOMPARE(c.window->MessageText(), QStringLiteral("body"));
        // Only the row whose caption is SMTP Error, the refused sender address, opens the settings
        // after OK.
        QCOMPARE(f.settings->isVisible(), qstrcmp(row.caption, "SMTP Error") == 0);
        // The mail check's notice is left as it was, with its caption, label and Cancel button.
        QCOMPARE(checkNotice.windowTitle(), QStringLiteral("Checking mail"));
        QCOMPARE(checkNotice.LabelText(), QStringLiteral("Connecting to host pop.example..."));
        QVERIFY(checkNotice.CancelShown());
    }
}

void ComposeTest::missingSettingsLeadToTheSettings() {
    UiFixture f;
    Compose c(f, false);
    c.window->show();
    c.Fill(QStringLiteral("ann@x.org"), {}, {}, QStringLiteral("body"));
    f.dialogs.Expect(MsgKind::Plain, QStringLiteral("You must provide a SMTP Server address and your E-mail address!"),
                     MsgButton::Ok);
    c.In<QPushButton>("SendBTN")->click();
    VERIFY_DIALOGS(f);
    QVERIFY(f.settings->isVisible());
    // Showing the window made a transport, so fake is set; its empty call list shows that no
    // lookup started.
    QVERIFY(c.fake->calls.isEmpty());
    // The picture leads there too.
    f.settings->hide();
    // The picture opens the settings even when the message is filled in.
    c.In<QAbstractButton>("Image1")->click();
    QVERIFY(f.settings->isVisible());
}

void ComposeTest::savesAndOpensMailFiles() {
    UiFixture f;
    Compose c(f);
    c.window->show();
    // 1000 characters of words, so the editor wraps the line and the saved file holds more lines
    // than were typed.
    const QString longLine = QStringLiteral("word ").repeated(200); // wraps at the editor's width
    c.Fill(QStringLiteral("x"), {}, QStringLiteral("s"), QStringLiteral("one\n\ntwo ") + longLine);
    const QStringList lines = c.window->MessageLines();
    QVERIFY(lines.size() > 4);
    // The dialog opens with a name to type over.
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Save, QStringLiteral("Save Mail As"), kFilter, f.File("draft"),
                         QStringLiteral("Untitled"));
    // The dialog answers with the path draft, which has no extension, and the file lands at
    // draft.tvm.
    c.In<QPushButton>("SaveBTN")->click();
    VERIFY_DIALOGS(f);
    // A saved file holds the header line, then To, CC and Subject on a line each, then the
    // editor's wrapped lines, every one ended by CRLF; here CC is the empty line after x.
    QByteArray wanted = "--Telvara--  Mail File\r\nx\r\n\r\ns\r\n";
    for (const QString& line : lines) wanted += line.toUtf8() + "\r\n";
    QCOMPARE(f.ReadFile("draft.tvm"), wanted);

    // Opening the saved file replaces these changes with the saved boxes and restores the wrapped
    // lines as they were saved.
    c.Fill(QStringLiteral("other"), QStringLiteral("cc"), QStringLiteral("t"), QStringLiteral("changed"));
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Open, QStringLiteral("Open"), kFilter, f.File("draft.tvm"));
    c.In<QPushButton>("OpenBTN")->click();
    VERIFY_DIALOGS(f);
    QCOMPARE(c.window->ToText(), QStringLiteral("x"));
    QCOMPARE(c.window->CcText(), QString());
    QCOMPARE(c.window->SubjectText(), QStringLiteral("s"));
    QCOMPARE(c.window->MessageLines(), lines);
    QCOMPARE(c.window->windowTitle(), QStringLiteral("E-mail to x"));

    // A file of another kind changes nothing; a file with CR line ends and a last empty line reads whole.
    f.WriteFile("other.tvm", "--Telvara-- Mail File\r\nevil\r\n");
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Open, QStringLiteral("Open"), kFilter, f.File("other.tvm"));
    f.dialogs.Expect(MsgKind::Plain, QStringLiteral("The file you have selected is not a saved Telvara mail file"),
                     MsgButton::Ok);
    c.In<QPushButton>("OpenBTN")->click();
    VERIFY_DIALOGS(f);
    QCOMPARE(c.window->ToText(), QStringLiteral("x"));
    // A lone CR ends a line as CRLF does, the empty last line is kept as a line, and the dialog's
    // path cr opens cr.tvm.
    f.WriteFile("cr.tvm", "--Telvara--  Mail File\rto\rcc\rsubject\rline 1\r\r");
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Open, QStringLiteral("Open"), kFilter, f.File("cr"));
    c.In<QPushButton>("OpenBTN")->click();
    VERIFY_DIALOGS(f);
    QCOMPARE(c.window->CcText(), QStringLiteral("cc"));
    QCOMPARE(c.window->MessageLines(), (QStringList{QStringLiteral("line 1"), QString()}));
    // A cancelled dialog does nothing; a file that can't be read is reported.
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Open, QStringLiteral("Open"), kFilter, {});
    c.In<QPushButton>("OpenBTN")->click();
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Open, QStringLiteral("Open"), kFilter, f.File("missing.tvm"));
    f.dialogs.ExpectStartingWith(MsgKind::Error, f.File("missing.tvm"), MsgButton::Ok);
    c.In<QPushButton>("OpenBTN")->click();
    VERIFY_DIALOGS(f);
    // After both, To still holds the first box of the cr.tvm file.
    QCOMPARE(c.window->ToText(), QStringLiteral("to"));
}

void ComposeTest::closingMidExchangeLetsTheConnectionGo() {
    UiFixture f;
    Compose c(f);
    c.window->show();
    c.Fill(QStringLiteral("ann@x.org"), {}, QStringLiteral("s"), QStringLiteral("body"));
    c.window->SendBTNClick();
    c.fake->ServerLookupDone(0);
    c.fake->ServerAccepts();
    c.fake->ServerSends("220 hi\r\n");
    // Kept because showing the window again replaces fake with a new transport.
    FakeTransport* first = c.fake;
    c.window->close();
    QCOMPARE(first->calls.last(), QByteArray("CLOSE"));
    // Closing mid-exchange closes the transport and returns the session to 0.
    QCOMPARE(c.window->Session().SmtpState(), 0);
    first->ServerSends("250 hello\r\n"); // too late: nothing more is sent
    // Only the reply to the greeting was answered before the close.
    QCOMPARE(first->sent, QList<QByteArray>{"HELO pc1"});
    QTest::qWait(0);
    // Shown again: a new connection; the boxes kept their text.
    c.window->show();
    QCOMPARE(c.made, 2);
    QCOMPARE(c.window->ToText(), QStringLiteral("ann@x.org"));
    // The status starts empty on the new showing.
    QCOMPARE(c.window->StatusText(), QString());
    // Close empties the boxes.
    c.In<QPushButton>("cancelBTN")->click();
    QVERIFY(!c.window->isVisible());
    QCOMPARE(c.window->ToText(), QString());
    QCOMPARE(c.window->MessageText(), QString());
}

void ComposeTest::printsUnderThePageFrame() {
    UiFixture f;
    Compose c(f);
    c.window->show();
    c.Fill(QStringLiteral("ann@x.org"), {}, QStringLiteral("Plans"), QStringLiteral("first line\nsecond line"));
    const QString pdf = f.File("message.pdf");
    f.dialogs.ExpectPrintToFile(pdf);
    c.In<QPushButton>("PrintBtn")->click();
    VERIFY_DIALOGS(f);
    const QString text = PdfText(pdf);
    // Page 1 and the heading come from the page frame; the boxes' captions and values are printed
    // below it.
    for (const char* part :
         {"Telvara 1.0", "Page 1", "To:", "ann@x.org", "Subject:", "Plans", "Message:", "first line", "second line"})
        QVERIFY2(text.contains(QLatin1String(part)), part);
    // An empty CC prints no CC caption.
    QVERIFY(!text.contains(QStringLiteral("CC:")));
}

void ComposeTest::showMessageDraftFillsAndShows() {
    UiFixture f;
    Compose c(f);
    c.window->ShowMessageDraft(QStringLiteral("ann@x.org"), QStringLiteral("b@x.org"), QStringLiteral("Re: Hello"),
                               QStringLiteral("quoted"));
    QVERIFY(c.window->isVisible());
    QCOMPARE(c.window->windowTitle(), QStringLiteral("E-mail to ann@x.org"));
    QCOMPARE(c.window->CcText(), QStringLiteral("b@x.org"));
    QCOMPARE(c.window->SubjectText(), QStringLiteral("Re: Hello"));
    QCOMPARE(c.window->MessageText(), QStringLiteral("quoted"));
    QVERIFY(c.Enabled("SendBTN"));
}

// Escape closes the window as its title bar does, from a box or a button, keeping what was typed.
void ComposeTest::escapeClosesKeepingTheText() {
    UiFixture f;
    Compose c(f);
    // The same steps run from a text box and from a button, and each pass starts with
    // SendEmail2Click so the window is open again.
    for (const char* focus : {"MessageMEMO", "SendBTN"}) {
        c.window->SendEmail2Click(QStringLiteral("ann@x.org"));
        c.Memo()->setPlainText(QStringLiteral("body"));
        // The key goes to the focus widget, so the window must be active first.
        QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
        c.In(focus)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY2(!c.window->isVisible(), focus);
        QCOMPARE(c.window->ToText(), QStringLiteral("ann@x.org"));
        QCOMPARE(c.window->MessageText(), QStringLiteral("body"));
        QVERIFY(c.fake->sent.isEmpty());
    }
}

// Each button's Alt key is its own: Alt+S sends, where a letter shared with Save would only move the focus between
// the two.
void ComposeTest::altKeysPressTheirButtons() {
    UiFixture f;
    Compose c(f);
    c.window->SendEmail2Click(QStringLiteral("ann@x.org"));
    c.Memo()->setPlainText(QStringLiteral("body"));
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    // An empty path means the Save dialog is cancelled, so only the fact that it appeared is
    // checked.
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Save, QStringLiteral("Save Mail As"), kFilter, {},
                         QStringLiteral("Untitled"));
    // A button pressed by its letter clicks a moment later, as it shows itself pressed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::AltModifier);
    QTRY_VERIFY(!f.dialogs.Shown().isEmpty());
    VERIFY_DIALOGS(f);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(!c.fake->calls.isEmpty());
    QCOMPARE(c.fake->calls.first(), QByteArray("LOOKUP mail.example.org"));
}

// A link the desktop hands over: an e-mail link opens the window as Send E-mail does, filled in; a telephone link
// asks the dial question and dials; a malformed one says why and does nothing else.
void ComposeTest::linksOpenAsTheirCommands() {
    UiFixture f;
    Compose c(f);
    c.window->SendEmail2Click(QStringLiteral("old@x.org"));
    c.Fill(QStringLiteral("old@x.org"), QStringLiteral("old-cc@x.org"), QStringLiteral("old"), QStringLiteral("old"));
    c.window->hide();
    // The first mailto address fills To, and the rest join CC together with the cc value,
    // separated by a comma and a space; %20 becomes a space, %0D%0A splits the body into lines,
    // and bcc reaches no box.
    OpenLink(QStringLiteral("mailto:ann@x.org,bo@x.org?cc=cy@x.org&subject=Hello%20there&body=Hi%0D%0Aall&bcc=e@x.org"),
             f.dialogs, f.main->Phone(), *c.window);
    QVERIFY(c.window->isVisible());
    QVERIFY2(c.window->windowTitle().endsWith(QStringLiteral(" to ann@x.org")), qPrintable(c.window->windowTitle()));
    QCOMPARE(c.window->ToText(), QStringLiteral("ann@x.org"));
    QCOMPARE(c.window->CcText(), QStringLiteral("bo@x.org, cy@x.org"));
    QCOMPARE(c.window->SubjectText(), QStringLiteral("Hello there"));
    QCOMPARE(c.window->MessageLines(), (QStringList{"Hi", "all"}));
    c.window->hide();

    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to dial +15550100 ?"), MsgButton::Yes,
                     MsgButton::Yes | MsgButton::No);
    // Dashes are dropped and ;ext=7 is ignored, so tel:+1-555-0100;ext=7 dials +15550100 after
    // Yes.
    OpenLink(QStringLiteral("tel:+1-555-0100;ext=7"), f.dialogs, f.main->Phone(), *c.window);
    QCOMPARE(f.main->NumberToDial(), QStringLiteral("+15550100"));
    // Dialing the answered number added calls to the fixture's line.
    const int calls = int(f.line.calls.size());
    QVERIFY(calls > 0);

    f.dialogs.ExpectStartingWith(MsgKind::Warning, QStringLiteral("Telvara can't use the link \"tel:555%0D%0AATH\""),
                                 MsgButton::Ok, MsgButton::Ok);
    OpenLink(QStringLiteral("tel:555%0D%0AATH"), f.dialogs, f.main->Phone(), *c.window);
    f.dialogs.ExpectStartingWith(MsgKind::Warning,
                                 QStringLiteral("Telvara can't use the link \"mailto:a@x.org?subject"), MsgButton::Ok,
                                 MsgButton::Ok);
    OpenLink(QStringLiteral("mailto:a@x.org?subject=x%0ABcc:%20e@x.org"), f.dialogs, f.main->Phone(), *c.window);
    // Both links carry an encoded CR LF and are refused with a warning; the unchanged line calls
    // and the hidden window show that nothing else happened.
    QCOMPARE(int(f.line.calls.size()), calls);
    QVERIFY(!c.window->isVisible());
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
