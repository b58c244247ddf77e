#include "platform/QtSound.h"

#include <QApplication>
#include <QAudioDevice> // QMediaDevices lists them but does not include their header
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace telvara {

namespace {

// Whether the file can be read and starts as a RIFF WAVE file does; QSoundEffect plays nothing else.
bool IsWave(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.endsWith("WAVE");
}

} // namespace

const QString& QtSound::NoOutputText() {
    static const QString text = QStringLiteral(
        "No sound output was found, so Telvara can't play sounds.\n\nCheck that speakers or headphones are "
        "connected and that the sound server is running.");
    return text;
}

QtSound::QtSound(QString defaultSound) : defaultSound_(std::move(defaultSound)) {}

QtSound::~QtSound() = default;

void QtSound::Play(const QString& path) {
    if (!HasOutput()) {
        // A playing QSoundEffect without a sound server still says it plays: nothing would tell the user.
        TellNoOutput();
        return;
    }
    Stop();
    const QString file = IsWave(path) ? path : defaultSound_;
    if (file != path && !IsWave(file)) return; // not even the default sound is there: stay quiet
    // Made on first use, so that a program that never plays a sound never opens the sound server.
    if (!effect_) effect_ = std::make_unique<QSoundEffect>();
    // The file is loaded in the background; play() waits for it and starts as soon as it is ready. Setting the
    // same source again keeps the loaded sound.
    effect_->setSource(QUrl::fromLocalFile(file));
    effect_->play();
}

void QtSound::TellNoOutput() {
    if (told_ || !notice_) return;
    told_ = true;
    // Queued, so that the caller's step (a spoken digit, a button's click) ends before a box waits for the user.
    auto notice = notice_;
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [notice] { notice(NoOutputText()); }, Qt::QueuedConnection);
    else
        notice(NoOutputText());
}

void QtSound::Stop() {
    if (effect_) effect_->stop();
}

void QtSound::Beep() {
    if (qGuiApp) QApplication::beep();
}

bool QtSound::HasOutput() const {
    return !QMediaDevices::audioOutputs().isEmpty();
}

} // namespace telvara
