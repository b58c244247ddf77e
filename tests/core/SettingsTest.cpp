#include "core/Settings.h"
#include "TestFiles.h"
#include "core/IoError.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace telvara;
using namespace telvara::test;

namespace {

Settings Sample() {
    Settings s;
    s.sound = 1;
    s.comPort = '2';
    s.dialingPrefix = QStringLiteral("9, ");
    s.smtpServer = QStringLiteral("smtp.example.org");
    s.emailAddress = QStringLiteral("me@example.org");
    s.popServer = QStringLiteral("pop.example.org");
    s.username = QStringLiteral("me");
    s.password = QStringLiteral("p a=ss=\u00e9\x01"); // spaces, "=", a non-ASCII letter, a code below 7
    s.measurementSystem = 1;
    s.voice = 1;
    s.modemDelay = -42;
    return s;
}

const QByteArray kSampleFile = "[Settings]\r\n"
                               "Sound= 1\r\n"
                               "COM Port=2\r\n"
                               "Dialing prefix=9, \r\n"
                               "SMTP Server=smtp.example.org\r\n"
                               "E-Mail address=me@example.org\r\n"
                               "POP Server=pop.example.org\r\n"
                               "Username=me\r\n"
                               "Password=i\x19Z6ll6\xbc\xa2\xfa\r\n"
                               "Measurement system=1\r\n"
                               "Voice=1\r\n"
                               "Modem delay=-42\r\n";

// The mail lines written after the twelve for settings that leave them as they always were.
const QByteArray kPlainMailLines = "SMTP Port=0\r\n"
                                   "SMTP Security=none\r\n"
                                   "SMTP Username=\r\n"
                                   "SMTP Password=\r\n"
                                   "POP Port=0\r\n"
                                   "POP Security=none\r\n";

// A provider's settings: STARTTLS on 587 with a login, POP3 over TLS on the default port.
Settings ProviderSample() {
    Settings s = Sample();
    s.smtpPort = 587;
    s.smtpSecurity = MailSecurity::Upgrade;
    s.smtpUsername = QStringLiteral("me@example.org");
    s.smtpPassword = QStringLiteral("s=cret \u00e9");
    s.popPort = 0;
    s.popSecurity = MailSecurity::Tls;
    return s;
}

Settings Parse(const QByteArray& bytes) {
    Settings s;
    ParseSettings(bytes, s);
    return s;
}

} // namespace

