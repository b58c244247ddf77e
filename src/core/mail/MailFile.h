#pragma once
// The saved mail file (*.tvm): a header line, the To, CC and Subject texts and the message's lines.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace telvara::mail {

inline constexpr char kMailFileHeader[] = "--Telvara--  Mail File";
// How much of the first line is looked at to recognise the header: a file whose first line is longer is
// not a mail file, and no more of it is read.
inline constexpr qsizetype kMailHeaderProbe = 256;

// One message as the compose window holds it.
struct MailDraft {
    QString to;
    QString cc;
    QString subject;
    QStringList lines; // the message's lines as the editor shows them

    bool operator==(const MailDraft&) const = default;
};

// The file's bytes: the header, To, CC, Subject and each message line, every line ended by CR LF. A line
// break inside To, CC or Subject is written as a blank, one inside a message line as a line break, so
// the file reads back as the lines it was given.
QByteArray FormatMailFile(const MailDraft& draft);

// Reads a file's bytes: lines end with CR LF, LF or a lone CR, and are taken whole. Nothing when the first
// line is not exactly the header. A file that ends early gives empty texts for what is missing.
std::optional<MailDraft> ParseMailFile(QByteArrayView bytes);

// Replaces `path` as a whole with the file of `draft`; raises IoError, leaving the old file as it was.
void WriteMailFile(const QString& path, const MailDraft& draft);

// Reads the file at `path`: nothing when it is not a mail file (only its beginning is read then); raises
// IoError when it can't be opened or read.
std::optional<MailDraft> ReadMailFile(const QString& path);

} // namespace telvara::mail
