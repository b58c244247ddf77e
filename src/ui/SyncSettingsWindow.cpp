/*
 * Builds the Sync Settings dialog from three line boxes, a password warning, a Test button with
 * its answer label, and OK and Cancel. The constructor fills the boxes from the current settings
 * and limits each to a settings line. Typing in the password box rechecks it and enables OK only
 * when the settings file can keep it. Test hands the typed login to TSyncCommands::Test, numbering
 * each request so only the last answer is shown. OK saves through TSyncCommands::Save.
 */
#include "ui/SyncSettingsWindow.h"
#include "ui/Named.h"
#include "ui/StoredTextLimit.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>

namespace telvara {

namespace {
// The Test's answer can be selected and copied once there is one; an empty line takes no focus, so a screen reader
// never lands on a control with nothing to say.
void ShowTestResult(QLabel* label, const QString& text) {
    label->setText(text);
    label->setTextInteractionFlags(text.isEmpty() ? Qt::NoTextInteraction : Qt::TextSelectableByMouse);
}
} // namespace

TSyncSettingsWindow::TSyncSettingsWindow(TSyncCommands& sync, QWidget* parent) : QDialog(parent), sync_(sync) {
    setObjectName(QStringLiteral("SyncSettings"));
    setWindowTitle(QStringLiteral("Sync Settings"));
    // Window-modal: only the parent window is blocked while the dialog is open.
    setWindowModality(Qt::WindowModal);

    auto* form = new QFormLayout;
    UrlEDT = Named(new QLineEdit(this), "SyncUrlEDT", "The contacts server, or the address book on it");
    UrlEDT->setPlaceholderText(QStringLiteral("dav.example.org"));
    UserEDT = Named(new QLineEdit(this), "SyncUserEDT");
    PasswordEDT = Named(new QLineEdit(this), "SyncPasswordEDT");
    PasswordEDT->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("&Address:"), UrlEDT);
    form->addRow(QStringLiteral("&User name:"), UserEDT);
    form->addRow(QStringLiteral("&Password:"), PasswordEDT);
    // The settings file keeps one value per line, of a bounded length; a password is stored shifted.
    LimitToSettingsLine(UrlEDT);
    LimitToSettingsLine(UserEDT);
    LimitToSettingsLine(PasswordEDT, true);
    PasswordProblem = Named(new QLabel(this), "SyncPasswordProblem");
    PasswordProblem->setWordWrap(true);
    PasswordProblem->setStyleSheet(QStringLiteral("color: red"));
    PasswordProblem->hide();
    form->addRow(QString(), PasswordProblem);

    TestBTN = Named(new QPushButton(QStringLiteral("&Test"), this), "SyncTestBTN",
                    "Find the address book with the address and login above");
    // With auto-default off, Enter in a box presses OK, the default button, and not Test even
    // after Test had focus.
    TestBTN->setAutoDefault(false);
    TestResult = Named(new QLabel(this), "SyncTestResult");
    TestResult->setWordWrap(true);
    // Keeps room for three lines of text whether an answer is shown or not.
    TestResult->setMinimumHeight(3 * fontMetrics().lineSpacing());
    TestResult->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* buttons = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "SyncButtons");
    OkBTN = Named(buttons->button(QDialogButtonBox::Ok), "SyncOkBTN");
    Named(buttons->button(QDialogButtonBox::Cancel), "SyncCancelBTN");
    OkBTN->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(TestBTN, &QPushButton::clicked, this, &TSyncSettingsWindow::TestClick);
    connect(PasswordEDT, &QLineEdit::textChanged, this, &TSyncSettingsWindow::CheckPassword);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(TestBTN, 0, Qt::AlignLeft);
    layout->addWidget(TestResult);
    layout->addWidget(buttons);
    setMinimumWidth(420);
    QWidget* const order[] = {UrlEDT, UserEDT, PasswordEDT, TestBTN, OkBTN, buttons->button(QDialogButtonBox::Cancel)};
    // Links each widget to the next: six widgets give five setTabOrder calls, from the address box
    // to Cancel.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    const Settings& settings = sync_.CurrentSettings();
    UrlEDT->setText(settings.cardDavUrl);
    UserEDT->setText(settings.cardDavUsername);
    PasswordEDT->setText(settings.cardDavPassword);
    // setText emits textChanged only when the text changes, so an empty stored password would
    // never run CheckPassword on its own and OK's state must be set here.
    CheckPassword();
}

SyncLogin TSyncSettingsWindow::Typed() const {
    // Only the address is trimmed; spaces in a user name or password are kept as typed.
    return {UrlEDT->text().trimmed(), UserEDT->text(), PasswordEDT->text()};
}

// The settings file can't keep every character in a password: OK waits for one it can keep.
void TSyncSettingsWindow::CheckPassword() {
    // Qualified, because the member label PasswordProblem hides the free function of the same
    // name.
    const QString problem = telvara::PasswordProblem(PasswordEDT->text());
    PasswordProblem->setText(problem);
    PasswordProblem->setVisible(!problem.isEmpty());
    OkBTN->setEnabled(problem.isEmpty());
}

void TSyncSettingsWindow::TestClick() {
    if (UrlEDT->text().trimmed().isEmpty()) {
        ShowTestResult(TestResult, QStringLiteral("Type the address of the contacts server first."));
        UrlEDT->setFocus();
        return;
    }
    // The number of this request; the answer is shown only while it is still the latest.
    const int test = ++tests_;
    // Read before the button is disabled, since disabling it moves the focus away.
    const bool focused = TestBTN->hasFocus();
    TestBTN->setEnabled(false);
    ShowTestResult(TestResult, QStringLiteral("Looking for the address book..."));
    // The window is the context, so the callback is skipped once the window is deleted; whether
    // the Test succeeded does not change what is shown.
    sync_.Test(Typed(), this, [this, test, focused](const QString& words, bool) {
        if (test != tests_) return;
        ShowTestResult(TestResult, words);
        TestBTN->setEnabled(true);
        // The focus went on while the button was off: a Test started from the keyboard ends where it began.
        if (focused && isActiveWindow()) TestBTN->setFocus();
    });
}

void TSyncSettingsWindow::accept() {
    // Saved before the dialog closes, so the settings and file are current when accept returns.
    sync_.Save(Typed());
    QDialog::accept();
}

} // namespace telvara
