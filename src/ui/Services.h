#pragma once
// What every window is handed at creation: the platform services, the program folder and the data folder.
#include "core/mail/MailTransport.h"
#include "platform/Dialogs.h"
#include "platform/FirstStart.h"
#include "platform/LineService.h"
#include "platform/Sound.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>

namespace telvara {

struct Services {
    Dialogs& dialogs;
    Sound& sound;
    FirstStart& firstStart;
    LineService& line;
    QString programFolder; // the program and its assets: pictures, sounds, the help text
    // Makes the connection a mail window talks through, telling `owner` of its events (a TSocket in
    // the program; tests hand in fakes or a real socket of their own).
    std::function<std::unique_ptr<mail::MailTransport>(mail::TransportEvents& owner)> newTransport;
    // The user's files: the contact book, the settings, the calendar notes (core/DataFolder decides where);
    // empty: the program folder.
    QString dataFolder = QString();

    QString DataFolder() const { return dataFolder.isEmpty() ? programFolder : dataFolder; }

    // A file of the user's, in the data folder.
    QString File(const QString& name) const { return DataFolder() + QLatin1Char('/') + name; }
    // One of the program's assets, beside the program.
    QString Asset(const QString& name) const { return programFolder + QLatin1Char('/') + name; }
};

// The program's general error box: a file or device failure, in the system's own words.
void ShowError(Dialogs& dialogs, const std::exception& error);

// Runs a command; a failure ends it where it happened and is shown in the general error box.
template <class F> bool RunCommand(Dialogs& dialogs, F&& command) {
    try {
        command();
        return true;
    } catch (const std::exception& e) {
        ShowError(dialogs, e);
        return false;
    }
}

} // namespace telvara
