#include "ui/MainWindow.h"
#include "core/DataIo.h"
#include "core/Text.h"
#include "ui/BusyCursor.h"
#include "ui/FindWindow.h"
#include "ui/ImportExport.h"
#include "ui/IntroWindow.h"
#include "ui/MailCheck.h"
#include "ui/RestoreWindow.h"
#include "ui/SyncSettingsWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <utility>

namespace telvara {

namespace {

const char kFirstUseNote[] = "FIRST USE NOTE:\r\n\r\nPlease choose 'Options | Telvara Settings' from the menu\r\n"
                             "and set the E-mail and Dialing properties.";

} // namespace

TForm1::TForm1(Services& services, Settings& settings, TStatusLine& status, TMailCheck& mailCheck, TIntroForm* intro)
    : services_(services), book_(services.File(QStringLiteral("Telvara.dat"))), history_(book_.FilePath()),
      settings_(settings), mailCheck_(mailCheck), intro_(intro),
      settingsFile_(services.dialogs, SettingsPath(), settings), printer_(services.dialogs),
      help_(services.dialogs, services.Asset(QStringLiteral("Help.hlp")), services.DataFolder()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Telvara 1.0"));
    // Only the hints named here: a minimize and a close button, no maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    BuildControls();
    BuildMenus();
    connect(&status, &TStatusLine::TextSet, this, [this](const QString& text) { SetPanel(0, text); });
    connect(&mailCheck_, &TMailCheck::CheckItemsEnabled, this, [this](bool on) {
        CheckEmail1->setEnabled(on);
        CheckEMail2->setEnabled(on);
    });
    setFixedSize(std::max(kClientWidth, statusWidth_), kClientHeight + menuBar()->sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    setEnabled(false); // drawn, but deaf to mouse and keyboard until the intro's time is up
    phone_ = new TPhoneCommands(services_, settings_, this);
    sync_ = new TSyncCommands(services_, settings_, settingsFile_, book_.FilePath(), this);
    connect(sync_, &TSyncCommands::SyncStarted, this, [this] {
        UpdateActions();
        SetPanel(0, ModeStatus());
    });
    connect(sync_, &TSyncCommands::SyncEnded, this, &TForm1::SyncEnded);
    book_.KeepHistory(&history_);
    FormCreate();
}

TForm1::~TForm1() {
    // FormDestroy: the settings are written on every way out.
    settingsFile_.Write();
}

// ---------------------------------------------------------------------------------------------
// Start and end

void TForm1::FormCreate() {
    if (services_.firstStart.IsFirstStart()) {
        services_.dialogs.Message(MsgKind::Plain, QString::fromLatin1(kFirstUseNote));
        show(); // the window appears at once, and the intro goes
        for (const char* name : {"Telvara.dat", "Data.pnb"})
            RunCommand(services_.dialogs, [&] { CreateEmptyFileIfMissing(services_.File(QString::fromLatin1(name))); });
        services_.firstStart.Remember();
    }
    mode_ = Mode::Displaying;
    SetPanel(0, QStringLiteral("Status: Displaying"));
    settingsFile_.Read();
    LoadContacts();
    try {
        // A change a crash interrupted is settled here; a book that can't be read keeps its history as it is.
        history_.Open();
    } catch (const std::exception&) {
    }
    if (book_.RecordCount() == 0) {
        UpdateActions();
    } else {
        book_.GoToRecord(1);
        ShowRecord();
    }
    FindForm().PrepareAhead(); // so that the first find answers at once, in a book of any size
}

void TForm1::LoadContacts() {
    LoadReport report;
    if (!RunCommand(services_.dialogs, [&] {
            BusyCursor busy;
            report = book_.LoadContacts();
        }))
        return;
    if (const QString damage = book_.DamageReport(report); !damage.isEmpty())
        services_.dialogs.Message(MsgKind::Warning, damage);
}

void TForm1::ReloadBook() {
    LoadContacts();
    PressLetter(-1);
    if (book_.RecordCount() > 0) book_.GoToRecord(1);
    ShowRecord();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TForm1::FormShow() {
    // Destroyed at once: a deferred delete posted before the event loop runs would never be carried out,
    // and the always-on-top intro would cover the main window for good.
    delete std::exchange(intro_, nullptr);
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TForm1::FormActivate() {
    // While a contact is typed, coming back to the window (or closing a box over it) keeps the caret
    // where it was and the status of the mode.
    SetPanel(0, ModeStatus());
    if (!Typing()) Panel1->setFocus();
}

void TForm1::Exit1Click() {
    if (soundOn_) services_.sound.Beep();
    if (services_.dialogs.Message(MsgKind::Confirmation, QStringLiteral("Are you sure you want to exit?"),
                                  MsgButton::Yes | MsgButton::No) != MsgButton::Yes)
        return;
    settingsFile_.Write();
    QCoreApplication::exit(1); // the windows are destroyed as the program ends, which writes the settings again
}

void TForm1::closeEvent(QCloseEvent* event) {
    // FormClose: no question is asked.
    settingsFile_.Write();
    event->accept();
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------------------------
// The boxes

void TForm1::SetPanel(int panel, const QString& text) {
    panels_[panel]->setText(text);
}

QString TForm1::PanelText(int panel) const {
    return panels_[panel]->text();
}

// While displaying, the boxes never hold the caret: a click on one sends the focus to the panel behind.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == HomePhoneEdt) HomePhoneEdtDblClick();
        if (watched == BusPhoneEdt) BusPhoneEdtDblClick();
    }
    const bool mouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease;
    if (mouse && !Typing()) Panel1->setFocus(Qt::MouseFocusReason);
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// ShowRecord and the letters

void TForm1::ShowRecord() {
    const int32_t count = book_.RecordCount();
    if (count == 0 || book_.Current() == kNoNode) {
        FillBoxes({});
        UpdateActions();
        SetPanel(1, QStringLiteral("Current Record:"));
        SetPanel(2, QStringLiteral("Total Records:"));
        return;
    }
    const TContactRecord& rec = book_.Record(book_.Current());
    const int32_t position = book_.Position(book_.Current());
    FillBoxes(ReadFields(rec));
    if (const int letter = InitialLetter(rec); letter >= 0) PressLetter(letter);
    UpdateActions();
    SetPanel(1, QStringLiteral("Current Record:  %1").arg(position));
    SetPanel(2, QStringLiteral("Total Records:  %1").arg(count));
}

// The one place the window's enabling is derived: from the mode (a contact being typed or not) and the book with
// the contact on screen. While a contact is typed, every command that would start another mode or change the book
// is off, so that the typed text can only be saved or cancelled.
void TForm1::UpdateActions() {
    const bool typing = Typing();
    const int32_t count = book_.RecordCount();
    const bool shown = count > 0 && book_.Current() != kNoNode;
    const TContactRecord* rec = shown ? &book_.Record(book_.Current()) : nullptr;
    const int32_t position = shown ? book_.Position(book_.Current()) : 0;
    // While a sync writes the book's file, the book on screen is only read: nothing changes it until the reload.
    const bool syncing = sync_->Running();
    const bool browsing = !typing && shown;
    const QString undo = history_.UndoName();
    Undo1->setText(undo.isEmpty() ? QStringLiteral("&Undo") : QStringLiteral("&Undo ") + undo);
    Undo1->setEnabled(!typing && !syncing && !undo.isEmpty());
    Restore1->setEnabled(!typing && !syncing && !history_.Recent().empty());
    const auto enable = [](std::initializer_list<QObject*> controls, bool on) {
        for (QObject* c : controls) {
            if (auto* w = qobject_cast<QWidget*>(c)) w->setEnabled(on);
            if (auto* a = qobject_cast<QAction*>(c)) a->setEnabled(on);
        }
    };
    enable({NewBtn, New1}, !typing && !syncing);
    Import1->setEnabled(!syncing);
    enable({SaveBtn, Cancelbtn}, typing);
    enable({Editbtn, DeleteBtn, Edit1, Delete1, ClearAll1}, browsing && !syncing);
    SyncContacts1->setEnabled(!typing && !syncing);
    enable({SearchBtn, Search1}, browsing && count > 1);
    PreviousBtn->setEnabled(browsing && count > 1 && position != 1);
    NextBtn->setEnabled(browsing && count > 1 && position != count);
    enable({AllRecords1, CurrentRecord1}, shown);
    DialHomeNumber1->setEnabled(rec && rec->field[kHomePhone].size() > 0);
    DialBusinessNumber1->setEnabled(rec && rec->field[kBusinessPhone].size() > 0);
    const uint32_t initials = typing ? 0 : book_.Initials();
    for (int i = 0; i < 26; ++i) letters_[i]->setEnabled(initials & (1u << i));
}

void TForm1::PressLetter(int letter) {
    for (int i = 0; i < 26; ++i) letters_[i]->setChecked(i == letter);
}

void TForm1::LetterBtnClick(int letter) {
    if (Typing()) return;
    // One group: pressing a button releases the others; clicking the one that is down releases it.
    if (letters_[letter]->isChecked())
        for (int i = 0; i < 26; ++i)
            if (i != letter) letters_[i]->setChecked(false);
    if (book_.FindByLetter(char('A' + letter))) ShowRecord();
}

// ---------------------------------------------------------------------------------------------
// Modes and contact commands

// The one place the mode changes.
void TForm1::SetMode(Mode mode) {
    mode_ = mode;
    SetPanel(0, ModeStatus());
    SetBoxes(mode);
    UpdateActions();
    if (Typing())
        LastNameEdt->setFocus();
    else
        Panel1->setFocus();
}

QString TForm1::ModeStatus() const {
    switch (mode_) {
    case Mode::New:
        return QStringLiteral("Status: New record");
    case Mode::Editing:
        return QStringLiteral("Status: Editing");
    case Mode::Displaying:
        break;
    }
    if (sync_ && sync_->Running()) return QStringLiteral("Syncing contacts...");
    return QStringLiteral("Status: Displaying");
}

void TForm1::NewBtnClick() {
    if (Typing()) return;
    FillBoxes({});
    SetMode(Mode::New);
}

void TForm1::EditBtnClick() {
    if (Typing() || book_.Current() == kNoNode) return;
    SetMode(Mode::Editing);
}

void TForm1::SaveBtnClick() {
    if (!Typing()) return;
    if (LastNameEdt->text().isEmpty()) {
        services_.dialogs.Message(MsgKind::Warning, QStringLiteral("You must provide a last name!"), MsgButton::Ok);
        LastNameEdt->setFocus(); // the mode stays, with everything typed
        return;
    }
    // A contact being edited whose book was emptied under it is saved as a new one.
    const bool replace = mode_ == Mode::Editing && book_.Current() != kNoNode;
    // A field the user did not change keeps its stored bytes. The boxes take nothing that does not fit, but an
    // old record's comments may have grown (their lone line ends become CR LF) and must be shortened first.
    const TContactRecord* original = replace ? &book_.Record(book_.Current()) : nullptr;
    if (const int field = FieldThatDoesNotFit(BoxTexts(), original); field >= 0) {
        services_.dialogs.Message(MsgKind::Warning, FieldTooLongMessage(field), MsgButton::Ok);
        boxes_[field]->setFocus();
        return;
    }
    const TContactRecord typed = MakeRecord(BoxTexts(), original);
    const bool saved = RunCommand(services_.dialogs, [&] {
        BusyCursor busy;
        if (replace) {
            book_.ReplaceCurrent(typed);
            return;
        }
        book_.AddContact(typed, [&](NodeId existing) {
            const QString question = FirstAndLastName(book_.Record(existing)) +
                                     QStringLiteral(" already exists.  Would you like to add another record?");
            BusyCursor::Pause pause;
            return services_.dialogs.Message(MsgKind::Confirmation, question, MsgButton::Yes | MsgButton::No) ==
                   MsgButton::Yes;
        });
    });
    if (!saved) {
        // The file and the book are as they were; the typed texts stay, in their mode, for another try.
        SetPanel(0, ModeStatus());
        LastNameEdt->setFocus();
        return;
    }
    SetMode(Mode::Displaying);
    ShowRecord();
}

void TForm1::CancelbtnClick() {
    if (!Typing()) return;
    SetMode(Mode::Displaying);
    if (book_.RecordCount() > 0) ShowRecord();
}

void TForm1::DeleteBtnClick() {
    if (Typing() || book_.Current() == kNoNode) return;
    const TContactRecord& rec = book_.Record(book_.Current());
    const int letter = InitialLetter(rec);
    const QString question =
        QStringLiteral("Are you sure you want to delete ") + FirstAndLastName(rec) + QLatin1Char('?');
    if (services_.dialogs.Message(MsgKind::Confirmation, question, MsgButton::Yes | MsgButton::No) != MsgButton::Yes)
        return;
    RunCommand(services_.dialogs, [&] {
        BusyCursor busy;
        book_.DeleteCurrent();
    });
    // Deleted or not (a failed save leaves the book as the file holds it), the screen shows the book.
    if (book_.RecordCount() == 0 && letter >= 0) letters_[letter]->setChecked(false);
    ShowRecord();
}

void TForm1::ClearAll1Click() {
    if (Typing()) return;
    // Return answers Cancel: a reflex key never empties the book.
    if (services_.dialogs.Message(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete all records?"),
                                  MsgButton::Ok | MsgButton::Cancel, {}, MsgButton::Cancel) != MsgButton::Ok)
        return;
    RunCommand(services_.dialogs, [&] {
        BusyCursor busy;
        book_.ClearAll();
    });
    if (book_.RecordCount() > 0) { // the save failed: the book is back as the file holds it
        ShowRecord();
        return;
    }
    FillBoxes({});
    UpdateActions();
    SetPanel(1, QStringLiteral("Current Record:  "));
    SetPanel(2, QStringLiteral("Total Records:  "));
}

// Undo and Restore write the file and leave the book in memory to a load, as at start.
void TForm1::Undo1Click() {
    if (Typing()) return;
    QString undone;
    if (RunCommand(services_.dialogs,
                   [&] {
                       BusyCursor busy;
                       undone = history_.Undo();
                   }) &&
        !undone.isEmpty())
        ReloadBook();
    else
        UpdateActions(); // the history as it is now: a failed undo changed nothing
}

// The window is not run in an event loop of its own: its Restore or Cancel ends the command.
void TForm1::Restore1Click() {
    if (Typing()) return;
    const std::vector<HistoryStep> steps = history_.Recent();
    if (steps.empty()) return;
    auto* form = new TRestoreForm(steps);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::ApplicationModal);
    connect(form, &QDialog::finished, this, [this, form](int result) {
        if (result != QDialog::Accepted || form->Chosen() == 0 || Typing()) return;
        if (RunCommand(services_.dialogs, [&] {
                BusyCursor busy;
                history_.Restore(form->Chosen());
            }))
            ReloadBook();
        else
            UpdateActions();
    });
    form->show();
}

void TForm1::NextBtnClick() {
    if (Typing() || book_.Current() == kNoNode) return;
    book_.GoToRecord(book_.CurrentPosition() + 1);
    ShowRecord();
}

void TForm1::PreviousBtnClick() {
    if (Typing() || book_.Current() == kNoNode) return;
    book_.GoToRecord(book_.CurrentPosition() - 1);
    ShowRecord();
}

// ---------------------------------------------------------------------------------------------
// Search

void TForm1::SearchBtnClick() {
    if (Typing()) return;
    QString typed;
    if (!services_.dialogs.InputBox(QStringLiteral("Search"), QStringLiteral("Enter a name to search:"), typed) ||
        typed.isEmpty())
        return;
    // The bar plays ten steps; with fewer than 199 contacts the interval is 0 and it doesn't move.
    const int interval = book_.NumberingCounter() / 200;
    Timer2->setInterval(interval);
    if (interval > 0) Timer2->start();
    if (book_.Search(typed))
        ShowRecord();
    else
        services_.dialogs.Message(MsgKind::Information, QStringLiteral("The record was not found!"), MsgButton::Ok);
}

void TForm1::Timer2Timer() {
    Progr->setValue(Progr->value() + 10);
    if (Progr->value() >= 100) {
        Progr->setValue(0);
        Timer2->stop();
    }
}

// ---------------------------------------------------------------------------------------------
// Dialing

void TForm1::DialStoredNumber(QLineEdit* box, int field) {
    if (box->text().isEmpty() || book_.Current() == kNoNode) return;
    const ShortText& stored = book_.Record(book_.Current()).field[field];
    // The question is a stored text, cut at 255 characters.
    phone_->ConfirmAndDial(FromStored(stored.data(), stored.size()), kShortTextMax);
}

void TForm1::DialHomeNumber1Click() {
    DialStoredNumber(HomePhoneEdt, kHomePhone);
}

void TForm1::DialBusinessNumber1Click() {
    DialStoredNumber(BusPhoneEdt, kBusinessPhone);
}

void TForm1::DialCustomNumber1Click() {
    phone_->DialCustomNumber();
}

// ---------------------------------------------------------------------------------------------
// Spoken numbers

void TForm1::SpeakNumber(QLineEdit* box) {
    // Only a number on display is spoken, and only with the sound on.
    if (box->isReadOnly()) phone_->Speak(box->text());
}

void TForm1::HomePhoneEdtDblClick() {
    SpeakNumber(HomePhoneEdt);
}

void TForm1::BusPhoneEdtDblClick() {
    SpeakNumber(BusPhoneEdt);
}

void TForm1::Timer5Timer() {
    phone_->Timer5Timer();
}

// ---------------------------------------------------------------------------------------------
// Printing

void TForm1::LabelMClick() {
    emit LabelWanted(FirstNameEdt->text(), LastNameEdt->text(), AddressEdt1->text(), AddressEdt2->text());
}

void TForm1::CurrentRecord1Click() {
    if (book_.Current() == kNoNode) return;
    const TContactRecord contact = book_.Record(book_.Current());
    // The comments as the box shows the contact's (wrapped at its width), also while another text is typed.
    printer_.CurrentRecord1Click(contact, WrappedLines(*Memo1, ReadFields(contact)[kComments]));
}

void TForm1::AllRecords1Click() {
    if (book_.RecordCount() == 0) return;
    printer_.AllRecords1Click(book_);
}

void TForm1::ShowCalendar1Click() {
    emit CalendarWanted();
}

void TForm1::PhoneBookProperties1Click() {
    emit SettingsWanted();
}

// ---------------------------------------------------------------------------------------------
// Help menu

void TForm1::Help2Click() {
    help_.ShowHelp();
}

void TForm1::VantrelHomePage1Click() {
    help_.OpenHomePage(kMakerHomePageUrl);
}

void TForm1::TelvaraHomePage1Click() {
    help_.OpenHomePage(kProductHomePageUrl);
}

void TForm1::About1Click() {
    emit AboutWanted(soundOn_);
}

// ---------------------------------------------------------------------------------------------
// Import and export

TImportExport& TForm1::ImportExport() {
    if (!importExport_) importExport_ = std::make_unique<TImportExport>(services_.dialogs, book_, this);
    return *importExport_;
}

void TForm1::Import1Click() {
    if (Typing()) return;
    // After an import the first new contact is shown; after a failed one, the book as its file holds it.
    if (ImportExport().Import() || book_.RecordCount() > 0) ShowRecord();
}

void TForm1::Export1Click() {
    if (Typing()) return;
    ImportExport().Export();
}

// ---------------------------------------------------------------------------------------------
// Sync

void TForm1::SyncContacts1Click() {
    if (Typing()) return; // the reload at the end would take what is typed
    sync_->Start();
}

void TForm1::SyncEnded(const carddav::SyncSummary& summary) {
    try {
        history_.Open(); // the sync's changes are the newest ones to undo
    } catch (const std::exception&) {
    }
    ReloadBook();
    SetPanel(0, summary.Failed() ? QStringLiteral("Sync failed") : QStringLiteral("Contacts synced"));
}

void TForm1::SyncSettings1Click() {
    auto* window = new TSyncSettingsWindow(*sync_, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->open();
}

} // namespace telvara
