/*
 * Drives the main contact window through UiFixture and checks both what a person sees and what
 * lands on disk. Each test builds its own fixture, writes the settings and book files it needs,
 * starts the window, then clicks, types and triggers controls by object name. Message and input
 * boxes are scripted with dialogs.Expect, ExpectStartingWith or ExpectInput before the step that
 * raises them, the third argument being the reply, and most tests end with VERIFY_DIALOGS. File
 * sizes are counted in whole records of 2060 bytes, so 3 * 2060 means exactly three contacts in
 * Telvara.dat.
 */
#include "MainWindowTest.h"
#include "UiFixture.h"
#include "core/ContactBook.h"
#include "core/Text.h"
#include "ui/LabelWindow.h"
#include "ui/TopWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <cstring>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

namespace telvara::test {

namespace {

// The box expected when no Telvara.ini exists at start; StartOn and the other tests write a
// settings file first, so only the test that skips it expects this text.
const QString kIniMissing = QStringLiteral("INI file not found. Creating new INI file...");

// Starts on a book of these names with a settings file, so that no box is expected at start.
void StartOn(UiFixture& f, const std::vector<std::pair<const char*, const char*>>& names) {
    f.WriteSettings(Settings{});
    // With no names no book file is written at all, so a test can check that Telvara.dat is still
    // missing after a refused Save, or lay down its own hand-made file before calling StartOn
    // without it being overwritten.
    if (!names.empty()) f.WriteBook(names);
    f.Start();
}

// The Base colour is the background of an edit box, so comparing it before and after New or Edit
// shows whether the mode recoloured the box.
QColor BoxColour(const UiFixture& f, const char* box) {
    return f.Find(box)->palette().color(QPalette::Base);
}

// Walks A to Z over the buttons named ABtn to ZBtn and keeps the letters whose button is enabled;
// with Adams and Baker in the book the result is "AB", and with no contacts or while typing a new
// one it is empty.
QString EnabledLetters(const UiFixture& f) {
    QString on;
    for (char c = 'A'; c <= 'Z'; ++c)
        if (f.Enabled(qPrintable(QStringLiteral("%1Btn").arg(QLatin1Char(c))))) on += QLatin1Char(c);
    return on;
}

// The same walk as EnabledLetters but over the checked state, so a result of "A" means only the A
// button is down and an empty result means none is.
QString PressedLetters(const UiFixture& f) {
    QString down;
    for (char c = 'A'; c <= 'Z'; ++c)
        if (f.Find<QToolButton>(qPrintable(QStringLiteral("%1Btn").arg(QLatin1Char(c))))->isChecked())
            down += QLatin1Char(c);
    return down;
}

} // namespace

void MainWindowTest::startWithNoFiles() {
    UiFixture f;
    // No settings file was written, so the missing-INI box comes first and its Ok lets the start
    // go on.
    f.dialogs.Expect(MsgKind::Plain, kIniMissing, MsgButton::Ok);
    f.Start();
    QCOMPARE(f.main->windowTitle(), QStringLiteral("Telvara 1.0"));
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: Displaying"));
    QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:"));
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:"));
    // With no book the record views and every navigation and record command are off; New is the
    // only way forward.
    QVERIFY(!f.Enabled("CurrentRecord1"));
    QVERIFY(!f.Enabled("AllRecords1"));
    QVERIFY(f.Enabled("NewBtn"));
    for (const char* off : {"SaveBtn", "Cancelbtn", "Editbtn", "SearchBtn", "DeleteBtn", "NextBtn", "PreviousBtn",
                            "ClearAll1", "Edit1", "Delete1", "Search1", "DialHomeNumber1", "DialBusinessNumber1"})
        QVERIFY2(!f.Enabled(off), off);
    QCOMPARE(EnabledLetters(f), QString());
    // The INI is only announced at start, not created; it appears on disk when Exit is answered
    // Yes below.
    QVERIFY(!QFile::exists(f.File("Telvara.ini")));
    // The settings, defaults, are written on the way out.
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to exit?"), MsgButton::Yes,
                     MsgButton::Yes | MsgButton::No);
    f.Trigger("Exit1");
    // The defaults go out exactly as FormatSettings lays them down, byte for byte.
    QCOMPARE(f.ReadFile("Telvara.ini"), FormatSettings(Settings{}));
    VERIFY_DIALOGS(f);
}

void MainWindowTest::firstStartShowsTheNoteAndMakesTheFiles() {
    UiFixture f;
    // Makes the fixture report a first run, so Start shows the first-use note expected below.
    f.firstStart.first = true;
    f.WriteSettings(Settings{});
    f.dialogs.Expect(MsgKind::Plain,
                     QStringLiteral("FIRST USE NOTE:\r\n\r\nPlease choose 'Options | Telvara Settings' from the "
                                    "menu\r\nand set the E-mail and Dialing properties."),
                     MsgButton::Ok);
    f.Start();
    QVERIFY(f.main->isVisible());
    // The first start is recorded exactly once during Start.
    QCOMPARE(f.firstStart.remembered, 1);
    // Both files are created at the first start and left empty, size 0.
    for (const char* name : {"Telvara.dat", "Data.pnb"}) {
        QVERIFY2(QFile::exists(f.File(name)), name);
        QCOMPARE(QFile(f.File(name)).size(), 0);
    }
    VERIFY_DIALOGS(f);
}

void MainWindowTest::damagedBookIsReportedAtStart() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.WriteBook({{"Adams", "Ann"}, {"Baker", "Bo"}});
    // Appending the four bytes of "torn" leaves 2 * 2060 + 4 bytes: two whole records and a tail
    // too short for a third, which is what the warning counts.
    const QByteArray damaged = f.ReadFile("Telvara.dat") + "torn";
    f.WriteFile("Telvara.dat", damaged);
    f.dialogs.Expect(MsgKind::Warning,
                     QStringLiteral("The contact file %1 is damaged: its last 4 bytes are not a whole record.\r\n\r\n"
                                    "The 2 whole records were loaded. Before the book is next saved, the file as it "
                                    "is now will be kept as %1.damaged.")
                         .arg(f.File("Telvara.dat")),
                     MsgButton::Ok);
    f.Start();
    // Only the two whole records are loaded; the torn tail is not counted.
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  2"));
    // The first change keeps the damaged file beside the book.
    f.Click("NewBtn");
    f.Type("LastNameEdt", QStringLiteral("Cole"));
    f.Click("SaveBtn");
    // The .damaged copy holds the file exactly as it was at start, tail included, while the
    // rewritten book is three whole records, 6180 bytes, with the four stray bytes gone.
    QCOMPARE(f.ReadFile("Telvara.dat.damaged"), damaged);
    QCOMPARE(f.ReadFile("Telvara.dat").size(), 3 * 2060);
    VERIFY_DIALOGS(f);
}

