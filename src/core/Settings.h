#pragma once
// The user's settings and the settings file that keeps them between runs.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace telvara {

// How a mail connection is secured: none (the plain protocol on its classic port), TLS after the protocol's own
// upgrade command (STARTTLS for SMTP, STLS for POP3), or TLS from the first byte.
enum class MailSecurity { None, Upgrade, Tls };

// The lines of the settings file by number: a header, then one value a line in this order.
enum SettingsLine : int {
    kSoundLine = 2,
    kComPortLine,
    kDialingPrefixLine,
    kSmtpServerLine,
    kEmailAddressLine,
    kPopServerLine,
    kUsernameLine,
    kPasswordLine,
    kMeasurementSystemLine,
    kVoiceLine,
    kModemDelayLine,
    kSmtpPortLine,
    kSmtpSecurityLine,
    kSmtpUsernameLine,
    kSmtpPasswordLine,
    kPopPortLine,
    kPopSecurityLine,
    kCardDavUrlLine,
    kCardDavUsernameLine,
    kCardDavPasswordLine,
    kLabelSheetLine,
    kLastSettingsLine = kLabelSheetLine,
};

// The name a setting's line carries before its "=" ("POP Security" for kPopSecurityLine).
const char* SettingsKey(int line);

// A value the settings file held but that could not be read. Its setting keeps its default in memory, and the line
// is written back exactly as it stood until the person sets that value again, so nothing the program did not
// understand is lost. A line the file ends before is recorded too, with a null `stored`.
struct DamagedSetting {
    int line = 0;      // which setting (a SettingsLine)
    int fileLine = 0;  // where it stood in the file, counted from 1; 0 when the file ended before it
    QByteArray stored; // the line as it stood, without its line end; null when the file ended before it
    QString why;       // what is wrong with it, in words
    bool operator==(const DamagedSetting&) const = default;
};

// A line between the settings that holds no value (no "="), or one after the last: kept as it stood, in its place.
struct KeptSettingsLine {
    int before = 0; // the setting line it comes before; kLastSettingsLine + 1 for the end of the file
    QByteArray stored;
    bool operator==(const KeptSettingsLine&) const = default;
};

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
    // The contacts server the book is kept in step with; lines after the mail lines. An empty address means no sync.
    QString cardDavUrl;
    QString cardDavUsername;
    QString cardDavPassword; // plain in memory; encoded as the mailbox password in the file
    // The label sheet last chosen in Label Setup, as its own code reads it; empty: the single label. A line after the
    // sync lines.
    QString labelSheet;

    // What of the file could not be read, and the lines kept as they stood; both empty for a sound file.
    QList<DamagedSetting> damaged;
    QList<KeptSettingsLine> kept;

    // Whether the value of `line` was damaged in the file and has not been set since.
    bool Damaged(int line) const;
    // The person has set the value of `line`: from now on it is written from memory.
    void Mend(int line);

    bool operator==(const Settings&) const = default;
};

// The longest value a settings line may hold, in bytes; a longer line is a damaged one.
inline constexpr qsizetype kMaxSettingsValue = 64 * 1024;

inline constexpr char kSettingsFileName[] = "Telvara.ini";

// Fills `settings` from the file, line by line in file order. Raises IoError only when the file can't be read at all
// (missing, no permission); a line that can't be understood is recorded in `settings.damaged` and the others are read.
void ReadSettings(const QString& path, Settings& settings);
void ParseSettings(const QByteArray& bytes, Settings& settings);

// For the person: what the file `path` held damaged, line by line, and what the program does about it; empty for a
// sound file. Passwords are never shown.
QString SettingsDamageReport(const Settings& settings, const QString& path);

// The two mail servers, each with the settings lines that belong to it.
enum class MailServer { Smtp, Pop };
// Why no connection is made to `server`: a line of its own that the file held damaged and that has not been set
// since (a security that can't be read must never turn into clear text). Empty when the connection may be made.
QString DamagedMailSettings(const Settings& settings, MailServer server, const QString& path);
// Why no connection is made to the contacts server: one of its lines was damaged in the file and has not been set
// since. Empty when sync may connect.
QString DamagedSyncSettings(const Settings& settings, const QString& path);
// Whether a damaged line of `server` is one the Advanced E-Mail Settings set (ports, security, the sending login).
bool DamagedAdvancedMailSettings(const Settings& settings, MailServer server);

// Replaces the file with the lines of `settings`: the twelve every installation reads, then the mail servers' ports,
// security and login (owner-only permissions: it holds the passwords). A damaged line is written as it stood.
// Raises IoError on failure and std::invalid_argument for a value the file can't hold, leaving the old
// file as it was.
void WriteSettings(const QString& path, const Settings& settings);
QByteArray FormatSettings(const Settings& settings);

// Why `password` can't be kept in the settings file, or an empty text when it can.
QString PasswordProblem(const QString& password);

// The words the file holds for a security ("none", "starttls" or "tls" for SMTP; "none", "stls" or "tls" for
// POP3), and the security a word stands for (case and blanks aside; "ssl" is taken for "tls"); false when the
// word names none. An empty word names none: clear text is only ever a written "none".
QByteArray SmtpSecurityWord(MailSecurity security);
QByteArray PopSecurityWord(MailSecurity security);
bool ParseSmtpSecurity(QByteArrayView word, MailSecurity& security);
bool ParsePopSecurity(QByteArrayView word, MailSecurity& security);

// The port a connection goes to: the one set, or for 0 the default of the security (SMTP 25, 587 with STARTTLS,
// 465 with TLS; POP3 110, 995 with TLS).
std::uint16_t SmtpPort(const Settings& settings);
std::uint16_t PopPort(const Settings& settings);

} // namespace telvara
