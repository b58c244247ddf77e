#pragma once
// Replaces a data file as a whole: everything goes to a temporary file in the same folder, which is
// flushed to disk and then renamed over the old file, so a crash or a full disk never leaves half a file.
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <memory>

class QSaveFile;

namespace telvara {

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
    void Fail();
    QString path_;
    std::unique_ptr<QSaveFile> file_;
};

// Reads a whole file; raises IoError when it can't be opened or read.
QByteArray ReadWholeFile(const QString& path);

} // namespace telvara
