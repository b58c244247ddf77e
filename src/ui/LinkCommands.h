#pragma once
// What the program does with a link the desktop hands it: a telephone number goes through the dial question
// and the dialing of Dial Custom Number; an e-mail link opens the compose window as Send E-mail does, filled in;
// a link that can't be used is said in words, and nothing else happens.
#include "platform/Dialogs.h"
#include "ui/ComposeMail.h"
#include "ui/PhoneCommands.h"

#include <QString>

namespace telvara {

void OpenLink(const QString& url, Dialogs& dialogs, TPhoneCommands& phone, ComposeMail& compose);

} // namespace telvara
