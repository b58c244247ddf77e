// fuzz-text: the conversions between the program's strings and stored bytes.
//  - IsValidUtf8 agrees with a table of the well-formed UTF-8 byte sequences;
//  - FromStored then ToStored gives back valid UTF-8 input byte for byte; other input becomes one
//    character per byte (Windows-1252), whose UTF-8 reads back as the same string;
//  - stored bytes, read and stored again in a field of their size, come back byte for byte;
//  - whatever StoredForm says fits is at most the field's size and reads back identical; it is UTF-8 whenever
//    UTF-8 fits; it says "does not fit" only when neither UTF-8 nor Windows-1252 (checked against a reference
//    built from FromStored) holds the text; the last-resort cut is short enough, says it cut, and reads back
//    as a beginning of the text;
//  - a record made from texts that fit reads back as those texts; a record read and made again with itself
//    as the original keeps every byte;
//  - UTF-8 made in place (EncodeUtf8) is ToStored's, or nothing for a text with an unpaired surrogate;
//  - FoldAZ changes a to z and nothing else.
#include "core/ContactRecord.h"
#include "core/Text.h"

#include "FuzzCheck.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace telvara;
using fuzz::Expect;

// Well-formed UTF-8, row by row: the lead byte range, then the range of each following byte.
bool ReferenceUtf8(const uint8_t* s, size_t n) {
    struct Row {
        uint8_t lo, hi;
        int count;
        uint8_t lo2, hi2; // the second byte; later bytes are always 80..BF
    };
    static constexpr Row kRows[] = {
        {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
        {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
        {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    size_t i = 0;
    while (i < n) {
        const Row* row = nullptr;
        for (const Row& r : kRows)
            if (s[i] >= r.lo && s[i] <= r.hi) row = &r;
        if (!row || n - i < size_t(row->count)) return false;
        if (row->count > 1 && (s[i + 1] < row->lo2 || s[i + 1] > row->hi2)) return false;
        for (int k = 2; k < row->count; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += size_t(row->count);
    }
    return true;
}

bool IsValid(const QByteArray& b) {
    return IsValidUtf8(reinterpret_cast<const uint8_t*>(b.constData()), b.size());
}

// The character each byte reads as when the bytes around it are not UTF-8.
const QString& Cp1252Table() {
    static const QString table = [] {
        QString t;
        for (int b = 0; b < 256; ++b) {
            const char pair[2] = {'\xff', char(b)}; // FF is never UTF-8
            t += FromStored(pair, 2)[1];
        }
        return t;
    }();
    return table;
}

// Whether a field of `maxBytes` can hold `text` as Windows-1252: every character has a byte, there are few
// enough, and they are not valid UTF-8.
bool Cp1252Fits(QStringView text, qsizetype maxBytes) {
    if (text.size() > maxBytes) return false;
    QByteArray bytes;
    for (QChar c : text) {
        const qsizetype b = Cp1252Table().indexOf(c);
        if (b < 0) return false;
        bytes += char(b);
    }
    return !ReferenceUtf8(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

void CheckField(QStringView text, qsizetype maxBytes) {
    const std::optional<QByteArray> form = StoredForm(text, maxBytes);
    const qsizetype need = StoredSize(text);
    Expect(form.has_value() == (need >= 0 && need <= maxBytes), "StoredForm and StoredSize disagree");
    Expect(form.has_value() == FitsStored(text, maxBytes), "StoredForm and FitsStored disagree");
    const bool valid = text.isValidUtf16();
    const QByteArray utf8 = text.toUtf8();
    if (form) {
        Expect(form->size() <= maxBytes, "a stored form is longer than its field");
        Expect(FromStored(*form) == text, "a text that fits does not read back identical");
        if (utf8.size() <= maxBytes) Expect(*form == utf8, "a text whose UTF-8 fits is not stored as UTF-8");
        bool whole = false;
        Expect(ToStored(text, maxBytes, &whole) == *form && whole, "ToStored differs from StoredForm");
        return;
    }
    Expect(!valid || (utf8.size() > maxBytes && !Cp1252Fits(text, maxBytes)), "a text that fits is refused");
    bool whole = true;
    const QByteArray cut = ToStored(text, maxBytes, &whole);
    Expect(!whole, "a cut is reported as whole");
    Expect(cut.size() <= maxBytes, "a cut is longer than its field");
    if (valid) Expect(text.startsWith(FromStored(cut)), "a cut does not read back as a beginning of the text");
}

// The texts of a record taken from the input: each field a length byte and up to that many bytes.
TContactRecord RecordFrom(const uint8_t* data, size_t size) {
    TContactRecord rec{};
    size_t at = 0;
    for (ShortText& field : rec.field) {
        const size_t n = at < size ? std::min<size_t>(data[at], size - at - 1) : 0;
        if (at < size) field.Set(reinterpret_cast<const char*>(data + at + 1), int(n));
        at += n + 1;
    }
    return rec;
}

void CheckRecords(const uint8_t* data, size_t size, const QString& utf16) {
    // Read and made again with itself as the original, every field keeps its bytes.
    const TContactRecord old = RecordFrom(data, size);
    bool whole = false;
    const TContactRecord again = MakeRecord(ReadFields(old), &old, &whole);
    Expect(whole, "an unchanged record is reported as cut");
    for (int i = 0; i < kFieldCount; ++i)
        Expect(again.field[i].Is(old.field[i].data(), old.field[i].size()), "an unchanged field changes its bytes");

    // Texts typed in a box: stored whole exactly when they fit, then read back as typed.
    ContactFields typed;
    typed[kLastName] = utf16;
    typed[kComments] = utf16;
    typed[kEmail] = ReadFields(old)[kComments] + utf16.left(8);
    const TContactRecord rec = MakeRecord(typed, nullptr, &whole);
    Expect(whole == (FieldThatDoesNotFit(typed) < 0), "MakeRecord and FieldThatDoesNotFit disagree");
    const ContactFields back = ReadFields(rec);
    for (int i = 0; i < kFieldCount; ++i) {
        if (!FieldFits(i, typed[i])) continue;
        const QString shown =
            i == kComments ? RecordText(i, typed[i]).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) : typed[i];
        Expect(back[i] == shown, "a text that fits its field does not read back as typed");
        Expect(FieldStoredSize(i, typed[i]) <= rec.field[i].size(), "FieldStoredSize is more than is stored");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    const QByteArray bytes(chars, qsizetype(size));

    // Stored bytes to a string and back.
    const bool valid = IsValidUtf8(data, qsizetype(size));
    Expect(valid == ReferenceUtf8(data, size), "IsValidUtf8 disagrees with the UTF-8 table");
    const QString read = FromStored(chars, qsizetype(size));
    const QByteArray stored = ToStored(read);
    Expect(IsValid(stored), "ToStored gives invalid UTF-8");
    if (valid) {
        Expect(stored == bytes, "valid UTF-8 does not survive FromStored and ToStored");
    } else {
        Expect(read.size() == qsizetype(size), "Windows-1252 text is not one character per byte");
        for (size_t i = 0; i < size; ++i)
            if (data[i] < 0x80 || data[i] >= 0xA0)
                Expect(read[qsizetype(i)].unicode() == data[i], "Windows-1252 text changes a byte outside 80..9F");
            else
                Expect(read[qsizetype(i)].unicode() >= 0x80 && !read[qsizetype(i)].isSurrogate(),
                       "Windows-1252 text maps a byte in 80..9F badly");
    }
    Expect(FromStored(stored) == read, "a string does not survive ToStored and FromStored");
    bool whole = false;
    Expect(ToStored(read, qsizetype(size), &whole) == bytes && whole,
           "stored bytes read and stored again do not come back byte for byte");

    // Fields: the same bytes taken as UTF-16, which may hold unpaired surrogates.
    const QString utf16(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    Expect(IsValid(ToStored(utf16)), "ToStored of UTF-16 with unpaired surrogates is not valid UTF-8");
    if (utf16.isValidUtf16())
        Expect(FromStored(ToStored(utf16)) == utf16, "well-formed UTF-16 does not survive ToStored");
    {
        std::vector<char> inPlace(size_t(utf16.size()) * 3 + 1);
        const qsizetype n = EncodeUtf8(utf16, inPlace.data());
        Expect(n == (utf16.isValidUtf16() ? utf16.toUtf8().size() : -1), "UTF-8 in place has the wrong size");
        if (n >= 0) Expect(QByteArray(inPlace.data(), n) == ToStored(utf16), "UTF-8 in place differs from ToStored");
    }
    const qsizetype n = ToStored(utf16).size();
    const qsizetype fromInput = size >= 2 ? qsizetype(data[0]) | (qsizetype(data[1] & 0x0F) << 8) : 0;
    for (qsizetype maxBytes : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), n - 3, n - 2, n - 1, n, n + 1,
                               utf16.size(), utf16.size() - 1, qsizetype(kShortTextMax), fromInput})
        if (maxBytes >= 0) CheckField(utf16, maxBytes);
    CheckField(read, qsizetype(kShortTextMax));
    CheckField(read, qsizetype(size));
    CheckRecords(data, size, utf16);

    // Folding.
    const QByteArray folded = FoldAZ(bytes);
    Expect(folded.size() == bytes.size(), "FoldAZ changes the length");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        Expect(folded[i] == (c >= 'a' && c <= 'z' ? char(c - 32) : c), "FoldAZ changes a byte other than a to z");
    }
    return 0;
}
