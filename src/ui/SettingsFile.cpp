/*
 * Reads the settings at start and writes them on the way out, telling the person through dialogs_
 * what went wrong. A failed read leaves the defaults in place; a failed write is reported unless
 * the same settings already failed.
 */
#include "ui/SettingsFile.h"
#include "core/IoError.h"
#include "ui/Services.h"

#include <QFileInfo>

namespace telvara {

void TSettingsFile::Read() {
    try {
        ReadSettings(path_, settings_);
    } catch (const IoError& e) {
        // Whatever the failed read left half-filled is replaced by the defaults.
        settings_ = Settings{};
        if (!QFileInfo::exists(path_)) {
            dialogs_.Message(MsgKind::Plain, QStringLiteral("INI file not found. Creating new INI file..."));
        } else {
            dialogs_.Message(MsgKind::Warning, QStringLiteral("The settings file can't be read: %1\r\n\r\nThe program "
                                                              "starts with the default settings.")
                                                   .arg(QString::fromStdString(e.what())));
        }
        return;
    }
    const QString report = SettingsDamageReport(settings_, path_);
    if (!report.isEmpty()) dialogs_.Message(MsgKind::Warning, report);
}

void TSettingsFile::Write() {
    try {
        WriteSettings(path_, settings_);
        // Clearing the record means any later failure is shown again.
        failedSettings_.reset();
    } catch (const std::exception& e) {
        // A second failing write of unchanged settings stays silent; changed settings are reported
        // anew.
        if (failedSettings_ != settings_) ShowError(dialogs_, e);
        failedSettings_ = settings_;
    }
}

} // namespace telvara
