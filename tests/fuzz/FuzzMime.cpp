// fuzz-mime: reading a fetched message's MIME structure for the viewer.
//  - any bytes read without a crash or a hang, at any limit;
//  - the text stays within the limit it was given, and the attachments' list within its bound;
//  - the attachments do not depend on the limit, and their sizes together never pass the message's size (each part
//    is read once, and no decoding makes more bytes than it reads).
// The first byte picks the limit; the rest is the message as the session keeps it, each line preceded by CR LF.
#include "core/mail/MimeMessage.h"

#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>

using namespace telvara::mail;
using telvara::fuzz::Expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const qsizetype limit = qsizetype(data[0]) * 16;
    const QByteArray message = "\r\n" + QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const std::optional<MimeMessage> mime = ReadMime(message, limit);
    const std::optional<MimeMessage> whole = ReadMime(message, qsizetype(1) << 20);
    Expect(mime.has_value() == whole.has_value(), "the limit decides whether a message is MIME");
    if (!mime) return 0;
    // A character is never made of more than one byte, but a decoder may give two UTF-16 units for it.
    Expect(mime->header.size() <= 2 * limit && mime->body.size() <= 2 * limit, "more text than the limit");
    Expect(mime->attachments.size() <= MimeMessage::kMaxListed, "more attachments named than the bound");
    Expect(mime->attachments == whole->attachments && mime->unlisted == whole->unlisted,
           "the limit changes the attachments");
    qint64 sizes = 0;
    for (const MimeAttachment& a : mime->attachments) {
        Expect(a.size >= 0 && !a.name.isEmpty(), "an attachment without a size or a name");
        sizes += a.size;
    }
    Expect(sizes <= message.size(), "attachments larger than the message");
    Expect(!whole->cut || message.size() > (qsizetype(1) << 20), "a short message cut");
    (void)mime->Text();
    (void)HtmlAsText(QString::fromLatin1(message));
    return 0;
}
