#pragma once
// The user's settings and the settings file that keeps them between runs.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace telvara {

// How a mail connection is secured: none (the plain protocol on its classic port), TLS after the protocol's own
// upgrade command (STARTTLS for SMTP, STLS for POP3), or TLS from the first byte.
enum class MailSecurity { None, Upgrade, Tls };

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
    // The mail servers' ports and security, and the login for sending; lines after the twelve above, which a
    // reader that stops after "Modem delay" never sees. A port of 0 is the default for the security.
    int32_t smtpPort = 0;
    MailSecurity smtpSecurity = MailSecurity::None;
    QString smtpUsername; // empty: mail is sent without logging in
    QString smtpPassword; // plain in memory; encoded as the mailbox password in the file
    int32_t popPort = 0;
    MailSecurity popSecurity = MailSecurity::None;

    bool operator==(const Settings&) const = default;
};

inline constexpr char kSettingsFileName[] = "Telvara.ini";

// Fills `settings` from the file, value by value in file order; raises IoError when the file is missing,
// unreadable, malformed or ends early, leaving the values read so far set.
void ReadSettings(const QString& path, Settings& settings);
void ParseSettings(const QByteArray& bytes, Settings& settings, const QString& pathForErrors = {});

// Replaces the file with the lines of `settings`: the twelve every installation reads, then the mail servers' ports,
// security and login (owner-only permissions: it holds the passwords).
// Raises IoError on failure and std::invalid_argument for a value the file can't hold, leaving the old
// file as it was.
void WriteSettings(const QString& path, const Settings& settings);
QByteArray FormatSettings(const Settings& settings);

// Why `password` can't be kept in the settings file, or an empty text when it can.
QString PasswordProblem(const QString& password);

// The words the file holds for a security ("none", "starttls" or "tls" for SMTP; "none", "stls" or "tls" for
// POP3), and the security a word stands for (case and blanks aside; "ssl" is taken for "tls"); false when the
// word names none.
QByteArray SmtpSecurityWord(MailSecurity security);
QByteArray PopSecurityWord(MailSecurity security);
bool ParseSmtpSecurity(QByteArrayView word, MailSecurity& security);
bool ParsePopSecurity(QByteArrayView word, MailSecurity& security);

// The port a connection goes to: the one set, or for 0 the default of the security (SMTP 25, 587 with STARTTLS,
// 465 with TLS; POP3 110, 995 with TLS).
std::uint16_t SmtpPort(const Settings& settings);
std::uint16_t PopPort(const Settings& settings);

} // namespace telvara
