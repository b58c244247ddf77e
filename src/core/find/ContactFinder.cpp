#include "core/find/ContactFinder.h"

#include "core/SideBySide.h"
#include "core/Text.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace telvara {

namespace {

// The texts of a contact in the index: its eight fields, then the digits of its home and business phone, each
// ended by kEnd so that no word found runs from one field into the next.
constexpr char kEnd = '\1';
constexpr int kHomeDigits = kFieldCount;
constexpr int kBusinessDigits = kFieldCount + 1;

// The contacts in index order are cut into segments where a contact's stored texts hash to a value starting with a
// few zero bits (FindSegmentSizes), so that where a segment ends depends on the contacts near it alone: after a
// change, only the segments around it differ from those of the index before, and those that do not are taken over
// without folding them again.
// Trigrams are hashed into lists, from 2^kBucketBitsLeast to 2^kBucketBits of them in a segment, about four for
// each contact; two trigrams sharing a list only cost a look at a few more contacts.
constexpr int kBucketBitsLeast = 8;
constexpr int kBucketBits = 15;
constexpr uint32_t kNone = UINT32_MAX;

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Letters that a person without them on the keyboard types as plain Latin letters, and which have no
// decomposition to drop an accent from: the sharp s (also from the capital one), o with a stroke, l with a stroke
// and the like.
const char* PlainLetter(char32_t folded) {
    switch (folded) {
    case 0xDF:
        return "ss";
    case 0xE6:
        return "ae";
    case 0xF0:
        return "d";
    case 0xF8:
        return "o";
    case 0xFE:
        return "th";
    case 0x111:
        return "d";
    case 0x131:
        return "i";
    case 0x142:
        return "l";
    case 0x153:
        return "oe";
    default:
        return nullptr;
    }
}

// The folded form of one character above ASCII.
std::string ComputeFold(char32_t c) {
    const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
    std::string out;
    for (const char32_t d : decomposed.toUcs4()) {
        switch (QChar::category(d)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        case QChar::Other_Control:
            out += ' ';
            continue;
        default:
            break;
        }
        const char32_t f = QChar::toCaseFolded(d);
        if (const char* plain = PlainLetter(f))
            out += plain;
        else if (f < 0x80)
            out += char(f >= 'A' && f <= 'Z' ? f - 'A' + 'a' : f);
        else
            AppendUtf8(f, out);
    }
    return out;
}

// The folds of the characters most contacts hold beyond ASCII (Latin, Greek, Cyrillic and more), worked out once.
constexpr char32_t kTabled = 0x800;
const std::array<std::string, kTabled>& FoldTable() {
    static const std::array<std::string, kTabled> table = [] {
        std::array<std::string, kTabled> t;
        for (char32_t c = 0; c < kTabled; ++c) {
            if (c < 0x80)
                t[c] = std::string(1, c < 0x20 || c == 0x7F ? ' ' : char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            else
                t[c] = ComputeFold(c);
        }
        return t;
    }();
    return table;
}

inline void FoldChar(char32_t c, std::string& out) {
    if (c < kTabled)
        out += FoldTable()[c];
    else
        out += ComputeFold(c);
}

// What the Windows-1252 bytes 0x80 to 0xFF read as, the way the book reads them.
const std::array<char16_t, 128>& Cp1252() {
    static const std::array<char16_t, 128> table = [] {
        std::array<char16_t, 128> t{};
        for (int b = 0x80; b < 0x100; ++b) {
            const char byte = char(b);
            t[b - 0x80] = FromStored(&byte, 1).at(0).unicode();
        }
        return t;
    }();
    return table;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A word typed like a phone number: digits and the separators numbers are written with, at least one digit.
bool LooksLikeNumber(const std::string& word) {
    bool digit = false;
    for (const char c : word) {
        if (IsDigit(c))
            digit = true;
        else if (std::string_view("+-./()").find(c) == std::string_view::npos)
            return false;
    }
    return digit;
}

std::string DigitsOf(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (IsDigit(c)) out += c;
    return out;
}

// A trigram hashed; a segment keeps its top bits as the number of the trigram's list.
inline uint32_t Bucket(const char* p) {
    const uint32_t t = uint8_t(p[0]) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16;
    return t * 2654435761u;
}

inline bool Spans(const char* p) {
    return p[0] == kEnd || p[1] == kEnd || p[2] == kEnd;
}

inline size_t VarintSize(uint32_t v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Folding

void FoldStoredForFinding(const char* bytes, int length, std::string& out) {
    static const std::array<char, 128> ascii = [] {
        std::array<char, 128> t{};
        for (int c = 0; c < 128; ++c) t[c] = FoldTable()[c][0];
        return t;
    }();
    const auto* u = reinterpret_cast<const unsigned char*>(bytes);
    // Most texts are ASCII alone: folded in place, byte for byte.
    const size_t at = out.size();
    out.resize(at + size_t(length));
    char* w = out.data() + at;
    int plain = 0;
    while (plain < length && u[plain] < 0x80) {
        w[plain] = ascii[u[plain]];
        ++plain;
    }
    if (plain == length) return;
    out.resize(at + size_t(plain));
    const auto& table = FoldTable();
    if (IsValidUtf8(u, length)) {
        for (int i = plain; i < length;) {
            const unsigned char b = u[i];
            if (b < 0x80) {
                out += table[b];
                ++i;
                continue;
            }
            char32_t c;
            int n;
            if (b < 0xE0) {
                c = b & 0x1F;
                n = 2;
            } else if (b < 0xF0) {
                c = b & 0x0F;
                n = 3;
            } else {
                c = b & 0x07;
                n = 4;
            }
            for (int k = 1; k < n; ++k) c = (c << 6) | (u[i + k] & 0x3F);
            FoldChar(c, out);
            i += n;
        }
    } else {
        const auto& high = Cp1252();
        for (int i = plain; i < length; ++i) FoldChar(u[i] < 0x80 ? char32_t(u[i]) : char32_t(high[u[i] - 0x80]), out);
    }
}

std::string FoldForFinding(QStringView text, std::vector<int>* from) {
    std::string out;
    if (from) from->clear();
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype n = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            n = 2;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        const size_t before = out.size();
        FoldChar(c, out);
        if (from) from->insert(from->end(), out.size() - before, int(i));
        i += n;
    }
    return out;
}

FindQuery::FindQuery(QStringView typed) {
    qsizetype i = 0;
    while (i < typed.size()) {
        while (i < typed.size() && typed[i].isSpace()) ++i;
        const qsizetype start = i;
        while (i < typed.size() && !typed[i].isSpace()) ++i;
        if (i == start) break;
        std::string folded = FoldForFinding(typed.sliced(start, i - start));
        // Folding may leave spaces (a control character) inside: they split as white space does.
        size_t at = 0;
        while (at < folded.size()) {
            const size_t end = std::min(folded.find(' ', at), folded.size());
            if (end > at) {
                Word w;
                std::string text = folded.substr(at, end - at);
                if (LooksLikeNumber(text)) {
                    std::string digits = DigitsOf(text);
                    if (digits != text) w.needles.push_back({std::move(digits), true, true});
                }
                const bool digits = !text.empty() && DigitsOf(text).size() == text.size();
                w.needles.insert(w.needles.begin(), Needle{std::move(text), false, digits});
                words_.push_back(std::move(w));
            }
            at = end + 1;
        }
    }
}

MatchSpan FindMatchSpan(QStringView text, ContactField field, const FindQuery& query) {
    std::vector<int> from;
    const std::string folded = FoldForFinding(text, &from);
    const bool phone = field == kHomePhone || field == kBusinessPhone;
    std::string digits;
    std::vector<int> digitFrom;
    if (phone) {
        for (size_t i = 0; i < folded.size(); ++i)
            if (IsDigit(folded[i])) {
                digits += folded[i];
                digitFrom.push_back(from[i]);
            }
    }
    auto span = [&](const std::vector<int>& map, size_t at, size_t n) {
        const qsizetype start = map[at];
        qsizetype end = map[at + n - 1] + 1;
        if (end < text.size() && text[end].isLowSurrogate()) ++end;
        return MatchSpan{start, end - start};
    };
    for (const FindQuery::Word& w : query.Words()) {
        for (const FindQuery::Needle& n : w.needles) {
            if (!n.digitsOnly) {
                if (const size_t at = folded.find(n.text); at != std::string::npos)
                    return span(from, at, n.text.size());
            }
            if (phone && n.digits) {
                if (const size_t at = digits.find(n.text); at != std::string::npos)
                    return span(digitFrom, at, n.text.size());
            }
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// The index

struct FindIndex::Segment {
    uint64_t key = 0;              // what its contacts' stored texts hash to, in order
    uint32_t count = 0;            // how many contacts it holds
    uint32_t shift = 0;            // a trigram's list is Bucket(p) >> shift
    std::string text;              // the contacts' folded texts, one after the other
    std::vector<uint32_t> starts;  // where each contact's texts begin, and the end
    std::vector<uint32_t> buckets; // where each trigram list begins in `postings`, and the end
    std::vector<uint8_t> postings; // per list, the contacts (local numbers) holding one of its trigrams,
                                   // as differences from the one before, seven bits a byte

    size_t Count() const { return count; }
    std::string_view Texts(uint32_t local) const {
        return std::string_view(text).substr(starts[local], starts[local + 1] - starts[local]);
    }

    void Fold(const ContactBook& book, const NodeId* ids, size_t n);
    void IndexTrigrams();
};

void FindIndex::Segment::Fold(const ContactBook& book, const NodeId* ids, size_t n) {
    count = uint32_t(n);
    starts.reserve(n + 1);
    text.reserve(n * 160);
    for (size_t i = 0; i < n; ++i) {
        starts.push_back(uint32_t(text.size()));
        const TContactRecord& rec = book.Record(ids[i]);
        size_t phoneAt[2] = {0, 0}, phoneEnd[2] = {0, 0};
        for (int f = 0; f < kFieldCount; ++f) {
            const size_t at = text.size();
            FoldStoredForFinding(rec.field[f].data(), rec.field[f].size(), text);
            if (f == kHomePhone || f == kBusinessPhone) {
                phoneAt[f - kHomePhone] = at;
                phoneEnd[f - kHomePhone] = text.size();
            }
            text += kEnd;
        }
        for (int p = 0; p < 2; ++p) {
            for (size_t k = phoneAt[p]; k < phoneEnd[p]; ++k)
                if (IsDigit(text[k])) text += text[k];
            text += kEnd;
        }
    }
    starts.push_back(uint32_t(text.size()));
    text.shrink_to_fit();
}

void FindIndex::Segment::IndexTrigrams() {
    const uint32_t n = uint32_t(Count());
    // A few lists for each contact: small enough to stay in the cache while they are filled, many enough that a
    // list seldom holds a contact for another trigram than the one looked for.
    const int bits = std::clamp(int(std::bit_width(std::max<uint32_t>(n, 1) * 4 - 1)), kBucketBitsLeast, kBucketBits);
    shift = uint32_t(32 - bits);
    const uint32_t lists = 1u << bits;
    std::vector<uint32_t> last(lists, kNone);
    std::vector<uint32_t> size(lists, 0);
    auto each = [&](auto&& add) {
        std::fill(last.begin(), last.end(), kNone);
        for (uint32_t d = 0; d < n; ++d) {
            const char* p = text.data() + starts[d];
            const char* end = text.data() + starts[d + 1];
            for (; p + 3 <= end; ++p) {
                if (Spans(p)) continue;
                const uint32_t b = Bucket(p) >> shift;
                if (last[b] == d) continue;
                add(b, last[b] == kNone ? d : d - last[b]);
                last[b] = d;
            }
        }
    };
    each([&](uint32_t b, uint32_t delta) { size[b] += uint32_t(VarintSize(delta)); });
    buckets.assign(lists + 1, 0);
    for (uint32_t b = 0; b < lists; ++b) buckets[b + 1] = buckets[b] + size[b];
    postings.resize(buckets[lists]);
    std::vector<uint32_t> at(buckets.begin(), buckets.end() - 1);
    each([&](uint32_t b, uint32_t delta) {
        while (delta >= 0x80) {
            postings[at[b]++] = uint8_t(delta | 0x80);
            delta >>= 7;
        }
        postings[at[b]++] = uint8_t(delta);
    });
}

FindIndex::~FindIndex() = default;

size_t FindIndex::Bytes() const {
    size_t n = sizeof(*this) + ids_.capacity() * sizeof(NodeId) +
               segments_.capacity() * (sizeof(void*) * 2 + sizeof(uint32_t));
    for (const auto& s : segments_) {
        if (!s) continue;
        n += sizeof(Segment) + s->text.capacity() + s->starts.capacity() * sizeof(uint32_t) +
             s->buckets.capacity() * sizeof(uint32_t) + s->postings.capacity();
    }
    return n;
}

namespace {

// A set of contacts of a segment, walked in increasing order: Seek(d) gives the first one at d or after, or kNone.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual uint32_t Seek(uint32_t d) = 0;
    virtual size_t Cost() const = 0; // about how many contacts it holds
};

class ListCursor : public Cursor {
public:
    ListCursor(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end), cost_(size_t(end - begin)) {}
    uint32_t Seek(uint32_t d) override {
        while (!started_ || (cur_ != kNone && cur_ < d)) {
            if (p_ == end_) {
                cur_ = kNone;
                break;
            }
            uint32_t v = 0;
            int shift = 0;
            while (*p_ & 0x80) {
                v |= uint32_t(*p_++ & 0x7F) << shift;
                shift += 7;
            }
            v |= uint32_t(*p_++) << shift;
            cur_ = started_ ? cur_ + v : v;
            started_ = true;
        }
        return cur_;
    }
    size_t Cost() const override { return cost_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    size_t cost_;
    uint32_t cur_ = 0;
    bool started_ = false;
};

class AllCursor : public Cursor {
public:
    explicit AllCursor(uint32_t n) : n_(n) {}
    uint32_t Seek(uint32_t d) override { return d < n_ ? d : kNone; }
    size_t Cost() const override { return n_; }

private:
    uint32_t n_;
};

class AndCursor : public Cursor {
public:
    explicit AndCursor(std::vector<std::unique_ptr<Cursor>> parts) : parts_(std::move(parts)) {
        std::sort(parts_.begin(), parts_.end(), [](const auto& a, const auto& b) { return a->Cost() < b->Cost(); });
    }
    uint32_t Seek(uint32_t d) override {
        for (size_t i = 0; i < parts_.size();) {
            const uint32_t x = parts_[i]->Seek(d);
            if (x == kNone) return kNone;
            if (x != d) {
                d = x;
                i = i == 0 ? 1 : 0;
                continue;
            }
            ++i;
        }
        return d;
    }
    size_t Cost() const override { return parts_.front()->Cost(); }

private:
    std::vector<std::unique_ptr<Cursor>> parts_;
};

class OrCursor : public Cursor {
public:
    explicit OrCursor(std::vector<std::unique_ptr<Cursor>> parts) : parts_(std::move(parts)) {}
    uint32_t Seek(uint32_t d) override {
        uint32_t best = kNone;
        for (auto& p : parts_) best = std::min(best, p->Seek(d));
        return best;
    }
    size_t Cost() const override {
        size_t n = 0;
        for (const auto& p : parts_) n += p->Cost();
        return n;
    }

private:
    std::vector<std::unique_ptr<Cursor>> parts_;
};

ContactField Shown(int text) {
    return text == kHomeDigits ? kHomePhone : text == kBusinessDigits ? kBusinessPhone : ContactField(text);
}

// The first field in which `needle` occurs in a contact's `texts`, or -1. A needle of digits also occurs where
// the digits of a phone number hold it; one of digits alone only there.
int FirstField(std::string_view texts, const FindQuery::Needle& needle) {
    auto fieldAt = [&](size_t at) {
        return Shown(int(std::count(texts.begin(), texts.begin() + std::ptrdiff_t(at), kEnd)));
    };
    int best = -1;
    if (!needle.digitsOnly) {
        if (const size_t at = texts.find(needle.text); at != std::string_view::npos) best = fieldAt(at);
    }
    if (needle.digits && (best < 0 || best > kHomePhone)) {
        size_t from = 0;
        for (int k = 0; k < kHomeDigits; ++k) from = texts.find(kEnd, from) + 1;
        if (const size_t at = texts.find(needle.text, from); at != std::string_view::npos) {
            const int f = fieldAt(at);
            if (best < 0 || f < best) best = f;
        }
    }
    return best;
}

// Whether the contact holds every word, and the field to show for it.
bool Holds(std::string_view texts, const FindQuery& query, ContactField& field) {
    int shown = -1;
    for (const FindQuery::Word& w : query.Words()) {
        int best = -1;
        for (const FindQuery::Needle& n : w.needles) {
            const int t = FirstField(texts, n);
            if (t >= 0 && (best < 0 || t < best)) best = t;
        }
        if (best < 0) return false;
        if (shown < 0 || (shown <= kFirstName && best > kFirstName)) shown = best;
    }
    field = ContactField(shown);
    return true;
}

// The most trigram lists of a word that are read to find its candidates.
constexpr size_t kMostLists = 3;

// The contacts of `s` that may hold every word, from their trigrams; every contact when no word has one.
std::unique_ptr<Cursor> Candidates(const FindIndex::Segment& s, const FindQuery& query) {
    std::vector<std::unique_ptr<Cursor>> words;
    for (const FindQuery::Word& w : query.Words()) {
        std::vector<std::unique_ptr<Cursor>> ways;
        bool unrestricted = false;
        for (const FindQuery::Needle& n : w.needles) {
            if (n.text.size() < 3) {
                unrestricted = true;
                break;
            }
            std::vector<uint32_t> seen;
            std::vector<std::unique_ptr<Cursor>> lists;
            for (size_t i = 0; i + 3 <= n.text.size(); ++i) {
                const uint32_t b = Bucket(n.text.data() + i) >> s.shift;
                if (std::find(seen.begin(), seen.end(), b) != seen.end()) continue;
                seen.push_back(b);
                lists.push_back(std::make_unique<ListCursor>(s.postings.data() + s.buckets[b],
                                                             s.postings.data() + s.buckets[b + 1]));
            }
            // The shortest lists already leave little beside the contacts that hold the word, and every candidate
            // is checked against its texts anyway; reading through the long lists of common trigrams ("ell",
            // "art") would cost more than it saves.
            if (lists.size() > kMostLists) {
                std::nth_element(lists.begin(), lists.begin() + kMostLists, lists.end(),
                                 [](const auto& a, const auto& b) { return a->Cost() < b->Cost(); });
                lists.resize(kMostLists);
            }
            ways.push_back(std::make_unique<AndCursor>(std::move(lists)));
        }
        if (unrestricted) continue;
        if (ways.size() == 1)
            words.push_back(std::move(ways.front()));
        else
            words.push_back(std::make_unique<OrCursor>(std::move(ways)));
    }
    if (words.empty()) return std::make_unique<AllCursor>(uint32_t(s.Count()));
    return std::make_unique<AndCursor>(std::move(words));
}

} // namespace

void FindIndex::Search(const FindQuery& query, const std::function<bool(const FindHit&)>& visit,
                       const std::atomic<bool>* cancel) const {
    if (query.Empty()) return;
    uint32_t checked = 0;
    for (size_t k = 0; k < segments_.size(); ++k) {
        const Segment* s = segments_[k].get();
        if (cancel && cancel->load(std::memory_order_relaxed)) return;
        std::unique_ptr<Cursor> c = Candidates(*s, query);
        for (uint32_t d = c->Seek(0); d != kNone; d = c->Seek(d + 1)) {
            if (cancel && (++checked & 255) == 0 && cancel->load(std::memory_order_relaxed)) return;
            FindHit hit;
            if (!Holds(s->Texts(d), query, hit.field)) continue;
            hit.ordinal = firsts_[k] + d;
            hit.id = ids_[hit.ordinal];
            if (!visit(hit)) return;
        }
    }
}

std::vector<FindHit> FindIndex::Find(const FindQuery& query, size_t most) const {
    std::vector<FindHit> hits;
    if (most == 0) return hits;
    Search(query, [&](const FindHit& h) {
        hits.push_back(h);
        return hits.size() < most;
    });
    return hits;
}

std::shared_ptr<const FindIndex> FindIndex::Build(const ContactBook& book, FindSegmentSizes sizes) {
    FindIndexBuilder builder(book, nullptr, sizes);
    while (!builder.Step(SIZE_MAX)) {
    }
    return builder.Take();
}

// ---------------------------------------------------------------------------------------------
// Building step by step

namespace {

inline uint64_t Mix(uint64_t a, uint64_t b) {
    const __uint128_t m = __uint128_t(a) * b;
    return uint64_t(m) ^ uint64_t(m >> 64);
}

inline uint64_t Word(const char* p, size_t n) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
}

// What a contact's stored texts hash to: the same for the same bytes wherever and whenever the contact is read.
uint64_t HashStored(const TContactRecord& rec) {
    constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;
    uint64_t h = k2;
    for (int f = 0; f < kFieldCount; ++f) {
        const ShortText& t = rec.field[f];
        const size_t n = t.length;
        const char* p = t.chars;
        h = Mix(h ^ k0 ^ (uint64_t(f) << 8 | n), k1);
        size_t i = 0;
        for (; i + 16 <= n; i += 16) h = Mix(Word(p + i, 8) ^ k1 ^ h, Word(p + i + 8, 8) ^ k2);
        if (i < n) {
            const size_t rest = n - i;
            h = Mix(Word(p + i, std::min<size_t>(rest, 8)) ^ k1 ^ h, (rest > 8 ? Word(p + i + 8, rest - 8) : 0) ^ k2);
        }
    }
    return Mix(h ^ k0, k1 ^ 0x589965cc75374cc3ull);
}

inline uint64_t Chain(uint64_t key, uint64_t contact) {
    return std::rotl((key ^ contact) * 0x9E3779B97F4A7C15ull, 29);
}

inline bool EndsSegment(uint64_t hash, uint32_t size, const FindSegmentSizes& sizes) {
    return size >= sizes.most || (size >= sizes.least && (hash >> (64 - sizes.cutBits)) == 0);
}

FindSegmentSizes Sound(FindSegmentSizes sizes) {
    sizes.least = std::max<uint32_t>(sizes.least, 1);
    sizes.most = std::max(sizes.most, sizes.least);
    sizes.cutBits = std::clamp(sizes.cutBits, 1, 63);
    return sizes;
}

// What a step's work is counted in: folding and indexing a contact costs kFoldCost; a contact's part of the walk
// before the folding costs what it takes as long as on a large book (in memory the walk follows the tree, hashing
// reads every text of the contact, cutting runs through two arrays), so that every step takes about as long.
constexpr size_t kFoldCost = 256;
constexpr size_t kWalkCost = 1; // for each of going down to a contact and coming back to it
constexpr size_t kHashCost = 32;
constexpr size_t kCutCost = 1;
// Contacts are hashed on several threads when there are this many for each.
constexpr size_t kHashedPerThread = 16384;

} // namespace

FindIndexBuilder::FindIndexBuilder(const ContactBook& book, std::shared_ptr<const FindIndex> from,
                                   FindSegmentSizes sizes)
    : book_(book), sizes_(Sound(sizes)) {
    if (from) Keep(*from);
    Start();
}

FindIndexBuilder::~FindIndexBuilder() = default;

void FindIndexBuilder::Keep(const FindIndex& index) {
    for (const auto& s : index.segments_)
        if (s && kept_.emplace(s->key, s).second) keptContacts_ += s->count;
}

void FindIndexBuilder::Start() {
    // What this build has made so far serves the next one, should the book change between two steps.
    if (index_) Keep(*index_);
    index_.reset(new FindIndex);
    index_->generation_ = book_.Generation();
    index_->ids_.reserve(size_t(std::max(book_.RecordCount(), 0)));
    todo_.clear();
    done_ = 0;
    todoContacts_ = 0;
    doneContacts_ = 0;
    pass_ = Pass::Walk;
    passDone_ = 0;
    stack_.clear();
    next_ = book_.Root();
    place_.clear();
    hashed_ = 0;
    hashes_.clear();
    deleted_.clear();
    cut_ = 0;
    live_ = 0;
    key_ = 0;
    first_ = 0;
}

// Walks on in index order through at most `most` downs and ups of the tree; answers how many it took.
size_t FindIndexBuilder::WalkSome(size_t most) {
    std::vector<NodeId>& ids = index_->ids_;
    size_t n = 0;
    for (; n < most && (next_ != kNoNode || !stack_.empty()); ++n) {
        if (next_ != kNoNode) {
            stack_.push_back(next_);
            next_ = book_.Left(next_);
            continue;
        }
        const NodeId id = stack_.back();
        stack_.pop_back();
        if (id >= place_.size()) place_.resize(size_t(id) + 1, kNone);
        place_[id] = uint32_t(ids.size());
        ids.push_back(id);
        next_ = book_.Right(id);
    }
    if (next_ == kNoNode && stack_.empty()) {
        std::vector<NodeId>().swap(stack_);
        hashes_.assign(ids.size(), 0);
        deleted_.assign(ids.size(), 0);
        pass_ = Pass::Hash;
    }
    return n;
}

// Hashes the contacts of the next `most` ids. They are read in the order of their ids, which is mostly the order
// they lie in memory (the order of the file they were read from), not in index order: a walk through memory, not
// a jump per contact.
size_t FindIndexBuilder::HashSome(size_t most) {
    const size_t from = hashed_;
    const size_t to = from + std::min(most, place_.size() - from);
    const size_t parts = std::min(SideBySideCount(), (to - from + kHashedPerThread - 1) / kHashedPerThread);
    if (parts > 0)
        RunSideBySide(parts, [&](size_t part) {
            const size_t end = from + (to - from) * (part + 1) / parts;
            for (size_t id = from + (to - from) * part / parts; id < end; ++id) {
                const uint32_t i = place_[id];
                if (i == kNone) continue;
                if (book_.IsDeleted(NodeId(id)))
                    deleted_[i] = 1;
                else
                    hashes_[i] = HashStored(book_.Record(NodeId(id)));
            }
        });
    hashed_ = to;
    if (hashed_ == place_.size()) {
        std::vector<uint32_t>().swap(place_);
        pass_ = Pass::Cut;
    }
    return to - from;
}

// Cuts the next `most` contacts in index order into segments, leaving the deleted ones out; a segment whose
// contacts the index before held alike is taken over, the others are to be folded.
size_t FindIndexBuilder::CutSome(size_t most) {
    std::vector<NodeId>& ids = index_->ids_;
    const size_t from = cut_;
    const size_t to = from + std::min(most, ids.size() - from);
    for (; cut_ < to; ++cut_) {
        if (deleted_[cut_]) continue;
        const uint64_t hash = hashes_[cut_];
        ids[live_++] = ids[cut_];
        key_ = Chain(key_, hash);
        if (EndsSegment(hash, uint32_t(live_ - first_), sizes_)) EndSegment();
    }
    if (cut_ == ids.size()) {
        if (live_ > first_) EndSegment();
        ids.resize(live_);
        std::vector<uint64_t>().swap(hashes_);
        std::vector<uint8_t>().swap(deleted_);
        for (const Todo& t : todo_) todoContacts_ += SegmentSize(t.segment);
        pass_ = Pass::Done;
    }
    return to - from;
}

void FindIndexBuilder::EndSegment() {
    auto& segments = index_->segments_;
    const uint32_t size = uint32_t(live_ - first_);
    const auto kept = kept_.find(key_);
    if (kept != kept_.end() && kept->second->count == size) {
        segments.push_back(kept->second);
    } else {
        segments.emplace_back();
        todo_.push_back({segments.size() - 1, key_});
    }
    index_->firsts_.push_back(first_);
    first_ = uint32_t(live_);
    key_ = 0;
}

size_t FindIndexBuilder::SegmentSize(size_t k) const {
    const auto& firsts = index_->firsts_;
    return (k + 1 < firsts.size() ? firsts[k + 1] : index_->ids_.size()) - firsts[k];
}

bool FindIndexBuilder::Step(size_t contacts) {
    if (!index_ || index_->generation_ != book_.Generation()) Start();
    size_t budget = std::max<size_t>(contacts, 1);
    budget = budget > SIZE_MAX / kFoldCost ? SIZE_MAX : budget * kFoldCost;
    const bool walked = pass_ != Pass::Done;
    while (pass_ != Pass::Done && budget > 0) {
        size_t used = 0;
        switch (pass_) {
        case Pass::Walk:
            used = WalkSome(std::max<size_t>(budget / kWalkCost, 1)) * kWalkCost;
            break;
        case Pass::Hash:
            used = HashSome(std::max<size_t>(budget / kHashCost, 1)) * kHashCost;
            break;
        case Pass::Cut:
            used = CutSome(std::max<size_t>(budget / kCutCost, 1)) * kCutCost;
            break;
        case Pass::Done:
            break;
        }
        passDone_ += used;
        budget -= std::min(budget, used);
    }
    if (pass_ != Pass::Done) return false;

    // A step that walked folds only whole segments in what is left of it; one that did not, at least one.
    const size_t foldable = budget / kFoldCost;
    size_t count = 0, step = 0;
    while (done_ + count < todo_.size()) {
        const size_t size = SegmentSize(todo_[done_ + count].segment);
        if (walked ? step + size > foldable : count > 0 && step >= foldable) break;
        step += size;
        ++count;
    }
    if (count > 0) {
        const size_t parts = std::min(count, SideBySideCount());
        const size_t from = done_;
        RunSideBySide(parts, [&](size_t part) {
            for (size_t t = from + part; t < from + count; t += parts) {
                const size_t k = todo_[t].segment;
                auto s = std::make_shared<FindIndex::Segment>();
                s->key = todo_[t].key;
                s->Fold(book_, index_->ids_.data() + index_->firsts_[k], SegmentSize(k));
                s->IndexTrigrams();
                index_->segments_[k] = std::move(s);
            }
        });
        done_ += count;
        doneContacts_ += step;
        folded_ += step;
    }
    if (done_ < todo_.size()) return false;
    kept_.clear(); // the index holds what it takes over; the rest can go
    keptContacts_ = 0;
    return true;
}

double FindIndexBuilder::Progress() const {
    if (!index_) return 1.0;
    // The walk counts as the folding it takes as long as. Before it has found what is to be folded, that is about
    // the contacts that no segment to take over holds.
    const size_t nodes = std::max(size_t(std::max(book_.RecordCount(), 0)), index_->ids_.size());
    const size_t walk =
        pass_ == Pass::Done ? passDone_ : std::max(passDone_, nodes * (2 * kWalkCost + kHashCost + kCutCost));
    const size_t fold = pass_ == Pass::Done ? todoContacts_ : nodes - std::min(nodes, keptContacts_);
    const double all = double(walk) + double(fold) * kFoldCost;
    return all > 0 ? std::min(1.0, (double(passDone_) + double(doneContacts_) * kFoldCost) / all) : 1.0;
}

std::shared_ptr<const FindIndex> FindIndexBuilder::Take() {
    std::shared_ptr<const FindIndex> out(index_.release());
    done_ = 0;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Following the book

std::shared_ptr<const FindIndex> ContactFinder::Index() {
    while (!Prepare(SIZE_MAX)) {
    }
    return index_;
}

bool ContactFinder::Prepare(size_t contacts) {
    if (Ready()) return true;
    // The new index takes over every part of the one before that the change left as it was.
    if (!builder_) builder_ = std::make_unique<FindIndexBuilder>(book_, index_, sizes_);
    if (builder_->Step(contacts)) {
        folded_ = builder_->Folded();
        index_ = builder_->Take();
        builder_.reset();
    }
    return Ready();
}

double ContactFinder::Progress() const {
    if (Ready()) return 1.0;
    return builder_ ? builder_->Progress() : 0.0;
}

std::vector<FindHit> ContactFinder::Find(QStringView typed, size_t most) {
    return Index()->Find(FindQuery(typed), most);
}

} // namespace telvara
