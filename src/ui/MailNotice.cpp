/*
 * The mail notice window and the mail windows' settings button. One label and an icon sit beside
 * two buttons that share one place. ShowProgress puts Cancel in that place for a running check,
 * SetLabel follows its progress, and ShowNotice swaps in OK for a result or error. OKBTNClick
 * closes the window, takes it back to the resting text with Cancel, and says which caption was
 * acknowledged. FitText runs after every text change so that the window keeps the label's text
 * whole.
 */
#include "ui/MailNotice.h"
#include "ui/Named.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

namespace telvara {

namespace {

// The window's size and the label's height for a text that fits; FitText adds to both only what a
// longer text needs.
constexpr int kWidth = 300;
constexpr int kHeight = 120;
constexpr int kLabelHeight = 60;

} // namespace

TForm14::TForm14()
    : FixedWindow("Form14", QStringLiteral("Checking mail..."), {kWidth, kHeight},
                  Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    Image1 = Named(new QLabel(this), "Image1");
    Image1->setGeometry(12, 12, 32, 32);
    ShowIcon(false);
    Label1 = Named(new QLabel(RestingText(), this), "Label1");
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(56, 12, 232, kLabelHeight);
    // The two buttons share one place; one of them is visible at a time.
    OKBTN = Named(new QPushButton(QStringLiteral("&OK"), this), "OKBTN", QStringLiteral("Click to close window"));
    CancelBtn = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    // The buttons get their place here, below the label, before one of them is shown.
    FitText();
    ShowButton(CancelBtn);
    connect(OKBTN, &QPushButton::clicked, this, &TForm14::OKBTNClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TForm14::CancelBtnClick);
}

void TForm14::ShowButton(QPushButton* button) {
    (button == OKBTN ? CancelBtn : OKBTN)->hide();
    button->show();
    button->setFocus();
    SetEscapeButton(button);
}

void TForm14::ShowIcon(bool warning) {
    Image1->setPixmap(style()
                          ->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation)
                          .pixmap(32, 32));
    Image1->setAccessibleName(warning ? QStringLiteral("Warning") : QStringLiteral("Information"));
}

void TForm14::ShowProgress(const QString& caption) {
    setWindowModality(Qt::NonModal);
    setWindowTitle(caption);
    ShowIcon(false);
    ShowButton(CancelBtn);
    show();
    repaint();
}

void TForm14::SetLabel(const QString& text) {
    Label1->setText(text);
    FitText();
    Label1->repaint();
}

// The window grows downwards for a text longer than its label holds (a server's own words can be long), and is
// back at its size for a short one.
void TForm14::FitText() {
    // The label's height is never below kLabelHeight. For example, a text needing 90 pixels at the
    // label's width gives extra 30: a label 90 high, buttons at y 114 and a window 300 by 150. A
    // text needing 40 gives 0, which is the size again.
    const int extra = std::max(0, Label1->heightForWidth(Label1->width()) - kLabelHeight);
    Label1->resize(Label1->width(), kLabelHeight + extra);
    OKBTN->setGeometry(112, 84 + extra, 75, 25);
    CancelBtn->setGeometry(112, 84 + extra, 75, 25);
    setFixedSize(kWidth, kHeight + extra);
}

void TForm14::ShowNotice(const QString& caption, const QString& text, bool modal) {
    if (!caption.isEmpty()) setWindowTitle(caption);
    // With an empty caption the kept title also decides the icon, so a second notice under "POP
    // Error" still warns.
    const QString shown = windowTitle();
    ShowIcon(shown == QLatin1String("Error") || shown == QLatin1String("POP Error") ||
             shown == QLatin1String("SMTP Error"));
    Label1->setText(text);
    FitText();
    ShowButton(OKBTN);
    // Only a hidden window is made modal, so a notice over the visible progress stays non-modal.
    if (modal && !isVisible()) setWindowModality(Qt::ApplicationModal);
    show();
    raise();
}

QString TForm14::LabelText() const {
    return Label1->text();
}

bool TForm14::OkShown() const {
    return !OKBTN->isHidden();
}

bool TForm14::CancelShown() const {
    return !CancelBtn->isHidden();
}

void TForm14::OKBTNClick() {
    // Taken before the reset, for the settings check and the signal.
    const QString caption = windowTitle();
    hide();
    // Leaves no modality behind for the next check's progress.
    setWindowModality(Qt::NonModal);
    // After a server's refusal the user is taken to the mail settings.
    if (caption == QLatin1String("SMTP Error") || caption == QLatin1String("POP Error"))
        emit MailSettingsWanted(MailSettingsPage::Email);
    // The window is back as the constructor left it, ready for the next check.
    Label1->setText(RestingText());
    FitText();
    ShowButton(CancelBtn);
    emit OkPressed(caption);
}

void TForm14::CancelBtnClick() {
    hide();
    emit CancelPressed();
}

QToolButton* AddMailSettingsButton(QWidget* window, const QString& hint) {
    auto* button = new QToolButton(window);
    button->setObjectName(QStringLiteral("Image1"));
    button->setToolTip(hint);
    button->setAccessibleName(QStringLiteral("E-mail settings"));
    button->setIcon(window->style()->standardIcon(QStyle::SP_DialogOpenButton));
    button->setIconSize({32, 32});
    button->setAutoRaise(true);
    button->setGeometry(12, 10, 48, 44);
    // The caption is owned by the window, beside the button; only the button goes back to the
    // caller, which connects its click.
    auto* caption = new QLabel(QStringLiteral("E-Mail"), window);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setGeometry(8, 56, 56, 16);
    return button;
}

} // namespace telvara