void MainWindowTest::bookOpensOnContactOne() {
    UiFixture f;
    StartOn(f, {{"Smith", "John"}, {"Adams", "Ann"}, {"Jones", "Al"}});
    // The file lists Smith first, yet the window opens on Adams: contact one is the first in name
    // order, not in file order.
    QCOMPARE(f.Shown(), QStringLiteral("Adams Ann"));
    QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:  1"));
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  3"));
    VERIFY_DIALOGS(f);
}

void MainWindowTest::showRecordEnabling_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("enabled"); // of Next, Previous, Search, Search1, Edit1, Delete1
    // Each letter stands for one control in the order named above, or a dash when it is off; with
    // a single contact Next, Previous and both Search commands are off while Edit1 and Delete1
    // stay on.
    QTest::newRow("one contact") << 1 << 1 << "----EF";
    QTest::newRow("first of two") << 2 << 1 << "N-SsEF";
    QTest::newRow("second of two") << 2 << 2 << "-PSsEF";
    QTest::newRow("middle of three") << 3 << 2 << "NPSsEF";
}

void MainWindowTest::showRecordEnabling() {
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(QString, enabled);
    UiFixture f;
    const std::vector<std::pair<const char*, const char*>> names = {{"Adams", "A"}, {"Baker", "B"}, {"Cole", "C"}};
    // Takes the first count names, so count 2 is Adams and Baker; each Next then moves one contact
    // on, so position 2 shows Baker.
    StartOn(f, {names.begin(), names.begin() + count});
    for (int i = 1; i < position; ++i) f.Click("NextBtn");
    const char* controls[] = {"NextBtn", "PreviousBtn", "SearchBtn", "Search1", "Edit1", "Delete1"};
    QString seen;
    // Index i picks both the control and its letter in "NPSsEF", building a string like "N-SsEF"
    // so a failure shows the whole pattern at once.
    for (int i = 0; i < 6; ++i) seen += QLatin1Char(f.Enabled(controls[i]) ? "NPSsEF"[i] : '-');
    QCOMPARE(seen, enabled);
    for (const char* on : {"AllRecords1", "CurrentRecord1", "ClearAll1", "DeleteBtn", "Editbtn", "DialHomeNumber1"})
        QVERIFY2(f.Enabled(on), on);
    QVERIFY(!f.Enabled("DialBusinessNumber1")); // no business phone
    VERIFY_DIALOGS(f);
}

void MainWindowTest::newContactIsSavedWithModesAndColours() {
    UiFixture f;
    StartOn(f, {{"Baker", "Bo"}});
    // The colour the boxes have while a contact is only displayed, kept to check that Save gives
    // it back.
    const QColor window = BoxColour(f, "LastNameEdt");
    f.Click("NewBtn");
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: New record"));
    QVERIFY(f.main->NewMode());
    // In new mode the comment box takes the tooltip background of the style in use.
    QCOMPARE(BoxColour(f, "Memo1"), QToolTip::palette().color(QPalette::ToolTipBase));
    QVERIFY(!f.Find<QLineEdit>("LastNameEdt")->isReadOnly());
    QCOMPARE(f.Text("LastNameEdt"), QString());
    QCOMPARE(EnabledLetters(f), QString());
    for (const char* off : {"NewBtn", "Editbtn", "DeleteBtn", "SearchBtn", "PreviousBtn", "NextBtn"})
        QVERIFY2(!f.Enabled(off), off);
    QVERIFY(f.Enabled("SaveBtn") && f.Enabled("Cancelbtn"));

    f.Type("LastNameEdt", QStringLiteral("Adams"));
    f.Type("FirstNameEdt", QStringLiteral("Ann"));
    f.Type("Memo1", QString(300, QLatin1Char('m')));
    f.Click("SaveBtn");
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: Displaying"));
    QVERIFY(!f.main->NewMode() && !f.main->EditMode());
    QCOMPARE(f.Shown(), QStringLiteral("Adams Ann"));
    QCOMPARE(f.Text("Memo1").size(), 255); // the box took no more than its field stores
    // Adams sorts before Baker, so the new contact becomes record 1 of 2 and the file grows to 2 *
    // 2060 = 4120 bytes.
    QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:  1"));
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  2"));
    QCOMPARE(BoxColour(f, "LastNameEdt"), window);
    QVERIFY(f.Find<QLineEdit>("LastNameEdt")->isReadOnly());
    QVERIFY(f.Enabled("NewBtn") && !f.Enabled("SaveBtn") && !f.Enabled("Cancelbtn"));
    // Both initials now have contacts, and the shown contact's initial A is the one pressed.
    QCOMPARE(EnabledLetters(f), QStringLiteral("AB"));
    QCOMPARE(PressedLetters(f), QStringLiteral("A"));
    QCOMPARE(f.ReadFile("Telvara.dat").size(), 2 * 2060);

    f.Click("Editbtn");
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: Editing"));
    // Edit mode marks its boxes cyan, unlike the tooltip colour that new mode gives the comment
    // box.
    QCOMPARE(BoxColour(f, "EmailEdt"), QColor(0, 255, 255));
    QCOMPARE(f.Text("LastNameEdt"), QStringLiteral("Adams"));
    f.Type("LastNameEdt", QStringLiteral("Nobody"));
    f.Click("Cancelbtn");
    QCOMPARE(f.Shown(), QStringLiteral("Adams Ann")); // the record's fields come back
    QCOMPARE(EnabledLetters(f), QStringLiteral("AB"));
    VERIFY_DIALOGS(f);
}

