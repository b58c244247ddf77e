#pragma once
// A data file's bytes for reading without a copy in the program's own memory: the file is mapped where it lies on a
// local disk. A mapped file stays readable after a save replaces it (a save writes a new file and renames it over
// the old one, whose bytes stay as they were while the mapping holds them); only a program that cut the very file
// short could take bytes away under us, and on a network or removable disk, where that or a vanished device is
// more likely, the file is not mapped but read.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

namespace telvara {

class MappedFile {
public:
    // Whether a file at `path` lies on a disk it is safe to map from (a local file system).
    static bool Mappable(const QString& path);

    // Maps the first `length` bytes of the open `file` (length > 0) and takes the file over; false, with nothing
    // mapped and the file left with the caller, when the system would not map it.
    bool Map(std::unique_ptr<QFile>& file, qint64 length);
    void Unmap();
    bool IsMapped() const { return data_ != nullptr; }
    // The mapped bytes: private to us, so a stray write would never reach the file, but nothing writes here.
    char* Data() const { return data_; }
    qint64 Size() const { return size_; }
    bool Holds(const void* p) const {
        const auto* c = static_cast<const char*>(p);
        return data_ && c >= data_ && c < data_ + size_;
    }

private:
    std::unique_ptr<QFile> file_;
    char* data_ = nullptr;
    qint64 size_ = 0;
};

// A whole file's bytes, mapped where MappedFile maps it, read into memory elsewhere; raises IoError when the file
// can't be opened or read.
class FileBytes {
public:
    explicit FileBytes(const QString& path);
    const char* Data() const { return mapped_.IsMapped() ? mapped_.Data() : read_.constData(); }
    qint64 Size() const { return mapped_.IsMapped() ? mapped_.Size() : read_.size(); }
    // The bytes as an array that does not own them (valid while this object lives).
    QByteArray View() const { return QByteArray::fromRawData(Data(), Size()); }

private:
    MappedFile mapped_;
    QByteArray read_;
};

} // namespace telvara
