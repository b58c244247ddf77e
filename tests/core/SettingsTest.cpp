#include "core/Settings.h"
#include "ProcessMemory.h"
#include "TestFiles.h"
#include "core/IoError.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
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
                                   "POP Security=none\r\n"
                                   "CardDAV URL=\r\n"
                                   "CardDAV Username=\r\n"
                                   "CardDAV Password=\r\n"
                                   "Label Sheet=\r\n";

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

// A provider's file with line `number` (counted from 1) replaced by `line`.
QByteArray WithLine(int number, const QByteArray& line) {
    QList<QByteArray> lines = FormatSettings(ProviderSample()).split('\n');
    lines[number - 1] = line + '\r';
    return lines.join('\n');
}

// Each line is read for itself: a value that can't be read keeps its default, is named with its line, and is written
// back exactly as it stood; every other line is read. A damaged line of a mail server stops that server's connections.
TEST(SettingsFile, DamagedLinesAreNamedKeptAndWrittenBackAsTheyStood) {
    struct Case {
        const char* what;
        int line;
        QByteArray text;
        const char* why;
        bool smtpStopped, popStopped;
    };
    const QByteArray big = "SMTP Server=" + QByteArray(10 * 1024 * 1024, 'x');
    const Case cases[] = {
        {"a NUL after the security", 18, QByteArray("POP Security=tls\0", 17), "no security", false, true},
        {"a command after the security", 18, "POP Security=none; rm -rf ~", "no security", false, true},
        {"an unknown SMTP security", 14, "SMTP Security=maybe", "no security", true, false},
        {"the other protocol's upgrade", 18, "POP Security=starttls", "no security", false, true},
        {"an empty security", 14, "SMTP Security=", "no security", true, false},
        {"a port out of range", 13, "SMTP Port=99999", "not a port", true, false},
        {"a negative port", 17, "POP Port=-1", "not a port", false, true},
        {"a port that is a word", 17, "POP Port=pop3", "not a port", false, true},
        {"a number that isn't one", 11, "Voice=one", "not a number", false, false},
        {"a number that is too large", 2, "Sound=2147483648", "not a number", false, false},
        {"a sign alone", 12, "Modem delay=-", "not a number", false, false},
        {"a 10 MB value", 5, big, "longer than 64 KB", true, false},
    };
    const Settings provider = ProviderSample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray file = WithLine(c.line, c.text);
        Settings s;
        ASSERT_NO_THROW(ParseSettings(file, s));
        ASSERT_EQ(s.damaged.size(), 1);
        EXPECT_EQ(s.damaged[0].fileLine, c.line);
        EXPECT_TRUE(s.damaged[0].why.contains(QLatin1String(c.why))) << s.damaged[0].why.toStdString();
        EXPECT_TRUE(s.Damaged(c.line));
        // The damaged value has its default; every other was read.
        Settings expected = provider;
        Settings defaults;
        switch (c.line) {
        case kSoundLine:
            expected.sound = defaults.sound;
            break;
        case kSmtpServerLine:
            expected.smtpServer = defaults.smtpServer;
            break;
        case kVoiceLine:
            expected.voice = defaults.voice;
            break;
        case kModemDelayLine:
            expected.modemDelay = defaults.modemDelay;
            break;
        case kSmtpPortLine:
            expected.smtpPort = defaults.smtpPort;
            break;
        case kSmtpSecurityLine:
            expected.smtpSecurity = defaults.smtpSecurity;
            break;
        case kPopPortLine:
            expected.popPort = defaults.popPort;
            break;
        case kPopSecurityLine:
            expected.popSecurity = defaults.popSecurity;
            break;
        }
        expected.damaged = s.damaged;
        EXPECT_EQ(s, expected);
        // Writing keeps the line as it stood, so nothing the program did not understand is lost.
        EXPECT_EQ(FormatSettings(s), file);
        EXPECT_EQ(!DamagedMailSettings(s, MailServer::Smtp, QStringLiteral("/x/Telvara.ini")).isEmpty(), c.smtpStopped);
        EXPECT_EQ(!DamagedMailSettings(s, MailServer::Pop, QStringLiteral("/x/Telvara.ini")).isEmpty(), c.popStopped);
        const QString report = SettingsDamageReport(s, QStringLiteral("/x/Telvara.ini"));
        EXPECT_TRUE(report.contains(QStringLiteral("/x/Telvara.ini")));
        EXPECT_TRUE(report.contains(QStringLiteral("line %1").arg(c.line))) << report.toStdString();
        EXPECT_LT(report.size(), 1000); // a long line is cut, never echoed whole
        // Set again, the value is written from memory.
        s.Mend(c.line);
        expected.damaged.clear();
        EXPECT_EQ(FormatSettings(s), FormatSettings(expected));
    }
}