void MainWindowTest::saveWithoutLastNameWarns() {
    UiFixture f;
    // An empty book with no Telvara.dat, so the end of the test can show that the refused Save
    // wrote nothing.
    StartOn(f, {});
    f.Click("NewBtn");
    f.Type("FirstNameEdt", QStringLiteral("Ann"));
    // Only the first name was typed, so Save must refuse with this warning.
    f.dialogs.Expect(MsgKind::Warning, QStringLiteral("You must provide a last name!"), MsgButton::Ok, MsgButton::Ok);
    f.Click("SaveBtn");
    QVERIFY(!f.Find<QLineEdit>("FirstNameEdt")->isReadOnly());
    QVERIFY(f.Enabled("SaveBtn") && f.Enabled("Cancelbtn"));
    // The mode stays, and so does its status; a click puts the caret where the user clicked.
    QVERIFY(f.main->NewMode());
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: New record"));
    // The window is shown and activated so real focus can be tested; activating it must not reset
    // the status to Displaying.
    f.main->show();
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: New record"));
    auto* first = f.Find<QLineEdit>("FirstNameEdt");
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(first->hasFocus());
    QVERIFY(!QFile::exists(f.File("Telvara.dat")));
    // Cancel with an empty book keeps what was typed, read-only.
    f.Click("Cancelbtn");
    QCOMPARE(f.Text("FirstNameEdt"), QStringLiteral("Ann"));
    QVERIFY(f.Find<QLineEdit>("FirstNameEdt")->isReadOnly());
    VERIFY_DIALOGS(f);
}

void MainWindowTest::duplicateQuestion_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes adds it") << true;
    QTest::newRow("no adds nothing") << false;
}

void MainWindowTest::duplicateQuestion() {
    QFETCH(bool, yes);
    UiFixture f;
    StartOn(f, {{"Smith", "John"}, {"Adams", "Ann"}});
    // Adams sorts first, so one Next shows Smith John at position 2 before New is pressed.
    f.Click("NextBtn");
    f.Click("NewBtn");
    // The typed names differ from Smith John only in case, which is enough for the duplicate
    // question; the question spells the stored contact, first name first.
    f.Type("LastNameEdt", QStringLiteral("SMITH"));
    f.Type("FirstNameEdt", QStringLiteral("john"));
    f.dialogs.Expect(MsgKind::Confirmation,
                     QStringLiteral("John Smith already exists.  Would you like to add another record?"),
                     yes ? MsgButton::Yes : MsgButton::No, MsgButton::Yes | MsgButton::No);
    f.Click("SaveBtn");
    QCOMPARE(f.main->PanelText(2), yes ? QStringLiteral("Total Records:  3") : QStringLiteral("Total Records:  2"));
    // A typed duplicate goes before the existing one; No shows the contact shown before New.
    QCOMPARE(f.Shown(), yes ? QStringLiteral("SMITH john") : QStringLiteral("Smith John"));
    // Either way position 2 is shown: Yes puts SMITH john there and moves Smith John to 3, No goes
    // back to Smith John.
    QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:  2"));
    QCOMPARE(f.ReadFile("Telvara.dat").size(), (yes ? 3 : 2) * 2060);
    VERIFY_DIALOGS(f);
}

void MainWindowTest::editMovesTheContactInOrder() {
    UiFixture f;
    StartOn(f, {{"Baker", "B"}, {"Adams", "A"}, {"Cole", "C"}});
    // Adams is record 1 of Adams, Baker, Cole by name.
    QCOMPARE(f.Shown(), QStringLiteral("Adams A"));
    f.Click("Editbtn");
    f.Type("LastNameEdt", QStringLiteral("Zed"));
    // Renaming Adams to Zed re-sorts the book: position 1 now holds Baker and Zed moves to the
    // end, while the record count and file size stay the same.
    f.Click("SaveBtn");
    QVERIFY(!f.main->EditMode());
    QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:  1"));
    QCOMPARE(f.Shown(), QStringLiteral("Baker B"));
    f.Click("NextBtn");
    f.Click("NextBtn");
    QCOMPARE(f.Shown(), QStringLiteral("Zed A"));
    QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:  3"));
    QCOMPARE(f.ReadFile("Telvara.dat").size(), 3 * 2060);
    VERIFY_DIALOGS(f);
}

void MainWindowTest::deleteMovesToTheFollower_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("shownAfter");
    QTest::newRow("a middle contact") << 3 << 2 << "Cole C";
    QTest::newRow("the last contact") << 3 << 3 << "Baker B";
    // Deleting the only contact leaves empty names, shown as just the space between them; deleting
    // the last contact goes back to the one before it.
    QTest::newRow("the only contact") << 1 << 1 << " ";
}

void MainWindowTest::deleteMovesToTheFollower() {
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(QString, shownAfter);
    UiFixture f;
    const std::vector<std::pair<const char*, const char*>> names = {{"Adams", "A"}, {"Baker", "B"}, {"Cole", "C"}};
    StartOn(f, {names.begin(), names.begin() + count});
    for (int i = 1; i < position; ++i) f.Click("NextBtn");
    // The question names the contact first name first, so deleting Baker at position 2 asks about
    // "B Baker".
    const QString question =
        QStringLiteral("Are you sure you want to delete %1 %2?")
            .arg(QString::fromLatin1(names[position - 1].second), QString::fromLatin1(names[position - 1].first));
    const QByteArray before = f.ReadFile("Telvara.dat");
    // A No first must leave the file byte for byte as it was; the second Expect then answers Yes
    // to the same question.
    f.dialogs.Expect(MsgKind::Confirmation, question, MsgButton::No, MsgButton::Yes | MsgButton::No);
    f.Click("DeleteBtn");
    QCOMPARE(f.ReadFile("Telvara.dat"), before);
    f.dialogs.Expect(MsgKind::Confirmation, question, MsgButton::Yes);
    f.Click("DeleteBtn");
    QCOMPARE(f.Shown(), shownAfter);
    QCOMPARE(f.ReadFile("Telvara.dat").size(), (count - 1) * 2060);
    if (count == 1) {
        // After deleting the only contact the panels lose their numbers entirely, as at a start
        // with no book, unlike Clear All below, which keeps the two spaces after each label.
        QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:"));
        QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:"));
        QCOMPARE(EnabledLetters(f), QString());
        QCOMPARE(PressedLetters(f), QString());
    } else {
        QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  %1").arg(count - 1));
    }
    VERIFY_DIALOGS(f);
}

