// fuzz-find: finding by any field on random stored texts and random typed queries.
// The input is a query (up to the first 0xFF byte, read as UTF-8) followed by the raw bytes of contacts' fields,
// each ended by 0xFE, eight to a contact, stored as they come (valid UTF-8 or read as Windows-1252).
//  - the index finds exactly the contacts, in index order and with the field, that a plain matcher finds by
//    folding the texts the window shows and looking for each word in each field, also when it is cut into small
//    segments and built a step at a time;
//  - at most as many hits as asked for come, and they are the first ones;
//  - the field shown for a hit holds a marked match inside its text.
#include "core/ContactBook.h"
#include "core/Text.h"
#include "core/find/ContactFinder.h"

#include "../support/PlainFind.h"
#include "FuzzCheck.h"

#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace telvara;
using fuzz::Expect;


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* bytes = reinterpret_cast<const char*>(data);
    const char* end = bytes + size;
    const char* queryEnd = static_cast<const char*>(std::memchr(bytes, 0xFF, size));
    if (!queryEnd) queryEnd = end;
    const QString typed = QString::fromUtf8(bytes, queryEnd - bytes);

    std::vector<TContactRecord> records;
    TContactRecord rec{};
    int field = 0;
    for (const char* p = queryEnd == end ? end : queryEnd + 1; p < end && records.size() < 64;) {
        const char* stop = static_cast<const char*>(std::memchr(p, 0xFE, size_t(end - p)));
        if (!stop) stop = end;
        rec.field[field].Set(p, int(std::min<ptrdiff_t>(stop - p, kShortTextMax)));
        p = stop + 1;
        if (++field == kFieldCount || p >= end) {
            if (rec.field[kLastName].size() == 0) rec.field[kLastName].Set("x", 1);
            records.push_back(rec);
            rec = TContactRecord{};
            field = 0;
        }
    }
    ContactBook book(QStringLiteral("/nonexistent/fuzz-find.dat"));
    book.LoadFromBytes(reinterpret_cast<const char*>(records.data()), qsizetype(records.size() * sizeof(rec)));

    const auto index = FindIndex::Build(book);
    const FindQuery query(typed);
    const std::vector<FindHit> hits = index->Find(query);
    Expect(hits == PlainFind(book, typed), "the index finds what the plain matcher finds");
    // Cut into segments of a few contacts and built a little at a time, the index finds the same.
    ContactFinder stepped(book, FindSegmentSizes{1, 4, 1});
    while (!stepped.Prepare(1)) {
    }
    Expect(stepped.Index()->Find(query) == hits, "an index cut small and built in steps finds the same");
    const std::vector<FindHit> first = index->Find(query, 2);
    Expect(first.size() == std::min<size_t>(2, hits.size()) && std::equal(first.begin(), first.end(), hits.begin()),
           "the first hits asked for are the first ones");
    for (const FindHit& h : hits) {
        const ShortText& t = book.Record(h.id).field[h.field];
        const QString text = WithLineBreaks(FromStored(t.data(), t.size()), u" ");
        const MatchSpan s = FindMatchSpan(text, h.field, query);
        Expect(s.length > 0 && s.start >= 0 && s.start + s.length <= text.size(), "the shown field marks a match");
    }
    return 0;
}
