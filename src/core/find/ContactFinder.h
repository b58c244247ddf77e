#pragma once
// Finding contacts by any part of any field: the folded words of a query, an index built from the book that
// answers them in index order, and the finder that keeps that index in step with the book.
#include "core/ContactBook.h"
#include "core/ContactRecord.h"

#include <QString>
#include <QStringView>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace telvara {

// Text as it is compared when finding: case and accents ignored (each character decomposed, its combining marks
// dropped, then case-folded, with "ß" as "ss"), every control character (a line break) a space. The result is
// UTF-8. With `from`, from[i] is the index in `text` of the character that gave byte i.
std::string FoldForFinding(QStringView text, std::vector<int>* from = nullptr);
// The same from stored bytes, read as the book reads them (UTF-8 when valid, else Windows-1252).
void FoldStoredForFinding(const char* bytes, int length, std::string& out);

// What a person typed, as words that must each occur in some field of a contact.
class FindQuery {
public:
    // One way a word can occur: its folded text anywhere, or (for a phone number typed with separators) its
    // digits alone within the digits of a phone field.
    struct Needle {
        std::string text;
        bool digitsOnly = false; // only within the digits of a phone field
        bool digits = false;     // digits alone: also found within the digits of a phone field
    };
    struct Word {
        std::vector<Needle> needles; // the word occurs when any of them does
    };

    FindQuery() = default;
    // Splits at white space and folds each word; words that fold to nothing are left out.
    explicit FindQuery(QStringView typed);

    bool Empty() const { return words_.empty(); }
    const std::vector<Word>& Words() const { return words_; }

private:
    std::vector<Word> words_;
};

// A contact found, with the field that is worth showing for it: the first field where a word occurs, a field
// other than the names when some word occurs in one (the names are shown anyway).
struct FindHit {
    NodeId id = kNoNode;
    uint32_t ordinal = 0; // place in index order, from 0
    ContactField field = kLastName;
    bool operator==(const FindHit&) const = default;
};

// Where a query's first word found in `text` (a field's text as the window shows it) lies, in characters of
// `text`; length 0 when none does.
struct MatchSpan {
    qsizetype start = 0;
    qsizetype length = 0;
};
MatchSpan FindMatchSpan(QStringView text, ContactField field, const FindQuery& query);

class FindIndexBuilder;

// Where the contacts in index order are cut into segments: after a contact whose stored texts hash to a value
// starting with `cutBits` zero bits, so about every 2^cutBits contacts, never before `least` contacts and always
// after `most`. A segment is what a build folds again after a change and what it takes over when unchanged.
struct FindSegmentSizes {
    uint32_t least = 256;
    uint32_t most = 8192;
    int cutBits = 11;
};

// The folded texts of a book's live contacts in index order, with a trigram index over them. It is built from
// the book and never changed afterwards, so searching it on another thread is safe; it knows the book's
// generation it was built from.
class FindIndex {
public:
    ~FindIndex();
    FindIndex(const FindIndex&) = delete;
    FindIndex& operator=(const FindIndex&) = delete;

    // Builds the whole index at once, with the book's parts folded side by side.
    static std::shared_ptr<const FindIndex> Build(const ContactBook& book, FindSegmentSizes sizes = {});

    uint64_t Generation() const { return generation_; }
    size_t Size() const { return ids_.size(); }
    // The bytes the index holds.
    size_t Bytes() const;

    // Visits the contacts that hold every word of `query`, in index order; `visit` returns false to stop.
    // A set `cancel` stops the search at the next check. An empty query finds nothing.
    void Search(const FindQuery& query, const std::function<bool(const FindHit&)>& visit,
                const std::atomic<bool>* cancel = nullptr) const;
    // The hits, at most `most` of them.
    std::vector<FindHit> Find(const FindQuery& query, size_t most = SIZE_MAX) const;

    struct Segment;

private:
    friend class FindIndexBuilder;
    FindIndex() = default;

    uint64_t generation_ = 0;
    std::vector<NodeId> ids_;
    std::vector<std::shared_ptr<const Segment>> segments_; // shared with the index before and the one after
    std::vector<uint32_t> firsts_;                         // the ordinal of each segment's first contact
};

