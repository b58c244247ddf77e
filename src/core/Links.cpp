/*
 * Reads a tel:, callto: or mailto: link into plain text, or into a Malformed Link whose error
 * sentence quotes the link through ShownLink. ParseLink trims the link, refuses over-long ones and
 * any control character, then sends it by lower-cased scheme to ParsePhone or ParseMail. Both
 * percent-decode through Decode, which fails on a cut escape or bytes that are not UTF-8.
 * ParsePhone keeps digits, "*", "#" and a leading "+"; ParseMail gathers the To and CC addresses,
 * the first subject and the first body.
 */
#include "core/Links.h"

#include <QStringDecoder>
#include <optional>
#include <utility>

namespace telvara {

namespace {

// Only `error` is set; `kind` keeps its default, Malformed.
Link Malformed(const QString& url, const QString& why) {
    Link link;
    link.error = QStringLiteral("Telvara can't use the link \"%1\": %2").arg(ShownLink(url), why);
    return link;
}

// C0 controls and DEL only; characters from 0x80 up are never counted as controls here.
bool IsControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Percent-decodes `text` as UTF-8; nothing when an escape is cut short or the bytes are not UTF-8.
std::optional<QString> Decode(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'%') {
            // A high surrogate is encoded together with the unit after it, so a pair becomes one
            // UTF-8 character.
            bytes += text.mid(i, QChar::isHighSurrogate(c) && i + 1 < text.size() ? 2 : 1).toUtf8();
            if (QChar::isHighSurrogate(c) && i + 1 < text.size()) ++i;
            continue;
        }
        // An escape needs two characters after "%": "%4" at the end or "%g1" gives -1 and the
        // whole decode fails.
        const int high = i + 2 < text.size() ? HexValue(text[i + 1].unicode()) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2].unicode()) : -1;
        if (low < 0) return std::nullopt;
        // For example "%C3%A9" adds bytes 0xC3 and 0xA9, which decode below to "é".
        bytes += char(high * 16 + low);
        i += 2;
    }
    // Stateless, so a UTF-8 sequence cut at the end counts as an error, not as bytes held for more
    // input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    return decoded;
}

const QString kBadEscape = QStringLiteral("it holds a broken %-escape or text that is not UTF-8.");

Link ParsePhone(const QString& url, QStringView rest) {
    // Parameters (";ext=", ";phone-context=", ";isub=") are for the exchange, not for a modem's dial string.
    const qsizetype semicolon = rest.indexOf(u';');
    // Only the part before the first ";" is dialled: "tel:+1-555-0100;ext=12" gives "+15550100".
    const std::optional<QString> decoded = Decode(semicolon >= 0 ? rest.left(semicolon) : rest);
    if (!decoded) return Malformed(url, kBadEscape);
    QString number;
    for (qsizetype i = 0; i < decoded->size(); ++i) {
        const QChar c = decoded->at(i);
        if (c == u'-' || c == u'.' || c == u'(' || c == u')' || c == u' ') continue; // visual separators
        // A "+" is kept only as the first kept character; a later "+" reaches the last branch and
        // is refused.
        if (c == u'+' && number.isEmpty()) {
            number += c;
        } else if ((c >= u'0' && c <= u'9') || c == u'*' || c == u'#') {
            number += c;
        } else if (IsControl(c)) {
            return Malformed(url, QStringLiteral("its number holds a line break or a control character."));
        } else {
            return Malformed(url, QStringLiteral("\"%1\" is not part of a telephone number.").arg(c));
        }
    }
    const bool global = number.startsWith(u'+');
    // A lone "+" or nothing at all leaves no digits to dial.
    if (number.size() == (global ? 1 : 0)) return Malformed(url, QStringLiteral("it holds no telephone number."));
    if (global && (number.contains(u'*') || number.contains(u'#')))
        return Malformed(url, QStringLiteral("a number that starts with \"+\" holds only digits."));
    // The limit counts the kept characters, the "+" included, after separators are removed.
    if (number.size() > kMaxLinkNumberLength)
        return Malformed(url, QStringLiteral("the number is longer than %1 characters.").arg(kMaxLinkNumberLength));
    Link link;
    link.kind = Link::Kind::Phone;
    link.number = number;
    return link;
}

