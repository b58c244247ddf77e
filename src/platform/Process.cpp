#include "platform/Process.h"
#include "core/AtomicFile.h"

#include <cerrno>
#include <csignal>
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

void PrepareFileWriting() {
    IgnoreFileSizeSignal();
    SetFileSync(&SyncFileData);
}

} // namespace telvara
