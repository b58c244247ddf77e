#include "ui/ComposeWindow.h"
#include "core/mail/MailBody.h"
#include "ui/MailNotice.h"
#include "ui/Named.h"
#include "ui/Printing.h"
#include "ui/SettingsWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace telvara {

namespace {

constexpr int kClientWidth = 480;
constexpr int kClientHeight = 322;
constexpr int kMemoWidth = 337; // the editor's width sets where its lines wrap
const QString kMailFilter = QStringLiteral("Mail Files (*.tvm);;All Files (*)");
const QString kMailSuffix = QStringLiteral("tvm");

// A name typed without a suffix gets the mail files' one, as the file dialogs do.
QString WithDefaultSuffix(const QString& name, bool mustExist) {
    if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
    const QString withSuffix = name + u'.' + kMailSuffix;
    if (mustExist && QFileInfo::exists(name) && !QFileInfo::exists(withSuffix)) return name;
    return withSuffix;
}

} // namespace

TForm9::TForm9(Services& services, const Settings& settings, TMainPrinter& printer, TStatusLine& status)
    : FixedWindow("Form9", QStringLiteral("E-mail to"), {kClientWidth, kClientHeight},
                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      services_(services), settings_(settings), printer_(printer), status_(status), session_(*this) {
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    Image1 = AddMailSettingsButton(this, QStringLiteral("Click to show E-mail settings"));
    connect(Image1, &QToolButton::clicked, this, &TForm9::Image1Click);

    auto box = [this](const char* name, const char* label, int y) {
        auto* edit = Named(new QLineEdit(this), name);
        edit->setGeometry(128, y, kMemoWidth, 21);
        auto* l = new QLabel(QString::fromLatin1(label), this);
        l->setGeometry(70, y + 3, 56, 16);
        l->setBuddy(edit);
        return edit;
    };
    ToEdt = box("ToEdt", "To:", 10);
    CCEDT = box("CCEDT", "CC:", 36);
    SubjectEDT = box("SubjectEDT", "Subject:", 62);
    auto* messageLabel = new QLabel(QStringLiteral("Message:"), this);
    messageLabel->setGeometry(70, 90, 56, 16);
    MessageMEMO = Named(new QPlainTextEdit(this), "MessageMEMO");
    MessageMEMO->setGeometry(128, 88, kMemoWidth, 172);
    MessageMEMO->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MessageMEMO->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MessageMEMO->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    MessageMEMO->setTabChangesFocus(true);
    messageLabel->setBuddy(MessageMEMO);
    connect(ToEdt, &QLineEdit::textChanged, this, &TForm9::ToEdtChange);
    connect(SubjectEDT, &QLineEdit::textChanged, this, &TForm9::ToEdtChange);
    connect(MessageMEMO, &QPlainTextEdit::textChanged, this, &TForm9::ToEdtChange);

    auto button = [this](const char* name, const char* caption, const char* hint, int x) {
        auto* b = Named(new QPushButton(QString::fromLatin1(caption), this), name, QString::fromLatin1(hint));
        b->setGeometry(x, 268, 64, 25);
        return b;
    };
    OpenBTN = button("OpenBTN", "&Open", "Click to open a saved message", 128);
    // Alt+S is Send's: Save, beside it, takes its V.
    SaveBTN = button("SaveBTN", "Sa&ve", "Click to save message", 197);
    PrintBtn = button("PrintBtn", "&Print", "Click to print message", 266);
    SendBTN = button("SendBTN", "&Send", "Click to send message", 335);
    cancelBTN = button("cancelBTN", "&Close", "Click to close window", 404);
    connect(OpenBTN, &QPushButton::clicked, this, &TForm9::OpenBTNClick);
    connect(SaveBTN, &QPushButton::clicked, this, &TForm9::SaveBTNClick);
    connect(PrintBtn, &QPushButton::clicked, this, &TForm9::PrintBtnClick);
    connect(SendBTN, &QPushButton::clicked, this, &TForm9::SendBTNClick);
    connect(cancelBTN, &QPushButton::clicked, this, &TForm9::CancelBTNClick);
    // Escape closes as the title bar does, keeping what was typed: a reflex key never throws a letter away, as
    // Close (which empties the boxes) would.
    SetEscapeCloses(true);

    StatusBar1 = Named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, kClientHeight - 20, kClientWidth, 20);

    // A notice window of the window's own, so that a notice of the exchange never takes over a mail
    // check's notice, its texts or its menu items.
    notice_ = std::make_unique<TForm14>();
    connect(notice_.get(), &TForm14::OkPressed, this, &TForm9::NoticeClosed);
    connect(notice_.get(), &TForm14::MailSettingsWanted, this, &TForm9::MailSettingsWanted);

    ToEdtChange();
    setWindowTitle(QStringLiteral("E-mail to"));
}

