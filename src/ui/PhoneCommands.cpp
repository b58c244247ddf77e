/*
 * Dials and speaks phone numbers for the main window. ConfirmAndDial asks first, then picks tone
 * or pulse from the settings and dials the prefixed number; DialCustomNumber feeds it a typed
 * number. Speak loads the speaker and starts the repeating timer, whose ticks play each returned
 * sound and stop once the speaker is done.
 */
#include "ui/PhoneCommands.h"
#include "ui/TapiDial.h"

#include <QTimer>

namespace telvara {

TPhoneCommands::TPhoneCommands(Services& services, const Settings& settings, QObject* parent)
    : QObject(parent), services_(services), settings_(settings) {
    setObjectName(QStringLiteral("Phone"));
    // The telephony component, with its stored settings applied in order: the status window stays hidden
    // and the call's user interface is left to the line service.
    Tap1 = new TTapiDial(services_.line, services_.dialogs, this);
    Tap1->setObjectName(QStringLiteral("Tap1"));
    Tap1->SetTelephonNo(QStringLiteral("WWWWWW9865"));
    Tap1->SetCallDialog(TCallDialog::Win95);
    Tap1->SetDialTone(true);
    Tap1->SetDialMethod(TDialMethod::Tone);
    Tap1->SetStatusWindow(true);
    Timer5 = new QTimer(this);
    Timer5->setObjectName(QStringLiteral("Timer5"));
    Timer5->setInterval(NumberSpeaker::kDigitInterval);
    connect(Timer5, &QTimer::timeout, this, &TPhoneCommands::Timer5Timer);
}

void TPhoneCommands::ConfirmAndDial(const QString& number, int questionLimit) {
    const QString question = QStringLiteral("Are you sure you want to dial ") + number + QStringLiteral(" ?");
    // Anything but Yes cancels; a negative limit keeps the whole question, since left() then
    // returns all of it.
    if (services_.dialogs.Message(MsgKind::Confirmation, question.left(questionLimit),
                                  MsgButton::Yes | MsgButton::No) != MsgButton::Yes)
        return;
    // Port '1' means tone and '2' pulse; any other value keeps whatever method was last set.
    if (settings_.comPort == '1') Tap1->SetDialMethod(TDialMethod::Tone);
    if (settings_.comPort == '2') Tap1->SetDialMethod(TDialMethod::Pulse);
    numberToDial_ = settings_.dialingPrefix + number;
    Tap1->SetTelephonNo(numberToDial_);
    Tap1->Dial();
}

void TPhoneCommands::DialCustomNumber() {
    // Cleared up front so that a cancelled or empty entry leaves no number from an earlier dial.
    numberToDial_.clear();
    QString typed;
    if (!services_.dialogs.InputBox(QStringLiteral("Dial A Number"), QStringLiteral("Enter the number to dial:"),
                                    typed) ||
        typed.isEmpty())
        return;
    ConfirmAndDial(typed);
}

void TPhoneCommands::Speak(const QString& number) {
    if (number.isEmpty() || settings_.sound != 1) return;
    speaker_.Start(number);
    if (!Timer5->isActive()) Timer5->start(); // a number still being spoken starts over; the timer runs on
}

void TPhoneCommands::Timer5Timer() {
    const QString file = speaker_.Step(settings_.voice);
    if (!file.isEmpty()) services_.sound.Play(services_.Asset(file));
    // Changed only when the speaker wants a different pause, so steps of equal length keep their
    // running count.
    if (Timer5->interval() != speaker_.Interval()) Timer5->setInterval(speaker_.Interval()); // restarts the count
    if (!speaker_.Running()) Timer5->stop();
}

} // namespace telvara
