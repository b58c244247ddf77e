/*
 * Tests the contact sync as the main window offers it: the sync settings dialog and what it writes
 * to the settings file, its Test button probing a server through a replaceable transport, a sync
 * running while the book stays browsable, the messages when a sync cannot start, and quitting
 * while a sync runs. DiscoveryTransport stands in for the network during Test, and HeldServer is
 * an in-memory card server whose first write blocks on a semaphore, so a test can look at the
 * window mid-sync and then let it finish. Each test makes its own UiFixture, writes settings and a
 * book before starting the program, and drives it by object names.
 */
#include "SyncTest.h"
#include "MemoryCardServer.h"
#include "UiFixture.h"
#include "WaitUntil.h"
#include "ui/SyncSettingsWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <chrono>
#include <mutex>
#include <thread>

namespace telvara::test {

namespace {

// The one card the server holds at first, so a sync adds exactly one contact to the book.
const QByteArray kVcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:zoe-1\r\nFN:Zoe Zimmer\r\nN:Zimmer;Zoe;;;\r\n"
                          "TEL;TYPE=HOME:555 0101\r\nEND:VCARD\r\n";

// Answers discovery as a server whose address book is at the typed address; a password other than "right" is
// refused with 401. Keeps the logins it was made with.
class DiscoveryTransport : public carddav::HttpTransport {
public:
    // Whether the login is right is fixed when the transport is made, from the password it was
    // made for.
    explicit DiscoveryTransport(bool loginRight) : loginRight_(loginRight) {}
    carddav::HttpResponse Send(const carddav::HttpRequest& request) override {
        // The 401 is what the Test turns into "The server refused the user name or password."
        if (!loginRight_) return {401, "Unauthorized", {}, {}, {}};
        // The href echoes the requested path, so the address book is reported at whatever URL was
        // typed; the display name and the sync-collection report are what the Test's success text
        // quotes.
        const QByteArray body =
            R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)"
            "<d:response><d:href>" +
            request.url.path().toUtf8() +
            "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
            "<d:displayname>Ann's contacts</d:displayname><d:supported-report-set><d:supported-report><d:report>"
            "<d:sync-collection/></d:report></d:supported-report></d:supported-report-set></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        return {207, "Multi-Status", {{"Content-Type", "application/xml"}}, body, {}};
    }

private:
    bool loginRight_;
};

// Settings and book are written before Start so the start reads them, and the main window is shown
// so that triggers and clicks reach it.
void StartWith(UiFixture& f, const Settings& settings, const std::vector<std::pair<const char*, const char*>>& names) {
    f.WriteSettings(settings);
    f.WriteBook(names);
    f.Start();
    f.main->show();
}

// Takes the first TSyncSettingsWindow child of the main window, so it finds the same dialog each
// time it is opened.
TSyncSettingsWindow* OpenSyncSettings(const UiFixture& f) {
    f.Trigger("SyncSettings1");
    return f.main->findChild<TSyncSettingsWindow*>();
}

// The password is a string distinctive enough that its absence from the saved file shows it was
// not stored as typed.
Settings WithServer() {
    Settings s;
    s.cardDavUrl = QStringLiteral("https://dav.example.org/ann/contacts/");
    s.cardDavUsername = QStringLiteral("ann");
    s.cardDavPassword = QStringLiteral("Secret-42");
    return s;
}

// The test's server, held back at its first write until released.
struct HeldServer {
    MemoryCardServer server;
    QSemaphore release;
    HeldServer() {
        server.Set(QStringLiteral("/book/zoe-1.vcf"), kVcard);
        // Runs on every write; the first acquire blocks until the test releases, and putting the
        // permit straight back lets every later write pass without blocking.
        server.beforeWrite = [this](MemoryCardServer&, const QString&) {
            release.acquire();
            release.release(); // the later writes go through
        };
    }
    void Serve(UiFixture& f) {
        f.main->Sync().SetServerMaker([this](const SyncLogin&) {
            // An empty owner with a raw pointer gives a shared_ptr that never deletes the server,
            // so the sync uses HeldServer's member without owning it; HeldServer must outlive the
            // sync.
            return std::shared_ptr<carddav::CardServer>(std::shared_ptr<void>(), &server);
        });
    }
};

} // namespace

