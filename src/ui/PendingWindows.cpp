/*
 * Builds a parentless, fixed-size window with its object name and caption, centred on the primary
 * screen's free area; with no screen it stays where it is placed.
 */
#include "ui/PendingWindows.h"

#include <QGuiApplication>
#include <QScreen>

namespace telvara {

FixedWindow::FixedWindow(const char* objectName, const QString& caption, QSize clientSize, Qt::WindowFlags flags)
    : QWidget(nullptr, flags) {
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(caption);
    setFixedSize(clientSize);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace telvara
