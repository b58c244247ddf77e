/*
 * Reads and writes the settings file. ParseSettings walks the bytes line by line and hands each
 * line holding "=" to ReadValue for the next setting in the fixed SettingsLine order. A value it
 * can't read goes to `damaged`, and a line with no value goes to `kept`. FormatSettings rebuilds
 * the file in the same order, writing damaged lines back as they stood and kept lines before the
 * setting they preceded. Passwords are stored with their bytes shifted. The report functions turn
 * `damaged` into text for the person, grouped by mail server or contacts server, and WriteSettings
 * formats everything before it touches the file.
 */
#include "core/Settings.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"
#include "core/Text.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace telvara {

namespace {

// The password is kept with every byte lowered by 7.
constexpr int kPasswordShift = 7;

// Indexed by line - kSoundLine, so the order must follow SettingsLine exactly; the assert below
// checks only the count.
const char* const kKeys[] = {"Sound",       "COM Port",    "Dialing prefix", "SMTP Server",        "E-Mail address",
                             "POP Server",  "Username",    "Password",       "Measurement system", "Voice",
                             "Modem delay", "SMTP Port",   "SMTP Security",  "SMTP Username",      "SMTP Password",
                             "POP Port",    "POP Security", "CardDAV URL",    "CardDAV Username",   "CardDAV Password",
                             "Label Sheet"};
static_assert(std::size(kKeys) == kLastSettingsLine - kSoundLine + 1);

// Adds `by` to each byte modulo 256: reading adds 7 and writing subtracts 7, so 'a' (97) is stored
// as 'Z' (90) and byte 3 as 252.
QByteArray Shifted(QByteArray bytes, int by) {
    for (char& c : bytes) c = char(uint8_t(c) + by);
    return bytes;
}

// A number: blanks (codes up to 32) are skipped, then the characters up to the next blank make it, with a sign
// allowed; nothing at all is 0. Returns why it isn't one, or an empty text.
QString ReadNumber(QByteArrayView value, int32_t& out) {
    // Only the first word counts: " -12 x" reads as -12, and the text after the word is ignored.
    qsizetype i = 0;
    while (i < value.size() && uint8_t(value[i]) <= 32) ++i;
    const qsizetype start = i;
    while (i < value.size() && uint8_t(value[i]) > 32) ++i;
    const QByteArrayView word = value.sliced(start, i - start);
    if (word.isEmpty()) {
        out = 0;
        return {};
    }
    const QString notANumber = QStringLiteral("it is not a number");
    qsizetype k = 0;
    bool negative = false;
    // A sign is consumed only as the first character; a word that is only "+" or "-" is rejected
    // just below.
    if (word[0] == '+' || word[0] == '-') negative = word[k++] == '-';
    if (k == word.size()) return notANumber;
    int64_t n = 0;
    for (; k < word.size(); ++k) {
        if (word[k] < '0' || word[k] > '9') return notANumber;
        n = n * 10 + (word[k] - '0');
        // The bound is INT32_MAX + 1 so that -2147483648 still reads; the check after negation
        // then rejects +2147483648.
        if (n > int64_t(INT32_MAX) + 1) return notANumber;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) return notANumber;
    out = int32_t(n);
    return {};
}

// A port: empty is 0, anything else a number from 0 to 65535.
QString ReadPort(QByteArrayView value, int32_t& out) {
    // Blanks around the value are dropped, so " 587 " reads as 587, while "70000" or "-1" give the
    // error.
    const QByteArray word = value.toByteArray().trimmed();
    if (word.isEmpty()) {
        out = 0;
        return {};
    }
    bool ok = false;
    const int n = word.toInt(&ok);
    if (!ok || n < 0 || n > 65535) return QStringLiteral("it is not a port from 0 to 65535");
    out = n;
    return {};
}

// Puts the value of `line` into its setting; returns why it can't be read, or an empty text. A "COM Port" with
// nothing after "=" takes the line's end as its character, as it always did.
QString ReadValue(Settings& s, int line, QByteArrayView value, char lineEnd) {
    if (value.size() > kMaxSettingsValue) return QStringLiteral("it is longer than 64 KB");
    // The parsers write `out` only on success, so an unknown word leaves the default security in
    // place and is reported with the accepted words.
    const auto security = [&](bool (*parse)(QByteArrayView, MailSecurity&), MailSecurity& out, const char* words) {
        return parse(value, out)
                   ? QString()
                   : QStringLiteral("it is no security this program knows (%1)").arg(QLatin1String(words));
    };
    switch (line) {
    case kSoundLine:
        return ReadNumber(value, s.sound);
    case kComPortLine:
        // This makes a COM Port byte equal to a line end survive a write and reread: "COM
        // Port=\r\r\n" ends its value at the first '\r', so the empty value takes '\r'. A last
        // line without an end gives '\0'.
        s.comPort = value.isEmpty() ? lineEnd : value[0];
        return {};
    case kDialingPrefixLine:
        s.dialingPrefix = FromStored(value.data(), value.size());
        return {};
    case kSmtpServerLine:
        s.smtpServer = FromStored(value.data(), value.size());
        return {};
    case kEmailAddressLine:
        s.emailAddress = FromStored(value.data(), value.size());
        return {};
    case kPopServerLine:
        s.popServer = FromStored(value.data(), value.size());
        return {};
    case kUsernameLine:
        s.username = FromStored(value.data(), value.size());
        return {};
    case kPasswordLine:
        // The +7 here undoes the -7 FormatSettings applies, giving the plain password in memory.
        s.password = FromStored(Shifted(value.toByteArray(), kPasswordShift));
        return {};
    case kMeasurementSystemLine:
        return ReadNumber(value, s.measurementSystem);
    case kVoiceLine:
        return ReadNumber(value, s.voice);
    case kModemDelayLine:
        return ReadNumber(value, s.modemDelay);
    case kSmtpPortLine:
        return ReadPort(value, s.smtpPort);
    case kSmtpSecurityLine:
        return security(ParseSmtpSecurity, s.smtpSecurity, "none, starttls or tls");
    case kSmtpUsernameLine:
        s.smtpUsername = FromStored(value.data(), value.size());
        return {};
    case kSmtpPasswordLine:
        s.smtpPassword = FromStored(Shifted(value.toByteArray(), kPasswordShift));
        return {};
    case kPopPortLine:
        return ReadPort(value, s.popPort);
    case kPopSecurityLine:
        return security(ParsePopSecurity, s.popSecurity, "none, stls or tls");
    case kCardDavUrlLine:
        s.cardDavUrl = FromStored(value.data(), value.size());
        return {};
    case kCardDavUsernameLine:
        s.cardDavUsername = FromStored(value.data(), value.size());
        return {};
    case kCardDavPasswordLine:
        s.cardDavPassword = FromStored(Shifted(value.toByteArray(), kPasswordShift));
        return {};
    case kLabelSheetLine:
        s.labelSheet = FromStored(value.data(), value.size());
        return {};
    }
    // A line number outside the settings changes nothing and counts as read.
    return {};
}

// Used for every text setting except passwords, which PasswordProblem checks instead. It refuses a
// line break because it would split the value into two lines, which ParseSettings would read as
// two settings.
QByteArray TextLine(const char* key, const QString& value) {
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
        throw std::invalid_argument(
            QStringLiteral("\"%1\" can't contain a line break: the settings file keeps one value per line")
                .arg(QLatin1String(key))
                .toStdString());
    const QByteArray stored = ToStored(value);
    // The same limit ReadValue applies on reading, so a value written here is never read back as
    // damaged for its length.
    if (stored.size() > kMaxSettingsValue)
        throw std::invalid_argument(
            QStringLiteral("\"%1\" is too long for the settings file, which keeps at most 64 KB a value")
                .arg(QLatin1String(key))
                .toStdString());
    return QByteArray(key) + '=' + stored + "\r\n";
}

} // namespace

