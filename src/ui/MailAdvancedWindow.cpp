#include "ui/MailAdvancedWindow.h"
#include "ui/NamedComboBox.h"
#include "ui/StoredTextLimit.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

namespace telvara {

namespace {

// The choices in the order of MailSecurity.
const char* const kSmtpChoices[] = {"None (port 25)", "STARTTLS (port 587)", "TLS (port 465)"};
const char* const kPopChoices[] = {"None (port 110)", "STLS (port 110)", "TLS (port 995)"};

QLineEdit* PortEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // A port is a number up to 65535; empty or 0 is the default of the chosen security.
    e->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral(
            "^(|0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])$")),
        e));
    return e;
}

QComboBox* SecurityBox(QWidget* parent, const char* name, const char* const (&choices)[3]) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    // Named as its label names the boxes beside it.
    NameForReaders(box, QStringLiteral("Security:"), QStringLiteral("Security choices"));
    box->setPlaceholderText(QStringLiteral("(damaged in the settings file: choose one)"));
    for (const char* c : choices) box->addItem(QString::fromLatin1(c));
    return box;
}

} // namespace

TMailAdvanced::TMailAdvanced(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("MailAdvanced"));
    setWindowTitle(QStringLiteral("Advanced E-Mail Settings"));
    setWindowModality(Qt::WindowModal);

    auto* sending = new QGroupBox(QStringLiteral("Sending (SMTP)"), this);
    auto* s = new QFormLayout(sending);
    SMTPSecurityCB = SecurityBox(sending, "SMTPSecurityCB", kSmtpChoices);
    SMTPPortEDT = PortEdit(sending, "SMTPPortEDT");
    SMTPUsernameEDT = new QLineEdit(sending);
    SMTPUsernameEDT->setObjectName(QStringLiteral("SMTPUsernameEDT"));
    SMTPUsernameEDT->setPlaceholderText(QStringLiteral("empty: send without logging in"));
    SMTPPasswordEDT = new QLineEdit(sending);
    SMTPPasswordEDT->setObjectName(QStringLiteral("SMTPPasswordEDT"));
    SMTPPasswordEDT->setEchoMode(QLineEdit::Password);
    s->addRow(QStringLiteral("Security:"), SMTPSecurityCB);
    s->addRow(QStringLiteral("Port:"), SMTPPortEDT);
    s->addRow(QStringLiteral("Username:"), SMTPUsernameEDT);
    s->addRow(QStringLiteral("Password:"), SMTPPasswordEDT);
    // A password the settings file can't store is refused in words while it is typed.
    SMTPPasswordProblem = new QLabel(sending);
    SMTPPasswordProblem->setObjectName(QStringLiteral("SMTPPasswordProblem"));
    SMTPPasswordProblem->setWordWrap(true);
    SMTPPasswordProblem->setStyleSheet(QStringLiteral("color: red"));
    SMTPPasswordProblem->hide();
    s->addRow(QString(), SMTPPasswordProblem);

    auto* checking = new QGroupBox(QStringLiteral("Checking (POP3)"), this);
    auto* p = new QFormLayout(checking);
    POPSecurityCB = SecurityBox(checking, "POPSecurityCB", kPopChoices);
    POPPortEDT = PortEdit(checking, "POPPortEDT");
    p->addRow(QStringLiteral("Security:"), POPSecurityCB);
    p->addRow(QStringLiteral("Port:"), POPPortEDT);

    PasswordNote = new QLabel(this);
    PasswordNote->setObjectName(QStringLiteral("PasswordNote"));
    PasswordNote->setWordWrap(true);
    PasswordNote->setText(QStringLiteral("With a security of None, the passwords cross the network in clear."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("AdvancedButtons"));
    OkButton = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sending);
    layout->addWidget(checking);
    layout->addWidget(PasswordNote);
    layout->addWidget(buttons);

    // The settings file keeps one value per line, of a bounded length.
    for (QLineEdit* e : {SMTPUsernameEDT, SMTPPasswordEDT}) LimitToSettingsLine(e);
    connect(SMTPSecurityCB, &QComboBox::currentIndexChanged, this, &TMailAdvanced::ShowDefaults);
    connect(POPSecurityCB, &QComboBox::currentIndexChanged, this, &TMailAdvanced::ShowDefaults);
    connect(SMTPPasswordEDT, &QLineEdit::textChanged, this, &TMailAdvanced::CheckPassword);
}

void TMailAdvanced::CheckPassword() {
    const QString problem = PasswordProblem(SMTPPasswordEDT->text());
    SMTPPasswordProblem->setText(problem);
    SMTPPasswordProblem->setVisible(!problem.isEmpty());
    OkButton->setEnabled(problem.isEmpty());
}

void TMailAdvanced::ShowDefaults() {
    // A security not chosen yet (its line in the settings file was damaged) has no default port to show.
    Settings s;
    s.smtpSecurity = MailSecurity(std::max(SMTPSecurityCB->currentIndex(), 0));
    s.popSecurity = MailSecurity(std::max(POPSecurityCB->currentIndex(), 0));
    SMTPPortEDT->setPlaceholderText(SMTPSecurityCB->currentIndex() < 0 ? QString() : QString::number(SmtpPort(s)));
    POPPortEDT->setPlaceholderText(POPSecurityCB->currentIndex() < 0 ? QString() : QString::number(PopPort(s)));
    PasswordNote->setVisible(SMTPSecurityCB->currentIndex() == 0 || POPSecurityCB->currentIndex() == 0);
}

void TMailAdvanced::Load(const Settings& settings) {
    // A security the settings file held damaged is shown as not chosen: confirming the dialog must never turn it
    // into clear text without the person choosing so.
    SMTPSecurityCB->setCurrentIndex(settings.Damaged(kSmtpSecurityLine) ? -1 : int(settings.smtpSecurity));
    POPSecurityCB->setCurrentIndex(settings.Damaged(kPopSecurityLine) ? -1 : int(settings.popSecurity));
    SMTPPortEDT->setText(settings.smtpPort > 0 ? QString::number(settings.smtpPort) : QString());
    POPPortEDT->setText(settings.popPort > 0 ? QString::number(settings.popPort) : QString());
    SMTPUsernameEDT->setText(settings.smtpUsername);
    SMTPPasswordEDT->setText(settings.smtpPassword);
    ShowDefaults();
    CheckPassword();
}

void TMailAdvanced::Store(Settings& settings) const {
    const auto security = [&](QComboBox* box, MailSecurity& to, int line) {
        if (box->currentIndex() < 0) return; // still not chosen: the damaged line stays as it stood
        to = MailSecurity(box->currentIndex());
        settings.Mend(line);
    };
    security(SMTPSecurityCB, settings.smtpSecurity, kSmtpSecurityLine);
    security(POPSecurityCB, settings.popSecurity, kPopSecurityLine);
    settings.smtpPort = SMTPPortEDT->text().toInt();
    settings.popPort = POPPortEDT->text().toInt();
    settings.smtpUsername = SMTPUsernameEDT->text();
    // A password the file can't hold (a character stored as a line break) can't be confirmed; should one
    // arrive here all the same, the stored one stays.
    if (PasswordProblem(SMTPPasswordEDT->text()).isEmpty()) settings.smtpPassword = SMTPPasswordEDT->text();
    for (int line : {kSmtpPortLine, kSmtpUsernameLine, kSmtpPasswordLine, kPopPortLine}) settings.Mend(line);
}

} // namespace telvara
