/*
 * Splits an EHLO reply into lines, skips the first line, which names the server, and reads every
 * further line's keyword and parameters into the flags of SmtpCapabilities and its bounded keyword
 * list. ReplyWords uses the same line split to join each line's text after its code. Nothing is
 * kept between calls.
 */
#include "core/mail/SmtpCapabilities.h"

namespace telvara::mail {

namespace {

// The lines of a reply without their line ends.
QList<QByteArrayView> Lines(QByteArrayView text) {
    QList<QByteArrayView> lines;
    qsizetype at = 0;
    while (at < text.size()) {
        // A last line without LF runs to the end of the text: "a\r\nb" gives "a" and "b", while
        // "a\r\n" gives only "a", since the loop stops once `at` reaches the size.
        qsizetype end = text.indexOf('\n', at);
        if (end < 0) end = text.size();
        QByteArrayView line = text.sliced(at, end - at);
        if (line.endsWith('\r')) line.chop(1);
        lines << line;
        at = end + 1;
    }
    return lines;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

void AddEhloLine(SmtpCapabilities& caps, QByteArrayView line) {
    if (line.size() < 4) return;
    QList<QByteArray> words;
    // Words start at index 4, past the three-digit code and its separator: "250-STARTTLS" gives
    // the single word "STARTTLS".
    qsizetype at = 4;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at])) ++at;
        const qsizetype start = at;
        while (at < line.size() && !IsBlank(line[at])) ++at;
        if (at > start) words << line.sliced(start, at - start).toByteArray().toUpper();
    }
    if (words.isEmpty()) return;
    QByteArray keyword = words.takeFirst();
    // "AUTH=LOGIN PLAIN" gives the words "AUTH=LOGIN" and "PLAIN"; the keyword becomes AUTH and
    // the words become "LOGIN" and "PLAIN", so both mechanisms are set.
    if (keyword.startsWith("AUTH=")) { // the old form: the first mechanism follows the "="
        words.prepend(keyword.mid(5));
        keyword = "AUTH";
    }
    if (keyword == "STARTTLS") caps.startTls = true;
    if (keyword == "8BITMIME") caps.eightBitMime = true;
    if (keyword == "AUTH") {
        caps.auth = true;
        for (const QByteArray& mechanism : words) {
            if (mechanism == "PLAIN") caps.authPlain = true;
            if (mechanism == "LOGIN") caps.authLogin = true;
        }
    }
    // The flags are set before this bound is checked, so a keyword past the 256th still counts.
    if (caps.keywords.size() < SmtpCapabilities::kMaxKeywords) caps.keywords << std::move(keyword);
}

SmtpCapabilities ParseEhloReply(QByteArrayView text) {
    SmtpCapabilities caps;
    const QList<QByteArrayView> lines = Lines(text);
    for (qsizetype i = 1; i < lines.size(); ++i) AddEhloLine(caps, lines[i]); // the first line is the greeting
    return caps;
}

QByteArray ReplyWords(QByteArrayView text) {
    QByteArray words;
    for (const QByteArrayView line : Lines(text)) {
        // A line of four characters or fewer has no text after its code: "250 " adds nothing and
        // gets no blank before the next words.
        const QByteArray rest = (line.size() > 4 ? line.sliced(4) : QByteArrayView()).toByteArray().trimmed();
        if (rest.isEmpty()) continue;
        if (!words.isEmpty()) words += ' ';
        words += rest;
    }
    return words;
}

} // namespace telvara::mail
