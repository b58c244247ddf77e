/*
 * Drives File > Import... and File > Export... of the real main window through UiFixture. Before
 * each Trigger the test queues the file and message dialogs it expects, with their texts and the
 * answers to give, and VERIFY_DIALOGS follows each run. Results are checked on screen and, through
 * BookNames, in the book file read back from disk. A failing file sync is injected with
 * SetFileSync to show a failed save leaves the file's bytes unchanged. The column window is tested
 * on its own, and is also replaced by a lambda through SetColumnChooser.
 */
#include "ImportExportTest.h"
#include "UiFixture.h"
#include "core/AtomicFile.h"
#include "core/ContactBook.h"
#include "core/exchange/VCardMapping.h"
#include "ui/ColumnMapWindow.h"
#include "ui/ImportExport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>

namespace telvara::test {

namespace {

// The filter passed to ExpectFile for every Import and Export file dialog.
const QString kFilter = QStringLiteral("vCard Files (*.vcf);;CSV Files (*.csv);;All Files (*)");
// The answers offered by the duplicate question in a file of several contacts; the one-contact
// import expects the question without them.
constexpr MsgButtons kForAll = MsgButton::Yes | MsgButton::No | MsgButton::YesToAll | MsgButton::NoToAll;

// A book is written only when names are given, so an empty list starts the window on default
// settings and no book file.
void StartOn(UiFixture& f, const std::vector<std::pair<const char*, const char*>>& names) {
    f.WriteSettings(Settings{});
    if (!names.empty()) f.WriteBook(names);
    f.Start();
}

// Jo Smith brings a cell phone, Bo Baker a photo (the only thing the preview reports as not kept),
// and Ann Adams just a name; against a book of Smith and Adams, two cards are duplicates.
const QByteArray kThreeCards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Jo\r\nTEL;TYPE=cell:555 0100\r\nEND:VCARD\r\n"
                               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Baker;Bo\r\nPHOTO;ENCODING=b:AAAA\r\nEND:VCARD\r\n"
                               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Adams;Ann\r\nEND:VCARD\r\n";

// Answers the Open dialog titled Import with the fixture's path of the given file.
void ExpectImportOf(UiFixture& f, const char* file) {
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Open, QStringLiteral("Import"), kFilter, f.File(file));
}

// The preview for kThreeCards: three contacts and the one photo line for Baker.
QString Preview(const UiFixture& f, const char* file) {
    return QStringLiteral("3 contacts will be imported from %1.\r\n\r\nWhat the book can't store:\r\nBaker, Bo: The "
                          "photo is not kept.\r\n\r\nImport them?")
        .arg(f.File(file));
}

// "Last First" of every contact of the book on disk, in index order.
std::vector<std::string> BookNames(const UiFixture& f) {
    // A fresh ContactBook loaded from the file, so the names are those saved to disk, not those
    // held by the window.
    ContactBook book(f.File("Telvara.dat"));
    book.LoadContacts();
    std::vector<std::string> names;
    book.InOrder([&](NodeId id) {
        const ContactFields c = ReadFields(book.Record(id));
        names.push_back((c[kLastName] + QLatin1Char(' ') + c[kFirstName]).toStdString());
    });
    return names;
}

} // namespace

