#pragma once
// Gathers the bytes an SMTP server sends into complete replies, apart from any decision about them.
#include "core/mail/MailLines.h"
#include "core/mail/SmtpCapabilities.h"

#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <optional>

namespace telvara::mail {

// One complete reply: its code (the first three characters as a number) and its text.
struct SmtpReply {
    int code = -1;   // -1 when the first three characters are not three digits
    QByteArray text; // the reply's lines, each ended by CR LF; at most SmtpReplyReader::kMaxText bytes kept
    // What the lines after the first offer, read as they came as the lines of an EHLO reply (whatever the length of
    // the reply, of each line its first SmtpReplyReader::kMaxLine bytes).
    SmtpCapabilities capabilities;
    bool Readable() const { return code >= 0; }
};

// The reply code of a reply's text: its first three characters as a decimal number, or -1 when they are
// not three digits.
int SmtpReplyCode(QByteArrayView text);

// Cuts received bytes into replies. A line ends with LF (a CR before it is dropped); a reply ends with its
// first line whose fourth character is not "-", so a greeting of several "220-" lines, split across any
// number of receives, reaches its handler as one reply. Each line is read as it ends, so a reply of any
// number of lines is read whole; memory stays bounded all the same: of a reply only its first kMaxText
// bytes are kept as text, of a line its first kMaxLine bytes, and of its capabilities a bounded list.
class SmtpReplyReader {
public:
    static constexpr qsizetype kMaxText = 4096;
    // Far beyond the longest reply line a server may send (512 bytes with its line end).
    static constexpr qsizetype kMaxLine = 4096;
    static_assert(kMaxLine >= kMaxText, "a line's text is taken from the bytes kept of it");

    // Adds received bytes; the replies they complete are then taken with Next.
    void Feed(QByteArrayView bytes);
    // The next complete reply, or nothing while the bytes so far don't complete one.
    std::optional<SmtpReply> Next();
    // Forgets everything received (a new exchange begins).
    void Reset();
    // Whether bytes of an unfinished reply are held.
    bool Pending() const { return !text_.isEmpty() || lines_.Pending(); }

private:
    void EndLine(const QByteArray& line);

    LineReader lines_{LineReader::End::Lf, kMaxLine};
    std::deque<SmtpReply> ready_;   // complete replies not yet taken
    QByteArray text_;               // the reply being gathered (bounded)
    SmtpCapabilities capabilities_; // what its lines after the first offer
    bool firstLine_ = true;         // the line being read is the reply's first
};

} // namespace telvara::mail
