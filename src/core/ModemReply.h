#pragma once
// The modem's answers: cuts the bytes a Hayes-compatible modem sends into lines and recognises its final
// result codes, apart from any decision about what they mean for a call.
#include "core/mail/MailLines.h"

#include <QByteArray>
#include <QList>

namespace telvara {

// One line the modem sent: a final result code, or anything else (information, RING). A Timeout is never
// sent by the modem: it is the reply the service hands itself when a command's time runs out, so that the
// end of a wait reaches the same handlers as an answer.
struct ModemReply {
    enum class Kind { Info, Ok, Connect, Error, Busy, NoCarrier, NoDialtone, NoAnswer, Timeout };
    Kind kind = Kind::Info;
    QByteArray text;
    bool IsFinal() const { return kind != Kind::Info; }
};

// Cuts what the modem sends into replies: splits on CR and LF, skips empty lines and the echo of our own
// commands, and recognises the final result codes (verbose or numeric). A line that grows past kMaxLine
// without an end is thrown away, up to its end.
class ModemReplyParser {
public:
    static constexpr qsizetype kMaxLine = 4096;

    QList<ModemReply> Feed(const QByteArray& bytes);
    void Reset();
    // Bytes held back, waiting for their line to end.
    qsizetype Pending() const { return lines_.Cut() ? 0 : lines_.Partial().size(); }

    static ModemReply Classify(const QByteArray& line);

private:
    mail::LineReader lines_{mail::LineReader::End::CrOrLf, kMaxLine};
};

} // namespace telvara
