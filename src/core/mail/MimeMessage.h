#pragma once
// Reads a fetched message's MIME structure for a person to read it: the header lines with their encoded words
// decoded, the first plain text part decoded from its transfer encoding in its character set (or, when it has no
// plain text, its HTML as text), and the attachments by name and size. Nothing here changes the message's bytes,
// which are saved as the server sent them.
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace telvara::mail {

struct MimeAttachment {
    QString name;    // its file name (RFC 2231 and encoded words decoded), or "(no name)"
    qint64 size = 0; // in bytes once decoded
    friend bool operator==(const MimeAttachment&, const MimeAttachment&) = default;
};

struct MimeMessage {
    // Nested multiparts deeper than this are left unread; a message of more leaf parts than kMaxParts has the rest
    // left unread too, and at most kMaxListed attachments are named.
    static constexpr int kMaxDepth = 12;
    static constexpr qsizetype kMaxParts = 10000;
    static constexpr qsizetype kMaxListed = 1000;

    QString header; // the header lines, each preceded by CR LF, encoded words decoded
    QString body;   // the text shown: plain text, or HTML without its tags; empty when there is none
    QList<MimeAttachment> attachments;
    qsizetype unlisted = 0; // attachments past kMaxListed
    bool cut = false;       // some of the text was left out to stay within the limit

    // What the message box shows: the header, an empty line, the body, and a line for each attachment; each line
    // preceded by CR LF, as a message is shown that has no MIME header.
    QString Text() const;
};

// `message` as the POP session keeps it: each line preceded by CR LF. Nothing when its header has no MIME field
// (MIME-Version, Content-Type, Content-Transfer-Encoding): such a message is shown as it stands. At most about
// `maxText` characters of header and body are decoded, whatever the size of the message; the time taken grows in
// step with its size.
std::optional<MimeMessage> ReadMime(QByteArrayView message, qsizetype maxText);

// An HTML text as plain text: tags dropped (line breaks for those that end a line or block), the contents of
// script, style and title left out, blanks and line breaks in the source joined into one blank, and the common entities
// (&amp; &lt; &gt; &quot; &apos; &nbsp; and numbered ones) decoded.
QString HtmlAsText(QStringView html);

} // namespace telvara::mail
