// fuzz-text: the conversions between the program's strings and stored bytes.
//  - IsValidUtf8 agrees with a table of the well-formed UTF-8 byte sequences;
//  - FromStored then ToStored gives back valid UTF-8 input byte for byte; other input becomes one
//    character per byte (Windows-1252), whose UTF-8 reads back as the same string;
//  - ToStored(s, n) is valid UTF-8, at most n bytes, a beginning of ToStored(s), and cuts off no more
//    than the one character that would not fit;
//  - FoldAZ changes a to z and nothing else.
#include "core/Text.h"

#include "FuzzCheck.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

int SequenceLength(uint8_t lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

void CheckCut(QStringView text, const QByteArray& whole, qsizetype maxBytes) {
    const QByteArray cut = ToStored(text, maxBytes);
    Expect(cut.size() <= maxBytes, "ToStored(s, n) is longer than n");
    Expect(IsValid(cut), "ToStored(s, n) is not valid UTF-8");
    Expect(whole.startsWith(cut), "ToStored(s, n) is not a beginning of ToStored(s)");
    if (cut.size() < whole.size())
        Expect(cut.size() + SequenceLength(uint8_t(whole[cut.size()])) > maxBytes,
               "ToStored(s, n) cuts off a character that would fit");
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

    // Cutting: the same bytes taken as UTF-16, which may hold unpaired surrogates.
    const QString utf16(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const QByteArray whole = ToStored(utf16);
    Expect(IsValid(whole), "ToStored of UTF-16 with unpaired surrogates is not valid UTF-8");
    Expect(ToStored(utf16, -1) == whole, "ToStored(s, -1) cuts");
    if (utf16.isValidUtf16()) Expect(FromStored(whole) == utf16, "well-formed UTF-16 does not survive ToStored");
    const qsizetype n = whole.size();
    const qsizetype fromInput = size >= 2 ? qsizetype(data[0]) | (qsizetype(data[1] & 0x0F) << 8) : 0;
    for (qsizetype maxBytes : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), n - 3, n - 2, n - 1, n, n + 1,
                               qsizetype(kShortTextMax), fromInput})
        if (maxBytes >= 0) CheckCut(utf16, whole, maxBytes);
    CheckCut(read, stored, qsizetype(kShortTextMax));

    // Folding.
    const QByteArray folded = FoldAZ(bytes);
    Expect(folded.size() == bytes.size(), "FoldAZ changes the length");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        Expect(folded[i] == (c >= 'a' && c <= 'z' ? char(c - 32) : c), "FoldAZ changes a byte other than a to z");
    }
    return 0;
}
