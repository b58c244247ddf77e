#include "core/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace telvara {

QString ChooseDataFolder(const QString& programFolder, bool programFolderWritable, const QString& xdgDataHome,
                         const QString& home) {
    if (programFolderWritable) return programFolder;
    const QString base = QDir::isAbsolutePath(xdgDataHome) ? xdgDataHome : home + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/Telvara"));
}

QString UserDataFolder(const QString& programFolder) {
    const QFileInfo info(programFolder);
    const QString folder = ChooseDataFolder(programFolder, info.isDir() && info.isWritable(),
                                            qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
    if (folder != programFolder && !QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace telvara