void ImportExportTest::menuHoldsImportAndExportBeforeExit() {
    UiFixture f;
    StartOn(f, {});
    // The first menu of the menu bar is File; separators are listed as "-".
    QMenu* file = f.main->menuBar()->actions().front()->menu();
    QStringList items;
    for (QAction* a : file->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(items, QStringList({"&Undo", "&Restore...", "-", "Clear All", "&Print", "&Import...", "&Export...", "-",
                                 "E&xit"}));
    QVERIFY(f.Enabled("Import1"));
    QVERIFY(f.Enabled("Export1"));
}

void ImportExportTest::importShowsWhatComesInAsksAboutDuplicatesAndSavesOnce() {
    UiFixture f;
    StartOn(f, {{"Smith", "Jo"}, {"Adams", "Ann"}});
    f.WriteFile("in.vcf", kThreeCards);
    ExpectImportOf(f, "in.vcf");
    f.dialogs.Expect(MsgKind::Confirmation, Preview(f, "in.vcf"), MsgButton::Yes);
    // Yes keeps a second Jo Smith and No leaves Ann Adams out, so 2 come in (Smith and Baker) and
    // 1 is left out: 2 + 2 = 4 contacts.
    f.dialogs.Expect(MsgKind::Confirmation, "Jo Smith already exists.  Would you like to add another record?",
                     MsgButton::Yes, kForAll);
    f.dialogs.Expect(MsgKind::Confirmation, "Ann Adams already exists.  Would you like to add another record?",
                     MsgButton::No, kForAll);
    f.dialogs.Expect(MsgKind::Information, "2 contacts were imported. 1 contact already in the book was left out.",
                     MsgButton::Ok);
    f.Trigger("Import1");
    VERIFY_DIALOGS(f);
    // The first contact that came in is on screen, and the book on disk holds what the window does.
    QCOMPARE(f.Shown(), QStringLiteral("Smith Jo"));
    // The cell number of the card is stored in the home phone field.
    QCOMPARE(f.Text("HomePhoneEdt"), QStringLiteral("555 0100")); // a mobile takes a free phone field
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  4"));
    QVERIFY(f.Enabled("BBtn"));
    // Index order puts both Smith Jo records at the end, side by side.
    QCOMPARE(BookNames(f), (std::vector<std::string>{"Adams Ann", "Baker Bo", "Smith Jo", "Smith Jo"}));

    // Again, with No to All: the rest of the duplicates are left out without asking.
    ExpectImportOf(f, "in.vcf");
    f.dialogs.Expect(MsgKind::Confirmation, Preview(f, "in.vcf"), MsgButton::Yes);
    f.dialogs.Expect(MsgKind::Confirmation, "Jo Smith already exists.  Would you like to add another record?",
                     MsgButton::NoToAll, kForAll);
    f.dialogs.Expect(MsgKind::Information, "0 contacts were imported. 3 contacts already in the book were left out.",
                     MsgButton::Ok);
    f.Trigger("Import1");
    VERIFY_DIALOGS(f);
    QCOMPARE(BookNames(f).size(), size_t(4));

    // A file of one contact asks the plain question.
    f.WriteFile("one.vcf", "BEGIN:VCARD\nN:Adams;Ann\nEND:VCARD\n");
    ExpectImportOf(f, "one.vcf");
    f.dialogs.Expect(MsgKind::Confirmation,
                     QStringLiteral("1 contact will be imported from %1.\r\n\r\nImport it?").arg(f.File("one.vcf")),
                     MsgButton::Yes);
    // Yes adds Ann Adams a second time, bringing the book to 5.
    f.dialogs.Expect(MsgKind::Confirmation, "Ann Adams already exists.  Would you like to add another record?",
                     MsgButton::Yes);
    f.dialogs.Expect(MsgKind::Information, "1 contact was imported.", MsgButton::Ok);
    f.Trigger("Import1");
    VERIFY_DIALOGS(f);
    QCOMPARE(BookNames(f).size(), size_t(5));
}

void ImportExportTest::declinedPreviewOrCancelledDialogChangesNothing() {
    UiFixture f;
    StartOn(f, {{"Smith", "Jo"}});
    f.WriteFile("in.vcf", kThreeCards);
    const QByteArray before = f.ReadFile("Telvara.dat");
    // An empty path stands for a cancelled dialog; nothing more is expected.
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Open, QStringLiteral("Import"), kFilter, QString());
    f.Trigger("Import1");
    ExpectImportOf(f, "in.vcf");
    // No on the preview stops the import before any duplicate question.
    f.dialogs.Expect(MsgKind::Confirmation, Preview(f, "in.vcf"), MsgButton::No);
    f.Trigger("Import1");
    // A card with no N line gives no contacts, which is reported instead of a preview.
    f.WriteFile("empty.vcf", "BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\n");
    ExpectImportOf(f, "empty.vcf");
    f.dialogs.Expect(MsgKind::Information, QStringLiteral("%1 holds no contacts to import.").arg(f.File("empty.vcf")),
                     MsgButton::Ok);
    f.Trigger("Import1");
    // A file that is no file of contacts is refused, saying why and nothing of what it holds.
    f.WriteFile("junk.vcf", QByteArray(4096, '\x9c'));
    ExpectImportOf(f, "junk.vcf");
    f.dialogs.Expect(
        MsgKind::Warning,
        QStringLiteral("%1 can't be imported: it holds no vCard (no line \"BEGIN:VCARD\" was found in it). "
                       "Nothing was imported.")
            .arg(f.File("junk.vcf")),
        MsgButton::Ok);
    f.Trigger("Import1");
    f.WriteFile("open.csv", "Last Name,First Name\r\nAdams,\"Ann\r\nBaker,Bo\r\n");
    ExpectImportOf(f, "open.csv");
    f.dialogs.Expect(
        MsgKind::Warning,
        QStringLiteral("%1 can't be imported: the quote at line 2, byte 7 opens a field that never closes. "
                       "Nothing was imported.")
            .arg(f.File("open.csv")),
        MsgButton::Ok);
    f.Trigger("Import1");
    ExpectImportOf(f, "missing.vcf");
    // Only the start of the error, the missing file's path, is fixed by the test.
    f.dialogs.ExpectStartingWith(MsgKind::Error, f.File("missing.vcf"), MsgButton::Ok);
    f.Trigger("Import1");
    VERIFY_DIALOGS(f);
    // The book file is byte for byte as before all six attempts.
    QCOMPARE(f.ReadFile("Telvara.dat"), before);
    QCOMPARE(f.Shown(), QStringLiteral("Smith Jo"));

    // While a contact is typed, the commands wait.
    f.Click("NewBtn");
    f.Trigger("Import1");
    f.Trigger("Export1");
    VERIFY_DIALOGS(f);
}

