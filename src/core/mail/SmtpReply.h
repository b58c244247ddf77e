#pragma once
// Gathers the bytes an SMTP server sends into complete replies, apart from any decision about them.
#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <optional>

namespace telvara::mail {

// One complete reply: its code (the first three characters as a number) and its text.
struct SmtpReply {
    int code = -1;   // -1 when the first three characters are not three digits
    QByteArray text; // the reply's lines, each ended by CR LF; at most SmtpReplyReader::kMaxText bytes kept
    bool Readable() const { return code >= 0; }
};

// The reply code of a reply's text: its first three characters as a decimal number, or -1 when they are
// not three digits.
int SmtpReplyCode(QByteArrayView text);

// Cuts received bytes into replies. A line ends with LF (a CR before it is dropped); a reply ends with its
// first line whose fourth character is not "-", so a greeting of several "220-" lines, split across any
// number of receives, reaches its handler as one reply. Memory stays bounded: of a reply only its first
// kMaxText bytes are kept, and of a line only what is needed to find its end.
class SmtpReplyReader {
public:
    static constexpr qsizetype kMaxText = 4096;

    // Adds received bytes; the replies they complete are then taken with Next.
    void Feed(QByteArrayView bytes);
    // The next complete reply, or nothing while the bytes so far don't complete one.
    std::optional<SmtpReply> Next();
    // Forgets everything received (a new exchange begins).
    void Reset();
    // Whether bytes of an unfinished reply are held.
    bool Pending() const { return !text_.isEmpty() || lineLength_ > 0; }

private:
    void EndLine();

    std::deque<SmtpReply> ready_; // complete replies not yet taken
    QByteArray text_;             // the reply being gathered (bounded)
    char lineStart_[4] = {};      // the first four characters of the line being read
    qsizetype lineLength_ = 0;    // characters of that line so far, its CR included
};

} // namespace telvara::mail