void SyncTest::settingsAreSavedWithThePasswordHidden() {
    UiFixture f;
    StartWith(f, Settings{}, {{"Adams", "A"}});
    TSyncSettingsWindow* window = OpenSyncSettings(f);
    QVERIFY(window && window->isVisible());
    auto* password = window->findChild<QLineEdit*>(QStringLiteral("SyncPasswordEDT"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // The surrounding spaces are typed on purpose: the file below must hold the address trimmed.
    window->findChild<QLineEdit*>(QStringLiteral("SyncUrlEDT"))->setText(QStringLiteral(" dav.example.org "));
    window->findChild<QLineEdit*>(QStringLiteral("SyncUserEDT"))->setText(QStringLiteral("ann"));
    password->setText(QStringLiteral("Secret-42"));
    window->findChild<QPushButton*>(QStringLiteral("SyncOkBTN"))->click();

    // Lines end in CR LF; the password is absent as typed, yet ReadSettings recovers it.
    const QByteArray file = f.ReadFile("Telvara.ini");
    QVERIFY2(file.contains("CardDAV URL=dav.example.org\r\n"), file.constData());
    QVERIFY(file.contains("CardDAV Username=ann\r\n"));
    QVERIFY(!file.contains("Secret-42"));
    Settings read;
    ReadSettings(f.File("Telvara.ini"), read);
    QCOMPARE(read.cardDavPassword, QStringLiteral("Secret-42"));

    // Opened again, the dialog shows what was saved; Escape leaves it without a change.
    window = OpenSyncSettings(f);
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("SyncUserEDT"))->text(), QStringLiteral("ann"));
    window->findChild<QLineEdit*>(QStringLiteral("SyncUserEDT"))->setText(QStringLiteral("bob"));
    // Escape drops the typed "bob", so the current settings keep "ann".
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QCOMPARE(f.main->CurrentSettings().cardDavUsername, QStringLiteral("ann"));
}

void SyncTest::testSaysWhatItFoundOrWhyNot() {
    UiFixture f;
    StartWith(f, WithServer(), {{"Adams", "A"}});
    // A mutex guards the list because the transport maker may be called away from the test's
    // thread; the shared_ptr keeps the list alive for the lambda.
    auto logins = std::make_shared<std::pair<std::mutex, QStringList>>();
    f.main->Sync().SetTransportMaker([logins](const SyncLogin& login) {
        std::lock_guard lock(logins->first);
        logins->second << login.user + u':' + login.password;
        return std::make_unique<DiscoveryTransport>(login.password == u"right");
    });
    TSyncSettingsWindow* window = OpenSyncSettings(f);
    auto* result = window->findChild<QLabel*>(QStringLiteral("SyncTestResult"));
    auto* test = window->findChild<QPushButton*>(QStringLiteral("SyncTestBTN"));
    const struct {
        const char* password;
        QString says;
    } cases[] = {
        {"right", QStringLiteral("Found the address book \"Ann's contacts\" at https://dav.example.org/ann/contacts/. "
                                 "The server offers sync-collection: a sync fetches only what changed.")},
        {"wrong", QStringLiteral("The server refused the user name or password.")},
    };
    for (const auto& c : cases) {
        window->findChild<QLineEdit*>(QStringLiteral("SyncPasswordEDT"))->setText(QString::fromLatin1(c.password));
        test->click();
        // The button is disabled at once and enabled again only when the result is shown, which
        // WaitUntil polls for.
        QVERIFY(!test->isEnabled()); // one Test at a time; the window keeps answering meanwhile
        QVERIFY(WaitUntil([&] { return test->isEnabled(); }));
        QCOMPARE(result->text(), c.says);
    }
    // The Test uses the boxes as typed, and saves nothing.
    QCOMPARE(logins->second, (QStringList{QStringLiteral("ann:right"), QStringLiteral("ann:wrong")}));
    // Only the typed password was tried; the saved one is unchanged.
    QCOMPARE(f.main->CurrentSettings().cardDavPassword, QStringLiteral("Secret-42"));
    window->reject();
}

