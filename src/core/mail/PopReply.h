#pragma once
// Reads a POP3 server's replies out of the bytes as they arrive, apart from any decision about them.
#include "core/mail/MailLines.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace telvara::mail {

// One complete reply of the server.
struct PopReply {
    QByteArray status;     // the status line, without its CR LF
    bool positive = false; // the status line begins with "+OK"
    // The lines of a multi-line reply up to its "." line, each with a leading "." taken off and each
    // preceded by CR LF (so the text begins with an empty line). Empty for a one-line reply.
    QByteArray text;
    bool cut = false; // a line or the text was longer than the reader keeps; the rest of it was dropped
};

// Turns received bytes into complete replies: a status line up to its CR LF, or, for TOP and RETR, a
// status line and then the lines up to the one holding a single ".". A reply that has not ended waits
// for the next bytes, however they are split (a CR LF split between two receives included). Memory
// stays bounded whatever the server sends: a line is kept up to kMaxLine bytes and a multi-line reply's
// text up to kMaxText; the excess is dropped up to the line's or the reply's end and the reply is
// marked as cut.
class PopReplyReader {
public:
    static constexpr qsizetype kMaxLine = qsizetype(1) << 20;
    static constexpr qsizetype kMaxText = qsizetype(64) << 20;
    // A text that grows past this size is given room for kMaxText at once.
    static constexpr qsizetype kReserveFrom = qsizetype(1) << 20;

    enum class Kind { None, StatusLine, MultiLine };

    // Starts waiting for a reply of `kind`, forgetting whatever was read of an earlier one. With None,
    // bytes are ignored until the next Expect.
    void Expect(Kind kind);
    Kind Expecting() const { return kind_; }

    // Takes the bytes of one receive. Answers the reply once it is complete; the bytes of that receive
    // after its end are dropped, as no command is sent before its reply is read.
    std::optional<PopReply> Feed(QByteArrayView bytes);

    // Whether the status line of the awaited reply has been read.
    bool StatusSeen() const { return statusSeen_; }
    // While a multi-line reply is being read after its status line: the unfinished text at the end of
    // the last receive (empty when it ended just after a CR LF). None otherwise.
    std::optional<QByteArray> PendingLine() const;

private:
    bool EndLine(QByteArray& line, bool cut);
    void Finish();

    LineReader lines_{LineReader::End::CrLf, kMaxLine};
    Kind kind_ = Kind::None;
    bool statusSeen_ = false;
    PopReply reply_;
    std::optional<PopReply> done_; // the reply the last line ended
    bool textFull_ = false;        // the text reached kMaxText: further lines are dropped
};

} // namespace telvara::mail