TEST(SettingsFile, WritesEveryLineAndReadsThemBack) {
    ScratchDir dir;
    const QString path = dir.Path("Telvara.ini");
    WriteSettings(path, Sample());
    EXPECT_EQ(ReadFile(path), kSampleFile + kPlainMailLines);
    Settings back;
    ReadSettings(path, back);
    EXPECT_EQ(back, Sample());
    // It holds the password: only the owner may read it.
    struct stat st {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsFile, DefaultsAreWrittenWithAZeroCharacter) {
    const QByteArray file = FormatSettings(Settings{});
    EXPECT_TRUE(file.startsWith(QByteArray("[Settings]\r\nSound= 0\r\nCOM Port=\0\r\nDialing prefix=\r\n", 51)));
    EXPECT_EQ(Parse(file), Settings{});
}

TEST(SettingsFile, ReadingIsPositional) {
    struct Case {
        const char* what;
        QByteArray from, to;
        int32_t Settings::*field;
        int32_t expected;
    };
    const Case cases[] = {
        {"no space after Sound=", "Sound= 1", "Sound=1", &Settings::sound, 1},
        {"tabs and spaces before a number", "Voice=1", "Voice= \t 7", &Settings::voice, 7},
        {"a number with a sign", "Modem delay=-42", "Modem delay=+5", &Settings::modemDelay, 5},
        {"key names are not compared", "Measurement system=1", "Whatever=3", &Settings::measurementSystem, 3},
        {"any header line", "[Settings]", "garbage = 12", &Settings::sound, 1},
        {"a number cut off by the end of the file", "Modem delay=-42\r\n", "Modem delay=", &Settings::modemDelay, 0},
    };
    for (const Case& c : cases) {
        QByteArray file = kSampleFile;
        file.replace(c.from, c.to);
        Settings s;
        ASSERT_NO_THROW(ParseSettings(file, s)) << c.what;
        EXPECT_EQ(s.*c.field, c.expected) << c.what;
        EXPECT_EQ(s.password, Sample().password) << c.what;
    }
}

TEST(SettingsFile, EmptyComPortTakesTheLineEnd) {
    QByteArray file = kSampleFile;
    file.replace("COM Port=2", "COM Port=");
    const Settings s = Parse(file);
    EXPECT_EQ(s.comPort, '\r');
    EXPECT_EQ(s.dialingPrefix, QStringLiteral("9, "));
}

// Some editors save the file with LF or CR alone; every line end reads the same, and writing keeps CR LF.
TEST(SettingsFile, EveryLineEndReadsTheSame) {
    for (const char* end : {"\n", "\r", "\n\r\n"}) {
        QByteArray file = kSampleFile;
        file.replace("\r\n", end);
        EXPECT_EQ(Parse(file), Sample()) << QByteArray(end).toHex().constData();
        // A line with nothing after "=" gives its line end, and the next line is still read.
        file.replace(QByteArray("COM Port=2") + end, QByteArray("COM Port=") + end);
        const Settings s = Parse(file);
        EXPECT_EQ(s.comPort, end[0]) << QByteArray(end).toHex().constData();
        EXPECT_EQ(s.dialingPrefix, QStringLiteral("9, ")) << QByteArray(end).toHex().constData();
    }
}

TEST(SettingsFile, BadFilesAreErrorsThatKeepWhatWasRead) {
    struct Case {
        const char* what;
        QByteArray from, to;
    };
    const Case cases[] = {
        {"a line without =", "Voice=1", "Voice 1"},
        {"the file ends early", "Measurement system=1\r\nVoice=1\r\nModem delay=-42\r\n", ""},
        {"a number that isn't one", "Voice=1", "Voice=one"},
        {"a number that is too large", "Voice=1", "Voice=2147483648"},
        {"a sign alone", "Voice=1", "Voice=-"},
    };
    for (const Case& c : cases) {
        QByteArray file = kSampleFile;
        file.replace(c.from, c.to);
        Settings s;
        EXPECT_THROW(ParseSettings(file, s), IoError) << c.what;
        EXPECT_EQ(s.password, Sample().password) << c.what; // read before the error
        EXPECT_EQ(s.modemDelay, 0) << c.what;               // never reached
    }
    Settings s;
    EXPECT_THROW(ParseSettings("", s), IoError);
    EXPECT_EQ(s, Settings{});
}

TEST(SettingsFile, MissingFileIsAnError) {
    ScratchDir dir;
    Settings s;
    EXPECT_THROW(ReadSettings(dir.Path("Telvara.ini"), s), IoError);
    EXPECT_EQ(s, Settings{});
}

TEST(SettingsFile, ValuesTheFileCannotHoldAreRefusedAndTheOldFileStays) {
    ScratchDir dir;
    const QString path = dir.Path("Telvara.ini");
    WriteSettings(path, Sample());
    for (char16_t bad : {u'\x11', u'\x14'}) { // they would be stored as LF and CR
        Settings s = Sample();
        s.password = QStringLiteral("ab") + QChar(bad);
        EXPECT_FALSE(PasswordProblem(s.password).isEmpty());
        EXPECT_THROW(WriteSettings(path, s), std::invalid_argument);
    }
    Settings s = Sample();
    s.smtpServer = QStringLiteral("a\nb");
    EXPECT_THROW(WriteSettings(path, s), std::invalid_argument);
    s = Sample();
    s.smtpPassword = QStringLiteral("ab\x14");
    EXPECT_THROW(WriteSettings(path, s), std::invalid_argument);
    s = Sample();
    s.smtpUsername = QStringLiteral("a\rb");
    EXPECT_THROW(WriteSettings(path, s), std::invalid_argument);
    EXPECT_EQ(ReadFile(path), kSampleFile + kPlainMailLines);
    EXPECT_TRUE(PasswordProblem(QStringLiteral("ordinary \r password")).isEmpty());
}

TEST(SettingsFile, UnwritableFolderRaisesAnIoError) {
    EXPECT_THROW(WriteSettings(QStringLiteral("/nonexistent-folder/Telvara.ini"), Sample()), IoError);
}

// The mail lines come after "Modem delay": the first twelve lines are the same bytes as ever, so a reader that stops
// after twelve values reads the same settings; each mail line is "Key=value" like the rest.
TEST(SettingsFile, MailLinesFollowTheTwelveAndReadBack) {
    const QByteArray file = FormatSettings(ProviderSample());
    EXPECT_EQ(file, kSampleFile + "SMTP Port=587\r\n"
                                  "SMTP Security=starttls\r\n"
                                  "SMTP Username=me@example.org\r\n"
                                  "SMTP Password=l6\\k^m\x19\xbc\xa2\r\n" // lowered by 7, as the mailbox password
                                  "POP Port=0\r\n"
                                  "POP Security=tls\r\n");
    EXPECT_EQ(Parse(file), ProviderSample());
    Settings twelve; // what a reader of twelve values sees: the same values as without the mail lines
    ParseSettings(file.left(kSampleFile.size()), twelve);
    EXPECT_EQ(twelve, Sample());
}

// A file of an older installation ends after twelve lines, or after any of the mail lines: what is missing keeps
// plain SMTP on 25 without a login and plain POP3 on 110.
TEST(SettingsFile, MissingMailLinesMeanPlainMailOnTheClassicPorts) {
    const QByteArray full = FormatSettings(ProviderSample());
    const QList<QByteArray> lines = full.split('\n');
    for (int kept = 12; kept <= 18; ++kept) {
        QByteArray file = lines.mid(0, kept).join('\n') + '\n';
        const Settings s = Parse(file);
        const Settings p = ProviderSample();
        SCOPED_TRACE(kept);
        EXPECT_EQ(s.modemDelay, -42);
        EXPECT_EQ(s.smtpPort, kept > 12 ? p.smtpPort : 0);
        EXPECT_EQ(s.smtpSecurity, kept > 13 ? p.smtpSecurity : MailSecurity::None);
        EXPECT_EQ(s.smtpUsername, kept > 14 ? p.smtpUsername : QString());
        EXPECT_EQ(s.smtpPassword, kept > 15 ? p.smtpPassword : QString());
        EXPECT_EQ(s.popPort, 0);
        EXPECT_EQ(s.popSecurity, kept > 17 ? p.popSecurity : MailSecurity::None);
        EXPECT_EQ(SmtpPort(s), kept > 12 ? 587 : 25);
        EXPECT_EQ(PopPort(s), kept > 17 ? 995 : 110);
    }
    // Blank lines after the twelve are no mail lines either.
    EXPECT_EQ(Parse(kSampleFile + "\r\n\r\n"), Sample());
    EXPECT_EQ(Parse(kSampleFile.chopped(2)), Sample()); // nor is the end of the file right after "Modem delay"
}

TEST(SettingsFile, MailValuesAreReadAsAPersonWritesThem) {
    struct Case {
        const char* line;
        MailSecurity smtp;
        int32_t port;
    };
    const Case cases[] = {
        {"SMTP Security=STARTTLS", MailSecurity::Upgrade, 0},
        {"SMTP Security= tls ", MailSecurity::Tls, 0},
        {"SMTP Security=SSL", MailSecurity::Tls, 0},
        {"SMTP Security=", MailSecurity::None, 0},
        {"SMTP Port=", MailSecurity::None, 0},
        {"SMTP Port= 2525", MailSecurity::None, 2525},
    };
    for (const Case& c : cases) {
        const QByteArray line = c.line;
        const QByteArray key = line.left(line.indexOf('=') + 1);
        QByteArray file = kSampleFile + kPlainMailLines;
        const qsizetype at = file.indexOf(key);
        file.replace(at, file.indexOf("\r\n", at) - at, line);
        const Settings s = Parse(file);
        EXPECT_EQ(s.smtpSecurity, c.smtp) << c.line;
        EXPECT_EQ(s.smtpPort, c.port) << c.line;
    }
    // What no setting can mean is a bad file, as a number that isn't one: the values before it stay read.
    for (const QByteArray& bad :
         {QByteArray("SMTP Port=65536"), QByteArray("SMTP Port=-1"), QByteArray("SMTP Port=smtp"),
          QByteArray("SMTP Security=maybe"), QByteArray("POP Security=starttls")}) {
        QByteArray file = kSampleFile + kPlainMailLines;
        const QByteArray key = bad.left(bad.indexOf('=') + 1);
        const qsizetype at = file.indexOf(key);
        file.replace(at, file.indexOf("\r\n", at) - at, bad);
        Settings s;
        EXPECT_THROW(ParseSettings(file, s), IoError) << bad.constData();
        EXPECT_EQ(s.modemDelay, -42) << bad.constData();
    }
}

TEST(SettingsFile, PortZeroIsTheDefaultOfTheSecurity) {
    const struct {
        MailSecurity security;
        int32_t port;
        int smtp, pop;
    } cases[] = {
        {MailSecurity::None, 0, 25, 110},      {MailSecurity::Upgrade, 0, 587, 110}, {MailSecurity::Tls, 0, 465, 995},
        {MailSecurity::Tls, 2465, 2465, 2465}, {MailSecurity::None, 70000, 25, 110},
    };
    for (const auto& c : cases) {
        Settings s;
        s.smtpSecurity = s.popSecurity = c.security;
        s.smtpPort = s.popPort = c.port;
        EXPECT_EQ(SmtpPort(s), c.smtp) << int(c.security) << " " << c.port;
        EXPECT_EQ(PopPort(s), c.pop) << int(c.security) << " " << c.port;
    }
}
