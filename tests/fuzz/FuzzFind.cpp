// fuzz-find: finding by any field on random stored texts and random typed queries.
// The input is a query (up to the first 0xFF byte, read as UTF-8) followed by the raw bytes of contacts' fields,
// each ended by 0xFE, eight to a contact, stored as they come (valid UTF-8 or read as Windows-1252).
//  - the index finds exactly the contacts, in index order and with the field, that a plain matcher finds by
//    folding the texts the window shows and looking for each word in each field;
//  - at most as many hits as asked for come, and they are the first ones;
//  - the field shown for a hit holds a marked match inside its text.
#include "core/ContactBook.h"
#include "core/Text.h"
#include "core/find/ContactFinder.h"

#include "FuzzCheck.h"

#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace telvara;
using fuzz::Expect;

std::vector<FindHit> PlainFind(const ContactBook& book, const QString& typed) {
    QStringList words{QString()};
    for (const QChar c : typed) {
        if (!c.isSpace())
            words.back() += c;
        else if (!words.back().isEmpty())
            words.append(QString());
    }
    words.removeAll(QString());
    std::vector<FindHit> out;
    uint32_t ordinal = 0;
    book.InOrder([&](NodeId id) {
        if (book.IsDeleted(id)) return;
        const ContactFields fields = ReadFields(book.Record(id));
        std::string folded[kFieldCount], digits[kFieldCount];
        for (int i = 0; i < kFieldCount; ++i) {
            folded[i] = FoldForFinding(fields[i]);
            for (char c : folded[i])
                if (c >= '0' && c <= '9') digits[i] += c;
        }
        int shown = -1;
        bool all = true;
        for (const QString& word : words) {
            // A control character inside a word folds to a space and splits it, as white space does.
            const std::string whole = FoldForFinding(word);
            size_t at = 0;
            while (all && at < whole.size()) {
                const size_t end = std::min(whole.find(' ', at), whole.size());
                const std::string w = whole.substr(at, end - at);
                at = end + 1;
                if (w.empty()) continue;
                std::string wordDigits;
                bool other = false;
                for (char c : w) {
                    if (c >= '0' && c <= '9')
                        wordDigits += c;
                    else if (!std::strchr("+-./()", c))
                        other = true;
                }
                const bool byDigits = !wordDigits.empty() && !other;
                int best = -1;
                for (int i = 0; i < kFieldCount && best < 0; ++i)
                    if (folded[i].find(w) != std::string::npos ||
                        (byDigits && (i == kHomePhone || i == kBusinessPhone) &&
                         digits[i].find(wordDigits) != std::string::npos))
                        best = i;
                if (best < 0)
                    all = false;
                else if (shown < 0 || (shown <= kFirstName && best > kFirstName))
                    shown = best;
            }
            if (!all) break;
        }
        if (all && shown >= 0) out.push_back({id, ordinal, ContactField(shown)});
        ++ordinal;
    });
    return out;
}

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
