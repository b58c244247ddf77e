#pragma once
// The user's settings and the settings file that keeps them between runs.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace telvara {

struct Settings {
    int32_t sound = 0; // 1: sound on
    char comPort = 0;  // '1' tone dialing, '2' pulse dialing
    QString dialingPrefix;
    QString smtpServer;
    QString emailAddress;
    QString popServer;
    QString username;
    QString password;              // plain in memory; encoded only in the file
    int32_t measurementSystem = 0; // 1: imperial; anything else metric
    int32_t voice = 0;             // 0: male; anything else female
    int32_t modemDelay = 0;        // kept as read

    bool operator==(const Settings&) const = default;
};

inline constexpr char kSettingsFileName[] = "Telvara.ini";

// Fills `settings` from the file, value by value in file order; raises IoError when the file is missing,
// unreadable, malformed or ends early, leaving the values read so far set.
void ReadSettings(const QString& path, Settings& settings);
void ParseSettings(const QByteArray& bytes, Settings& settings, const QString& pathForErrors = {});

// Replaces the file with the twelve lines of `settings` (owner-only permissions: it holds the password).
// Raises IoError on failure and std::invalid_argument for a value the file can't hold, leaving the old
// file as it was.
void WriteSettings(const QString& path, const Settings& settings);
QByteArray FormatSettings(const Settings& settings);

// Why `password` can't be kept in the settings file, or an empty text when it can.
QString PasswordProblem(const QString& password);

} // namespace telvara
