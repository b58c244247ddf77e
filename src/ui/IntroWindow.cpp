#include "ui/IntroWindow.h"
#include "platform/Jpeg.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace telvara {

namespace {

// To assistive technology the intro is a window named by the program, not a nameless area.
QAccessibleInterface* IntroFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("telvara::TIntroForm") || !object->isWidgetType()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window, QStringLiteral("Telvara"));
}

} // namespace

TIntroForm::TIntroForm(const QString& picturePath)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen) {
    static const bool factory = (QAccessible::installFactory(&IntroFactory), true);
    Q_UNUSED(factory);
    setObjectName(QStringLiteral("IntroForm"));
    setFixedSize(378, 230);
    picture_ = LoadJpeg(picturePath).image; // without the picture the window shows the name alone
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Every box of the start (first-use note, settings and damaged-book notes, errors) is shown while the
    // intro is up: the intro watches for windows being shown and steps back below them.
    qApp->installEventFilter(this);
}

TIntroForm::~TIntroForm() {
    qApp->removeEventFilter(this);
}

bool TIntroForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget == this || !widget->isWindow() || widget->windowType() == Qt::ToolTip) return false;
    if (event->type() == QEvent::Show) {
        if (above_.contains(widget)) return false;
        if (above_.isEmpty()) KeepOnTop(false);
        above_.insert(widget);
        connect(widget, &QObject::destroyed, this, &TIntroForm::Gone, Qt::UniqueConnection);
    } else {
        Gone(widget);
    }
    return false;
}

void TIntroForm::Gone(QObject* window) {
    if (above_.remove(window) && above_.isEmpty()) KeepOnTop(true);
}

// Drops or restores the always-on-top state of the window as it stands, without hiding it.
void TIntroForm::KeepOnTop(bool on) {
    QWindow* window = windowHandle();
    if (!window) return;
    window->setFlag(Qt::WindowStaysOnTopHint, on);
    if (on)
        window->raise();
    else
        window->lower();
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
