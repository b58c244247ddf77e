// fuzz-links: any text handed to the program as a link.
//  - it is a telephone link, an e-mail link or malformed, never more than one, and a malformed one says why;
//  - a number holds only digits, "*" and "#" (or a leading "+" and digits), is not empty and fits a dial command;
//  - no address, subject or CC text holds a line break or another control character, and text lines end in "\n"
//    alone: nothing read from a link can add a header line to a message;
//  - what a malformed link shows of itself has no control character either.
#include "core/Links.h"

#include "FuzzCheck.h"

#include <QString>
#include <cstddef>
#include <cstdint>

namespace {

using telvara::Link;
using telvara::fuzz::Expect;

bool OneLine(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return c == u'\t';
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& given : {url, QStringLiteral("mailto:") + url, QStringLiteral("tel:") + url}) {
        const Link link = telvara::ParseLink(given);
        Expect((link.kind == Link::Kind::Malformed) == !link.error.isEmpty(), "an error exactly when malformed");
        Expect(OneLine(link.error), "the error is one line");
        if (link.kind == Link::Kind::Phone) {
            const QString& n = link.number;
            Expect(!n.isEmpty() && n != u"+" && n.size() <= telvara::kMaxLinkNumberLength,
                   "a number of a size to dial");
            for (qsizetype i = 0; i < n.size(); ++i) {
                const QChar c = n[i];
                const bool ok = c.isDigit()
                                    ? c.unicode() < 0x80
                                    : (c == u'+' && i == 0) || ((c == u'*' || c == u'#') && !n.startsWith(u'+'));
                Expect(ok, "only dial characters in a number");
            }
        }
        if (link.kind == Link::Kind::Mail) {
            for (const QString& a : link.mail.to + link.mail.cc)
                Expect(OneLine(a) && !a.isEmpty(), "one-line addresses");
            Expect(OneLine(link.mail.subject) && OneLine(link.mail.CcBox()), "a one-line subject and CC");
            Expect(!link.mail.body.contains(u'\r'), "text lines end in a line feed");
        }
    }
    return 0;
}