void MainWindowTest::clearAll() {
    UiFixture f;
    StartOn(f, {{"Adams", "A"}, {"Baker", "B"}});
    const QString question = QStringLiteral("Are you sure you want to delete all records?");
    // Cancel is the reply here, and the box is offered with Ok and Cancel.
    f.dialogs.Expect(MsgKind::Confirmation, question, MsgButton::Cancel, MsgButton::Ok | MsgButton::Cancel);
    f.Trigger("ClearAll1");
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  2"));
    QCOMPARE(f.dialogs.LastDefaultButton(), MsgButton::Cancel); // Return never empties the book
    f.dialogs.Expect(MsgKind::Confirmation, question, MsgButton::Ok, MsgButton::Ok | MsgButton::Cancel);
    f.Trigger("ClearAll1");
    // An emptied book shows blank names and panels that keep the two spaces with no number after
    // them.
    QCOMPARE(f.Shown(), QStringLiteral(" "));
    QCOMPARE(f.main->PanelText(1), QStringLiteral("Current Record:  "));
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  "));
    // Clear All leaves Telvara.dat in place at size 0 rather than removing it.
    QVERIFY(QFile::exists(f.File("Telvara.dat")));
    QCOMPARE(QFile(f.File("Telvara.dat")).size(), 0);
    for (const char* off : {"ClearAll1", "Editbtn", "DeleteBtn", "SearchBtn", "CurrentRecord1", "AllRecords1"})
        QVERIFY2(!f.Enabled(off), off);
    QCOMPARE(EnabledLetters(f), QString());
    // The book starts again from nothing.
    f.Click("NewBtn");
    f.Type("LastNameEdt", QStringLiteral("Cole"));
    f.Click("SaveBtn");
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  1"));
    // The first contact added after the clear is the only record: 2060 bytes.
    QCOMPARE(f.ReadFile("Telvara.dat").size(), 2060);
    VERIFY_DIALOGS(f);
}

void MainWindowTest::nextAndPrevious() {
    UiFixture f;
    StartOn(f, {{"Baker", "B"}, {"Adams", "A"}, {"Cole", "C"}});
    // In name order Adams, Baker, Cole, two Nexts from Adams reach Cole, the last, where Next
    // turns off.
    f.Click("NextBtn");
    f.Click("NextBtn");
    QCOMPARE(f.Shown(), QStringLiteral("Cole C"));
    QVERIFY(!f.Enabled("NextBtn"));
    f.Click("PreviousBtn");
    QCOMPARE(f.Shown(), QStringLiteral("Baker B"));
    // Going back also moves the pressed letter to the shown contact's initial.
    QCOMPARE(PressedLetters(f), QStringLiteral("B"));
    VERIFY_DIALOGS(f);
}

void MainWindowTest::search_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("found"); // empty: "The record was not found!"
    QTest::newRow("a beginning of a last name") << "smi"
                                                << "Smith John";
    // Smyth matches nothing, so the search drops one character at a time, Smyt, Smy, then Sm;
    // Smith and Small both begin with SM, and Smith, the root, is met first on the path.
    QTest::newRow("falls back to SM, the first on the path") << "Smyth"
                                                             << "Smith John";
    QTest::newRow("a first name") << "jan"
                                  << "Baker Jane";
    // The first names John in Adams John and Smith John also begin with JO, but the last name
    // Jones is taken.
    QTest::newRow("last name on the path before first names") << "JO"
                                                              << "Jones Al";
    QTest::newRow("nothing begins with X") << "X"
                                           << "";
    // Ö is one character, so a single shortening leaves nothing to search for and the record is
    // not found, although Ärger is in the book.
    QTest::newRow("shortened a character, not a byte, at a time") << "\u00d6"
                                                                  << "";
}

void MainWindowTest::search() {
    QFETCH(QString, typed);
    QFETCH(QString, found);
    UiFixture f;
    // Saved in this order, the file's first record, Smith, is the root.
    StartOn(f, {{"Smith", "John"},
                {"Small", "Sue"},
                {"Jones", "Al"},
                {"Baker", "Jane"},
                {"Adams", "John"},
                {"\u00c4rger", "Eva"}});
    // The input box is answered with the typed text; when nothing is to be found the information
    // box follows it.
    f.dialogs.ExpectInput(QStringLiteral("Search"), QStringLiteral("Enter a name to search:"), typed);
    if (found.isEmpty())
        f.dialogs.Expect(MsgKind::Information, QStringLiteral("The record was not found!"), MsgButton::Ok,
                         MsgButton::Ok);
    f.Click("SearchBtn");
    // A failed search leaves the window on Adams John, the contact shown at start.
    QCOMPARE(f.Shown(), found.isEmpty() ? QStringLiteral("Adams John") : found);
    VERIFY_DIALOGS(f);
}

void MainWindowTest::searchAnimation_data() {
    QTest::addColumn<int>("contacts");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("interval"); // -1: the timer doesn't run
    // With 400 contacts the search animates its progress bar on a 2 ms timer; 50 contacts or a
    // cancelled input box start no timer.
    QTest::newRow("400 contacts: every 2 ms") << 400 << false << 2;
    QTest::newRow("50 contacts: the bar doesn't move") << 50 << false << -1;
    QTest::newRow("cancelled: no animation") << 400 << true << -1;
}

void MainWindowTest::searchAnimation() {
    QFETCH(int, contacts);
    QFETCH(bool, cancel);
    QFETCH(int, interval);
    UiFixture f;
    f.WriteSettings(Settings{});
    {
        // The book is built directly through ContactBook and saved before Start, in its own scope
        // so the object is destroyed before the window opens the file.
        ContactBook book(f.File("Telvara.dat"));
        for (int i = 0; i < contacts; ++i) {
            ContactFields c;
            // Zero-padded to four digits, N0000 to N0399 for 400 contacts, so the names are
            // distinct and sort in number order.
            c[kLastName] = QStringLiteral("N%1").arg(i, 4, 10, QLatin1Char('0'));
            book.InsertLoaded(MakeRecord(c));
        }
        book.SaveContacts();
    }
    f.Start();
    // The last argument decides whether the input box is accepted, so a cancelled search has N0
    // typed but never runs.
    f.dialogs.ExpectInput(QStringLiteral("Search"), QStringLiteral("Enter a name to search:"), QStringLiteral("N0"),
                          !cancel);
    f.Click("SearchBtn");
    // Timer2 is looked up by its object name; only whether it runs after the search is checked
    // first.
    auto* timer = f.main->findChild<QTimer*>(QStringLiteral("Timer2"));
    QCOMPARE(timer->isActive(), interval >= 0);
    if (interval < 0) {
        VERIFY_DIALOGS(f);
        return;
    }
    QCOMPARE(timer->interval(), interval);
    auto* bar = f.Find<QProgressBar>("Progr");
    QList<int> steps;
    // Ten ticks are driven by calling the slot directly rather than waiting on the timer, so each
    // bar value is read right after its own tick.
    for (int i = 0; i < 10; ++i) {
        f.main->Timer2Timer();
        steps << bar->value();
    }
    // Each tick adds 10, and the tenth brings the bar back to 0 and stops the timer.
    QCOMPARE(steps, (QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 0}));
    QVERIFY(!timer->isActive());
    VERIFY_DIALOGS(f);
}

