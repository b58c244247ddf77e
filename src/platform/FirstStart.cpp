#include "platform/FirstStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace telvara {

MarkerFirstStart::MarkerFirstStart()
    : MarkerFirstStart(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/Telvara/started")) {}

MarkerFirstStart::MarkerFirstStart(QString markerPath) : path_(std::move(markerPath)) {}

bool MarkerFirstStart::IsFirstStart() const {
    return !QFileInfo::exists(path_);
}

void MarkerFirstStart::Remember() {
    // Best effort: if the marker can't be written, the first-use note shows again next time.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile marker(path_);
    if (marker.open(QIODevice::WriteOnly)) marker.write("Telvara has been started here.\n");
}

} // namespace telvara
