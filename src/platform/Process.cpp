#include "platform/Process.h"
#include "core/AtomicFile.h"
#include "core/FolderSync.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace telvara {

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

int SyncFileData(int handle) {
    if (handle < 0) return EBADF;
    while (::fdatasync(handle) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

namespace {

// Starts the disk on the bytes a large data file has so far; only a start: the sync still waits for every byte and
// reports any failure.
void StartWriteBack(int handle, qint64 from, qint64 length) {
    ::sync_file_range(handle, from, length, SYNC_FILE_RANGE_WRITE);
}

} // namespace

int SyncFolder(const QString& path) {
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return errno;
    int error = 0;
    while (::fsync(handle) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    ::close(handle);
    return error;
}

void PrepareFileWriting() {
    IgnoreFileSizeSignal();
    SetWriteBack(&StartWriteBack);
    SetFileSync(&SyncFileData);
    SetFolderSync(&SyncFolder);
}

} // namespace telvara