void MainWindowTest::lettersFollowTheBook() {
    UiFixture f;
    // cole in lower case still enables C, and 9lives, starting with a digit, enables no letter.
    StartOn(f, {{"cole", "x"}, {"Adams", "y"}, {"Carter", "z"}, {"9lives", "w"}});
    QCOMPARE(EnabledLetters(f), QStringLiteral("AC"));
    // 9lives sorts before the names here that start with a letter, so it is contact one.
    QCOMPARE(f.Shown(), QStringLiteral("9lives w"));
    QCOMPARE(PressedLetters(f), QString()); // 9 is no letter: the buttons stay as they were
    // Pressing C shows the first C name, compared without regard to case.
    f.Click("CBtn");
    QCOMPARE(f.Shown(), QStringLiteral("Carter z")); // CARTER comes before COLE
    QCOMPARE(PressedLetters(f), QStringLiteral("C"));
    f.Click("ABtn");
    QCOMPARE(PressedLetters(f), QStringLiteral("A"));
    f.Click("ABtn"); // clicking the button that is down releases it; the contact is shown again
    QCOMPARE(f.Shown(), QStringLiteral("Adams y"));
    // New turns every letter off, and Cancel brings back the ones the book has.
    f.Click("NewBtn");
    QCOMPARE(EnabledLetters(f), QString());
    f.Click("Cancelbtn");
    QCOMPARE(EnabledLetters(f), QStringLiteral("AC"));
    VERIFY_DIALOGS(f);
}

void MainWindowTest::exitAndClose() {
    UiFixture f;
    StartOn(f, {});
    // Changes a setting in memory only, so the INI on disk shows whether a later step wrote it.
    f.main->CurrentSettings().username = QStringLiteral("changed");
    const QString question = QStringLiteral("Are you sure you want to exit?");
    f.dialogs.Expect(MsgKind::Confirmation, question, MsgButton::No);
    f.Trigger("Exit1");
    QCOMPARE(f.ReadFile("Telvara.ini"), FormatSettings(Settings{}));             // not written
    f.settings->findChild<QAbstractButton*>(QStringLiteral("SoundCB"))->click(); // sound on: a beep first
    f.dialogs.Expect(MsgKind::Confirmation, question, MsgButton::Yes);
    f.Trigger("Exit1");
    // One beep, played before the Yes took effect, and the INI now carries the changed user name.
    QCOMPARE(f.sound.played, QStringList{QStringLiteral("<beep>")});
    Settings expected;
    expected.username = QStringLiteral("changed");
    QCOMPARE(f.ReadFile("Telvara.ini"), FormatSettings(expected));

    // Closing the window asks nothing and writes the settings.
    f.main->CurrentSettings().username = QStringLiteral("closed");
    f.main->close();
    expected.username = QStringLiteral("closed");
    QCOMPARE(f.ReadFile("Telvara.ini"), FormatSettings(expected));
    // And so does the end of the program.
    f.main->CurrentSettings().username = QStringLiteral("destroyed");
    f.Stop();
    expected.username = QStringLiteral("destroyed");
    QCOMPARE(f.ReadFile("Telvara.ini"), FormatSettings(expected));
    VERIFY_DIALOGS(f);
}

// One value that can't be read is named at start and keeps its default; at exit every line goes back as it stood,
// the damaged one included, so the person's other mail settings are never lost.
void MainWindowTest::damagedSettingsAreNamedAndKeptAtExit() {
    Settings s;
    s.popServer = QStringLiteral("pop.example");
    s.smtpPort = 587;
    s.smtpSecurity = MailSecurity::Upgrade;
    s.smtpUsername = QStringLiteral("ann");
    s.smtpPassword = QStringLiteral("secret");
    s.popSecurity = MailSecurity::Tls;
    // Formats a file with non-default mail values, then swaps in a port above 65535 so only that
    // one line is unreadable.
    QByteArray file = FormatSettings(s);
    file.replace("SMTP Port=587", "SMTP Port=99999");
    UiFixture f;
    f.WriteFile("Telvara.ini", file);
    // The message must begin with the file's path, the line number and the line's text; what
    // follows the blank line is not checked.
    f.dialogs.ExpectStartingWith(MsgKind::Warning,
                                 QStringLiteral("The settings file %1 is damaged:\r\n\r\n  line 13, \"SMTP "
                                                "Port=99999\": it is not a port from 0 to 65535\r\n\r\n")
                                     .arg(f.File("Telvara.ini")),
                                 MsgButton::Ok);
    f.Start();
    VERIFY_DIALOGS(f);
    const Settings& read = f.main->CurrentSettings();
    // The bad port falls back to 0 while the values on the lines around it are read as written.
    QCOMPARE(read.smtpPort, 0);
    QCOMPARE(read.smtpSecurity, MailSecurity::Upgrade);
    QCOMPARE(read.smtpPassword, QStringLiteral("secret"));
    QCOMPARE(read.popSecurity, MailSecurity::Tls);
    f.main->close();
    // Closing writes the file back unchanged, damaged line included, and so does the program's
    // end.
    QCOMPARE(f.ReadFile("Telvara.ini"), file);
    f.Stop();
    QCOMPARE(f.ReadFile("Telvara.ini"), file);
    VERIFY_DIALOGS(f);
}

