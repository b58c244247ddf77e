// play-sound FILE [MS]: plays a recording through the program's sound service and waits MS milliseconds
// (default 2500), so that a test can hear what came out of the sound server.
#include "platform/QtSound.h"

#include <QGuiApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: play-sound FILE [MS]\n");
        return 2;
    }
    telvara::QtSound sound(QString::fromLocal8Bit(argv[1]));
    if (!sound.HasOutput()) {
        std::fprintf(stderr, "play-sound: no sound output\n");
        return 3;
    }
    sound.Play(QString::fromLocal8Bit(argv[1]));
    QTimer::singleShot(argc > 2 ? std::atoi(argv[2]) : 2500, &app, &QCoreApplication::quit);
    return app.exec();
}
