#pragma once
// Makes a rename durable: once a data file has replaced the old one, the folder that holds the new name is synced.
#include <QString>

namespace telvara {

// Syncs the folder at `path` to the disk; gives 0, or the system's error number.
using FolderSyncFunction = int (*)(const QString& path);
// The platform installs the system's folder sync at start (a null function takes it away again).
void SetFolderSync(FolderSyncFunction sync);

} // namespace telvara