void MainWindowTest::popUpItemsForward() {
    UiFixture f;
    StartOn(f, {{"Adams", "A"}, {"Baker", "B"}});
    // The pop-up's New item starts the same new mode as the New button.
    f.Trigger("New1");
    QVERIFY(f.main->NewMode());
    f.Click("Cancelbtn");
    // The pop-up's Search item raises the same input box, cancelled here.
    f.dialogs.ExpectInput(QStringLiteral("Search"), QStringLiteral("Enter a name to search:"), QString(), false);
    f.Trigger("Search1");
    // Print Label shows the label window; Settings shows the settings window.
    TForm8 labels(f.dialogs, f.main->CurrentSettings(), f.main->Printer());
    Connect(*f.main, labels);
    f.Trigger("Printrecord2");
    QVERIFY(labels.isVisible());
    f.Trigger("PhoneBookProperties1");
    QVERIFY(f.settings->isVisible());
    VERIFY_DIALOGS(f);
}

void MainWindowTest::saveFailureShowsTheErrorBox() {
    UiFixture f;
    StartOn(f, {{"Adams", "A"}});
    // A folder in place of the file makes every save fail; the typed contact is not lost.
    const QByteArray before = f.ReadFile("Telvara.dat");
    QFile::remove(f.File("Telvara.dat"));
    QDir(f.dir.path()).mkdir(QStringLiteral("Telvara.dat"));
    f.Click("NewBtn");
    f.Type("LastNameEdt", QStringLiteral("Baker"));
    // The rest of the error is the system's own text.
    const QString failed = f.File("Telvara.dat") + QStringLiteral(": ");
    f.dialogs.ExpectStartingWith(MsgKind::Error, failed, MsgButton::Ok); // one box for the failed save
    f.Click("SaveBtn");
    // The failed Save keeps the window in new mode, with the typed Baker still editable and New
    // still off.
    QCOMPARE(f.Text("LastNameEdt"), QStringLiteral("Baker"));
    QVERIFY(!f.Find<QLineEdit>("LastNameEdt")->isReadOnly());
    QVERIFY(f.Enabled("SaveBtn") && !f.Enabled("NewBtn"));
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: New record"));
    // The file is back: the next Save reads it first and stores the contact beside the others.
    QDir(f.dir.path()).rmdir(QStringLiteral("Telvara.dat"));
    f.WriteFile("Telvara.dat", before);
    // Save now succeeds: the restored Adams plus Baker make two records, 4120 bytes.
    f.Click("SaveBtn");
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  2"));
    QCOMPARE(f.ReadFile("Telvara.dat").size(), 2 * 2060);
    VERIFY_DIALOGS(f);
}

void MainWindowTest::commandsNeverMixModes_data() {
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("command"); // a control's name, or a key sequence
    const char* commands[] = {"NewBtn",    "Editbtn", "DeleteBtn", "SearchBtn", "NextBtn",  "PreviousBtn",
                              "ABtn",      "BBtn",    "New1",      "Edit1",     "Delete1",  "Search1",
                              "ClearAll1", "Undo1",   "Restore1",  "Ctrl+N",    "Ctrl+Del", "Ctrl+S"};
    // Each of the 18 commands is tried in both modes, 36 rows, named like "NewBtn while typing a
    // new one".
    for (bool editing : {false, true})
        for (const char* c : commands)
            QTest::newRow(qPrintable(
                QStringLiteral("%1 while %2")
                    .arg(QLatin1String(c), editing ? QStringLiteral("editing") : QStringLiteral("typing a new one"))))
                << editing << QString::fromLatin1(c);
}

// While a contact is typed, no command, menu item, pop-up item or shortcut can start another mode, touch the
// book or throw the typed text away: afterwards Save stores exactly what was typed.
void MainWindowTest::commandsNeverMixModes() {
    QFETCH(bool, editing);
    QFETCH(QString, command);
    UiFixture f;
    StartOn(f, {{"Adams", "A"}, {"Baker", "B"}, {"Cole", "C"}});
    f.main->show();
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    f.Click("NextBtn"); // on Baker, so that Next and Previous both have somewhere to go
    f.Click(editing ? "Editbtn" : "NewBtn");
    f.Type("LastNameEdt", QStringLiteral("Zed"));
    const QByteArray before = f.ReadFile("Telvara.dat");

    // Key sequences go to the window, names of actions are triggered, and the rest are widgets
    // clicked with the mouse.
    if (command.startsWith(QLatin1String("Ctrl+"))) {
        const QKeySequence keys(command);
        QTest::keySequence(f.main.get(), keys);
    } else if (auto* action = f.main->findChild<QAction*>(command)) {
        action->trigger();
    } else {
        QTest::mouseClick(f.Find(qPrintable(command)), Qt::LeftButton);
    }
    QCOMPARE(f.dialogs.Shown(), QStringList{}); // nothing asked
    QCOMPARE(f.ReadFile("Telvara.dat"), before);
    QCOMPARE(f.main->EditMode(), editing);
    QCOMPARE(f.main->NewMode(), !editing);
    QCOMPARE(f.Text("LastNameEdt"), QStringLiteral("Zed"));

    f.Click("SaveBtn");
    // The book is read back from disk through its own ContactBook and walked in order, so the
    // check is on the saved file, not the window.
    ContactBook saved(f.File("Telvara.dat"));
    saved.LoadContacts();
    QStringList names;
    saved.InOrder([&](NodeId id) {
        names << FromStored(saved.Record(id).LastName().data(), saved.Record(id).LastName().size());
    });
    // Editing renamed Baker, so Baker is gone and Zed is last; a new contact adds Zed beside all
    // three.
    QCOMPARE(names, editing ? QStringList({"Adams", "Cole", "Zed"}) : QStringList({"Adams", "Baker", "Cole", "Zed"}));
    VERIFY_DIALOGS(f);
}

void MainWindowTest::boxesNeverHoldTheCaretWhileDisplaying() {
    UiFixture f;
    StartOn(f, {{"Adams", "A"}});
    f.main->show();
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: Displaying"));
    auto* box = f.Find<QLineEdit>("EmailEdt");
    // While the window only displays, a click on a box hands the focus to Panel1 instead, so no
    // caret appears in a read-only box.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!box->hasFocus());
    QVERIFY(f.Find("Panel1")->hasFocus());
    f.Click("Editbtn");
    // In edit mode the same click puts the focus in the box.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->hasFocus());
    f.Click("Cancelbtn");
    VERIFY_DIALOGS(f);
}

