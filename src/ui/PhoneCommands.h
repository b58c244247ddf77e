#pragma once
// The main window's telephone: a number dialed through the telephony component once the person agrees, and a
// number spoken digit by digit through the sound device.
#include "core/NumberSpeaker.h"
#include "core/Settings.h"
#include "ui/Services.h"

#include <QObject>
#include <QString>

class QTimer;

namespace telvara {

class TTapiDial;

class TPhoneCommands : public QObject {
    Q_OBJECT
public:
    // Dials and speaks by `settings` as they stand at each command.
    TPhoneCommands(Services& services, const Settings& settings, QObject* parent);

    // Asks "Are you sure you want to dial <number> ?" (the question cut to `questionLimit` characters) and,
    // on Yes, dials the prefix and the number by the method of the settings.
    void ConfirmAndDial(const QString& number, int questionLimit = -1);
    // Asks for a number and dials it.
    void DialCustomNumber();
    // Speaks `number` with the sound on; a number still being spoken starts over.
    void Speak(const QString& number);
    // One step of the spoken number: a digit's sound, or the pause after it.
    void Timer5Timer();

    TTapiDial& Tap() { return *Tap1; }
    const QString& NumberToDial() const { return numberToDial_; }

private:
    Services& services_;
    const Settings& settings_;
    TTapiDial* Tap1 = nullptr;
    QString numberToDial_;
    NumberSpeaker speaker_;
    QTimer* Timer5 = nullptr;
};

} // namespace telvara
