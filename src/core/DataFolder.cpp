#include "core/DataFolder.h"

#include <QDir>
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
    // The folder is made readable by its owner alone from its first instant; the folders above it are the desktop's
    // own and get the usual mode.
    if (folder != programFolder && !QFileInfo::exists(folder) && QDir().mkpath(QFileInfo(folder).path()))
        QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace telvara
