/*
 * Converts contact records between the editor's texts and their stored bytes, marks and recognises
 * deleted records, and builds the folded key and initial letter the index uses. MakeRecord and
 * FieldThatDoesNotFit share one rule through KeepsOriginal: a field left as the original record
 * shows it keeps its stored bytes and is never converted or measured again. Comments are stored
 * with "\r\n" line breaks and read back with "\n".
 */
#include "core/ContactRecord.h"
#include "core/Text.h"

#include <algorithm>

namespace telvara {

// Clamps n into 0..kShortTextMax, copies that many bytes and zeroes the rest of chars; n = -3, for
// example, stores an empty text with every byte zero.
void ShortText::Set(const char* text, int n) {
    n = std::clamp(n, 0, kShortTextMax);
    length = uint8_t(n);
    std::memcpy(chars, text, n);
    std::memset(chars + n, 0, sizeof chars - n);
}

// A record counts as deleted either by position -1 or by both names being the single space
// MarkRecordDeleted writes, so a record from the file that kept a position but has those names is
// still deleted.
bool IsDeletedRecord(const TContactRecord& rec, int32_t position) {
    return position == -1 || (rec.LastName().Is(" ", 1) && rec.FirstName().Is(" ", 1));
}

void MarkRecordDeleted(TContactRecord& rec) {
    for (ShortText& t : rec.field) t.Set(" ", 1);
    rec.position = -1;
}

// Zeroes the bytes after each text's length and clears both links, so records with equal texts
// give equal bytes apart from their positions.
void NormaliseRecord(TContactRecord& rec) {
    for (ShortText& t : rec.field) std::memset(t.chars + t.length, 0, sizeof t.chars - t.length);
    rec.leftLink = 0;
    rec.rightLink = 0;
}

QString RecordText(int field, QStringView text) {
    return field == kComments ? WithLineBreaks(text, u"\r\n") : text.toString();
}

// Comments are measured in the "\r\n" form they are stored in, not as typed.
bool FieldFits(int field, QStringView text) {
    return FitsStored(field == kComments ? QStringView(RecordText(field, text)) : text);
}

qsizetype FieldStoredSize(int field, QStringView text) {
    return StoredSize(field == kComments ? QStringView(RecordText(field, text)) : text);
}

namespace {

QString ReadField(const TContactRecord& rec, int field) {
    QString text = FromStored(rec.field[field].data(), rec.field[field].size());
    return field == kComments ? WithLineBreaks(text, u"\n") : text;
}

// True only with an original whose field, read back as the editor shows it, equals the typed text.
bool KeepsOriginal(const ContactFields& fields, const TContactRecord* original, int field) {
    return original && fields[field] == ReadField(*original, field);
}

} // namespace

// When given, whole ends false if ToStored reported any converted field as not whole; copied
// original fields never clear it.
TContactRecord MakeRecord(const ContactFields& fields, const TContactRecord* original, bool* whole) {
    TContactRecord rec{};
    if (whole) *whole = true;
    for (int i = 0; i < kFieldCount; ++i) {
        if (KeepsOriginal(fields, original, i)) {
            rec.field[i].Set(original->field[i].data(), original->field[i].size());
            continue;
        }
        bool fieldWhole = true;
        const QByteArray bytes = ToStored(RecordText(i, fields[i]), kShortTextMax, &fieldWhole);
        rec.field[i].Set(bytes.constData(), int(bytes.size()));
        if (whole && !fieldWhole) *whole = false;
    }
    return rec;
}

// Answers the index of the first field that is neither kept from the original nor fits, or -1 when
// all are fine.
int FieldThatDoesNotFit(const ContactFields& fields, const TContactRecord* original) {
    for (int i = 0; i < kFieldCount; ++i)
        if (!KeepsOriginal(fields, original, i) && !FieldFits(i, fields[i])) return i;
    return -1;
}

ContactFields ReadFields(const TContactRecord& rec) {
    ContactFields fields;
    for (int i = 0; i < kFieldCount; ++i) fields[i] = ReadField(rec, i);
    return fields;
}

int BuildKey(const TContactRecord& rec, char* out) {
    return BuildKey(rec.LastName().data(), rec.LastName().size(), rec.FirstName().data(), rec.FirstName().size(), out);
}

// out must hold lastSize + 1 + firstSize bytes; last name "Ng" and first name "Al" give "Ng Al",
// length 5, before FoldAZ folds it.
int BuildKey(const char* last, int lastSize, const char* first, int firstSize, char* out) {
    std::memcpy(out, last, size_t(lastSize));
    out[lastSize] = ' ';
    std::memcpy(out + lastSize + 1, first, size_t(firstSize));
    const int n = lastSize + 1 + firstSize;
    FoldAZ(out, n);
    return n;
}

QString FirstAndLastName(const TContactRecord& rec) {
    return FromStored(rec.FirstName().data(), rec.FirstName().size()) + QLatin1Char(' ') +
           FromStored(rec.LastName().data(), rec.LastName().size());
}

// Answers 0 for A through 25 for Z from the folded first byte of the last name; -1 for an empty
// last name or any other character.
int InitialLetter(const TContactRecord& rec) {
    if (rec.LastName().size() == 0) return -1;
    const char c = FoldAZ(rec.LastName().chars[0]);
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

QString FieldTooLongMessage(int field) {
    // The boxes by their labels, in record order.
    static const char* const names[kFieldCount] = {"The last name",         "The first name",
                                                   "The address",           "The address's second line",
                                                   "The home phone number", "The business phone number",
                                                   "The e-mail address",    "The comment"};
    // field must be in 0..kFieldCount-1, as names is indexed without a check.
    return QString::fromLatin1(names[field]) + QStringLiteral(" is too long to keep. Please shorten it.");
}

} // namespace telvara