void SyncTest::syncRunsBesideTheWindowAndShowsItsSummary() {
    UiFixture f;
    StartWith(f, WithServer(), {{"Adams", "A"}, {"Baker", "B"}});
    HeldServer held;
    held.Serve(f);
    QCOMPARE(f.Find<QAction>("SyncContacts1")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Y")));
    f.Trigger("SyncContacts1");
    QVERIFY(f.main->Sync().Running());
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Syncing contacts..."));
    // Meanwhile the book is browsed but not changed, and a second sync does not start.
    for (const char* off :
         {"NewBtn", "Editbtn", "DeleteBtn", "ClearAll1", "Import1", "Undo1", "Restore1", "SyncContacts1"})
        QVERIFY2(!f.Enabled(off), off);
    // Browsing stays open: Next moves from Adams to Baker while the sync is held.
    QVERIFY(f.Enabled("NextBtn"));
    f.Click("NextBtn");
    QCOMPARE(f.Shown(), QStringLiteral("Baker B"));
    // Start refuses while a sync is running.
    QVERIFY(!f.main->Sync().Start());

    // Worked numbers: the book gains zoe-1 (1 added) and the server gains Adams and Baker (2
    // added), so both end with 3, as checked below. It is expected before the release because the
    // summary appears as the sync ends.
    f.dialogs.Expect(MsgKind::Information,
                     QStringLiteral("Address book: memory:/book/\r\nIn the book: 1 added, 0 changed, 0 deleted.\r\n"
                                    "On the server: 2 added, 0 changed, 0 deleted."),
                     MsgButton::Ok, MsgButton::Ok, QStringLiteral("Sync Contacts"));
    held.release.release();
    QVERIFY(WaitUntil([&] { return !f.main->Sync().Running(); }));
    VERIFY_DIALOGS(f);
    // The book is reloaded as after an undo, and the sync is the change Undo takes back.
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  3"));
    // After the reload the first record, Adams, is shown again.
    QCOMPARE(f.Shown(), QStringLiteral("Adams A"));
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Contacts synced"));
    for (const char* on : {"NewBtn", "Editbtn", "Undo1", "SyncContacts1"}) QVERIFY2(f.Enabled(on), on);
    QCOMPARE(held.server.Cards().size(), 3);
}

void SyncTest::syncThatCantStartSaysWhy() {
    QByteArray damaged = FormatSettings(WithServer());
    // One byte past kMaxSettingsValue makes the password line damaged.
    damaged.replace("CardDAV Password=", "CardDAV Password=" + QByteArray(kMaxSettingsValue + 1, 'Z'));
    const struct {
        QByteArray settingsFile;
        MsgKind kind;
        QString says; // empty: the words of the damaged settings
    } cases[] = {
        {FormatSettings(Settings{}), MsgKind::Information,
         QStringLiteral("No contacts server is set. Set its address, user name and password in Options > Sync "
                        "Settings...")},
        {damaged, MsgKind::Warning, {}},
    };
    for (const auto& c : cases) {
        UiFixture f;
        f.WriteFile("Telvara.ini", c.settingsFile);
        f.WriteBook({{"Adams", "A"}});
        f.Start();
        // Drops the warning the start gave about the damaged file, so only the sync's message is
        // checked.
        f.dialogs.Clear(); // what the start said of a damaged file
        // For the damaged case the expected words come from DamagedSyncSettings itself.
        const QString says =
            c.says.isEmpty() ? DamagedSyncSettings(f.main->CurrentSettings(), f.File("Telvara.ini")) : c.says;
        QVERIFY(!says.isEmpty());
        f.dialogs.Expect(c.kind, says, MsgButton::Ok);
        f.Trigger("SyncContacts1");
        QVERIFY(!f.main->Sync().Running());
        VERIFY_DIALOGS(f);
    }
    // A damaged line left as the dialog shows it stays as it stood; set again, it is mended.
    UiFixture f;
    f.WriteFile("Telvara.ini", damaged);
    f.Start();
    f.dialogs.Clear();
    TSyncSettingsWindow* window = OpenSyncSettings(f);
    // OK with the password box untouched keeps the damaged line in both the settings and the file.
    window->findChild<QPushButton*>(QStringLiteral("SyncOkBTN"))->click();
    QVERIFY(f.main->CurrentSettings().Damaged(kCardDavPasswordLine));
    QVERIFY(f.ReadFile("Telvara.ini").contains(QByteArray(kMaxSettingsValue + 1, 'Z')));
    window = OpenSyncSettings(f);
    // Typing a new password replaces the damaged line, leaving nothing damaged and no Z run in the
    // file.
    window->findChild<QLineEdit*>(QStringLiteral("SyncPasswordEDT"))->setText(QStringLiteral("new"));
    window->findChild<QPushButton*>(QStringLiteral("SyncOkBTN"))->click();
    QVERIFY(DamagedSyncSettings(f.main->CurrentSettings(), f.File("Telvara.ini")).isEmpty());
    QVERIFY(!f.ReadFile("Telvara.ini").contains("ZZZ"));
}

void SyncTest::quittingWaitsForTheSync() {
    UiFixture f;
    StartWith(f, WithServer(), {{"Adams", "A"}});
    HeldServer held;
    held.Serve(f);
    f.Trigger("SyncContacts1");
    QVERIFY(f.main->Sync().Running());
    // Releasing after 200 ms means Stop really has to wait for a sync that is still blocked.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held.release.release();
    });
    f.Stop(); // waits for the sync, which ends without a window to tell
    later.join();
    // The server holds zoe-1 and Adams, and the book saved to disk has Adams and Zoe, although no
    // window was left to report it.
    QCOMPARE(held.server.Cards().size(), 2);
    ContactBook book(f.File("Telvara.dat"));
    book.LoadContacts();
    QCOMPARE(book.RecordCount(), 2);
}

} // namespace telvara::test
