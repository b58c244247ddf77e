#pragma once
#include <QString>
// Process-wide settings that make writing data files safe: a size limit is an error, and syncs are checked.

namespace telvara {

// A file-size limit ("ulimit -f") would end the program with SIGXFSZ in the middle of a save; ignored, the
// write fails with EFBIG instead, which the save reports like a full disk.
void IgnoreFileSizeSignal();

// Flushes what was written through `handle` to the disk (fdatasync); gives 0 or the system's error number.
int SyncFileData(int handle);

// Syncs the folder at `path` (fsync of the folder itself), so that a rename in it is on the disk; gives 0 or the
// system's error number.
int SyncFolder(const QString& path);

// All of the above, for the start of the program: the signal is ignored, every data file written through the
// atomic writer is synced with SyncFileData, whose failure stops the file replacing the old one, and its folder is
// synced with SyncFolder once it has.
void PrepareFileWriting();

} // namespace telvara