const char* SettingsKey(int line) {
    // Any number outside the settings gives an empty key.
    return line >= kSoundLine && line <= kLastSettingsLine ? kKeys[line - kSoundLine] : "";
}

bool Settings::Damaged(int line) const {
    return std::any_of(damaged.begin(), damaged.end(), [line](const DamagedSetting& d) { return d.line == line; });
}

// Removes every record for the line, so FormatSettings writes the value from memory instead of the
// stored line.
void Settings::Mend(int line) {
    damaged.removeIf([line](const DamagedSetting& d) { return d.line == line; });
}

// Each line is read for itself. The first is a header and is not checked; each setting is the text after the first
// "=" of the next line that holds one, in the fixed order, and the key names are never compared. A line ends with
// CR LF, LF or CR alone: editors write all three.
void ParseSettings(const QByteArray& bytes, Settings& s) {
    // Reset first, so every setting the file doesn't hold keeps its default and nothing stays from
    // an earlier parse.
    s = Settings{};
    int line = kSoundLine;
    int fileLine = 0;
    const char* at = bytes.constData();
    const char* const end = at + bytes.size();
    while (at < end) {
        const char* stop = at;
        while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
        const QByteArrayView text(at, stop - at);
        // '\0' when the last line has no end; ReadValue needs it only for an empty COM Port.
        const char lineEnd = stop < end ? *stop : '\0';
        at = stop;
        // CR LF is one end, but "\r\r\n" is a CR and then a CR LF, which leaves a blank line
        // between them.
        if (at < end) at += (*at == '\r' && at + 1 < end && at[1] == '\n') ? 2 : 1;
        // The header is skipped even when it holds "=".
        if (++fileLine == 1) continue; // the header
        const qsizetype equals = text.indexOf('=');
        // Once every setting has been read, each later line is kept with before =
        // kLastSettingsLine + 1 and is written at the end of the file.
        if (line > kLastSettingsLine || equals < 0) {
            // Blank lines go; anything else stays where it stood.
            if (!text.toByteArray().trimmed().isEmpty()) s.kept.append({line, text.toByteArray()});
            continue;
        }
        // Only the text after the first "=" is the value, so a value may itself contain "=".
        const QString why = ReadValue(s, line, text.sliced(equals + 1), lineEnd);
        if (!why.isEmpty()) s.damaged.append({line, fileLine, text.toByteArray(), why});
        // The setting counts as read even when it is damaged, so later lines keep their places.
        ++line;
    }
    // The file ended early: the twelve first values keep their defaults, which are written at exit. A file of an older
    // installation ends right after the twelve and means mail as it always went; any other end may have lost a
    // security, and a lost security is no "none": it is written back empty, which reads as damaged until it is set.
    // The lines after the mail lines (sync, the label sheet) came later still: a file that ends before them has none.
    const bool olderInstallation = line == kSmtpPortLine;
    // Lines up to Modem delay get a null `stored`, so their defaults are written from memory. Each
    // security gets a non-null "SMTP Security=" or "POP Security=", which is written back empty
    // and fails ParseSecurity again on the next read. Any other missing line records nothing.
    // Example: a file ending after SMTP Port records both securities.
    for (; line <= kLastSettingsLine; ++line) {
        if (line <= kModemDelayLine)
            s.damaged.append({line, 0, QByteArray(), QStringLiteral("the file ends before it")});
        else if (!olderInstallation && (line == kSmtpSecurityLine || line == kPopSecurityLine))
            s.damaged.append({line, 0, QByteArray(SettingsKey(line)) + '=', QStringLiteral("the file ends before it")});
    }
}