// A settings line of 10 MB costs what its bytes cost, read and written back: the file, the line kept as it stood, and
// no copy for every value.
TEST(SettingsFile, AHugeLineCostsInProportion) {
#ifdef TELVARA_MEMORY_HIDDEN
    GTEST_SKIP() << "the sanitizers' own memory hides the figure";
#endif
    using telvara::test::kMb;
    ScratchDir dir;
    const QString path = dir.Path("Telvara.ini");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(WithLine(kSmtpServerLine, "SMTP Server=" + QByteArray(10 * kMb, 'x')));
    }
    telvara::test::MemoryWatch watch;
    {
        Settings s;
        ReadSettings(path, s);
        ASSERT_TRUE(s.Damaged(kSmtpServerLine));
        WriteSettings(path, s);
    }
    const qint64 peak = watch.Peak();
    std::printf("[ figures  ] a settings line of 10 MB: %lld MB in use at most, read and written back\n", peak / kMb);
    EXPECT_LT(peak, 4 * 10 * kMb);
    EXPECT_EQ(QFileInfo(path).size(), WithLine(kSmtpServerLine, "SMTP Server=" + QByteArray(10 * kMb, 'x')).size());
}

// The NUL, CR-only and LF-only forms of a file read the same settings; a damaged line's bytes are shown escaped.
TEST(SettingsFile, DamageIsShownEscapedAndPasswordsNever) {
    QByteArray file = WithLine(18, QByteArray("POP Security=tls\0\x1b[2J", 21));
    file.replace("\r\n", "\r");
    Settings s;
    ParseSettings(file, s);
    ASSERT_TRUE(s.Damaged(kPopSecurityLine));
    const QString report = SettingsDamageReport(s, QStringLiteral("/home/ann/Telvara.ini"));
    EXPECT_TRUE(report.contains(QStringLiteral("line 18, \"POP Security=tls\\x00\\x1b[2J\""))) << report.toStdString();
    EXPECT_EQ(s.smtpSecurity, MailSecurity::Upgrade);
    EXPECT_EQ(s.smtpPassword, ProviderSample().smtpPassword);

    // A password line too long to read is damaged too, and its bytes are never shown.
    const QByteArray longPassword = "SMTP Password=" + QByteArray(kMaxSettingsValue + 1, 'Z');
    ParseSettings(WithLine(16, longPassword), s);
    ASSERT_TRUE(s.Damaged(kSmtpPasswordLine));
    for (const QString& text : {SettingsDamageReport(s, QStringLiteral("/x/Telvara.ini")),
                                DamagedMailSettings(s, MailServer::Smtp, QStringLiteral("/x/Telvara.ini"))}) {
        EXPECT_TRUE(text.contains(QStringLiteral("line 16, \"SMTP Password=...\""))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("ZZ")));
    }
}

// A file cut after any line never turns a security into clear text, on reading or after being written back and read
// again at the next start: what ends before a security it had is a damaged security.
TEST(SettingsFile, ATruncatedFileNeverLowersASecurity) {
    const QByteArray full = FormatSettings(ProviderSample());
    const QList<QByteArray> lines = full.split('\n');
    for (int kept = 0; kept <= 18; ++kept) {
        for (const bool cutInLine : {false, true}) {
            SCOPED_TRACE(
                QStringLiteral("%1 lines%2").arg(kept).arg(cutInLine ? " and part of the next" : "").toStdString());
            QByteArray file = lines.mid(0, kept).join('\n') + (kept > 0 ? "\n" : "");
            if (cutInLine && kept < 18) file += lines[kept].left(lines[kept].indexOf('=') + 2);
            Settings s;
            ParseSettings(file, s);
            // Only a file of an older installation, which ends after the twelve, means clear text (a file that ends
            // inside the twelfth line can't be told from one).
            const bool older = (kept == 12 && !cutInLine) || (kept == 11 && cutInLine);
            for (int start = 0; start < 2; ++start) {
                EXPECT_EQ(s.Damaged(kSmtpSecurityLine), !older && kept < 14);
                EXPECT_EQ(s.Damaged(kPopSecurityLine), !older && kept < 18);
                EXPECT_TRUE(s.smtpSecurity == MailSecurity::Upgrade || s.Damaged(kSmtpSecurityLine) || older);
                EXPECT_TRUE(s.popSecurity == MailSecurity::Tls || s.Damaged(kPopSecurityLine) || older);
                EXPECT_EQ(DamagedMailSettings(s, MailServer::Pop, QStringLiteral("f")).isEmpty(),
                          s.popSecurity == MailSecurity::Tls || older);
                EXPECT_EQ(SettingsDamageReport(s, QStringLiteral("f")).isEmpty(), (older && !cutInLine) || kept == 18);
                Settings again;
                ParseSettings(FormatSettings(s), again); // the next start
                s = again;
            }
        }
    }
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
                                  "POP Security=tls\r\n"
                                  "CardDAV URL=\r\n"
                                  "CardDAV Username=\r\n"
                                  "CardDAV Password=\r\n"
                                  "Label Sheet=\r\n");
    EXPECT_EQ(Parse(file), ProviderSample());
    Settings twelve; // what a reader of twelve values sees: the same values as without the mail lines
    ParseSettings(file.left(kSampleFile.size()), twelve);
    EXPECT_EQ(twelve, Sample());
}

