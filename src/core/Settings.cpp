#include "core/Settings.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"
#include "core/Text.h"

#include <stdexcept>
#include <utility>

namespace telvara {

namespace {

// The password is kept with every byte lowered by 7.
constexpr int kPasswordShift = 7;

// Reads the settings file as a character stream; each value is found by position, after the first "="
// of its line, and the key names are never compared.
class SettingsReader {
public:
    SettingsReader(const QByteArray& bytes, const QString& path) : b_(bytes), path_(path) {}

    // A line ends with CR LF, LF or CR alone: editors write all three.
    void DiscardLine() {
        if (std::exchange(lineEnded_, false)) return;
        while (i_ < b_.size() && b_[i_] != '\r' && b_[i_] != '\n') ++i_;
        if (i_ < b_.size() && b_[i_++] == '\r' && i_ < b_.size() && b_[i_] == '\n') ++i_;
    }
    void SkipToValue(const char* key) {
        while (i_ < b_.size() && b_[i_] != '=') ++i_;
        if (i_ >= b_.size()) Fail(QStringLiteral("the file ends before the value of \"%1\"").arg(QLatin1String(key)));
        ++i_;
    }
    // A line with nothing after "=" gives its line end as the value; a CR alone, or an LF, then has ended
    // the line already, and the next line is not discarded with it.
    char TakeChar(const char* key) {
        if (i_ >= b_.size()) Fail(QStringLiteral("the file ends before the value of \"%1\"").arg(QLatin1String(key)));
        const char c = b_[i_++];
        lineEnded_ = c == '\n' || (c == '\r' && (i_ >= b_.size() || b_[i_] != '\n'));
        return c;
    }
    // Whether a further line with a value follows; the lines after "Modem delay" may be missing, as an older
    // installation writes none of them.
    bool MoreValues() const { return b_.indexOf('=', i_) >= 0; }
    QByteArray TakeLine() {
        const qsizetype start = i_;
        while (i_ < b_.size() && b_[i_] != '\r' && b_[i_] != '\n') ++i_;
        return b_.mid(start, i_ - start);
    }
    // Blanks (codes up to 32) are skipped, then up to 32 characters above code 32 make the number.
    int32_t TakeInteger(const char* key) {
        while (i_ < b_.size() && uint8_t(b_[i_]) <= 32) ++i_;
        const qsizetype start = i_;
        while (i_ < b_.size() && uint8_t(b_[i_]) > 32 && i_ - start < 32) ++i_;
        if (i_ == start) return 0;
        const QByteArray word = b_.mid(start, i_ - start);
        qsizetype k = 0;
        bool negative = false;
        if (word[0] == '+' || word[0] == '-') negative = word[k++] == '-';
        if (k == word.size()) NotANumber(key, word);
        int64_t value = 0;
        for (; k < word.size(); ++k) {
            if (word[k] < '0' || word[k] > '9') NotANumber(key, word);
            value = value * 10 + (word[k] - '0');
            if (value > int64_t(INT32_MAX) + 1) NotANumber(key, word);
        }
        if (negative) value = -value;
        if (value > INT32_MAX) NotANumber(key, word);
        return int32_t(value);
    }

    // A port on a line of its own: empty is 0, anything else a number from 0 to 65535.
    int32_t TakePort(const char* key) {
        const QByteArray word = TakeLine().trimmed();
        if (word.isEmpty()) return 0;
        bool ok = false;
        const int value = word.toInt(&ok);
        if (!ok || value < 0 || value > 65535)
            Fail(QStringLiteral("the value of \"%1\" is not a port: %2").arg(QLatin1String(key), FromStored(word)));
        return value;
    }
    [[noreturn]] void Fail(const QString& why) {
        if (path_.isEmpty()) throw IoError(why);
        throw IoError(path_, why);
    }

private:
    [[noreturn]] void NotANumber(const char* key, const QByteArray& word) {
        Fail(QStringLiteral("the value of \"%1\" is not a number: %2").arg(QLatin1String(key), FromStored(word)));
    }

