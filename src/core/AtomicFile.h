#pragma once
// Replaces a data file as a whole: everything goes to a temporary file in the same folder, which is
// flushed to disk and then renamed over the old file, so a crash or a full disk never leaves half a file.
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <memory>

class QSaveFile;

namespace telvara {

// Makes what was written through an open file handle durable; gives 0, or the system's error number.
using FileSyncFunction = int (*)(int handle);
// The platform installs the system's checked sync at start (a null function takes it away again). Without
// one, only the sync that replacing the file does by itself is done, and its failure goes unnoticed.
void SetFileSync(FileSyncFunction sync);
// The sync installed with SetFileSync, or null; for writers that rename a file of their own.
FileSyncFunction InstalledFileSync();

// Starts writing to the disk the bytes from `from` to `from + length` written through an open file handle, without
// waiting for them; a failure shows at the sync. A large file's bytes then go to the disk while the rest of it is
// still being made, and the sync at its end has little left to wait for.
using WriteBackFunction = void (*)(int handle, qint64 from, qint64 length);
// The platform installs the system's write-back at start (a null function takes it away again). Without one, the
// bytes go to the disk when the system sees fit, or at the sync.
void SetWriteBack(WriteBackFunction start);

// Every write, the sync and the rename are checked; the first failure raises IoError with the system's
// reason and removes the temporary file, so the old file stays exactly as it was.
class AtomicFileWriter {
public:
    // Opens the temporary file; `permissions`, when given, are set before anything is written.
    explicit AtomicFileWriter(const QString& path, QFileDevice::Permissions permissions = {});
    ~AtomicFileWriter(); // without Commit() the old file stays as it was
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void Write(const char* data, qsizetype length);
    void Write(const QByteArray& data) { Write(data.constData(), data.size()); }
    void Commit();

private:
    [[noreturn]] void Fail(const QString& what, int errorNumber, QString reason = {});
    void CheckOpen() const;

    QString path_;
    std::unique_ptr<QSaveFile> file_;
    qint64 written_ = 0;
    qint64 handedToDisk_ = 0; // the bytes whose write-back was started
};

// Reads a whole file; raises IoError when it can't be opened or read.
QByteArray ReadWholeFile(const QString& path);

} // namespace telvara
