#pragma once
// Cuts the bytes a peer sends into lines, bounded whatever the peer sends: the one line gatherer every reply reader
// of the program is built on (POP3, SMTP, the modem), each adding only its rule for where a reply ends. Lengths, not
// zero bytes, say where a line ends.
#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <cstring>
#include <utility>

namespace telvara::mail {

// Where the first CR LF at or after `from` begins in `area`, or -1 when there is none. A lone CR or
// LF is part of a line; a CR as the very last byte may still begin a CR LF with the next bytes.
qsizetype FindLineEnd(QByteArrayView area, qsizetype from = 0);

// Gathers received bytes into lines, however they are split between receives (a CR LF split between two receives
// included). Of a line only its first `maxLine` bytes are kept; the excess is dropped up to the line's end and the
// line is marked as cut.
class LineReader {
public:
    enum class End {
        CrLf,   // a line ends only at CR LF; a lone CR or LF is part of it
        Lf,     // a line ends at LF; a CR before it is dropped with it, unless bytes of the line were dropped
        CrOrLf, // a line ends at CR or at LF, so a CR LF ends a line and then an empty one
    };

    LineReader(End end, qsizetype maxLine) : end_(end), maxLine_(maxLine) {}

    // Reads `bytes`, handing each line that ends to `take(QByteArray& line, bool cut)`: its kept bytes without the
    // line end (the callee may move them away), and whether bytes of it were dropped. `take` answers false to stop
    // reading: the rest of `bytes` is dropped.
    template <class Take> void Feed(QByteArrayView bytes, Take&& take) {
        if (bytes.isEmpty()) return;
        qsizetype at = 0;
        if (std::exchange(crAtEnd_, false) && bytes[0] == '\n') {
            // The CR at the end of the last receive and this LF end the line together.
            at = 1;
            if (!EndLine(true, take)) return;
        }
        while (at < bytes.size()) {
            const auto [end, size] = NextEnd(bytes, at);
            if (end < 0) {
                Append(bytes.sliced(at));
                crAtEnd_ = end_ == End::CrLf && bytes.back() == '\r';
                return;
            }
            Append(bytes.sliced(at, end - at));
            at = end + size;
            if (!EndLine(end_ == End::Lf, take)) return;
        }
    }

    // Forgets the unfinished line.
    void Reset() {
        line_.clear();
        cut_ = false;
        crAtEnd_ = false;
    }
    // The kept bytes of the unfinished line (a CR that may begin a CR LF included).
    const QByteArray& Partial() const { return line_; }
    // Whether bytes of the unfinished line were dropped.
    bool Cut() const { return cut_; }
    // Whether a line has begun and not ended.
    bool Pending() const { return !line_.isEmpty() || cut_; }

private:
    struct LineEnd {
        qsizetype at;   // where the line end begins, -1 when there is none
        qsizetype size; // its bytes
    };
    LineEnd NextEnd(QByteArrayView bytes, qsizetype from) const;

    void Append(QByteArrayView piece) {
        const qsizetype room = maxLine_ - line_.size();
        if (piece.size() <= room) {
            line_.append(piece);
            return;
        }
        line_.append(piece.first(std::max<qsizetype>(room, 0)));
        cut_ = true;
    }

    template <class Take> bool EndLine(bool dropCr, Take& take) {
        const bool cut = std::exchange(cut_, false);
        // A line cut short lost its CR with its other bytes.
        if (dropCr && !cut && line_.endsWith('\r')) line_.chop(1);
        const bool more = take(line_, cut);
        line_.resize(0); // keeps its room for the next line
        return more;
    }

    End end_;
    qsizetype maxLine_;
    QByteArray line_;      // the first maxLine_ bytes of the line being read
    bool cut_ = false;     // bytes of that line were dropped
    bool crAtEnd_ = false; // the last receive ended with a CR, which may begin a CR LF
};

} // namespace telvara::mail