namespace {

bool ParseSecurity(QByteArrayView word, QByteArrayView upgrade, MailSecurity& security) {
    // Case and surrounding blanks don't matter, and an empty word matches none of the words below,
    // so it fails.
    const QByteArray w = word.toByteArray().trimmed().toLower();
    if (w == "none")
        security = MailSecurity::None;
    else if (w == upgrade)
        security = MailSecurity::Upgrade;
    else if (w == "tls" || w == "ssl")
        security = MailSecurity::Tls;
    else
        return false;
    return true;
}

} // namespace

QByteArray SmtpSecurityWord(MailSecurity security) {
    return security == MailSecurity::Upgrade ? "starttls" : security == MailSecurity::Tls ? "tls" : "none";
}

QByteArray PopSecurityWord(MailSecurity security) {
    return security == MailSecurity::Upgrade ? "stls" : security == MailSecurity::Tls ? "tls" : "none";
}

bool ParseSmtpSecurity(QByteArrayView word, MailSecurity& security) {
    return ParseSecurity(word, "starttls", security);
}

bool ParsePopSecurity(QByteArrayView word, MailSecurity& security) {
    return ParseSecurity(word, "stls", security);
}

std::uint16_t SmtpPort(const Settings& s) {
    // A port from the file is already 0 to 65535; 0 falls through to the security's default, so
    // Upgrade with port 0 gives 587.
    if (s.smtpPort > 0 && s.smtpPort <= 65535) return std::uint16_t(s.smtpPort);
    return s.smtpSecurity == MailSecurity::Tls ? 465 : s.smtpSecurity == MailSecurity::Upgrade ? 587 : 25;
}

