#pragma once
// The links the desktop hands the program: a telephone number (tel:, callto:) to dial, and an e-mail link
// (mailto:) to write a message from. Reading one never runs anything: the result is plain text for the
// dial question and the compose window's boxes, or a sentence saying what is wrong with the link.
#include <QString>
#include <QStringList>

namespace telvara {

// A message as an e-mail link describes it. Addresses are in the order written; Bcc and other header
// fields are left out (the compose window has no box for them).
struct MailLink {
    QStringList to;
    QStringList cc;
    QString subject;
    QString body; // lines end with "\n"

    // The compose window takes one recipient and a list of copies: the first To address goes in its To
    // box, the other To addresses lead its CC box, so that every recipient the link names gets the message.
    QString ToBox() const { return to.value(0); }
    QString CcBox() const;
};

struct Link {
    enum class Kind { Malformed, Phone, Mail };
    Kind kind = Kind::Malformed;
    QString number; // Phone: digits (and * or # for a local number), a leading "+" for a global one
    MailLink mail;  // Mail
    QString error;  // Malformed: what is wrong, in a sentence naming the link
};

// Links longer than this are refused as a whole: no telephone number or message from a link needs more.
inline constexpr qsizetype kMaxLinkLength = 64 * 1024;
// The most characters a number from a link may have, as a modem's dial command takes it.
inline constexpr qsizetype kMaxLinkNumberLength = 40;

Link ParseLink(const QString& url);

// The link as a message may show it: control characters as "?", cut to `limit` characters with "...".
QString ShownLink(const QString& url, qsizetype limit = 80);

} // namespace telvara
