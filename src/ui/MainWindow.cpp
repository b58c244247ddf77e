#include "ui/MainWindow.h"
#include "core/DataIo.h"
#include "core/IoError.h"
#include "core/Text.h"
#include "ui/BusyCursor.h"
#include "ui/HelpWindow.h"
#include "ui/ImportExport.h"
#include "ui/IntroWindow.h"
#include "ui/MailCheck.h"
#include "ui/StoredTextLimit.h"
#include "ui/TapiDial.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <utility>

namespace telvara {

namespace {

const QColor kAqua(0, 255, 255);

// The boxes by their labels, in record order.
const QString kFieldNames[kFieldCount] = {
    QStringLiteral("The last name"),         QStringLiteral("The first name"),
    QStringLiteral("The address"),           QStringLiteral("The address's second line"),
    QStringLiteral("The home phone number"), QStringLiteral("The business phone number"),
    QStringLiteral("The e-mail address"),    QStringLiteral("The comment")};

const char kFirstUseNote[] = "FIRST USE NOTE:\r\n\r\nPlease choose 'Options | Telvara Settings' from the menu\r\n"
                             "and set the E-mail and Dialing properties.";

// The letter's index 0 to 25 when the first character of a stored name, upper-cased, is A to Z.
int LetterOf(const ShortText& name) {
    if (name.size() == 0) return -1;
    const char c = FoldAZ(name.chars[0]);
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

} // namespace

TForm1::TForm1(Services& services, Settings& settings, TStatusLine& status, TMailCheck& mailCheck, TIntroForm* intro)
    : services_(services), book_(services.File(QStringLiteral("Telvara.dat"))), settings_(settings),
      mailCheck_(mailCheck), intro_(intro), printer_(services.dialogs) {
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
    // The telephony component, with its stored settings applied in order: the status window stays hidden
    // and the call's user interface is left to the line service.
    Tap1 = new TTapiDial(services_.line, services_.dialogs, this);
    Tap1->setObjectName(QStringLiteral("Tap1"));
    Tap1->SetTelephonNo(QStringLiteral("WWWWWW9865"));
    Tap1->SetCallDialog(TCallDialog::Win95);
    Tap1->SetDialTone(true);
    Tap1->SetDialMethod(TDialMethod::Tone);
    Tap1->SetStatusWindow(true);
    FormCreate();
}

TForm1::~TForm1() {
    // FormDestroy: the settings are written on every way out.
    WriteSettingsFile();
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
    ReadSettingsFile();
    LoadContacts();
    if (book_.RecordCount() == 0) {
        UpdateActions();
    } else {
        book_.GoToRecord(1);
        ShowRecord();
    }
}

// A missing file starts with the defaults and is written at exit. A damaged line is said, keeps its default and
// stays in the file as it stood; a file that can't be read at all is said with the system's reason.
void TForm1::ReadSettingsFile() {
    const QString path = SettingsPath();
    try {
        ReadSettings(path, settings_);
    } catch (const IoError& e) {
        settings_ = Settings{};
        if (!QFileInfo::exists(path)) {
            services_.dialogs.Message(MsgKind::Plain, QStringLiteral("INI file not found. Creating new INI file..."));
        } else {
            services_.dialogs.Message(MsgKind::Warning,
                                      QStringLiteral("The settings file can't be read: %1\r\n\r\nThe program starts "
                                                     "with the default settings.")
                                          .arg(QString::fromStdString(e.what())));
        }
        return;
    }
    const QString report = SettingsDamageReport(settings_, path);
    if (!report.isEmpty()) services_.dialogs.Message(MsgKind::Warning, report);
}

void TForm1::LoadContacts() {
    LoadReport report;
    if (!RunCommand(services_.dialogs, [&] {
            BusyCursor busy;
            report = book_.LoadContacts();
        }))
        return;
    if (report.trailingBytes > 0) {
        services_.dialogs.Message(
            MsgKind::Warning,
            QStringLiteral("The contact file %1 is damaged: its last %2 bytes are not a whole record.\r\n\r\n"
                           "The %3 whole records were loaded. Before the book is next saved, the file as it is "
                           "now will be kept as %4.")
                .arg(book_.FilePath())
                .arg(report.trailingBytes)
                .arg(report.wholeRecords)
                .arg(ContactBook::DamagedCopyName(book_.FilePath())));
    }
}

// The settings are written twice on the way out (by the command that ends the program, then as the window
// is destroyed). A failure is shown once: the second write of the same settings fails quietly.
void TForm1::WriteSettingsFile() {
    try {
        WriteSettings(SettingsPath(), settings_);
        failedSettings_.reset();
    } catch (const std::exception& e) {
        if (failedSettings_ != settings_) ShowError(services_.dialogs, e);
        failedSettings_ = settings_;
    }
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
    WriteSettingsFile();
    QCoreApplication::exit(1); // the windows are destroyed as the program ends, which writes the settings again
}

void TForm1::closeEvent(QCloseEvent* event) {
    // FormClose: no question is asked.
    WriteSettingsFile();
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

void TForm1::SetBoxes(Mode mode) {
    const QColor colour = mode == Mode::Displaying ? QApplication::palette().color(QPalette::Base)
                          : mode == Mode::New      ? QToolTip::palette().color(QPalette::ToolTipBase)
                                                   : kAqua;
    const Qt::CursorShape cursor = mode == Mode::Displaying ? Qt::ArrowCursor : Qt::IBeamCursor;
    for (QWidget* box : boxes_) {
        QPalette p = box->palette();
        p.setColor(QPalette::Base, colour);
        box->setPalette(p);
        if (auto* e = qobject_cast<QLineEdit*>(box)) {
            e->setReadOnly(mode == Mode::Displaying);
            e->setCursor(cursor);
        }
    }
    Memo1->setReadOnly(mode == Mode::Displaying);
    Memo1->viewport()->setCursor(cursor);
}

void TForm1::FillBoxes(const ContactFields& fields) {
    for (int i = 0; i < kFieldCount; ++i) {
        if (auto* e = qobject_cast<QLineEdit*>(boxes_[i]))
            e->setText(fields[i]);
        else
            Memo1->setPlainText(fields[i]);
    }
}

ContactFields TForm1::BoxTexts() const {
    ContactFields fields;
    for (int i = 0; i < kFieldCount; ++i) {
        if (auto* e = qobject_cast<QLineEdit*>(boxes_[i]))
            fields[i] = e->text();
        else
            fields[i] = FieldText(Memo1);
    }
    return fields;
}

TContactRecord TForm1::RecordFromBoxes() const {
    return MakeRecord(BoxTexts());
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
    if (const int letter = LetterOf(rec.LastName()); letter >= 0) PressLetter(letter);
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
    const bool browsing = !typing && shown;
    const auto enable = [](std::initializer_list<QObject*> controls, bool on) {
        for (QObject* c : controls) {
            if (auto* w = qobject_cast<QWidget*>(c)) w->setEnabled(on);
            if (auto* a = qobject_cast<QAction*>(c)) a->setEnabled(on);
        }
    };
    enable({NewBtn, New1}, !typing);
    enable({SaveBtn, Cancelbtn}, typing);
    enable({Editbtn, DeleteBtn, Edit1, Delete1, ClearAll1}, browsing);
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
        services_.dialogs.Message(MsgKind::Warning,
                                  kFieldNames[field] + QStringLiteral(" is too long to keep. Please shorten it."),
                                  MsgButton::Ok);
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
            const TContactRecord& r = book_.Record(existing);
            const QString question = FromStored(r.FirstName().data(), r.FirstName().size()) + QLatin1Char(' ') +
                                     FromStored(r.LastName().data(), r.LastName().size()) +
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
    const int letter = LetterOf(rec.LastName());
    const QString question = QStringLiteral("Are you sure you want to delete ") +
                             FromStored(rec.FirstName().data(), rec.FirstName().size()) + QLatin1Char(' ') +
                             FromStored(rec.LastName().data(), rec.LastName().size()) + QLatin1Char('?');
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
    if (services_.dialogs.Message(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete all records?"),
                                  MsgButton::Ok | MsgButton::Cancel) != MsgButton::Ok)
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

// Asks "Are you sure you want to dial <number> ?" (the question cut to `questionLimit` characters) and,
// on Yes, dials the prefix and the number by the method of the settings.
void TForm1::ConfirmAndDial(const QString& number, int questionLimit) {
    const QString question = QStringLiteral("Are you sure you want to dial ") + number + QStringLiteral(" ?");
    if (services_.dialogs.Message(MsgKind::Confirmation, question.left(questionLimit),
                                  MsgButton::Yes | MsgButton::No) != MsgButton::Yes)
        return;
    if (settings_.comPort == '1') Tap1->SetDialMethod(TDialMethod::Tone);
    if (settings_.comPort == '2') Tap1->SetDialMethod(TDialMethod::Pulse);
    numberToDial_ = settings_.dialingPrefix + number;
    Tap1->SetTelephonNo(numberToDial_);
    Tap1->Dial();
}

void TForm1::DialStoredNumber(QLineEdit* box, int field) {
    if (box->text().isEmpty() || book_.Current() == kNoNode) return;
    const ShortText& stored = book_.Record(book_.Current()).field[field];
    // The question is a stored text, cut at 255 characters.
    ConfirmAndDial(FromStored(stored.data(), stored.size()), kShortTextMax);
}

void TForm1::DialHomeNumber1Click() {
    DialStoredNumber(HomePhoneEdt, kHomePhone);
}

void TForm1::DialBusinessNumber1Click() {
    DialStoredNumber(BusPhoneEdt, kBusinessPhone);
}

void TForm1::DialCustomNumber1Click() {
    numberToDial_.clear();
    QString typed;
    if (!services_.dialogs.InputBox(QStringLiteral("Dial A Number"), QStringLiteral("Enter the number to dial:"),
                                    typed) ||
        typed.isEmpty())
        return;
    ConfirmAndDial(typed);
}

// ---------------------------------------------------------------------------------------------
// Spoken numbers

void TForm1::SpeakNumber(QLineEdit* box) {
    // Only a number on display is spoken, and only with the sound on.
    if (box->text().isEmpty() || !box->isReadOnly() || settings_.sound != 1) return;
    speaker_.Start(box->text());
    if (!Timer5->isActive()) Timer5->start(); // a number still being spoken starts over; the timer runs on
}

void TForm1::HomePhoneEdtDblClick() {
    SpeakNumber(HomePhoneEdt);
}

void TForm1::BusPhoneEdtDblClick() {
    SpeakNumber(BusPhoneEdt);
}

void TForm1::Timer5Timer() {
    const QString file = speaker_.Step(settings_.voice);
    if (!file.isEmpty()) services_.sound.Play(services_.File(file));
    if (Timer5->interval() != speaker_.Interval()) Timer5->setInterval(speaker_.Interval()); // restarts the count
    if (!speaker_.Running()) Timer5->stop();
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
    if (!help_) help_ = std::make_unique<THelpWindow>();
    if (!help_->ShowHelp(services_.File(QStringLiteral("Help.hlp"))))
        services_.dialogs.Message(MsgKind::Plain, QStringLiteral("Help File Not Found!"), MsgButton::Ok);
}

void TForm1::OpenHomePage(const char* url) {
    GoToWeb1.SetUrl(QString::fromLatin1(url));
    if (!GoToWeb1.OpenUrl())
        services_.dialogs.Message(MsgKind::Plain, QString::fromLatin1(kBrowserErrorMessage), MsgButton::Ok);
}

void TForm1::VantrelHomePage1Click() {
    OpenHomePage(kMakerHomePageUrl);
}

void TForm1::TelvaraHomePage1Click() {
    OpenHomePage(kProductHomePageUrl);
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

} // namespace telvara