// Builds a FindIndex a few thousand contacts at a time, for a caller that must stay responsive between steps.
// Given the index of the book before a change, it folds again only the parts of the book the change touched and
// takes over the others. A step reads the book, so the book must not change during one; a change between steps
// starts the build again, keeping what was made.
class FindIndexBuilder {
public:
    explicit FindIndexBuilder(const ContactBook& book, std::shared_ptr<const FindIndex> from = nullptr,
                              FindSegmentSizes sizes = {});
    ~FindIndexBuilder();

    // Does about as much work as folding and indexing `contacts` contacts: first a walk through the book that
    // finds which parts it changed, then the folding of those parts; answers whether the index is whole.
    bool Step(size_t contacts);
    // From 0 to 1.
    double Progress() const;
    // How many contacts this builder has folded so far, over every start.
    size_t Folded() const { return folded_; }
    // The whole index; only after Step answered true.
    std::shared_ptr<const FindIndex> Take();

private:
    struct Todo {
        size_t segment;
        uint64_t key;
    };
    // The walk before the folding, a part at a time: the contacts in index order, the hash of each one's texts,
    // then the segments cut from those hashes.
    enum class Pass { Walk, Hash, Cut, Done };
    void Keep(const FindIndex& index);
    void Start();
    size_t WalkSome(size_t most);
    size_t HashSome(size_t most);
    size_t CutSome(size_t most);
    void EndSegment();
    size_t SegmentSize(size_t k) const;

    const ContactBook& book_;
    const FindSegmentSizes sizes_;
    std::unique_ptr<FindIndex> index_;
    std::unordered_map<uint64_t, std::shared_ptr<const FindIndex::Segment>> kept_; // by key
    size_t keptContacts_ = 0;
    std::vector<Todo> todo_;
    size_t done_ = 0;
    size_t todoContacts_ = 0;
    size_t doneContacts_ = 0;
    size_t folded_ = 0;

    Pass pass_ = Pass::Done;
    size_t passDone_ = 0;          // work of the walk done, in the units Step counts it in
    std::vector<NodeId> stack_;    // the walk in index order: the contacts whose left side is being walked
    NodeId next_ = kNoNode;        // and the next one to go down from
    std::vector<uint32_t> place_;  // by id, the place in index order of the contacts walked, or none
    size_t hashed_ = 0;            // ids hashed so far
    std::vector<uint64_t> hashes_; // by place in index order
    std::vector<uint8_t> deleted_; // by place in index order
    size_t cut_ = 0;               // places cut so far
    size_t live_ = 0;              // live contacts among them
    uint64_t key_ = 0;             // of the segment being cut
    uint32_t first_ = 0;           // its first live contact
};

// How much a step of a build does when it runs on the window's thread, as the folding of this many contacts: the
// window answers the person between two steps, so each takes about a hundredth of a second.
inline constexpr size_t kFindStepContacts = 4096;

// Keeps a FindIndex of the book, built when first asked for and again after every change to the book.
class ContactFinder {
public:
    explicit ContactFinder(const ContactBook& book, FindSegmentSizes sizes = {}) : book_(book), sizes_(sizes) {}

    const ContactBook& Book() const { return book_; }
    // The index of the book as it is now, built at once when it is missing or older than the book.
    std::shared_ptr<const FindIndex> Index();
    // Whether Index() would answer without building.
    bool Ready() const { return index_ && index_->Generation() == book_.Generation(); }
    // Builds a step of about `contacts` contacts of a missing or older index; answers whether it is ready.
    bool Prepare(size_t contacts);
    double Progress() const;
    // How many contacts the last index made folded anew; the rest it took over from the index before.
    size_t Folded() const { return folded_; }
    // The contacts `typed` finds, at most `most`.
    std::vector<FindHit> Find(QStringView typed, size_t most = SIZE_MAX);

private:
    const ContactBook& book_;
    const FindSegmentSizes sizes_;
    std::shared_ptr<const FindIndex> index_;
    std::unique_ptr<FindIndexBuilder> builder_;
    size_t folded_ = 0;
};

} // namespace telvara