// Adds the comma-separated addresses of `text` to `to`; false when one is no e-mail address.
bool AddAddresses(const QString& text, QStringList& to) {
    // Empty items are skipped, so "a@x,,b@y," holds two addresses; an address needs only an "@"
    // and no control character.
    for (const QString& item : text.split(u',')) {
        const QString address = item.trimmed();
        if (address.isEmpty()) continue;
        for (QChar c : address)
            if (IsControl(c)) return false;
        if (!address.contains(u'@')) return false;
        to << address;
    }
    return true;
}

Link ParseMail(const QString& url, QStringView rest) {
    Link link;
    link.kind = Link::Kind::Mail;
    MailLink& mail = link.mail;
    const qsizetype question = rest.indexOf(u'?');
    // The addresses before "?" may be empty, as in "mailto:?to=a@x".
    const auto to = Decode(question >= 0 ? rest.left(question) : rest);
    if (!to) return Malformed(url, kBadEscape);
    if (!AddAddresses(*to, mail.to))
        return Malformed(url, QStringLiteral("\"%1\" is not an e-mail address.").arg(ShownLink(*to)));
    bool subjectSeen = false, bodySeen = false;
    if (question >= 0) {
        // Each field is split on "&" and "=" before decoding, so an encoded "%26" or "%3D" stays
        // inside its name or value.
        for (QStringView field : rest.mid(question + 1).split(u'&')) {
            if (field.isEmpty()) continue;
            const qsizetype equals = field.indexOf(u'=');
            const auto name = Decode(equals >= 0 ? field.left(equals) : field);
            // A field with no "=" gets an empty value.
            const auto value = Decode(equals >= 0 ? field.mid(equals + 1) : QStringView());
            if (!name || !value) return Malformed(url, kBadEscape);
            // Field names match in any case: "Subject" and "SUBJECT" are the same field.
            const QString key = name->toLower();
            if (key == u"to" || key == u"cc") {
                // Repeated "to" and "cc" fields add to the lists rather than replace them.
                if (!AddAddresses(*value, key == u"to" ? mail.to : mail.cc))
                    return Malformed(url, QStringLiteral("\"%1\" is not an e-mail address.").arg(ShownLink(*value)));
            } else if (key == u"subject") {
                for (QChar c : *value)
                    if (IsControl(c) && c != u'\t')
                        return Malformed(url, QStringLiteral("its subject holds a line break or a control character."));
                // std::exchange hands back the old flag, so only the first subject is kept; later
                // ones are still checked.
                if (!std::exchange(subjectSeen, true)) mail.subject = *value;
            } else if (key == u"body") {
                QString body = *value;
                // CR LF and lone CR become "\n" first, so line breaks pass the control check that
                // follows.
                body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
                for (QChar c : body)
                    if (IsControl(c) && c != u'\t' && c != u'\n')
                        return Malformed(url, QStringLiteral("its text holds a control character."));
                if (!std::exchange(bodySeen, true)) mail.body = body;
            }
            // Bcc and any other header field are left out.
        }
    }
    return link;
}

} // namespace

// To [a, b] and CC [c] give "b, c"; the first To address goes in the To box instead.
QString MailLink::CcBox() const {
    return (to.mid(1) + cc).join(QStringLiteral(", "));
}

// The cut counts UTF-16 units; controls become "?" so the link shows on one line.
QString ShownLink(const QString& url, qsizetype limit) {
    QString shown = url.left(limit);
    for (QChar& c : shown)
        if (IsControl(c)) c = u'?';
    if (url.size() > limit) shown += QStringLiteral("...");
    return shown;
}

Link ParseLink(const QString& given) {
    const QString url = given.trimmed();
    if (url.size() > kMaxLinkLength)
        return Malformed(url, QStringLiteral("it is longer than %1 characters.").arg(kMaxLinkLength));
    for (QChar c : url)
        if (IsControl(c)) return Malformed(url, QStringLiteral("it holds a line break or a control character."));
    // colon must be above 0: no colon (-1) or a leading colon gives an empty scheme, which reaches
    // the last refusal.
    const qsizetype colon = url.indexOf(u':');
    const QString scheme = colon > 0 ? url.left(colon).toLower() : QString();
    QStringView rest = QStringView(url).mid(colon + 1);
    if (scheme == u"tel") return ParsePhone(url, rest);
    if (scheme == u"callto") {
        if (rest.startsWith(u"//")) rest = rest.mid(2);
        return ParsePhone(url, rest);
    }
    if (scheme == u"mailto") return ParseMail(url, rest);
    return Malformed(url,
                     QStringLiteral("it is neither a telephone link (tel:, callto:) nor an e-mail link (mailto:)."));
}

} // namespace telvara