TForm9::~TForm9() {
    session_.Stop();
    session_.SetTransport(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The boxes

QString TForm9::ToText() const {
    return ToEdt->text();
}
QString TForm9::CcText() const {
    return CCEDT->text();
}
QString TForm9::SubjectText() const {
    return SubjectEDT->text();
}
QString TForm9::MessageText() const {
    return MessageMEMO->toPlainText();
}
QString TForm9::StatusText() const {
    return StatusBar1->currentMessage();
}

QStringList TForm9::MessageLines() const {
    return WrappedLines(*MessageMEMO, MessageMEMO->toPlainText());
}

void TForm9::SetMessageLines(const QStringList& lines) {
    // A last empty line needs a line break of its own, or it would end the line before it.
    QString text = lines.join(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) text += u'\n';
    MessageMEMO->setPlainText(text);
}

void TForm9::ToEdtChange() {
    setWindowTitle(QStringLiteral("E-mail to ") + ToEdt->text());
    const bool ready = !ToEdt->text().isEmpty() && !MessageMEMO->document()->isEmpty();
    SaveBTN->setEnabled(ready);
    SendBTN->setEnabled(ready);
    PrintBtn->setEnabled(ready);
}

void TForm9::EmptyBoxes() {
    ToEdt->clear();
    CCEDT->clear();
    SubjectEDT->clear();
    MessageMEMO->clear();
}

void TForm9::SetStatus(const QString& text) {
    StatusBar1->showMessage(text);
    StatusBar1->repaint();
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TForm9::SendEmail2Click(const QString& address) {
    // Only a box whose text changes sets the caption anew.
    auto empty = [this] {
        CCEDT->clear();
        SubjectEDT->clear();
        if (!MessageMEMO->document()->isEmpty()) MessageMEMO->clear();
        StatusBar1->clearMessage();
    };
    if (!address.isEmpty()) {
        ToEdt->setText(address);
        setWindowTitle(QStringLiteral("Send E-Mail to ") + address);
        empty();
        SubjectEDT->setFocus();
    } else {
        ToEdt->clear();
        empty();
        ToEdt->setFocus();
    }
    show();
    raise();
    activateWindow();
}

void TForm9::ComposeDraft(const MailDraft& draft) {
    SendEmail2Click(draft.to);
    CCEDT->setText(draft.cc);
    SubjectEDT->setText(draft.subject);
    MessageMEMO->setPlainText(draft.body);
    // The writing goes on where the link left off.
    if (draft.to.isEmpty()) ToEdt->setFocus();
    else if (draft.subject.isEmpty()) SubjectEDT->setFocus();
    else MessageMEMO->setFocus();
}

void TForm9::ShowMessageDraft(const QString& to, const QString& cc, const QString& subject, const QString& body,
                              DraftBox focus) {
    setWindowTitle(subject);
    ToEdt->setText(to);
    CCEDT->setText(cc);
    SubjectEDT->setText(subject);
    MessageMEMO->setPlainText(body);
    show();
    raise();
    activateWindow();
    // Never on the picture button, where the first space typed would open the settings over the message.
    (focus == DraftBox::Message ? static_cast<QWidget*>(MessageMEMO) : ToEdt)->setFocus();
}

void TForm9::showEvent(QShowEvent* event) {
    FixedWindow::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TForm9::FormShow() {
    StatusBar1->clearMessage();
    // A new connection each time the window is shown; the last one was let go when it closed.
    ReleaseSocket();
    session_.Stop();
    if (services_.newTransport) socket_ = services_.newTransport(session_);
    session_.SetTransport(socket_.get());
}

void TForm9::changeEvent(QEvent* event) {
    FixedWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TForm9::FormActivate() {
    status_.SetText(QStringLiteral("Status: Sending mail"));
}

void TForm9::closeEvent(QCloseEvent* event) {
    FormClose();
    FixedWindow::closeEvent(event);
}

void TForm9::FormClose() {
    // The exchange ends where it stands: closing never waits for the server.
    session_.Stop();
    ReleaseSocket();
}

void TForm9::ReleaseSocket() {
    session_.SetTransport(nullptr);
    if (!socket_) return;
    socket_->CloseHostSocket();
    // This may run inside one of the connection's own events (a notice opened from a reply): the object
    // goes once that event has returned.
    released_ = std::move(socket_);
    QTimer::singleShot(0, this, [this] { released_.reset(); });
}

void TForm9::CancelBTNClick() {
    EmptyBoxes();
    close();
}

void TForm9::Image1Click() {
    ShowEmailSettings();
}

void TForm9::ShowEmailSettings() {
    emit MailSettingsWanted(MailSettingsPage::Email);
}

// ---------------------------------------------------------------------------------------------
// Sending

void TForm9::SendBTNClick() {
    if (StopForDamagedMailSettings(services_, settings_, MailServer::Smtp,
                                   [this](MailSettingsPage page) { emit MailSettingsWanted(page); }))
        return;
    mail::SmtpMessage m;
    m.server = settings_.smtpServer;
    m.userAddress = settings_.emailAddress;
    m.to = ToEdt->text();
    m.cc = CCEDT->text();
    m.subject = SubjectEDT->text();
    m.lines = MessageLines();
    m.softBreaks = mail::EditorWraps(MessageMEMO->toPlainText(), m.lines);
    m.port = SmtpPort(settings_);
    m.security = settings_.smtpSecurity;
    m.username = settings_.smtpUsername;
    m.password = settings_.smtpPassword;
    session_.SendBTNClick(m);
}

void TForm9::SmtpStatus(const QString& text) {
    SetStatus(text);
}

void TForm9::SmtpNotice(const QString& caption, const QString& text, bool modal) {
    notice_->ShowNotice(caption, text, modal);
}

void TForm9::NoticeClosed(const QString& caption) {
    // The notice's OK has opened the settings after an error of the server or of a setting.
    if (caption == QStringLiteral("SMTP Error")) SetStatus(QStringLiteral("Status:"));
    if (closeAfterNotice_) {
        closeAfterNotice_ = false;
        close();
        EmptyBoxes();
    }
}

void TForm9::SmtpSettingsMissing(const QString& text) {
    services_.dialogs.Message(MsgKind::Plain, text, MsgButton::Ok);
    ShowEmailSettings();
}

void TForm9::SmtpSent() {
    // The window closes once the user has seen the notice.
    if (notice_->isVisible()) {
        closeAfterNotice_ = true;
        return;
    }
    close();
    EmptyBoxes();
}

// ---------------------------------------------------------------------------------------------
// The mail file and printing

void TForm9::SaveBTNClick() {
    const QString path = WithDefaultSuffix(
        services_.dialogs.SaveFileName(QStringLiteral("Save Mail As"), kMailFilter, QStringLiteral("Untitled")), false);
    if (path.isEmpty()) return;
    const mail::MailDraft draft{ToEdt->text(), CCEDT->text(), SubjectEDT->text(), MessageLines()};
    RunCommand(services_.dialogs, [&] { mail::WriteMailFile(path, draft); });
}

void TForm9::OpenBTNClick() {
    const QString path = WithDefaultSuffix(services_.dialogs.OpenFileName(QStringLiteral("Open"), kMailFilter), true);
    if (path.isEmpty()) return;
    std::optional<mail::MailDraft> draft;
    if (!RunCommand(services_.dialogs, [&] { draft = mail::ReadMailFile(path); })) return;
    if (!draft) {
        services_.dialogs.Message(MsgKind::Plain,
                                  QStringLiteral("The file you have selected is not a saved Telvara mail file"));
        return;
    }
    MessageMEMO->clear();
    SetMessageLines(draft->lines);
    ToEdt->setText(draft->to);
    CCEDT->setText(draft->cc);
    SubjectEDT->setText(draft->subject);
}

void TForm9::PrintBtnClick() {
    printer_.PrintComposed(ToEdt->text(), CCEDT->text(), SubjectEDT->text(), MessageLines());
}

} // namespace telvara
