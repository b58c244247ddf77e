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

Settings Parse(const QByteArray& bytes) {
    Settings s;
    ParseSettings(bytes, s);
    return s;
}

} // namespace

TEST(SettingsFile, WritesTheTwelveLinesAndReadsThemBack) {
    ScratchDir dir;
    const QString path = dir.Path("Telvara.ini");
    WriteSettings(path, Sample());
    EXPECT_EQ(ReadFile(path), kSampleFile);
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
    EXPECT_EQ(ReadFile(path), kSampleFile);
    EXPECT_TRUE(PasswordProblem(QStringLiteral("ordinary \r password")).isEmpty());
}

TEST(SettingsFile, UnwritableFolderRaisesAnIoError) {
    EXPECT_THROW(WriteSettings(QStringLiteral("/nonexistent-folder/Telvara.ini"), Sample()), IoError);
}
