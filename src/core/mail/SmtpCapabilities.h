#pragma once
// What an SMTP server offers, read from its reply to EHLO: the upgrade to TLS, the ways to log in, and 8-bit bodies.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace telvara::mail {

struct SmtpCapabilities {
    // The keywords listed are bounded, so that a server that offers without end can't fill the memory; what is
    // offered past them still counts for the flags.
    static constexpr qsizetype kMaxKeywords = 256;

    bool startTls = false;
    bool auth = false; // some way to log in is offered
    bool authPlain = false;
    bool authLogin = false;
    bool eightBitMime = false;  // 8BITMIME: a body of 8-bit lines is carried as it is
    QList<QByteArray> keywords; // the first kMaxKeywords keywords offered, upper-cased, in the order given

    friend bool operator==(const SmtpCapabilities&, const SmtpCapabilities&) = default;
};

// Adds what one line of an EHLO reply after its first offers ("250-STARTTLS", "250 AUTH PLAIN LOGIN", without its
// line end): the line begins with a keyword after its code and separator and may carry parameters. The old form
// "AUTH=LOGIN PLAIN" counts as AUTH. A line of any other shape adds nothing.
void AddEhloLine(SmtpCapabilities& caps, QByteArrayView line);

// Reads the lines of a whole EHLO reply ("250-name greets you", "250-STARTTLS", "250 AUTH PLAIN LOGIN"): the first
// line names the server; each further line is read with AddEhloLine.
SmtpCapabilities ParseEhloReply(QByteArrayView text);

// The server's own words of a reply: each line's text after its code and separator, joined by blanks.
QByteArray ReplyWords(QByteArrayView text);

} // namespace telvara::mail
