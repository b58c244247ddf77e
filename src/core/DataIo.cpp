/*
 * Turns short or failed transfers on a data file's device, and a failed creation, into IoError
 * with a sentence naming the file. ReadFully and WriteFully loop, because one read or write call
 * may move fewer bytes than asked. Both write paths clear errno just before the call, so
 * WriteFailureText can fall back on the system's number when the device's own text says nothing.
 */
#include "core/DataIo.h"
#include "core/IoError.h"

#include <QFile>
#include <cerrno>

namespace telvara {

qint64 ReadFully(QIODevice& in, char* data, qint64 length, const QString& name) {
    qint64 got = 0;
    while (got < length) {
        const qint64 n = in.read(data + got, length - got);
        if (n < 0)
            throw IoError(name, in.errorString().isEmpty() ? QStringLiteral("the file could not be read")
                                                           : in.errorString());
        // A read of zero bytes is the device's end, so the count returned can be below `length`
        // and the caller must compare it.
        if (n == 0) break;
        got += n;
    }
    return got;
}

void WriteFully(QIODevice& out, const char* data, qint64 length, const QString& name) {
    while (length > 0) {
        // Cleared so that a number left by an earlier, unrelated call is never reported as this
        // write's reason.
        errno = 0;
        const qint64 n = out.write(data, length);
        // A write that takes nothing and says nothing is as failed as one that says why.
        if (n <= 0)
            throw IoError(WriteFailureText(name, QStringLiteral("the file could not be saved"), out.errorString(),
                                           errno));
        data += n;
        length -= n;
    }
}

void CreateEmptyFileIfMissing(const QString& path) {
    QFile file(path);
    if (file.exists()) return;
    errno = 0;
    // NewOnly makes the open fail if the file appeared after the exists check, so a file made
    // meanwhile is reported, not truncated.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw IoError(WriteFailureText(path, QStringLiteral("the file could not be created"), file.errorString(),
                                       errno));
}

} // namespace telvara
