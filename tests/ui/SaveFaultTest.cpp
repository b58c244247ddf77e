#include "SaveFaultTest.h"
#include "../support/FaultInjection.h"
#include "UiFixture.h"
#include "platform/Process.h"

#include <QDir>
#include <QLineEdit>
#include <algorithm>
#include <new>
#include <optional>
#include <set>

namespace telvara::test {

namespace {

enum class Fault { SizeLimit, FullDisk };

// The names of a book of ten contacts; the eleventh, typed, makes a file of 22,660 bytes.
const std::vector<std::pair<const char*, const char*>> kTen = {
    {"Adams", "A"}, {"Baker", "B"}, {"Cole", "C"}, {"Dunn", "D"},  {"Eve", "E"},
    {"Ford", "F"},  {"Gray", "G"},  {"Hill", "H"}, {"Irwin", "I"}, {"James", "J"}};
constexpr qint64 kElevenContacts = 11 * 2060;

// Byte positions where the save is made to fail: nothing, one byte, a record but one, one record, a
// buffer but one, one buffer, all but the last byte.
const qint64 kPositions[] = {0, 1, 2059, 2060, 16383, 16384};

void AddRows(qint64 lastByte) {
    QTest::addColumn<int>("fault");
    QTest::addColumn<qint64>("at");
    for (qint64 at : kPositions) QTest::addRow("size limit %lld", at) << int(Fault::SizeLimit) << at;
    QTest::addRow("size limit %lld (last byte)", lastByte) << int(Fault::SizeLimit) << lastByte;
    // A tmpfs counts whole pages, so the disk fills at the page boundary at or below each position.
    for (qint64 free : std::set<qint64>{0, 12288, 16384, lastByte / kPage * kPage})
        QTest::addRow("full disk, %lld bytes free", free) << int(Fault::FullDisk) << free;
}

QStringList FilesIn(const UiFixture& f) {
    return QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

void SaveFaultTest::initTestCase() {
    PrepareFileWriting(); // as the program does at start
}

void SaveFaultTest::typedContactSurvivesAFailedSave_data() {
    AddRows(kElevenContacts - 1);
}

// New and Edit: the save fails, one box says why, the book on disk is unchanged and the typed name is
// still in its box, in its mode; once the disk takes it, the same Save stores it.
void SaveFaultTest::typedContactSurvivesAFailedSave() {
    QFETCH(int, fault);
    QFETCH(qint64, at);
    for (const bool editing : {false, true}) {
        UiFixture f;
        std::optional<SmallDisk> disk;
        if (Fault(fault) == Fault::FullDisk) {
            disk.emplace(f.dir.path(), PagesOf(10 * 2060) + PagesOf(FormatSettings(Settings{}).size()) + at);
            if (!disk->Mounted()) QSKIP(qPrintable(disk->Why()));
        }
        f.WriteSettings(Settings{});
        f.WriteBook(kTen);
        if (disk) QCOMPARE(FreeBytes(f.dir.path()), at);
        f.Start();
        const QByteArray before = f.ReadFile("Telvara.dat");
        const QStringList files = FilesIn(f);
        auto* lastName = f.main->findChild<QLineEdit*>(QStringLiteral("LastNameEdt"));
        QVERIFY(lastName);
        if (editing)
            f.main->EditBtnClick();
        else
            f.main->NewBtnClick();
        lastName->setText(QStringLiteral("Zed"));
        const QString reason = Fault(fault) == Fault::SizeLimit ? QStringLiteral("File too large")
                                                                : QStringLiteral("No space left on device");
        f.dialogs.ExpectStartingWith(
            MsgKind::Error, f.File("Telvara.dat") + QStringLiteral(": the file could not be saved: ") + reason + '.',
            MsgButton::Ok);
        {
            std::optional<SizeLimit> limit;
            // An edited book keeps ten contacts: its last byte comes earlier.
            if (Fault(fault) == Fault::SizeLimit) limit.emplace(editing ? std::min(at, qint64(10 * 2060 - 1)) : at);
            f.main->SaveBtnClick();
        }
        VERIFY_DIALOGS(f);
        QCOMPARE(f.ReadFile("Telvara.dat"), before);
        QCOMPARE(FilesIn(f), files); // no temporary file left
        QCOMPARE(lastName->text(), QStringLiteral("Zed"));
        QCOMPARE(f.main->PanelText(0),
                 editing ? QStringLiteral("Status: Editing") : QStringLiteral("Status: New record"));
        QVERIFY(f.Enabled("SaveBtn") && !f.Enabled("NewBtn"));
        if (Fault(fault) == Fault::SizeLimit) {
            // Another try with the limit gone stores the typed contact.
            f.main->SaveBtnClick();
            QCOMPARE(f.ReadFile("Telvara.dat").size(), (editing ? 10 : 11) * 2060);
            QCOMPARE(f.main->PanelText(0), QStringLiteral("Status: Displaying"));
        }
        VERIFY_DIALOGS(f);
        disk.reset(); // the windows' end writes the settings on the plain folder
    }
}

namespace {

// Settings with a user name long enough to take the file past the size of a buffer.
Settings LongSettings() {
    Settings s;
    s.username = QString(20000, QLatin1Char('u'));
    return s;
}

} // namespace

void SaveFaultTest::settingsAtExitSurviveAFailedWrite_data() {
    AddRows(FormatSettings(LongSettings()).size() - 1);
}

// The settings are written when the program ends: a long user name typed in the settings window makes a
// file of over 16 KiB (20,185 bytes), whose write fails at each position; the old file stays and one box
// says why, though the way out writes them twice.
void SaveFaultTest::settingsAtExitSurviveAFailedWrite() {
    QFETCH(int, fault);
    QFETCH(qint64, at);
    const Settings typed = LongSettings();
    UiFixture f;
    std::optional<SmallDisk> disk;
    if (Fault(fault) == Fault::FullDisk) {
        disk.emplace(f.dir.path(), PagesOf(FormatSettings(Settings{}).size()) + at);
        if (!disk->Mounted()) QSKIP(qPrintable(disk->Why()));
    }
    f.WriteSettings(Settings{});
    if (disk) QCOMPARE(FreeBytes(f.dir.path()), at);
    const QByteArray before = f.ReadFile("Telvara.ini");
    f.Start();
    f.main->PhoneBookProperties1Click();
    f.Find<QLineEdit>("UsernameEDT")->setText(typed.username);
    f.Click("SaveBTN");
    QCOMPARE(f.main->CurrentSettings().username, typed.username);

    const QString reason =
        Fault(fault) == Fault::SizeLimit ? QStringLiteral("File too large") : QStringLiteral("No space left on device");
    f.dialogs.ExpectStartingWith(
        MsgKind::Error, f.File("Telvara.ini") + QStringLiteral(": the file could not be saved: ") + reason + '.',
        MsgButton::Ok);
    {
        std::optional<SizeLimit> limit;
        if (Fault(fault) == Fault::SizeLimit) limit.emplace(at);
        f.main->close(); // closing the window writes the settings,
        f.Stop();        // and so does its end: the same failure is shown once
    }
    VERIFY_DIALOGS(f);
    QCOMPARE(f.ReadFile("Telvara.ini"), before);
    QCOMPARE(FilesIn(f), QStringList{QStringLiteral("Telvara.ini")}); // no temporary file left
}

void SaveFaultTest::memoryFailureIsASentence() {
    UiFixture f;
    f.dialogs.ExpectStartingWith(MsgKind::Error, QStringLiteral("There is not enough memory to finish this command"),
                                 MsgButton::Ok);
    QVERIFY(!RunCommand(f.dialogs, [] { throw std::bad_alloc(); }));
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
