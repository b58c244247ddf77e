#include "ui/IntroWindow.h"
#include "platform/Jpeg.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace telvara {

TIntroForm::TIntroForm(const QString& picturePath)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen) {
    setObjectName(QStringLiteral("IntroForm"));
    setFixedSize(378, 230);
    picture_ = LoadJpeg(picturePath).image; // without the picture the window shows the name alone
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TIntroForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x1d, 0x3a, 0x5f));
    if (!picture_.isNull()) {
        p.drawImage(0, 0, picture_);
        return;
    }
    p.setPen(Qt::white);
    QFont f = font();
    f.setPointSize(28);
    f.setBold(true);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Telvara"));
}

} // namespace telvara
