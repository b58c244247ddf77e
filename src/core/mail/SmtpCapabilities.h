#pragma once
// What an SMTP server offers, read from its reply to EHLO: the upgrade to TLS and the ways to log in.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace telvara::mail {

struct SmtpCapabilities {
    bool startTls = false;
    bool auth = false; // some way to log in is offered
    bool authPlain = false;
    bool authLogin = false;
    QList<QByteArray> keywords; // every keyword offered, upper-cased, in the order given
};

// Reads the lines of an EHLO reply ("250-name greets you", "250-STARTTLS", "250 AUTH PLAIN LOGIN"): the first line
// names the server; each further line begins with a keyword and may carry parameters. The old form
// "AUTH=LOGIN PLAIN" counts as AUTH. Lines of any other shape are skipped.
SmtpCapabilities ParseEhloReply(QByteArrayView text);

// The server's own words of a reply: each line's text after its code and separator, joined by blanks.
QByteArray ReplyWords(QByteArrayView text);

} // namespace telvara::mail