    const QByteArray& b_;
    const QString& path_;
    qsizetype i_ = 0;
    bool lineEnded_ = false;
};

QByteArray Shifted(QByteArray bytes, int by) {
    for (char& c : bytes) c = char(uint8_t(c) + by);
    return bytes;
}

QByteArray TextLine(const char* key, const QString& value) {
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
        throw std::invalid_argument(
            QStringLiteral("\"%1\" can't contain a line break: the settings file keeps one value per line")
                .arg(QLatin1String(key))
                .toStdString());
    return QByteArray(key) + '=' + ToStored(value) + "\r\n";
}

} // namespace

void ParseSettings(const QByteArray& bytes, Settings& s, const QString& path) {
    SettingsReader in(bytes, path);
    in.DiscardLine(); // the header is not checked
    in.SkipToValue("Sound");
    s.sound = in.TakeInteger("Sound");
    in.DiscardLine();
    in.SkipToValue("COM Port");
    s.comPort = in.TakeChar("COM Port");
    struct Text {
        const char* key;
        QString Settings::*value;
    };
    static const Text texts[] = {
        {"Dialing prefix", &Settings::dialingPrefix},
        {"SMTP Server", &Settings::smtpServer},
        {"E-Mail address", &Settings::emailAddress},
        {"POP Server", &Settings::popServer},
        {"Username", &Settings::username},
        {"Password", &Settings::password},
    };
    for (const Text& t : texts) {
        in.DiscardLine();
        in.SkipToValue(t.key);
        QByteArray value = in.TakeLine();
        if (t.value == &Settings::password) value = Shifted(value, kPasswordShift);
        s.*t.value = FromStored(value);
    }
    struct Number {
        const char* key;
        int32_t Settings::*value;
    };
    static const Number numbers[] = {{"Measurement system", &Settings::measurementSystem},
                                     {"Voice", &Settings::voice},
                                     {"Modem delay", &Settings::modemDelay}};
    for (const Number& n : numbers) {
        in.DiscardLine();
        in.SkipToValue(n.key);
        s.*n.value = in.TakeInteger(n.key);
    }
    // The mail servers' ports, security and login, each on a line of its own; a file that ends before them
    // keeps what the settings had (plain SMTP on 25 without login, plain POP3 on 110).
    const auto next = [&](const char* key) {
        in.DiscardLine();
        if (!in.MoreValues()) return false;
        in.SkipToValue(key);
        return true;
    };
    const auto security = [&](const char* key, bool (*parse)(QByteArrayView, MailSecurity&), MailSecurity& value) {
        const QByteArray word = in.TakeLine();
        if (!parse(word, value))
            in.Fail(QStringLiteral("the value of \"%1\" is no security this program knows: %2")
                        .arg(QLatin1String(key), FromStored(word)));
    };
    if (!next("SMTP Port")) return;
    s.smtpPort = in.TakePort("SMTP Port");
    if (!next("SMTP Security")) return;
    security("SMTP Security", ParseSmtpSecurity, s.smtpSecurity);
    if (!next("SMTP Username")) return;
    s.smtpUsername = FromStored(in.TakeLine());
    if (!next("SMTP Password")) return;
    s.smtpPassword = FromStored(Shifted(in.TakeLine(), kPasswordShift));
    if (!next("POP Port")) return;
    s.popPort = in.TakePort("POP Port");
    if (!next("POP Security")) return;
    security("POP Security", ParsePopSecurity, s.popSecurity);
}

namespace {

bool ParseSecurity(QByteArrayView word, QByteArrayView upgrade, MailSecurity& security) {
    const QByteArray w = word.toByteArray().trimmed().toLower();
    if (w == "none" || w.isEmpty())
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
    if (s.smtpPort > 0 && s.smtpPort <= 65535) return std::uint16_t(s.smtpPort);
    return s.smtpSecurity == MailSecurity::Tls ? 465 : s.smtpSecurity == MailSecurity::Upgrade ? 587 : 25;
}

std::uint16_t PopPort(const Settings& s) {
    if (s.popPort > 0 && s.popPort <= 65535) return std::uint16_t(s.popPort);
    return s.popSecurity == MailSecurity::Tls ? 995 : 110;
}

void ReadSettings(const QString& path, Settings& settings) {
    ParseSettings(ReadWholeFile(path), settings, path);
}

QString PasswordProblem(const QString& password) {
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
    for (const QString* password : {&s.password, &s.smtpPassword}) {
        const QString problem = PasswordProblem(*password);
        if (!problem.isEmpty()) throw std::invalid_argument(problem.toStdString());
    }
    QByteArray out = "[Settings]\r\n";
    out += "Sound= " + QByteArray::number(s.sound) + "\r\n";
    out += QByteArray("COM Port=") + s.comPort + "\r\n"; // one byte, even when it is 0
    out += TextLine("Dialing prefix", s.dialingPrefix);
    out += TextLine("SMTP Server", s.smtpServer);
    out += TextLine("E-Mail address", s.emailAddress);
    out += TextLine("POP Server", s.popServer);
    out += TextLine("Username", s.username);
    out += "Password=" + Shifted(ToStored(s.password), -kPasswordShift) + "\r\n";
    out += "Measurement system=" + QByteArray::number(s.measurementSystem) + "\r\n";
    out += "Voice=" + QByteArray::number(s.voice) + "\r\n";
    out += "Modem delay=" + QByteArray::number(s.modemDelay) + "\r\n";
    out += "SMTP Port=" + QByteArray::number(s.smtpPort) + "\r\n";
    out += "SMTP Security=" + SmtpSecurityWord(s.smtpSecurity) + "\r\n";
    out += TextLine("SMTP Username", s.smtpUsername);
    out += "SMTP Password=" + Shifted(ToStored(s.smtpPassword), -kPasswordShift) + "\r\n";
    out += "POP Port=" + QByteArray::number(s.popPort) + "\r\n";
    out += "POP Security=" + PopSecurityWord(s.popSecurity) + "\r\n";
    return out;
}

void WriteSettings(const QString& path, const Settings& settings) {
    const QByteArray bytes = FormatSettings(settings);
    AtomicFileWriter out(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                   QFileDevice::WriteUser);
    out.Write(bytes);
    out.Commit();
}

} // namespace telvara