void ImportExportTest::failedSaveLeavesTheBookAsItWas() {
    UiFixture f;
    StartOn(f, {{"Smith", "Jo"}, {"Adams", "Ann"}});
    // Index order starts on Adams, so Next shows Smith.
    f.Click("NextBtn");
    QCOMPARE(f.Shown(), QStringLiteral("Smith Jo"));
    f.WriteFile("in.vcf", "BEGIN:VCARD\nN:Young;Yu\nEND:VCARD\nBEGIN:VCARD\nN:Moss;Cy\nEND:VCARD\n");
    const QByteArray before = f.ReadFile("Telvara.dat");
    ExpectImportOf(f, "in.vcf");
    f.dialogs.Expect(MsgKind::Confirmation,
                     QStringLiteral("2 contacts will be imported from %1.\r\n\r\nImport them?").arg(f.File("in.vcf")),
                     MsgButton::Yes);
    f.dialogs.ExpectStartingWith(MsgKind::Error, f.File("Telvara.dat"), MsgButton::Ok);
    // Every file sync returns EIO while Import runs, failing the one save of the import; the hook
    // is cleared right after so later saves sync normally.
    SetFileSync([](int) { return EIO; });
    f.Trigger("Import1");
    SetFileSync(nullptr);
    VERIFY_DIALOGS(f);
    QCOMPARE(f.ReadFile("Telvara.dat"), before);
    QCOMPARE(f.Shown(), QStringLiteral("Smith Jo"));
    // The window still counts the two contacts of the book, not the four the import would have
    // made.
    QCOMPARE(f.main->PanelText(2), QStringLiteral("Total Records:  2"));
    QVERIFY(!f.Enabled("YBtn"));
}

void ImportExportTest::csvOfUnknownColumnsAsksWhichColumnIsWhich() {
    UiFixture f;
    StartOn(f, {});
    // Semicolon separated, with headers no column is guessed from, so the column chooser is asked.
    f.WriteFile("in.csv", "Kol A;Kol B;Kol C\r\nMoss;Cy;555 0100\r\n");
    QStringList shownHeader;
    bool cancel = true;
    // Stands in for the column window: it records the header it is shown and returns nullopt as a
    // cancel while cancel is true.
    f.main->ImportExport().SetColumnChooser([&](const exchange::ImportPlan& plan) -> std::optional<ColumnChoice> {
        shownHeader = plan.header;
        if (cancel) return std::nullopt;
        ColumnChoice choice;
        // The third column becomes a comment line labelled "Kol C", which is why the memo reads
        // "Kol C: 555 0100".
        choice.columns.columns = {{exchange::Target::LastName, {}},
                                  {exchange::Target::FirstName, {}},
                                  {exchange::Target::CommentLine, QStringLiteral("Kol C")}};
        return choice;
    });
    ExpectImportOf(f, "in.csv");
    // A cancel in the column window ends the import with no preview.
    f.Trigger("Import1"); // cancelled in the column window: nothing more is asked
    VERIFY_DIALOGS(f);
    QCOMPARE(shownHeader, QStringList({"Kol A", "Kol B", "Kol C"}));

    cancel = false;
    ExpectImportOf(f, "in.csv");
    f.dialogs.Expect(MsgKind::Confirmation,
                     QStringLiteral("1 contact will be imported from %1.\r\n\r\nImport it?").arg(f.File("in.csv")),
                     MsgButton::Yes);
    f.dialogs.Expect(MsgKind::Information, "1 contact was imported.", MsgButton::Ok);
    f.Trigger("Import1");
    VERIFY_DIALOGS(f);
    QCOMPARE(f.Shown(), QStringLiteral("Moss Cy"));
    QCOMPARE(f.Text("Memo1"), QStringLiteral("Kol C: 555 0100"));
    QVERIFY(f.Enabled("ClearAll1"));
}

