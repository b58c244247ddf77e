/*
 * Writes a draft as a mail file's lines and reads such lines back into a draft. FormatMailFile and
 * ParseMailFile work on bytes in memory. WriteMailFile and ReadMailFile put them to the file: the
 * writer goes through AtomicFileWriter, and the reader checks the header in a short first read
 * before it reads the rest.
 */
#include "core/mail/MailFile.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"
#include "core/Text.h"

#include <QFile>
#include <new>

namespace telvara::mail {

namespace {

// Where the line beginning at `at` ends (its length) and where the next one begins.
struct LineEnd {
    qsizetype length;
    qsizetype next;
};

// Stops at the first CR or LF and counts CR LF as one ending: for "ab\r\ncd" at 0 it gives {2, 4},
// for "ab\rcd" {2, 3}; with no ending the line runs to the end.
LineEnd FindLineEnd(QByteArrayView bytes, qsizetype at) {
    qsizetype i = at;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') ++i;
    if (i == bytes.size()) return {i - at, i};
    const qsizetype next = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? i + 2 : i + 1;
    return {i - at, next};
}

void AppendLine(QByteArray& out, const QString& text) {
    out += ToStored(text);
    out += "\r\n";
}

} // namespace

QByteArray FormatMailFile(const MailDraft& draft) {
    QByteArray out;
    out += kMailFileHeader;
    out += "\r\n";
    for (const QString* item : {&draft.to, &draft.cc, &draft.subject}) {
        QString line = *item;
        // A break left in To, CC or Subject would start another line and shift every field read
        // back after it.
        for (QChar& c : line)
            if (c == u'\r' || c == u'\n') c = u' ';
        AppendLine(out, line);
    }
    for (const QString& line : draft.lines) AppendLine(out, WithLineBreaks(line, u"\r\n"));
    return out;
}

std::optional<MailDraft> ParseMailFile(QByteArrayView bytes) {
    // Only the beginning is looked at to recognise the header.
    const LineEnd first = FindLineEnd(bytes.first(std::min(bytes.size(), kMailHeaderProbe)), 0);
    if (QByteArrayView(bytes.data(), first.length) != QByteArrayView(kMailFileHeader)) return std::nullopt;
    MailDraft draft;
    QString* items[] = {&draft.to, &draft.cc, &draft.subject};
    qsizetype at = FindLineEnd(bytes, 0).next;
    // A final CR LF leaves at equal to the size, so no empty line is added after the last one.
    for (int n = 0; at < bytes.size(); ++n) {
        const LineEnd end = FindLineEnd(bytes, at);
        const QString text = FromStored(bytes.data() + at, end.length);
        if (n < 3)
            *items[n] = text;
        else
            draft.lines << text;
        at = end.next;
    }
    return draft;
}

void WriteMailFile(const QString& path, const MailDraft& draft) {
    AtomicFileWriter file(path);
    file.Write(FormatMailFile(draft));
    file.Commit();
}

std::optional<MailDraft> ReadMailFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError(path, file.errorString());
    QByteArray bytes = file.read(kMailHeaderProbe);
    if (file.error() != QFileDevice::NoError) throw IoError(path, file.errorString());
    const LineEnd first = FindLineEnd(bytes, 0);
    if (QByteArrayView(bytes.data(), first.length) != QByteArrayView(kMailFileHeader)) return std::nullopt;
    // Only a file that passed the header test is read whole; running out of memory becomes an
    // IoError that names the file's size.
    try {
        bytes += file.readAll();
    } catch (const std::bad_alloc&) {
        throw IoError(QStringLiteral("There is not enough memory to read %1 (%2 bytes). Close other programs to "
                                     "free some memory, then try again.")
                          .arg(path)
                          .arg(file.size()));
    }
    if (file.error() != QFileDevice::NoError) throw IoError(path, file.errorString());
    return ParseMailFile(bytes);
}

} // namespace telvara::mail
