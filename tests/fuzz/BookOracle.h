#pragma once
// Checks the contact book loader against the plain load rule it stands in for: inserting the live records
// of the file one by one, in file order, with InsertLoaded. Every difference aborts, so libFuzzer keeps
// the input that shows it.
#include "FuzzCheck.h"
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace telvara::fuzz {

// Record `i` of a file image (the image need not be aligned).
inline TContactRecord RecordAt(const char* image, size_t i) {
    TContactRecord rec;
    std::memcpy(static_cast<void*>(&rec), image + i * kRecordSize, kRecordSize);
    return rec;
}

inline bool SameTexts(const TContactRecord& a, const TContactRecord& b) {
    for (int f = 0; f < kFieldCount; ++f)
        if (!a.field[f].Is(b.field[f].data(), b.field[f].size())) return false;
    return true;
}

// Negative, zero or positive as the sort key of `a` is below, equal to or above that of `b`.
inline int CompareSortKeys(const TContactRecord& a, const TContactRecord& b) {
    char ka[2 * kShortTextMax + 1], kb[2 * kShortTextMax + 1];
    const int na = BuildKey(a, ka), nb = BuildKey(b, kb);
    const int c = std::memcmp(ka, kb, size_t(na < nb ? na : nb));
    return c != 0 ? c : na - nb;
}

// The book the load rule gives: live records inserted one by one in file order, then numbered as a load
// numbers them. `filePosition[id]` is where record `id` of that book stands in the file.
struct OneByOneBook {
    ContactBook book{QString()};
    std::vector<NodeId> filePosition;

    OneByOneBook(const char* image, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const TContactRecord rec = RecordAt(image, i);
            if (IsDeletedRecord(rec)) continue;
            const NodeId id = book.InsertLoaded(rec);
            Expect(id == filePosition.size(), "InsertLoaded hands out storage indices in order");
            filePosition.push_back(NodeId(i));
        }
        book.Renumber();
        Expect(book.RecordCount() == int32_t(filePosition.size()), "the one-by-one book counts its records wrong");
    }
};

// `loaded` must hold the tree of `reference`, node for node: `loadedId[r]` is the id that reference node r
// must have in `loaded`. Walks both trees in pre-order side by side, without recursion.
inline void ExpectSameTree(const ContactBook& loaded, const ContactBook& reference,
                           const std::vector<NodeId>& loadedId) {
    Expect((loaded.Root() == kNoNode) == (reference.Root() == kNoNode), "one index is empty, the other not");
    if (reference.Root() == kNoNode) return;
    std::vector<std::pair<NodeId, NodeId>> stack{{loaded.Root(), reference.Root()}};
    size_t visited = 0;
    while (!stack.empty()) {
        const auto [a, r] = stack.back();
        stack.pop_back();
        Expect(++visited <= loadedId.size(), "the loaded index holds more nodes than there are live records");
        Expect(loadedId[r] == a, "a node of the loaded index is not the record the load rule puts there");
        Expect(loaded.Position(a) == reference.Position(r), "position numbers differ");
        Expect(SameTexts(loaded.Record(a), reference.Record(r)), "record texts differ");
        Expect(!loaded.IsDeleted(a), "a deleted record is in the index");
        const NodeId al = loaded.Left(a), rl = reference.Left(r);
        const NodeId ar = loaded.Right(a), rr = reference.Right(r);
        Expect((al == kNoNode) == (rl == kNoNode), "left children differ");
        Expect((ar == kNoNode) == (rr == kNoNode), "right children differ");
        if (rr != kNoNode) stack.push_back({ar, rr});
        if (rl != kNoNode) stack.push_back({al, rl});
    }
    Expect(visited == loadedId.size(), "live records are missing from the loaded index");
}

// Independently of any reference: index order is ascending by sort key and, among equal keys, by file
// position (ids of a loaded book are file positions), and the numbering runs 1, 2, 3, ...
inline void ExpectIndexOrder(ContactBook& book, size_t liveRecords) {
    int32_t expected = 1;
    NodeId previous = kNoNode;
    book.InOrder([&](NodeId id) {
        Expect(book.Position(id) == expected++, "index order is not numbered 1, 2, 3, ...");
        if (previous != kNoNode) {
            const int c = CompareSortKeys(book.Record(previous), book.Record(id));
            Expect(c < 0 || (c == 0 && previous < id), "index order is not ascending by key, then file position");
        }
        previous = id;
    });
    Expect(size_t(expected - 1) == liveRecords, "index order misses records");
    // Going to a record by its number descends by position; check it on small books only (it is quadratic
    // on a list-shaped index).
    if (liveRecords <= 64) {
        for (int32_t n = 1; n <= int32_t(liveRecords); ++n) {
            Expect(book.GoToRecord(n), "GoToRecord misses a numbered record");
            Expect(book.Position(book.Current()) == n, "GoToRecord lands on the wrong record");
        }
        Expect(!book.GoToRecord(0) && !book.GoToRecord(int32_t(liveRecords) + 1),
               "GoToRecord finds a number out of range");
    }
}

// Loads `image` (whole records and perhaps a trailing fragment) with LoadFromBytes, compares the result
// with the one-by-one book, then writes the one-by-one book in pre-order as a save does and checks that
// reloading that into the same book gives the same tree again.
inline void CheckLoad(const char* image, size_t size) {
    const size_t count = size / kRecordSize;
    OneByOneBook reference(image, count);
    const size_t live = reference.filePosition.size();

    ContactBook loaded{QString()};
    const LoadReport report = loaded.LoadFromBytes(image, qsizetype(size));
    Expect(report.fileFound && report.fileSize == qint64(size), "the report gives the wrong size");
    Expect(report.wholeRecords == int(count), "the report counts whole records wrong");
    Expect(report.trailingBytes == qint64(size % kRecordSize), "the report counts trailing bytes wrong");
    Expect(report.liveRecords == int(live), "the report counts live records wrong");
    Expect(report.deletedRecords == int(count - live), "the report counts deleted records wrong");
    Expect(loaded.RecordCount() == int32_t(live), "the record count is not the number of live records");
    Expect(loaded.Current() == loaded.Root(), "the current record after a load is not the root");
    ExpectSameTree(loaded, reference.book, reference.filePosition);
    ExpectIndexOrder(loaded, live);

    // What a save writes: the live records in pre-order, numbered, normalised.
    std::vector<TContactRecord> saved;
    std::vector<NodeId> savedAt(live, kNoNode);
    saved.reserve(live);
    reference.book.PreOrder([&](NodeId id) {
        savedAt[id] = NodeId(saved.size());
        TContactRecord rec = reference.book.Record(id);
        rec.position = reference.book.Position(id);
        NormaliseRecord(rec);
        saved.push_back(rec);
    });
    Expect(saved.size() == live, "the pre-order walk misses records");
    // Reloaded into the same book, as the main window reloads after a change: the memory of the first
    // load is reused and must not leak into the new index.
    const LoadReport again =
        loaded.LoadFromBytes(reinterpret_cast<const char*>(saved.data()), qsizetype(saved.size() * kRecordSize));
    Expect(again.liveRecords == int(live) && again.deletedRecords == 0 && again.trailingBytes == 0,
           "reloading the saved records reports them wrong");
    Expect(loaded.RecordCount() == int32_t(live), "the record count after a reload is wrong");
    ExpectSameTree(loaded, reference.book, savedAt);
    ExpectIndexOrder(loaded, live);
}

} // namespace telvara::fuzz