std::uint16_t PopPort(const Settings& s) {
    if (s.popPort > 0 && s.popPort <= 65535) return std::uint16_t(s.popPort);
    return s.popSecurity == MailSecurity::Tls ? 995 : 110;
}

void ReadSettings(const QString& path, Settings& settings) {
    ParseSettings(ReadWholeFile(path), settings);
}

QString PasswordProblem(const QString& password) {
    // FormatSettings subtracts 7 from each stored byte, so byte 20 would become CR and byte 17 LF
    // and split the line. UTF-8 bytes from 0x80 up never do, since 0x80 - 7 is 121.
    for (char c : ToStored(password)) {
        const char encoded = char(uint8_t(c) - kPasswordShift);
        if (encoded == '\r' || encoded == '\n')
            return QStringLiteral("The password can't contain the control character with code %1: "
                                  "the settings file can't store it.")
                .arg(int(uint8_t(c)));
    }
    return {};
}

QByteArray FormatSettings(const Settings& s) {
    // All three passwords are checked before any line is built, so the throw leaves no partly
    // formatted output.
    for (const QString* password : {&s.password, &s.smtpPassword, &s.cardDavPassword}) {
        const QString problem = PasswordProblem(*password);
        if (!problem.isEmpty()) throw std::invalid_argument(problem.toStdString());
    }
    // Indexed by SettingsLine directly; entries 0 and 1 stay empty and are never written.
    QByteArray lines[kLastSettingsLine + 1];
    // ReadNumber skips the blank after "=" when reading, so the value reads back the same.
    lines[kSoundLine] = "Sound= " + QByteArray::number(s.sound) + "\r\n";
    // The raw byte is written even when it is 0 or a line end; ReadValue's empty-value case makes
    // line-end bytes read back the same.
    lines[kComPortLine] = QByteArray("COM Port=") + s.comPort + "\r\n"; // one byte, even when it is 0
    lines[kDialingPrefixLine] = TextLine("Dialing prefix", s.dialingPrefix);
    lines[kSmtpServerLine] = TextLine("SMTP Server", s.smtpServer);
    lines[kEmailAddressLine] = TextLine("E-Mail address", s.emailAddress);
    lines[kPopServerLine] = TextLine("POP Server", s.popServer);
    lines[kUsernameLine] = TextLine("Username", s.username);
    lines[kPasswordLine] = "Password=" + Shifted(ToStored(s.password), -kPasswordShift) + "\r\n";
    lines[kMeasurementSystemLine] = "Measurement system=" + QByteArray::number(s.measurementSystem) + "\r\n";
    lines[kVoiceLine] = "Voice=" + QByteArray::number(s.voice) + "\r\n";
    lines[kModemDelayLine] = "Modem delay=" + QByteArray::number(s.modemDelay) + "\r\n";
    lines[kSmtpPortLine] = "SMTP Port=" + QByteArray::number(s.smtpPort) + "\r\n";
    lines[kSmtpSecurityLine] = "SMTP Security=" + SmtpSecurityWord(s.smtpSecurity) + "\r\n";
    lines[kSmtpUsernameLine] = TextLine("SMTP Username", s.smtpUsername);
    lines[kSmtpPasswordLine] = "SMTP Password=" + Shifted(ToStored(s.smtpPassword), -kPasswordShift) + "\r\n";
    lines[kPopPortLine] = "POP Port=" + QByteArray::number(s.popPort) + "\r\n";
    lines[kPopSecurityLine] = "POP Security=" + PopSecurityWord(s.popSecurity) + "\r\n";
    lines[kCardDavUrlLine] = TextLine("CardDAV URL", s.cardDavUrl);
    lines[kCardDavUsernameLine] = TextLine("CardDAV Username", s.cardDavUsername);
    lines[kCardDavPasswordLine] = "CardDAV Password=" + Shifted(ToStored(s.cardDavPassword), -kPasswordShift) + "\r\n";
    lines[kLabelSheetLine] = TextLine("Label Sheet", s.labelSheet);
    // A damaged line with a stored text replaces the line built from memory. A null `stored` (the
    // file ended before it) keeps the value from memory, as does any line Mend has cleared.
    for (const DamagedSetting& d : s.damaged)
        if (!d.stored.isNull() && d.line >= kSoundLine && d.line <= kLastSettingsLine)
            lines[d.line] = d.stored + "\r\n";

    // The header is always written fresh; the file's own first line is not kept.
    QByteArray out = "[Settings]\r\n";
    // Kept lines are written in their original order before the setting they stood before; those
    // after the last setting come after it.
    const auto keptBefore = [&](int line) {
        for (const KeptSettingsLine& k : s.kept)
            if (k.before == line) out += k.stored + "\r\n";
    };
    for (int line = kSoundLine; line <= kLastSettingsLine; ++line) {
        keptBefore(line);
        out += lines[line];
    }
    keptBefore(kLastSettingsLine + 1);
    return out;
}

