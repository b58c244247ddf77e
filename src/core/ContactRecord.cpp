#include "core/ContactRecord.h"
#include "core/Text.h"

#include <algorithm>

namespace telvara {

void ShortText::Set(const char* text, int n) {
    n = std::clamp(n, 0, kShortTextMax);
    length = uint8_t(n);
    std::memcpy(chars, text, n);
    std::memset(chars + n, 0, sizeof chars - n);
}

bool IsDeletedRecord(const TContactRecord& rec, int32_t position) {
    return position == -1 || (rec.LastName().Is(" ", 1) && rec.FirstName().Is(" ", 1));
}

void MarkRecordDeleted(TContactRecord& rec) {
    for (ShortText& t : rec.field) t.Set(" ", 1);
    rec.position = -1;
}

void NormaliseRecord(TContactRecord& rec) {
    for (ShortText& t : rec.field) std::memset(t.chars + t.length, 0, sizeof t.chars - t.length);
    rec.leftLink = 0;
    rec.rightLink = 0;
}

TContactRecord MakeRecord(const ContactFields& fields) {
    TContactRecord rec{};
    for (int i = 0; i < kFieldCount; ++i) {
        QString text = fields[i];
        if (i == kComments) {
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        }
        QByteArray bytes = ToStored(text, kShortTextMax);
        rec.field[i].Set(bytes.constData(), int(bytes.size()));
    }
    return rec;
}

ContactFields ReadFields(const TContactRecord& rec) {
    ContactFields fields;
    for (int i = 0; i < kFieldCount; ++i) fields[i] = FromStored(rec.field[i].data(), rec.field[i].size());
    fields[kComments].replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return fields;
}

int BuildKey(const TContactRecord& rec, char* out) {
    const ShortText& last = rec.LastName();
    const ShortText& first = rec.FirstName();
    std::memcpy(out, last.data(), last.size());
    out[last.size()] = ' ';
    std::memcpy(out + last.size() + 1, first.data(), first.size());
    int n = last.size() + 1 + first.size();
    FoldAZ(out, n);
    return n;
}

} // namespace telvara
