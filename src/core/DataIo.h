#pragma once
// Checked transfers on a data file's device: what a short or failed read or write means for the file.
#include <QIODevice>
#include <QString>

namespace telvara {

// Reads up to `length` bytes, fewer only where the device ends; a read error raises IoError naming `name`.
qint64 ReadFully(QIODevice& in, char* data, qint64 length, const QString& name);
// Writes every byte; a failed or short write raises IoError naming `name` with the device's reason.
void WriteFully(QIODevice& out, const char* data, qint64 length, const QString& name);
// Creates an empty file where there is none yet (a first start's data files); raises IoError on failure.
void CreateEmptyFileIfMissing(const QString& path);

} // namespace telvara