namespace {

// A line of the file as a person may be shown it: at most 40 characters, control characters written as \xNN, and
// never a password.
QString Shown(const DamagedSetting& d) {
    // All three password lines show only their key, whatever the line held.
    if (d.line == kPasswordLine || d.line == kSmtpPasswordLine || d.line == kCardDavPasswordLine)
        return QLatin1String(SettingsKey(d.line)) + QStringLiteral("=...");
    constexpr qsizetype kShown = 40;
    // 160 bytes give at least 40 characters when the line has them: UTF-8 needs at most four bytes
    // a character, and a cut through a sequence reads as Windows-1252, one byte a character.
    const QString text = FromStored(d.stored.left(kShown * 4));
    QString out;
    for (qsizetype i = 0; i < text.size() && out.size() < kShown; ++i) {
        const QChar c = text[i];
        // A tab shows as "\x09", and DEL as "\x7f".
        if (c.unicode() < 32 || c.unicode() == 127)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    // "..." is added when 40 characters were shown and the stored line is longer than 40 bytes.
    if (out.size() >= kShown && d.stored.size() > kShown) out += QStringLiteral("...");
    return out;
}

// Each damaged line with its number, then the settings the file ends before, by name.
QString Described(const QList<DamagedSetting>& damaged) {
    QString out;
    QStringList missing;
    for (const DamagedSetting& d : damaged) {
        // A fileLine of 0 marks a setting the file ended before; these are gathered by name and
        // listed after the damaged lines.
        if (d.fileLine == 0)
            missing += QStringLiteral("\"%1\"").arg(QLatin1String(SettingsKey(d.line)));
        else
            out += QStringLiteral("\r\n  line %1, \"%2\": %3").arg(d.fileLine).arg(Shown(d), d.why);
    }
    if (missing.size() == 1) out += QStringLiteral("\r\n  %1 is missing: the file ends before it").arg(missing[0]);
    // Three names A, B and C give "A, B and C are missing".
    if (missing.size() > 1)
        out += QStringLiteral("\r\n  %1 and %2 are missing: the file ends before them")
                   .arg(missing.mid(0, missing.size() - 1).join(QStringLiteral(", ")), missing.last());
    return out;
}

// The lines each server's connection depends on. A damaged line in one of them blocks that
// connection, and the lines from kSmtpPortLine on are the Advanced ones.
constexpr int kSmtpLines[] = {kSmtpServerLine,   kEmailAddressLine, kSmtpPortLine,
                              kSmtpSecurityLine, kSmtpUsernameLine, kSmtpPasswordLine};
constexpr int kPopLines[] = {kPopServerLine, kUsernameLine, kPasswordLine, kPopPortLine, kPopSecurityLine};

bool OfServer(MailServer server, int line) {
    const auto has = [line](const auto& lines) {
        return std::find(std::begin(lines), std::end(lines), line) != std::end(lines);
    };
    return server == MailServer::Smtp ? has(kSmtpLines) : has(kPopLines);
}

} // namespace

QString SettingsDamageReport(const Settings& s, const QString& path) {
    if (s.damaged.isEmpty()) return {};
    QString out = QStringLiteral("The settings file %1 is damaged:\r\n").arg(path) + Described(s.damaged);
    out += QStringLiteral(
        "\r\n\r\nEach of these settings keeps its default, and a damaged line stays in the file as it is "
        "until you set its value again in Options > Telvara Settings.");
    const auto any = [&](MailServer server) {
        return std::any_of(s.damaged.begin(), s.damaged.end(),
                           [server](const DamagedSetting& d) { return OfServer(server, d.line); });
    };
    // Both servers give "mail servers"; one alone names itself.
    const bool smtp = any(MailServer::Smtp), pop = any(MailServer::Pop);
    if (smtp || pop)
        out += QStringLiteral(" Until then no connection is made to the %1.")
                   .arg(smtp && pop ? QStringLiteral("mail servers")
                        : smtp      ? QStringLiteral("SMTP server")
                                    : QStringLiteral("POP server"));
    return out;
}

QString DamagedMailSettings(const Settings& s, MailServer server, const QString& path) {
    QList<DamagedSetting> own;
    // Only the server's own records go into the text, so an unrelated damaged line does not block
    // this connection.
    for (const DamagedSetting& d : s.damaged)
        if (OfServer(server, d.line)) own.append(d);
    if (own.isEmpty()) return {};
    const QString name = server == MailServer::Smtp ? QStringLiteral("SMTP") : QStringLiteral("POP");
    return QStringLiteral("The settings of the %1 server are damaged in the settings file %2:\r\n%3\r\n\r\n"
                          "No connection is made to the %1 server until you set them again: on the E-Mail page of "
                          "the settings, and its ports and security under \"Advanced...\", then Save.")
        .arg(name, path, Described(own));
}

QString DamagedSyncSettings(const Settings& s, const QString& path) {
    QList<DamagedSetting> own;
    for (const DamagedSetting& d : s.damaged)
        if (d.line >= kCardDavUrlLine && d.line <= kCardDavPasswordLine) own.append(d);
    if (own.isEmpty()) return {};
    return QStringLiteral("The settings of the contacts server are damaged in the settings file %1:\r\n%2\r\n\r\n"
                          "No connection is made to it until you set them again in Options > Sync Settings.")
        .arg(path, Described(own));
}

bool DamagedAdvancedMailSettings(const Settings& s, MailServer server) {
    return std::any_of(s.damaged.begin(), s.damaged.end(), [server](const DamagedSetting& d) {
        // For POP this is the port and security; for SMTP it is the port, security, username and
        // password. A damaged POP Password (kPasswordLine) is not Advanced.
        return d.line >= kSmtpPortLine && OfServer(server, d.line);
    });
}

void WriteSettings(const QString& path, const Settings& settings) {
    // Formatting comes first, so a value the file can't hold raises before any writer is created.
    const QByteArray bytes = FormatSettings(settings);
    AtomicFileWriter out(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                   QFileDevice::WriteUser);
    out.Write(bytes);
    out.Commit();
}

} // namespace telvara
