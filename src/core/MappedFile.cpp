#include "core/MappedFile.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"

#include <QStorageInfo>
#include <array>

namespace telvara {

bool MappedFile::Mappable(const QString& path) {
    // The file systems of a machine's own disks and memory. A network file system may lose the file under us, and
    // a removable disk may go: a mapped byte that is gone ends the program, a read byte that is gone is an error.
    static constexpr std::array<const char*, 12> kLocal = {"ext2", "ext3",     "ext4",  "xfs",   "btrfs", "f2fs",
                                                           "tmpfs", "overlay", "zfs",   "jfs",   "reiserfs",
                                                           "bcachefs"};
    const QByteArray type = QStorageInfo(path).fileSystemType();
    for (const char* local : kLocal)
        if (type == local) return true;
    return false;
}

bool MappedFile::Map(std::unique_ptr<QFile>& file, qint64 length) {
    Unmap();
    if (!file || length <= 0) return false;
    uchar* p = file->map(0, length, QFileDevice::MapPrivateOption);
    if (!p) return false;
    file_ = std::move(file);
    data_ = reinterpret_cast<char*>(p);
    size_ = length;
    return true;
}

void MappedFile::Unmap() {
    if (file_ && data_) file_->unmap(reinterpret_cast<uchar*>(data_));
    file_.reset();
    data_ = nullptr;
    size_ = 0;
}

FileBytes::FileBytes(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw IoError(path, file->errorString());
    const qint64 size = file->size();
    if (size > 0 && MappedFile::Mappable(path) && mapped_.Map(file, size)) return;
    read_ = ReadWholeFile(path);
}

} // namespace telvara