// The panels keep their order and proportions, each number of up to seven digits shows whole in the font in
// use, and the progress bar lies over the last panel only. The window has no maximize button.
void MainWindowTest::statusPanelsHoldSevenDigits() {
    UiFixture f;
    StartOn(f, {});
    QLabel* panels[4];
    for (int i = 0; i < 4; ++i) panels[i] = f.Find<QLabel>(qPrintable(QStringLiteral("StatusPanel%1").arg(i)));
    for (int i : {1, 2}) {
        // Seven eights after each label, the longest number the panels must fit, are measured in
        // the panel's own font against its contents width.
        const QString longest = (i == 1 ? QStringLiteral("Current Record:  ") : QStringLiteral("Total Records:  ")) +
                                QStringLiteral("8888888");
        QVERIFY2(QFontMetrics(panels[i]->font()).horizontalAdvance(longest) <= panels[i]->contentsRect().width(),
                 qPrintable(longest));
    }
    // The panels' widths relative to the first: 120, 120, 110, 50, so the last must be 50 / 120,
    // about 0.42 of the first, within 0.02.
    const int widths[4] = {120, 120, 110, 50};
    for (int i = 1; i < 4; ++i) {
        QVERIFY(panels[i]->x() > panels[i - 1]->x());
        QVERIFY(qAbs(double(panels[i]->width()) / panels[0]->width() - double(widths[i]) / widths[0]) < 0.02);
    }
    auto* bar = f.Find<QProgressBar>("Progr");
    // Both rectangles are mapped to main-window coordinates so containment can be compared
    // directly.
    const QRect barInBar(bar->mapTo(f.main.get(), QPoint(0, 0)), bar->size());
    const QRect lastPanel(panels[3]->mapTo(f.main.get(), QPoint(0, 0)), panels[3]->size());
    QVERIFY(lastPanel.contains(barInBar));
    QVERIFY(barInBar.width() > 20);
    // The last panel's right edge lies inside the window's width.
    QVERIFY(panels[3]->mapTo(f.main.get(), QPoint(panels[3]->width(), 0)).x() <= f.main->width());
    const Qt::WindowFlags flags = f.main->windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint) && flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    VERIFY_DIALOGS(f);
}

// As a screen reader finds them: each box carries the text of the label beside it.
void MainWindowTest::boxesAreNamedByTheirLabels() {
    UiFixture f;
    StartOn(f, {});
    const struct {
        const char* box;
        const char* name;
    } named[] = {{"LastNameEdt", "Last Name"},
                 {"FirstNameEdt", "First Name"},
                 {"HomePhoneEdt", "Home Phone Number"},
                 {"BusPhoneEdt", "Business Phone Number"},
                 {"EmailEdt", "E-Mail"},
                 {"AddressEdt1", "Address"},
                 {"AddressEdt2", "Address, second line"},
                 {"Memo1", "Comments"}};
    for (const auto& n : named) {
        // Each name comes from the accessibility layer, the way a screen reader reads it, not from
        // the widget's own text.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.Find(n.box));
        QVERIFY2(a, n.box);
        QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(n.name));
    }
    VERIFY_DIALOGS(f);
}

// The letters are one Tab stop, the letter that is down; Left, Right, Home and End move along the enabled letters
// and Return or Space presses the one with the focus.
void MainWindowTest::lettersAreOneTabStopWithArrowKeys() {
    UiFixture f;
    // Three contacts enable A, C and Z, leaving B and the rest off, so arrow moves must skip the
    // gaps.
    StartOn(f, {{"Adams", "a"}, {"Carter", "c"}, {"Zed", "z"}});
    f.main->show();
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    QCOMPARE(EnabledLetters(f), QStringLiteral("ACZ"));
    const auto focused = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    };
    // A letter button's name is four characters ending in Btn, like ABtn; NewBtn and the other
    // buttons are longer.
    const auto letter = [](const QString& name) { return name.size() == 4 && name.endsWith(QLatin1String("Btn")); };
    // Sends the key to whatever holds the focus and returns the name of what holds it afterwards.
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, m);
        return focused();
    };
    // The bar comes just before the last-name box in the Tab order, so Shift+Tab from there lands
    // on the bar.
    f.Find("LastNameEdt")->setFocus(Qt::TabFocusReason);
    QCOMPARE(key(Qt::Key_Backtab, Qt::ShiftModifier), QStringLiteral("ABtn")); // the letter that is down
    QCOMPARE(key(Qt::Key_Right), QStringLiteral("CBtn"));                      // B is off
    QCOMPARE(key(Qt::Key_Right), QStringLiteral("ZBtn"));
    QCOMPARE(key(Qt::Key_Right), QStringLiteral("ZBtn")); // the end of the bar
    QCOMPARE(key(Qt::Key_Home), QStringLiteral("ABtn"));
    QCOMPARE(key(Qt::Key_End), QStringLiteral("ZBtn"));
    QCOMPARE(key(Qt::Key_Left), QStringLiteral("CBtn"));
    QCOMPARE(f.Shown(), QStringLiteral("Adams a")); // moving presses nothing
    // Return presses C and the focus stays on it.
    QCOMPARE(key(Qt::Key_Return), QStringLiteral("CBtn"));
    QCOMPARE(f.Shown(), QStringLiteral("Carter c"));
    QCOMPARE(PressedLetters(f), QStringLiteral("C"));
    key(Qt::Key_Right);
    QCOMPARE(key(Qt::Key_Space), QStringLiteral("ZBtn"));
    QCOMPARE(f.Shown(), QStringLiteral("Zed z"));
    // Tab leaves the bar at once, and comes back to it on the letter that is down.
    QVERIFY2(!letter(key(Qt::Key_Tab)), qPrintable(focused()));
    QCOMPARE(key(Qt::Key_Backtab, Qt::ShiftModifier), QStringLiteral("ZBtn"));
    QVERIFY2(!letter(key(Qt::Key_Backtab, Qt::ShiftModifier)), qPrintable(focused()));
    // While a contact is typed no letter is on and none is a Tab stop; afterwards the bar is reached again.
    f.Click("NewBtn");
    int stops = 0;
    for (char c = 'A'; c <= 'Z'; ++c)
        if (f.Find(qPrintable(QStringLiteral("%1Btn").arg(QLatin1Char(c))))->focusPolicy() & Qt::TabFocus) ++stops;
    QCOMPARE(stops, 0);
    f.Click("Cancelbtn");
    // After Cancel the bar is reached again, on Z, still the letter that is down.
    f.Find("LastNameEdt")->setFocus(Qt::TabFocusReason);
    QCOMPARE(key(Qt::Key_Backtab, Qt::ShiftModifier), QStringLiteral("ZBtn"));
    VERIFY_DIALOGS(f);
}

