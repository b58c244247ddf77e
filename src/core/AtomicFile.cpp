#include "core/AtomicFile.h"
#include "core/FolderSync.h"
#include "core/IoError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>
#include <cerrno>
#include <new>

namespace telvara {

namespace {

std::atomic<FileSyncFunction> gSync{nullptr};
std::atomic<FolderSyncFunction> gFolderSync{nullptr};
std::atomic<WriteBackFunction> gWriteBack{nullptr};

// How many bytes are written before their write-back starts: enough for the disk to take them in long runs.
constexpr qint64 kWriteBackStep = qint64(8) << 20;

const QString kNotSaved = QStringLiteral("the file could not be saved");

} // namespace

void SetFileSync(FileSyncFunction sync) {
    gSync = sync;
}

void SetFolderSync(FolderSyncFunction sync) {
    gFolderSync = sync;
}

void SetWriteBack(WriteBackFunction start) {
    gWriteBack = start;
}

FileSyncFunction InstalledFileSync() {
    return gSync.load();
}

// The temporary file is written unbuffered: each Write goes to the system at once and its failure is seen
// there. A buffered tail would only be written when the file is committed, and a failure of that last
// write would go unnoticed while the short file replaced the old one.
AtomicFileWriter::AtomicFileWriter(const QString& path, QFileDevice::Permissions permissions)
    : path_(path), file_(std::make_unique<QSaveFile>(path)) {
    errno = 0;
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) Fail(kNotSaved, errno);
    if (permissions && !file_->setPermissions(permissions)) Fail(kNotSaved, errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (file_ && file_->isOpen()) file_->cancelWriting(); // the temporary file goes with file_
}

void AtomicFileWriter::Fail(const QString& what, int errorNumber, QString reason) {
    if (file_) {
        if (reason.isEmpty()) reason = file_->errorString();
        file_->cancelWriting();
        file_.reset(); // removes the temporary file
    }
    throw IoError(WriteFailureText(path_, what, reason, errorNumber));
}

void AtomicFileWriter::CheckOpen() const {
    if (!file_) throw IoError(path_, QStringLiteral("the file is already closed"));
}

void AtomicFileWriter::Write(const char* data, qsizetype length) {
    CheckOpen();
    // A short write sets no error; writing the rest then fails with the system's reason (disk full...).
    while (length > 0) {
        errno = 0;
        const qint64 written = file_->write(data, length);
        if (written <= 0) Fail(kNotSaved, errno);
        data += written;
        length -= written;
        written_ += written;
    }
    if (written_ - handedToDisk_ >= kWriteBackStep) {
        if (const WriteBackFunction start = gWriteBack.load())
            start(file_->handle(), handedToDisk_, written_ - handedToDisk_);
        handedToDisk_ = written_;
    }
}

void AtomicFileWriter::Commit() {
    CheckOpen();
    // The size the system reports must be every byte handed over, or the file is not put in place.
    const qint64 onDisk = file_->size();
    if (onDisk != written_)
        Fail(kNotSaved, 0, QStringLiteral("only %1 of its %2 bytes reached the disk").arg(onDisk).arg(written_));
    if (const FileSyncFunction sync = gSync.load()) {
        if (const int error = sync(file_->handle()); error != 0)
            Fail(QStringLiteral("the file could not be written to the disk"), error, SystemReason(error));
    }
    // commit() syncs once more (cheap now), closes the file and renames it over the old one.
    errno = 0;
    if (!file_->commit()) {
        const int error = errno;
        const QString reason = file_->errorString();
        file_.reset();
        throw IoError(
            WriteFailureText(path_, QStringLiteral("the new file could not replace the old one"), reason, error));
    }
    file_.reset();
    // The new name reaches the disk with the folder. The file's bytes are already there and the new file is what
    // every reader sees from now on, so a failure here changes nothing that could be told or undone: the save
    // stands, as the system keeps it.
    if (const FolderSyncFunction sync = gFolderSync.load()) sync(QFileInfo(path_).absolutePath());
}

QByteArray ReadWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw IoError(path, file.errorString());
    try {
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) throw IoError(path, file.errorString());
        return bytes;
    } catch (const std::bad_alloc&) {
        throw IoError(QStringLiteral("There is not enough memory to read %1 (%2 bytes). Close other programs to "
                                     "free some memory, then try again. The file has not been changed.")
                          .arg(path)
                          .arg(file.size()));
    }
}

} // namespace telvara
