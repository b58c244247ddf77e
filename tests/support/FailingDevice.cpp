/*
 * Makes QBuffer fail like a disk at byte at_: reads are clipped to end there and fail past it, and
 * writes are clipped to the room left, then fail or take nothing.
 */
#include "FailingDevice.h"

#include <algorithm>

namespace telvara::test {

FailingDevice::FailingDevice(QByteArray bytes, Fault fault, qint64 at, QString reason)
    : fault_(fault), at_(at), reason_(std::move(reason)) {
    const bool writing = fault == Fault::WriteError || fault == Fault::ShortWrite;
    // A write fault starts from an empty buffer, so Written() holds only what was written.
    setData(writing ? QByteArray() : std::move(bytes));
    open(QIODevice::ReadWrite);
}

qint64 FailingDevice::readData(char* data, qint64 maxSize) {
    if (fault_ == Fault::ReadError) {
        if (pos() >= at_) {
            setErrorString(reason_);
            return -1;
        }
        // With at_ 10 and pos 6, a read of 100 gets 4 bytes and the next read fails.
        maxSize = std::min(maxSize, at_ - pos());
    }
    return QBuffer::readData(data, maxSize);
}

qint64 FailingDevice::writeData(const char* data, qint64 maxSize) {
    if (fault_ == Fault::WriteError || fault_ == Fault::ShortWrite) {
        const qint64 room = std::max<qint64>(0, at_ - pos());
        if (room == 0) {
            // A disk that is full takes nothing more: an error, or (a short write) nothing and no word.
            if (fault_ == Fault::WriteError) setErrorString(reason_);
            return fault_ == Fault::WriteError ? -1 : 0;
        }
        maxSize = std::min(maxSize, room);
    }
    return QBuffer::writeData(data, maxSize);
}

} // namespace telvara::test
