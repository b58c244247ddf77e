// fuzz-mail-file: the reader of saved mail files.
//  - any bytes read without a crash, and a file is recognised exactly when its first line is the header;
//  - what is read, written again and read back is the same message (the file format loses nothing the
//    reader can give).
#include "core/mail/MailFile.h"

#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>

using namespace telvara;
using namespace telvara::mail;
using fuzz::Expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<MailDraft> draft = ParseMailFile(bytes);
    const qsizetype header = qsizetype(sizeof kMailFileHeader - 1);
    const bool looksLikeOne =
        bytes.startsWith(kMailFileHeader) && (bytes.size() == header || bytes[header] == '\r' || bytes[header] == '\n');
    Expect(draft.has_value() == looksLikeOne, "the header was judged wrongly");
    if (!draft) return 0;
    const QByteArray again = FormatMailFile(*draft);
    const std::optional<MailDraft> back = ParseMailFile(again);
    Expect(back.has_value(), "a written file is not recognised");
    Expect(*back == *draft, "a written file reads back as another message");
    Expect(FormatMailFile(*back) == again, "writing is not stable");
    return 0;
}
