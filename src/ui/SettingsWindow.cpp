/*
 * Builds a fixed-size, three-page settings window over the program's Settings and keeps it in step
 * with them. Each time the window becomes active, FormActivate copies the settings into the
 * controls, so unsaved edits are dropped. The one exception is the return from the advanced mail
 * dialog, which edits a copy, mail_, that &Save merges back. SaveBTNClick writes the controls into
 * the settings in memory and closes. StopForDamagedMailSettings lets mail windows send the person
 * here when the file held damaged mail lines.
 */
#include "ui/SettingsWindow.h"
#include "core/NumberSpeaker.h"
#include "ui/MailAdvancedWindow.h"
#include "ui/Named.h"
#include "ui/StoredTextLimit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <limits>
#include <utility>

namespace telvara {

namespace {

const QColor kNavy(0, 0, 128);

void SetCaptionColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

} // namespace

// settings_ is read on each activation and written by &Save; services_ supplies the sound player
// and the assets for the voice test.
TForm11::TForm11(Services& services, Settings& settings)
    // A title bar with the caption and no buttons, over a single fixed border: the window is left through its own
    // "&Save" and "&Close" (or Escape, which presses "&Close").
    : TopWindow(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      services_(services), settings_(settings) {
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(299, 243);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    // Centred once on the primary screen's free area; with no primary screen the window keeps its
    // default position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    PageControl1->setGeometry(6, 6, 287, 196);
    PageControl1->setAccessibleName(QStringLiteral("Settings pages")); // takes the focus for its tabs

    // The "Telvara" page.
    auto* general = new QWidget;
    general->setObjectName(QStringLiteral("TelvaraTAB"));
    SoundCB = Named(new QCheckBox(QStringLiteral("Sound"), general), "SoundCB", "Toggle sound on or off");
    SoundCB->setGeometry(12, 10, 70, 20);
    Image1 = Named(new QLabel(general), "Image1");
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
    Image1->setGeometry(84, 12, 16, 16);
    auto* voice = new QGroupBox(QStringLiteral("Voice"), general);
    voice->setGeometry(10, 38, 126, 116);
    MaleRB = Named(new QRadioButton(QStringLiteral("Male"), voice), "MaleRB", "Toggle male voice");
    MaleRB->setGeometry(10, 22, 100, 20);
    FemaleRB = Named(new QRadioButton(QStringLiteral("Female"), voice), "FemaleRB", "Toggle female voice");
    FemaleRB->setGeometry(10, 46, 100, 20);
    BitBtn1 =
        Named(new QPushButton(QStringLiteral("&Test"), voice), "BitBtn1", "Click to hear a test of the selected voice");
    BitBtn1->setGeometry(10, 76, 80, 25);
    auto* units = new QGroupBox(QStringLiteral("Units of Measurement"), general);
    units->setGeometry(144, 38, 128, 116);
    ImperialRB = Named(new QRadioButton(QStringLiteral("Imperial"), units), "ImperialRB", "Toggle Imperial units");
    ImperialRB->setGeometry(10, 22, 100, 20);
    MetricRB = Named(new QRadioButton(QStringLiteral("Metric"), units), "MetricRB", "Toggle Metric units");
    MetricRB->setGeometry(10, 46, 100, 20);
    PageControl1->addTab(general, QStringLiteral("Telvara"));

    // The "E-Mail" page.
    EMailTAB = new QWidget;
    EMailTAB->setObjectName(QStringLiteral("EMailTAB"));
    auto* mail = new QGroupBox(EMailTAB);
    mail->setToolTip(QStringLiteral("E-mail settings"));
    mail->setGeometry(6, 4, 270, 156);
    // Makes one labelled row: the label sits 2 pixels below its 21-pixel box, and rows are 26
    // apart, so the fifth row, at y 112, ends at 133, just above the note and Advanced row.
    auto field = [mail](const char* label, const char* name, int y) {
        auto* l = new QLabel(QString::fromLatin1(label), mail);
        l->setGeometry(8, y + 2, 92, 18);
        auto* e = Named(new QLineEdit(mail), name);
        e->setGeometry(100, y, 160, 21);
        l->setBuddy(e); // the label names the box for assistive technology
        return e;
    };
    SMTPServerEDT = field("SMTP Server:", "SMTPServerEDT", 8);
    ReplyEDT = field("E-Mail Address:", "ReplyEDT", 34);
    POPServerEDT = field("POP Server:", "POPServerEDT", 60);
    UsernameEDT = field("Username:", "UsernameEDT", 86);
    PasswordEDT = field("Password:", "PasswordEDT", 112);
    PasswordEDT->setEchoMode(QLineEdit::Password);
    PasswordEDT->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // each character shows as "*"
    // The note shares its row with Advanced; PasswordEdited hides the button while the note has
    // text.
    PasswordNote = Named(new QLabel(mail), "PasswordNote");
    PasswordNote->setGeometry(8, 135, 256, 18);
    SetCaptionColour(PasswordNote, Qt::red);
    PasswordNote->setWordWrap(true);
    connect(PasswordEDT, &QLineEdit::textEdited, this, &TForm11::PasswordEdited);
    // Below the password, where the password's note shows while there is one.
    AdvancedBTN = Named(new QPushButton(QStringLiteral("Advanced..."), mail), "AdvancedBTN",
                        "Ports, secure connections and the login for sending");
    AdvancedBTN->setGeometry(184, 134, 76, 20);
    connect(AdvancedBTN, &QPushButton::clicked, this, &TForm11::AdvancedBTNClick);
    PageControl1->addTab(EMailTAB, QStringLiteral("E-Mail"));

    // The "Dialing" page.
    auto* modem = new QWidget;
    modem->setObjectName(QStringLiteral("ModemTAB"));
    auto* dialing = new QGroupBox(modem);
    dialing->setToolTip(QStringLiteral("Dialing settings"));
    dialing->setGeometry(6, 4, 270, 156);
    auto* prefixLabel = new QLabel(QStringLiteral("Outside line access prefix:"), dialing);
    prefixLabel->setGeometry(8, 10, 150, 18);
    Edit1 = Named(new QLineEdit(dialing), "Edit1");
    Edit1->setGeometry(160, 8, 100, 21);
    prefixLabel->setBuddy(Edit1);
    // The settings file keeps one value per line, of a bounded length: what does not fit is refused as typed.
    for (QLineEdit* e : {SMTPServerEDT, ReplyEDT, POPServerEDT, UsernameEDT, Edit1}) LimitToSettingsLine(e);
    // Only the password may take line breaks here; PasswordEdited then decides which of its
    // characters are refused.
    LimitToSettingsLine(PasswordEDT, true);
    auto* phoneType = new QGroupBox(QStringLiteral("Phone Type"), dialing);
    phoneType->setToolTip(QStringLiteral("Toggle modem COM port settings"));
    phoneType->setGeometry(8, 40, 252, 80);
    COM1 = Named(new QRadioButton(QStringLiteral("Tone Dialing"), phoneType), "COM1");
    COM1->setGeometry(10, 22, 150, 20);
    COM2 = Named(new QRadioButton(QStringLiteral("Pulse Dialing"), phoneType), "COM2");
    COM2->setGeometry(10, 46, 150, 20);
    PageControl1->addTab(modem, QStringLiteral("Dialing"));

    SaveBTN = Named(new QPushButton(QStringLiteral("&Save"), this), "SaveBTN", "Click to save changes to settings");
    SaveBTN->setGeometry(136, 210, 75, 25);
    Button1 =
        Named(new QPushButton(QStringLiteral("&Close"), this), "Button1", "Click to discard changes and close window");
    Button1->setGeometry(218, 210, 75, 25);

    // Design state, before the settings are loaded.
    SoundCB->setChecked(true);
    MaleRB->setChecked(true);
    ImperialRB->setChecked(true);
    COM1->setChecked(true);
    SetCaptionColour(SoundCB, Qt::red);
    PairColours(MaleRB, FemaleRB);
    PairColours(ImperialRB, MetricRB);
    PairColours(COM1, COM2);

    // Connected after the design state, so that state fires nothing; every later toggle, by click
    // or by FormActivate, reaches both the colouring and the SoundChanged signal.
    connect(SoundCB, &QCheckBox::toggled, this, &TForm11::SoundCBClick);
    connect(SoundCB, &QCheckBox::toggled, this, &TForm11::SoundChanged);
    // The two buttons of each group are exclusive siblings, so a's toggled fires on every change
    // in the pair and one connection is enough.
    for (auto [a, b] : {std::pair{MaleRB, FemaleRB}, std::pair{ImperialRB, MetricRB}}) {
        connect(a, &QRadioButton::toggled, this, [this, a, b] { PairColours(a, b); });
    }
    // A change toggles both COM1 and COM2; recolouring only from the one turned on does it once
    // per change.
    connect(COM1, &QRadioButton::toggled, this, [this] {
        if (COM1->isChecked()) PairColours(COM1, COM2);
    });
    connect(COM2, &QRadioButton::toggled, this, [this] {
        if (COM2->isChecked()) PairColours(COM1, COM2);
    });
    connect(SaveBTN, &QPushButton::clicked, this, &TForm11::SaveBTNClick);
    connect(Button1, &QPushButton::clicked, this, &TForm11::Button1Click);
    SetEscapeButton(Button1);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm11::BitBtn1Click);
    // Fills the controls from the settings at once, so the window is right before its first
    // activation.
    FormActivate();
}

void TForm11::changeEvent(QEvent* event) {
    TopWindow::changeEvent(event);
    // Only this window becoming active counts; losing activation or any other change leaves the
    // controls as they are.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    if (std::exchange(backFromAdvanced_, false)) return; // the dialog belongs to this window: nothing was left
    // Every other activation reloads the controls from the settings, so changes left unsaved when
    // the window was left are dropped.
    FormActivate();
}

void TForm11::AdvancedBTNClick() {
    // The dialog is made once, owned by this window, and reused; its two connections are made only
    // then, so they are never doubled.
    if (!advanced_) {
        advanced_ = new TMailAdvanced(this);
        // Only a confirmed dialog changes mail_; a cancelled one leaves the pending values as they
        // were.
        connect(advanced_, &QDialog::accepted, this, [this] { advanced_->Store(mail_); });
        connect(advanced_, &QDialog::finished, this, [this] { backFromAdvanced_ = true; });
    }
    // Loaded from mail_ each time, so the dialog shows the values pending for &Save, not those
    // last saved.
    advanced_->Load(mail_);
    // open() shows the dialog window-modal and returns at once; the results arrive through the
    // connections above.
    advanced_->open();
}

void TForm11::ShowAdvancedMailSettings() {
    // The window is shown on its E-Mail page first, so the dialog opens over it.
    ShowEmailPage();
    AdvancedBTNClick();
}

bool StopForDamagedMailSettings(Services& services, const Settings& settings, MailServer server,
                                const std::function<void(MailSettingsPage)>& showPage) {
    // DamagedMailSettings also gets the settings file's path; an empty result means this server's
    // lines are usable and the caller goes on.
    const QString why = DamagedMailSettings(settings, server, services.File(QString::fromLatin1(kSettingsFileName)));
    if (why.isEmpty()) return false;
    services.dialogs.Message(MsgKind::Warning, why);
    // The advanced page is chosen when the damage lies among the advanced values, otherwise the
    // E-Mail page, so the person lands where the damaged value can be set.
    showPage(DamagedAdvancedMailSettings(settings, server) ? MailSettingsPage::Advanced : MailSettingsPage::Email);
    return true;
}

void TForm11::ShowMailSettings(MailSettingsPage page) {
    if (page == MailSettingsPage::Advanced)
        ShowAdvancedMailSettings();
    else
        ShowEmailPage();
}

bool TForm11::SoundChecked() const {
    return SoundCB->isChecked();
}

void TForm11::ShowEmailPage() {
    // Activating the window reaches changeEvent, which reloads the controls from the settings
    // unless the advanced dialog just closed.
    PageControl1->setCurrentWidget(EMailTAB);
    show();
    raise();
    activateWindow();
}

// Of each pair of options, the selected one has a navy caption and the other a black one.
void TForm11::PairColours(QRadioButton* first, QRadioButton* second) {
    SetCaptionColour(first, first->isChecked() ? kNavy : Qt::black);
    SetCaptionColour(second, first->isChecked() ? Qt::black : kNavy);
}

void TForm11::SoundCBClick() {
    SetCaptionColour(SoundCB, SoundCB->isChecked() ? Qt::red : Qt::blue);
    Image1->setVisible(SoundCB->isChecked());
}

// The settings file can't keep every character in a password; such a character is refused as typed.
void TForm11::PasswordEdited(const QString& text) {
    // An empty problem means the whole text can be stored; otherwise the problem's text is what
    // the note shows.
    const QString problem = PasswordProblem(text);
    if (problem.isEmpty()) {
        lastGoodPassword_ = text;
        PasswordNote->clear();
        AdvancedBTN->show();
        return;
    }
    // textEdited comes only from the person's edits, so the setText below does not call this
    // again. The cursor is clamped because the restored text can be shorter: refusing a
    // 3-character paste at the end of "abcd" leaves the cursor at 7, put back to 4.
    const int cursor = PasswordEDT->cursorPosition();
    PasswordEDT->setText(lastGoodPassword_);
    PasswordEDT->setCursorPosition(std::min(cursor, int(lastGoodPassword_.size())));
    PasswordNote->setText(problem);
    AdvancedBTN->hide(); // the note takes the row until the password is fine again
}

void TForm11::FormActivate() {
    (settings_.voice == 1 ? FemaleRB : MaleRB)->setChecked(true);
    SoundCB->setChecked(settings_.sound == 1);
    // Called directly so the caption and icon follow the box even when setChecked changed nothing
    // and sent no toggled.
    SoundCBClick();
    (settings_.measurementSystem == 1 ? ImperialRB : MetricRB)->setChecked(true);
    SMTPServerEDT->setText(settings_.smtpServer);
    ReplyEDT->setText(settings_.emailAddress);
    POPServerEDT->setText(settings_.popServer);
    UsernameEDT->setText(settings_.username);
    PasswordEDT->setText(settings_.password);
    // Until the person types an acceptable password, a refusal in PasswordEdited puts back this
    // stored one.
    lastGoodPassword_ = settings_.password;
    PasswordNote->clear();
    AdvancedBTN->show();
    // A fresh copy for the advanced dialog: advanced values confirmed but not saved are dropped
    // here too.
    mail_ = settings_;
    Edit1->setText(settings_.dialingPrefix);
    // Any other comPort leaves the dialing buttons as they were; only the checked one is painted
    // navy here, and the toggled handlers repaint both when the choice changed.
    if (settings_.comPort == '1') {
        COM1->setChecked(true);
        SetCaptionColour(COM1, kNavy);
    } else if (settings_.comPort == '2') {
        COM2->setChecked(true);
        SetCaptionColour(COM2, kNavy);
    }
}

void TForm11::SaveBTNClick() {
    settings_.sound = SoundCB->isChecked() ? 1 : 0;
    // Stored as the reverse of FormActivate's reading: Male 0, Female 1; Imperial 1, Metric 0.
    settings_.voice = MaleRB->isChecked() ? 0 : 1;
    settings_.measurementSystem = ImperialRB->isChecked() ? 1 : 0;
    settings_.smtpServer = SMTPServerEDT->text();
    settings_.emailAddress = ReplyEDT->text();
    settings_.popServer = POPServerEDT->text();
    settings_.username = UsernameEDT->text();
    settings_.password = PasswordEDT->text();
    settings_.dialingPrefix = Edit1->text();
    // The advanced values come from mail_, the copy the advanced dialog stored into, not from this
    // window's controls.
    settings_.smtpPort = mail_.smtpPort;
    settings_.smtpSecurity = mail_.smtpSecurity;
    settings_.smtpUsername = mail_.smtpUsername;
    settings_.smtpPassword = mail_.smtpPassword;
    settings_.popPort = mail_.popPort;
    settings_.popSecurity = mail_.popSecurity;
    // With neither button checked, comPort keeps its value.
    if (COM1->isChecked())
        settings_.comPort = '1';
    else if (COM2->isChecked())
        settings_.comPort = '2';
    // What the window shows the person has now set; the advanced mail values only once their dialog was confirmed
    // (and a damaged security only once one was chosen). "Modem delay" is shown nowhere and stays as it stood.
    for (int line = kSoundLine; line <= kVoiceLine; ++line) settings_.Mend(line);
    for (int line = kSmtpPortLine; line <= kPopSecurityLine; ++line)
        if (!mail_.Damaged(line)) settings_.Mend(line);
    // The next activation loads the controls from the values just stored.
    close();
}

void TForm11::Button1Click() {
    // Nothing is copied back: the next activation reloads the controls from the settings, dropping
    // what was typed.
    close();
}

void TForm11::BitBtn1Click() {
    // The test follows the buttons on screen, not the saved setting, and ignores the sound setting.
    services_.sound.Play(services_.Asset(NumberSpeaker::TestFile(MaleRB->isChecked())));
}

} // namespace telvara