// Whatever takes the focus in the main window says what it is to a screen reader: the panel behind the boxes, the
// boxes, the buttons and the letters.
void MainWindowTest::everyFocusableControlIsNamed() {
    UiFixture f;
    StartOn(f, {{"Adams", "a"}});
    QStringList unnamed;
    for (QWidget* w : f.main->findChildren<QWidget*>()) {
        // Widgets that take no focus and have no proxy are skipped, except those named ending in
        // Btn, which are checked even while they drop out of the Tab order.
        if (w->focusPolicy() == Qt::NoFocus && !w->focusProxy() && !w->objectName().endsWith(QLatin1String("Btn")))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).isEmpty())
            unnamed << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                  : w->objectName());
    }
    // Joining the list and comparing it with an empty string prints every unnamed control at once.
    QCOMPARE(unnamed.join(QLatin1String(", ")), QString());
    QCOMPARE(QAccessible::queryAccessibleInterface(f.Find("Panel1"))->text(QAccessible::Name),
             QStringLiteral("Contact"));
    VERIFY_DIALOGS(f);
}

namespace {

// The bytes the book file holds for one field of its first record.
QByteArray StoredBytes(const UiFixture& f, int field) {
    const QByteArray file = f.ReadFile("Telvara.dat");
    // A file too short for one record gives an empty result.
    if (file.size() < kRecordSize) return {};
    TContactRecord r;
    // The first record's bytes are copied over a TContactRecord as laid out on disk, and the
    // field's bytes are returned as stored, with no decoding.
    std::memcpy(static_cast<void*>(&r), file.constData(), sizeof r);
    return QByteArray(r.field[field].data(), r.field[field].size());
}

} // namespace

// What the window shows is what is stored: a text that Windows-1252 holds whole is kept whole, and a box takes
// no more than its field stores.
void MainWindowTest::typedTextsAreStoredWhole() {
    const struct {
        const char* what;
        QString typed;
        QString shown;     // in the box, before and after Save
        QByteArray stored; // the field's bytes in the file
    } cases[] = {
        {"200 ø in Windows-1252", QString(200, QChar(0xF8)), QString(200, QChar(0xF8)), QByteArray(200, '\xF8')},
        {"300 ł: as many as UTF-8 holds", QString(300, QChar(0x142)), QString(127, QChar(0x142)),
         QString(127, QChar(0x142)).toUtf8()},
        {"plain ASCII", QStringLiteral("Adams"), QStringLiteral("Adams"), QByteArray("Adams")},
    };
    for (const auto& c : cases) {
        // Each case gets a new fixture and an empty book, so its text is the only record and
        // StoredBytes reads it.
        UiFixture f;
        StartOn(f, {});
        f.Click("NewBtn");
        f.Type("LastNameEdt", c.typed);
        // The box trims while typing, and the text is unchanged after Save.
        QCOMPARE(f.Text("LastNameEdt"), c.shown);
        f.Click("SaveBtn");
        QVERIFY2(!f.main->NewMode(), c.what);
        QCOMPARE(f.Text("LastNameEdt"), c.shown);
        QCOMPARE(StoredBytes(f, kLastName), c.stored);
    }
}

// Editing one field of a record written by an older installation keeps every other field byte for byte: a
// Windows-1252 name, a comment of 255 "é", comments with lone LF or lone CR line ends that would grow past 255
// bytes as CR LF.
void MainWindowTest::untouchedOldFieldsKeepTheirBytes() {
    const struct {
        const char* what;
        QByteArray comment;
    } cases[] = {
        {"255 é in Windows-1252", QByteArray(255, '\xE9')},
        {"lone LF line ends", QByteArray("ab\n").repeated(85)},
        {"lone CR line ends", QByteArray("ab\r").repeated(85)},
    };
    for (const auto& c : cases) {
        UiFixture f;
        // A record built by hand as an older installation left it, with only these fields set,
        // then written raw as the whole file.
        TContactRecord old{};
        old.field[kLastName].Set("M\xFCller", 6); // Windows-1252
        old.field[kComments].Set(c.comment.constData(), int(c.comment.size()));
        old.position = 1;
        f.WriteFile("Telvara.dat", QByteArray(reinterpret_cast<const char*>(&old), sizeof old));
        // StartOn with no names leaves the hand-written file in place.
        StartOn(f, {});
        // The byte 0xFC is read as Windows-1252 and shown as ü.
        QCOMPARE(f.Text("LastNameEdt"), QStringLiteral("Müller"));
        f.Click("Editbtn");
        // Only the first name changes; the checks below compare the other two fields byte for
        // byte.
        f.Type("FirstNameEdt", QStringLiteral("Jo"));
        f.Click("SaveBtn");
        QVERIFY2(!f.main->EditMode(), c.what);
        QCOMPARE(StoredBytes(f, kLastName), QByteArray("M\xFCller"));
        QCOMPARE(StoredBytes(f, kComments), c.comment);
        QCOMPARE(StoredBytes(f, kFirstName), QByteArray("Jo"));
    }
    // A comment that no longer fits once its line ends are CR LF can only be shortened; shortened too little,
    // Save says so and keeps everything typed.
    UiFixture f;
    TContactRecord old{};
    old.field[kLastName].Set("Old", 3);
    const QByteArray lf = QByteArray("ab\n").repeated(85);
    old.field[kComments].Set(lf.constData(), int(lf.size()));
    old.position = 1;
    f.WriteFile("Telvara.dat", QByteArray(reinterpret_cast<const char*>(&old), sizeof old));
    StartOn(f, {});
    f.Click("Editbtn");
    auto* memo = f.Find<QPlainTextEdit>("Memo1");
    // Backspace at the end removes only the last line end, leaving 84 lines plus "ab": with CR LF
    // that is 84 * 4 + 2 = 338 bytes, still past 255.
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo, Qt::Key_Backspace);
    f.dialogs.Expect(MsgKind::Warning, QStringLiteral("The comment is too long to keep. Please shorten it."),
                     MsgButton::Ok);
    f.Click("SaveBtn");
    // The warning keeps edit mode, and the file still holds the original LF comment.
    QVERIFY(f.main->EditMode());
    QCOMPARE(StoredBytes(f, kComments), lf);
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