void ImportExportTest::columnWindowStartsFromTheGuessAndGivesTheChoice() {
    const std::vector<QStringList> rows = {{"Nom", "E-mail", "x"}, {"Moss", "cy@example.org", "1"}};
    // The form starts from the columns guessed for the header row.
    TColumnMapForm form(rows, exchange::GuessColumns(rows.front()));
    auto* first = form.findChild<QComboBox*>(QStringLiteral("Column1"));
    auto* second = form.findChild<QComboBox*>(QStringLiteral("Column2"));
    QVERIFY(first && second && form.findChild<QComboBox*>(QStringLiteral("Column3")));
    // "Nom" matches no known header, so the guess makes it a comment line.
    QCOMPARE(first->currentText(), QStringLiteral("A comment line")); // "Nom" is no name the program knows
    QCOMPARE(second->currentText(), QStringLiteral("E-mail"));
    first->setCurrentIndex(first->findText(QStringLiteral("Last Name")));
    ColumnChoice choice = form.Choice();
    QVERIFY(choice.firstRowIsHeader);
    QCOMPARE(choice.columns.columns,
             (std::vector<exchange::CsvColumn>{{exchange::Target::LastName, {}},
                                               {exchange::Target::Email, {}},
                                               {exchange::Target::CommentLine, QStringLiteral("x")}}));
    // Once the first row is no header, comment labels fall back to "Column N", counted from 1.
    form.findChild<QCheckBox*>(QStringLiteral("FirstRowBox"))->setChecked(false);
    QCOMPARE(form.Choice().columns.columns[2].label, QStringLiteral("Column 3"));
}

void ImportExportTest::exportWritesTheWholeBookOrTheContactOnScreen() {
    UiFixture f;
    StartOn(f, {{"Smith", "Jo"}, {"Adams", "Ann"}, {"Moss", "Cy"}});
    // No exports only the contact on screen, Ann Adams, first in index order at start.
    f.dialogs.Expect(MsgKind::Confirmation, "Export all 3 contacts?\r\n\r\nChoose No to export only Ann Adams.",
                     MsgButton::No, MsgButton::Yes | MsgButton::No | MsgButton::Cancel);
    // The Save dialog answers "one" with no extension; the file is written as one.vcf.
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Save, QStringLiteral("Export"), kFilter, f.File("one"));
    f.dialogs.Expect(MsgKind::Information, QStringLiteral("1 contact was exported to %1.").arg(f.File("one.vcf")),
                     MsgButton::Ok);
    f.Trigger("Export1");
    VERIFY_DIALOGS(f);
    ContactFields adams; // its UID is made of its name
    adams[kLastName] = QStringLiteral("Adams");
    adams[kFirstName] = QStringLiteral("Ann");
    // The expected UID is made from the packed record of the same name, so the exact text can be
    // compared.
    const QByteArray uid =
        exchange::UidText(exchange::MadeUid(exchange::PackedRecord(adams)), exchange::VCardVersion::V30).toLatin1();
    QCOMPARE(f.ReadFile("one.vcf"), QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Adams;Ann;;;\r\nFN:Ann Adams\r\n"
                                               "TEL;TYPE=home,voice:555-0100\r\nUID:" +
                                               uid + "\r\nEND:VCARD\r\n"));

    f.dialogs.Expect(MsgKind::Confirmation, "Export all 3 contacts?\r\n\r\nChoose No to export only Ann Adams.",
                     MsgButton::Yes, MsgButton::Yes | MsgButton::No | MsgButton::Cancel);
    // An upper case .CSV extension is taken as CSV.
    f.dialogs.ExpectFile(ScriptedDialogs::FileKind::Save, QStringLiteral("Export"), kFilter, f.File("all.CSV"));
    f.dialogs.Expect(MsgKind::Information, QStringLiteral("3 contacts were exported to %1.").arg(f.File("all.CSV")),
                     MsgButton::Ok);
    f.Trigger("Export1");
    VERIFY_DIALOGS(f);
    // Four line endings for three contacts: a header line and one line per contact.
    QCOMPARE(f.ReadFile("all.CSV").count("\r\n"), 4);

    // Cancel ends the export: no Save dialog is queued after it.
    f.dialogs.Expect(MsgKind::Confirmation, "Export all 3 contacts?\r\n\r\nChoose No to export only Ann Adams.",
                     MsgButton::Cancel, MsgButton::Yes | MsgButton::No | MsgButton::Cancel);
    f.Trigger("Export1");
    f.dialogs.Expect(MsgKind::Confirmation, "Are you sure you want to delete all records?", MsgButton::Ok,
                     MsgButton::Ok | MsgButton::Cancel);
    f.Trigger("ClearAll1");
    // After Clear All the book is empty and Export only says so.
    f.dialogs.Expect(MsgKind::Information, "There are no contacts to export.", MsgButton::Ok);
    f.Trigger("Export1");
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
