#include "core/AtomicFile.h"
#include "core/IoError.h"

#include <QFile>
#include <QSaveFile>

namespace telvara {

AtomicFileWriter::AtomicFileWriter(const QString& path, QFileDevice::Permissions permissions)
    : path_(path), file_(std::make_unique<QSaveFile>(path)) {
    if (!file_->open(QIODevice::WriteOnly)) Fail();
    if (permissions && !file_->setPermissions(permissions)) Fail();
}

AtomicFileWriter::~AtomicFileWriter() {
    if (file_ && file_->isOpen()) file_->cancelWriting();
}

void AtomicFileWriter::Fail() {
    QString text = file_->errorString();
    file_->cancelWriting();
    file_.reset();
    throw IoError(path_, text);
}

void AtomicFileWriter::Write(const char* data, qsizetype length) {
    if (!file_) throw IoError(path_, QStringLiteral("the file is already closed"));
    // A short write sets no error; writing the rest then fails with the system's reason (disk full...).
    while (length > 0) {
        const qint64 written = file_->write(data, length);
        if (written <= 0) Fail();
        data += written;
        length -= written;
    }
}

void AtomicFileWriter::Commit() {
    if (!file_) throw IoError(path_, QStringLiteral("the file is already closed"));
    // commit() flushes, syncs the temporary file to disk and renames it over the old file.
    if (!file_->commit()) {
        QString text = file_->errorString();
        file_.reset();
        throw IoError(path_, text);
    }
    file_.reset();
}

QByteArray ReadWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw IoError(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw IoError(path, file.errorString());
    return bytes;
}

} // namespace telvara
