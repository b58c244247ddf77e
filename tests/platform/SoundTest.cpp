/*
 * Checks QtSound in a process whose sound server address points at a socket path nobody listens
 * on, with Qt on the offscreen platform unless the runner chose one. Playing missing, non-wave,
 * unnamed and real recordings must return without crashing. The no-output notice must come once,
 * and only from the event loop. The shipped default sound must be a short 16-bit mono PCM wave at
 * 22050 Hz.
 */
#include "platform/QtSound.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

using namespace telvara;

namespace {

// The assets directory comes from a build-time macro. The first test uses this file both as the
// fallback and as a real recording.
const QString kDefaultSound = QStringLiteral(TELVARA_ASSETS "/default.wav");

// Runs the sound tests inside an application that has no sound server to talk to.
class QtSoundWithoutServer : public testing::Test {
protected:
    // The environment is set before the QGuiApplication exists, because the platform plugin is
    // chosen when the application is constructed.
    static void SetUpTestSuite() {
        server_ = std::make_unique<QTemporaryDir>();
        // Read by the sound server's client library when it first connects; nothing listens there.
        qputenv("PULSE_SERVER", ("unix:" + server_->filePath(QStringLiteral("no-server"))).toLocal8Bit());
        // A platform the runner set is kept; otherwise offscreen lets the suite run without a
        // display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // These are static because QGuiApplication keeps references to argc and argv for its whole
        // lifetime.
        static int argc = 1;
        static char name[] = "platform-tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    static void TearDownTestSuite() {
        // Teardown runs in reverse of setup: the application goes first, then the directory named
        // in PULSE_SERVER.
        app_.reset();
        server_.reset();
    }

    static std::unique_ptr<QTemporaryDir> server_;
    static std::unique_ptr<QGuiApplication> app_;
};

std::unique_ptr<QTemporaryDir> QtSoundWithoutServer::server_;
std::unique_ptr<QGuiApplication> QtSoundWithoutServer::app_;

} // namespace

// Each case plays the same recording twice, pumps events, stops, beeps and pumps again. No
// assertion checks what was heard, so the case passes when every call returns.
TEST_F(QtSoundWithoutServer, PlayingAnythingNeitherCrashesNorBlocks) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.wav"));
    const QString text = dir.filePath(QStringLiteral("notes.wav"));
    // The file has a .wav name and starts with "RIFF", but nothing after that is a wave header.
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF, but not a sound");
    file.close();

    const struct {
        QString recording, defaultSound;
    } cases[] = {
        {missing, missing},             // nothing to play at all
        {missing, kDefaultSound},       // the default sound instead
        {text, kDefaultSound},          // not a wave file
        {QString(), kDefaultSound},     // no recording named
        {kDefaultSound, kDefaultSound}, // a real recording
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording.toStdString());
        QtSound sound(c.defaultSound);
        sound.Play(c.recording);
        sound.Play(c.recording); // again, while the first may still play
        // Lets work queued by Play run inside the case, so deferred notices or callbacks happen
        // here.
        QCoreApplication::processEvents();
        sound.Stop();
        sound.Beep();
        QCoreApplication::processEvents();
    }
}

TEST_F(QtSoundWithoutServer, SaysOnceThatThereIsNoSoundOutput) {
    QtSound sound(kDefaultSound);
    ASSERT_FALSE(sound.HasOutput());
    QStringList notices;
    sound.SetNoOutputNotice([&](const QString& text) { notices << text; });

    sound.Play(QStringLiteral(TELVARA_ASSETS "/sd5m.cls"));
    // The notice must be deferred: Play itself must not call it.
    EXPECT_TRUE(notices.isEmpty()) << "told while Play() ran: a box would stop a spoken number mid-step";
    QCoreApplication::processEvents();
    ASSERT_EQ(notices, QStringList{QtSound::NoOutputText()});
    EXPECT_TRUE(notices[0].contains(QStringLiteral("No sound output was found")));

    // Every later recording, a voice test and the rest of a number alike, stays quiet.
    for (const char* name : {"sd1m.cls", "sdtw.cls", "missing.cls"})
        sound.Play(QStringLiteral(TELVARA_ASSETS "/") + name);
    sound.Beep();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 1);
}

// Reads the canonical header layout: RIFF size at 4, format chunk size at 16, format tag at 20,
// channels at 22, sample rate at 24, bits per sample at 34.
TEST(DefaultSound, IsAShortMonoWave) {
    QFile file(kDefaultSound);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    ASSERT_GE(wav.size(), 44);
    EXPECT_LT(wav.size(), 64 * 1024);
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    // The RIFF size counts every byte after its first 8.
    EXPECT_EQ(u32(4), quint32(wav.size() - 8));
    EXPECT_EQ(u16(20), 1); // PCM
    EXPECT_EQ(u16(22), 1); // mono
    EXPECT_EQ(u32(24), 22050u);
    EXPECT_EQ(u16(34), 16);
    // The data chunk follows the format chunk at 12 (RIFF header and WAVE) + 8 (fmt header) + fmt
    // size; a 16-byte fmt chunk puts it at 36.
    const int data = 20 + int(u32(16));
    ASSERT_EQ(wav.mid(data, 4), "data");
    // Data bytes are divided by 2 bytes per 16-bit mono sample, then by 22050 samples per second.
    // For example, 8820 bytes gives exactly 0.2 s, which is too short.
    const double seconds = u32(data + 4) / 2.0 / 22050;
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 0.5);
}