// The contacts server and the label sheet follow the mail lines. A file that ends before them (written before they
// existed) means no sync and the single label, and is no damaged file; a damaged sync line stops sync alone and its
// password is never shown.
TEST(SettingsFile, SyncAndLabelLinesFollowTheMailLines) {
    Settings s = ProviderSample();
    s.cardDavUrl = QStringLiteral("https://dav.example.org/ann/");
    s.cardDavUsername = QStringLiteral("ann");
    s.cardDavPassword = QStringLiteral("s=cret \u00e9");
    s.labelSheet = QStringLiteral("a4-3x7");
    const QByteArray file = FormatSettings(s);
    EXPECT_TRUE(file.endsWith("POP Security=tls\r\n"
                              "CardDAV URL=https://dav.example.org/ann/\r\n"
                              "CardDAV Username=ann\r\n"
                              "CardDAV Password=l6\\k^m\x19\xbc\xa2\r\n"
                              "Label Sheet=a4-3x7\r\n"));
    EXPECT_EQ(Parse(file), s);

    const QByteArray mailOnly = file.left(file.indexOf("CardDAV URL="));
    const Settings before = Parse(mailOnly);
    EXPECT_EQ(before, ProviderSample());
    EXPECT_TRUE(SettingsDamageReport(before, QStringLiteral("f")).isEmpty());
    EXPECT_TRUE(DamagedSyncSettings(before, QStringLiteral("f")).isEmpty());

    QByteArray damaged = file;
    damaged.replace("CardDAV Password=l6", "CardDAV Password=" + QByteArray(kMaxSettingsValue + 1, 'Z') + "l6");
    const Settings d = Parse(damaged);
    ASSERT_TRUE(d.Damaged(kCardDavPasswordLine));
    EXPECT_TRUE(DamagedMailSettings(d, MailServer::Smtp, QStringLiteral("f")).isEmpty());
    EXPECT_TRUE(DamagedMailSettings(d, MailServer::Pop, QStringLiteral("f")).isEmpty());
    const QString why = DamagedSyncSettings(d, QStringLiteral("/x/Telvara.ini"));
    EXPECT_TRUE(why.contains(QStringLiteral("line 21, \"CardDAV Password=...\""))) << why.toStdString();
    EXPECT_FALSE(why.contains(QStringLiteral("ZZ")));
    EXPECT_EQ(FormatSettings(d), damaged); // kept as it stood until set again
    s.cardDavPassword = QStringLiteral("ab\x14");
    EXPECT_THROW(FormatSettings(s), std::invalid_argument);
}

// A file of an older installation ends after twelve lines: plain SMTP on 25 without a login and plain POP3 on 110.
TEST(SettingsFile, AFileOfTwelveLinesMeansPlainMailOnTheClassicPorts) {
    const QByteArray full = FormatSettings(ProviderSample());
    const Settings s = Parse(full.left(kSampleFile.size()));
    EXPECT_EQ(s, Sample());
    EXPECT_EQ(SmtpPort(s), 25);
    EXPECT_EQ(PopPort(s), 110);
    EXPECT_TRUE(SettingsDamageReport(s, QStringLiteral("f")).isEmpty());
    // Blank lines after the twelve are no mail lines either.
    EXPECT_EQ(Parse(kSampleFile + "\r\n\r\n"), Sample());
    EXPECT_EQ(Parse(kSampleFile.chopped(2)), Sample()); // nor is the end of the file right after "Modem delay"
}

// Lines that hold no value (a note, something a later version writes after the last line) stay in their places.
TEST(SettingsFile, LinesWithoutAValueAreKeptInTheirPlaces) {
    QByteArray file = kSampleFile + kPlainMailLines;
    file.replace("Voice=1\r\n", "; chosen by Ann\r\n\r\nVoice=1\r\n");
    file += "Theme=dark\r\n";
    const Settings s = Parse(file);
    EXPECT_TRUE(s.damaged.isEmpty());
    EXPECT_EQ(s.voice, 1);
    EXPECT_EQ(s.modemDelay, -42);
    QByteArray expected = file;
    expected.replace("\r\n\r\nVoice", "\r\nVoice"); // blank lines go
    EXPECT_EQ(FormatSettings(s), expected);
}

TEST(SettingsFile, MailValuesAreReadAsAPersonWritesThem) {
    struct Case {
        const char* line;
        MailSecurity smtp;
        int32_t port;
    };
    const Case cases[] = {
        {"SMTP Security=STARTTLS", MailSecurity::Upgrade, 0}, {"SMTP Security= tls ", MailSecurity::Tls, 0},
        {"SMTP Security=SSL", MailSecurity::Tls, 0},          {"SMTP Port=", MailSecurity::None, 0},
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
