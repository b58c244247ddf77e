#pragma once
// The settings file as the main window keeps it: read once at start, with what is missing or damaged said,
// and written on every way out, a failure said once.
#include "core/Settings.h"
#include "platform/Dialogs.h"

#include <QString>
#include <optional>
#include <utility>

namespace telvara {

class TSettingsFile {
public:
    TSettingsFile(Dialogs& dialogs, QString path, Settings& settings)
        : dialogs_(dialogs), path_(std::move(path)), settings_(settings) {}

    const QString& Path() const { return path_; }
    // A missing file starts with the defaults and is written at exit. A damaged line is said, keeps its default
    // and stays in the file as it stood; a file that can't be read at all is said with the system's reason.
    void Read();
    // The settings are written twice on the way out (by the command that ends the program, then as the window
    // is destroyed). A failure is shown once: the second write of the same settings fails quietly.
    void Write();

private:
    Dialogs& dialogs_;
    QString path_;
    Settings& settings_;
    std::optional<Settings> failedSettings_; // the settings whose last write failed, already reported
};

} // namespace telvara
