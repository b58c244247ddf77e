/*
 * Builds the non-modal call dialog and switches it between two faces: a prompt to pick up the
 * receiver, with Talk and Hang Up, and an outcome message, with a warning icon and Close.
 * LineService drives it through the CallView calls once the constructor has registered the window,
 * and the destructor unregisters it. pickingUp_ is set only while the prompt is shown, and Talk,
 * HideCall and ShowOutcome clear it. reject hangs up only while that flag is still set, so one
 * prompt leads to at most one hang-up.
 */
#include "ui/CallWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

namespace telvara {

CallWindow::CallWindow(LineService& line, QWidget* parent) : QDialog(parent), line_(line) {
    setObjectName(QStringLiteral("CallWindow"));
    setWindowTitle(QStringLiteral("Telvara call"));
    // A title and a close button only: the window has nothing to minimise or enlarge.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_QuitOnClose, false); // closing it ends the call, not the program
    setModal(false);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("CallText"));
    text_->setWordWrap(true);
    text_->setMinimumWidth(280);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("CallIcon"));
    // The icon takes the style's message-box icon size, so the warning is as large as the one in
    // the platform's own message boxes.
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
    icon_->setAlignment(Qt::AlignTop);
    talk_ = new QPushButton(QStringLiteral("Talk"), this);
    talk_->setObjectName(QStringLiteral("TalkBtn"));
    hangUp_ = new QPushButton(QStringLiteral("Hang Up"), this);
    hangUp_->setObjectName(QStringLiteral("HangUpBtn"));
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("CloseBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(talk_);
    buttons->addWidget(hangUp_);
    buttons->addWidget(close_);
    auto* message = new QHBoxLayout;
    message->addWidget(icon_);
    message->addWidget(text_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(message);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize); // sized to what it says, not resizable
    // Talk clears the flag before handing the call on, so that a later Escape or title-bar close
    // does not also hang up the call that was just answered.
    connect(talk_, &QPushButton::clicked, this, [this] {
        pickingUp_ = false;
        line_.Talk();
    });
    // Hang Up and Close both go through reject. Hang Up is shown only with the prompt, when the
    // flag hangs the line up. Close is shown only with an outcome, when the flag is clear and the
    // window just hides.
    connect(hangUp_, &QPushButton::clicked, this, [this] { reject(); });
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });
    // From here on the service may call ShowPickUp, ShowOutcome and the rest on this window.
    line_.SetCallView(this);
}

CallWindow::~CallWindow() {
    line_.SetCallView(nullptr);
}

QString CallWindow::OutcomeText(CallOutcome outcome) {
    switch (outcome) {
    case CallOutcome::NoModem:
        return QStringLiteral("No modem was found. Plug in the modem, or switch it on, and dial again.");
    case CallOutcome::NoAccess:
        return QStringLiteral("No modem was found. Your user may not open the serial ports: add it to the dialout "
                              "group, log in again and dial again.");
    case CallOutcome::Unplugged:
        return QStringLiteral("The modem was unplugged.");
    case CallOutcome::ModemSilent:
        return QStringLiteral("The modem did not answer.");
    case CallOutcome::ModemError:
        return QStringLiteral("The modem could not place the call.");
    case CallOutcome::NoDialtone:
        return QStringLiteral("No dial tone.");
    case CallOutcome::Busy:
        return QStringLiteral("The line is busy.");
    case CallOutcome::NoAnswer:
        return QStringLiteral("No answer.");
    }
    // A value outside the listed outcomes gives an empty text.
    return {};
}

void CallWindow::CallStarted() {
    // A call that got through takes the prompt away and clears the flag, as HideCall does.
    HideCall();
}

void CallWindow::ShowPickUp() {
    pickingUp_ = true;
    text_->setText(QStringLiteral("Pick up the receiver and click Talk"));
    icon_->hide();
    talk_->show();
    hangUp_->show();
    close_->hide();
    // Enter answers the call. In an outcome, Close is the default button instead.
    talk_->setDefault(true);
    Present();
}

void CallWindow::ShowOutcome(CallOutcome outcome) {
    pickingUp_ = false;
    text_->setText(OutcomeText(outcome));
    icon_->show();
    talk_->hide();
    hangUp_->hide();
    close_->show();
    close_->setDefault(true);
    Present();
}

void CallWindow::HideCall() {
    pickingUp_ = false;
    hide();
}

void CallWindow::reject() {
    // A receiver must never be left waiting off the hook.
    if (std::exchange(pickingUp_, false)) line_.HangUpByUser();
    QDialog::reject();
}

void CallWindow::Present() {
    // The layout has a fixed size and the two faces differ in text and buttons, so the size is
    // worked out anew before the window is shown and brought to the front.
    adjustSize();
    show();
    raise();
    activateWindow();
}

} // namespace telvara
