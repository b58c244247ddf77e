#include "core/ContactBook.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"
#include "core/Text.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <new>

namespace telvara {

namespace {

constexpr int kMaxKey = 2 * kShortTextMax + 1;

uint64_t FoldedPrefix(const char* bytes, int length) {
    uint64_t p = 0;
    for (int i = 0; i < 8; ++i) p = (p << 8) | (i < length ? uint8_t(FoldAZ(bytes[i])) : 0u);
    return p;
}

int CompareKeys(const char* a, int na, const char* b, int nb) {
    int c = std::memcmp(a, b, size_t(std::min(na, nb)));
    return c != 0 ? c : na - nb;
}

// Compares a folded search text with a stored name, folded: 0 when the name begins with the text
// (or equals it), otherwise the sign of text - name. The first eight bytes come from the prefixes.
int CompareWithName(const QByteArray& text, uint64_t textPrefix, uint64_t namePrefix, int nameLength,
                    const ShortText& name) {
    const int n = int(text.size());
    const int m = std::min(n, 8);
    if (m > 0) {
        const uint64_t a = textPrefix >> (64 - 8 * m);
        const uint64_t b = namePrefix >> (64 - 8 * m);
        if (a != b) return a < b ? -1 : 1;
    }
    if (nameLength < m) return 1; // the name is a proper beginning of the text
    for (int i = 8; i < n; ++i) {
        if (i >= nameLength) return 1;
        const auto c = uint8_t(FoldAZ(name.chars[i]));
        const auto t = uint8_t(text[i]);
        if (t != c) return t < c ? -1 : 1;
    }
    return 0;
}

} // namespace

ContactBook::ContactBook(QString filePath) : path_(std::move(filePath)) {}

ContactBook::~ContactBook() { std::free(records_); }

void ContactBook::Reserve(size_t count) {
    if (count <= capacity_) return;
    auto* grown = static_cast<TContactRecord*>(std::realloc(records_, count * sizeof(TContactRecord)));
    if (!grown) throw std::bad_alloc();
    records_ = grown;
    capacity_ = count;
    meta_.reserve(count);
}

void ContactBook::Describe(NodeId id) {
    const TContactRecord& r = records_[id];
    Meta& m = meta_[id];
    m.lastLength = r.LastName().length;
    m.firstLength = r.FirstName().length;
    m.lastPrefix = FoldedPrefix(r.LastName().chars, m.lastLength);
    m.firstPrefix = FoldedPrefix(r.FirstName().chars, m.firstLength);
}

NodeId ContactBook::Append(const TContactRecord& record) {
    if (size_ == capacity_) Reserve(std::max<size_t>(16, capacity_ * 2));
    const auto id = NodeId(size_++);
    records_[id] = record;
    records_[id].leftLink = records_[id].rightLink = 0;
    meta_.emplace_back();
    meta_[id].position = record.position;
    Describe(id);
    return id;
}

void ContactBook::Discard() {
    std::free(records_);
    records_ = nullptr;
    size_ = capacity_ = 0;
    meta_ = {};
    root_ = current_ = kNoNode;
}

bool ContactBook::IsDeleted(NodeId id) const {
    return IsDeletedRecord(records_[id], meta_[id].position);
}

void ContactBook::MarkDeleted(NodeId id) {
    MarkRecordDeleted(records_[id]);
    meta_[id].position = -1;
    Describe(id);
}

// ---------------------------------------------------------------------------------------------
// Insertion

NodeId ContactBook::InsertLoaded(const TContactRecord& record) {
    char key[kMaxKey], other[kMaxKey];
    const int n = BuildKey(record, key);
    NodeId parent = kNoNode;
    bool left = false;
    for (NodeId at = root_; at != kNoNode;) {
        parent = at;
        left = CompareKeys(key, n, other, BuildKey(records_[at], other)) < 0;
        at = left ? meta_[at].left : meta_[at].right;
    }
    const NodeId id = Append(record);
    if (parent == kNoNode)
        root_ = id;
    else
        (left ? meta_[parent].left : meta_[parent].right) = id;
    return id;
}

bool ContactBook::InsertNew(const TContactRecord& filled, bool editMode, const DuplicateQuestion& ask) {
    char key[kMaxKey], other[kMaxKey];
    const int n = BuildKey(filled, key);
    NodeId parent = kNoNode;
    bool left = false;
    for (NodeId at = root_; at != kNoNode;) {
        const int c = CompareKeys(key, n, other, BuildKey(records_[at], other));
        if (c == 0 && !editMode && !(ask && ask(at))) {
            --recordCount_;
            return false;
        }
        parent = at;
        left = c <= 0;
        at = left ? meta_[at].left : meta_[at].right;
    }
    TContactRecord rec = filled;
    rec.position = 0;
    const NodeId id = Append(rec);
    if (parent == kNoNode)
        root_ = id;
    else
        (left ? meta_[parent].left : meta_[parent].right) = id;
    current_ = id;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loading

LoadReport ContactBook::LoadContacts() {
    LoadReport report;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return report; // no file: an empty book
    report.fileFound = true;
    report.fileSize = file.size();
    const qint64 whole = report.fileSize / kRecordSize;
    if (whole > INT32_MAX - 1) throw IoError(path_, QStringLiteral("the file is too large to be a contact file"));
    Discard();
    Reserve(size_t(whole));
    const qint64 want = whole * kRecordSize;
    const qint64 got = want > 0 ? file.read(reinterpret_cast<char*>(records_), want) : 0;
    if (got < 0) throw IoError(path_, file.errorString());
    // A file that shrank while being read holds only what could be read.
    const qint64 records = got / kRecordSize;
    report.trailingBytes = report.fileSize - records * kRecordSize;
    BuildFromStorage(size_t(records), report);
    return report;
}

LoadReport ContactBook::LoadFromBytes(const char* data, qsizetype size) {
    LoadReport report;
    report.fileFound = true;
    report.fileSize = size;
    const qsizetype whole = size / kRecordSize;
    report.trailingBytes = size - whole * kRecordSize;
    Discard();
    Reserve(size_t(whole));
    if (whole > 0) std::memcpy(static_cast<void*>(records_), data, size_t(whole) * kRecordSize);
    BuildFromStorage(size_t(whole), report);
    return report;
}

void ContactBook::BuildFromStorage(size_t count, LoadReport& report) {
    size_ = count;
    meta_.assign(count, Meta{});
    std::vector<NodeId> order; // the live records in file order
    order.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto id = NodeId(i);
        TContactRecord& r = records_[id];
        r.leftLink = r.rightLink = 0;
        meta_[id].position = r.position;
        Describe(id);
        if (IsDeleted(id))
            ++report.deletedRecords;
        else
            order.push_back(id);
    }
    report.wholeRecords = int(count);
    report.liveRecords = int(order.size());
    if (!BuildFromPreOrder(order)) BuildBySorting(order);
    AfterLoad(report);
}

// A file written by a save is usually a pre-order of the very tree the load rule builds from it; such a
// file is recognised and linked in one pass with a stack. Keys are ordered by (key, file position), so
// a later record with an equal key is the greater one, exactly as the load rule sends it right.
bool ContactBook::BuildFromPreOrder(const std::vector<NodeId>& order) {
    if (order.empty()) {
        root_ = kNoNode;
        return true;
    }
    struct Entry {
        NodeId id;
        uint32_t keyAt;
        int keyLength;
    };
    std::vector<Entry> stack;
    std::vector<char> keys; // the keys of the records on the stack, in stack order
    keys.reserve(64 * 1024);
    char lower[kMaxKey];
    int lowerLength = -1; // every later record must be greater than the last one popped
    char key[kMaxKey];
    root_ = order.front();
    for (NodeId id : order) {
        const int n = BuildKey(records_[id], key);
        if (lowerLength >= 0 && CompareKeys(key, n, lower, lowerLength) < 0) {
            for (NodeId i : order) meta_[i].left = meta_[i].right = kNoNode;
            return false;
        }
        if (!stack.empty()) {
            const Entry& top = stack.back();
            if (CompareKeys(key, n, keys.data() + top.keyAt, top.keyLength) < 0) {
                meta_[top.id].left = id;
            } else {
                Entry last = stack.back();
                do {
                    last = stack.back();
                    stack.pop_back();
                } while (!stack.empty() &&
                         CompareKeys(key, n, keys.data() + stack.back().keyAt, stack.back().keyLength) >= 0);
                std::memcpy(lower, keys.data() + last.keyAt, size_t(last.keyLength));
                lowerLength = last.keyLength;
                keys.resize(last.keyAt);
                meta_[last.id].right = id;
            }
        }
        stack.push_back({id, uint32_t(keys.size()), n});
        keys.insert(keys.end(), key, key + n);
    }
    return true;
}

// Any other order: the tree that inserting the records one by one gives is the Cartesian tree of the
// records sorted by (key, file position) with the file position as heap priority; one stack pass over
// the sorted records builds it.
void ContactBook::BuildBySorting(const std::vector<NodeId>& order) {
    struct SortKey {
        uint64_t prefix;
        NodeId id;
        uint32_t keyAt;
        int keyLength;
    };
    std::vector<SortKey> sorted;
    sorted.reserve(order.size());
    std::vector<char> keys;
    keys.reserve(order.size() * 24);
    char key[kMaxKey];
    for (NodeId id : order) {
        const int n = BuildKey(records_[id], key);
        uint64_t prefix = 0;
        for (int i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < n ? uint8_t(key[i]) : 0u);
        sorted.push_back({prefix, id, uint32_t(keys.size()), n});
        keys.insert(keys.end(), key, key + n);
    }
    const char* base = keys.data();
    std::sort(sorted.begin(), sorted.end(), [base](const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int c = CompareKeys(base + a.keyAt, a.keyLength, base + b.keyAt, b.keyLength);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    std::vector<NodeId> stack;
    for (const SortKey& s : sorted) {
        NodeId last = kNoNode;
        while (!stack.empty() && stack.back() > s.id) {
            last = stack.back();
            stack.pop_back();
        }
        meta_[s.id].left = last;
        if (!stack.empty()) meta_[stack.back()].right = s.id;
        stack.push_back(s.id);
    }
    root_ = stack.empty() ? kNoNode : stack.front();
}

void ContactBook::AfterLoad(LoadReport& report) {
    damagedOnDisk_ = report.trailingBytes > 0;
    recordCount_ += report.liveRecords;
    current_ = root_;
    if (recordCount_ > 0) {
        numberingCounter_ = 1;
        NumberRecords();
    }
}

// ---------------------------------------------------------------------------------------------
// Saving

QString ContactBook::DamagedCopyName(const QString& bookPath) {
    QString name = bookPath + QStringLiteral(".damaged");
    for (int i = 2; QFileInfo::exists(name); ++i) name = bookPath + QStringLiteral(".damaged-%1").arg(i);
    return name;
}

void ContactBook::KeepDamagedFile() {
    if (QFileInfo::exists(path_)) {
        const QString copy = DamagedCopyName(path_);
        QFile original(path_);
        if (!original.copy(copy)) throw IoError(copy, original.errorString());
        keptAs_ = copy;
    }
    damagedOnDisk_ = false;
}

void ContactBook::SaveContacts() {
    // The bytes after the last whole record would be lost with the old file: keep it first.
    if (damagedOnDisk_) KeepDamagedFile();
    AtomicFileWriter out(path_);
    if (clearPending_) {
        out.Commit();
        clearPending_ = false;
        return;
    }
    constexpr size_t kBufferRecords = 512; // about 1 MiB at a time
    std::vector<TContactRecord> buffer;
    buffer.reserve(kBufferRecords);
    auto flush = [&] {
        out.Write(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size() * sizeof(TContactRecord)));
        buffer.clear();
    };
    PreOrder([&](NodeId id) {
        if (IsDeleted(id)) return; // left out, but its subtrees are still written
        buffer.push_back(records_[id]);
        TContactRecord& r = buffer.back();
        r.position = meta_[id].position;
        NormaliseRecord(r);
        if (buffer.size() == kBufferRecords) flush();
    });
    if (!buffer.empty()) flush();
    out.Commit();
}

// ---------------------------------------------------------------------------------------------
// Numbering and lookups

void ContactBook::NumberRecords() {
    InOrder([this](NodeId id) {
        if (!IsDeleted(id)) meta_[id].position = numberingCounter_++;
    });
}

bool ContactBook::GoToRecord(int32_t n) {
    for (NodeId at = root_; at != kNoNode;) {
        const int32_t p = meta_[at].position;
        if (p == n) {
            current_ = at;
            return true;
        }
        at = n < p ? meta_[at].left : meta_[at].right;
    }
    return false;
}

bool ContactBook::FindByLastName(const QByteArray& text) {
    const uint64_t prefix = FoldedPrefix(text.constData(), int(std::min<qsizetype>(text.size(), 8)));
    for (NodeId at = root_; at != kNoNode;) {
        const Meta& m = meta_[at];
        const int c = CompareWithName(text, prefix, m.lastPrefix, m.lastLength, records_[at].LastName());
        if (c == 0) {
            current_ = at;
            return true;
        }
        at = c < 0 ? m.left : m.right;
    }
    return false;
}

bool ContactBook::FindByFirstName(const QByteArray& text) {
    // The preferred match is the first one met visiting node, right subtree, left subtree.
    const uint64_t prefix = FoldedPrefix(text.constData(), int(std::min<qsizetype>(text.size(), 8)));
    std::vector<NodeId> stack;
    if (root_ != kNoNode) stack.push_back(root_);
    while (!stack.empty()) {
        const NodeId at = stack.back();
        stack.pop_back();
        const Meta& m = meta_[at];
        if (CompareWithName(text, prefix, m.firstPrefix, m.firstLength, records_[at].FirstName()) == 0) {
            current_ = at;
            return true;
        }
        if (m.left != kNoNode) stack.push_back(m.left);
        if (m.right != kNoNode) stack.push_back(m.right);
    }
    return false;
}

bool ContactBook::FindByLetter(char letter) {
    bool found = false;
    InOrder([&](NodeId id) {
        const Meta& m = meta_[id];
        if (m.lastLength > 0 && char(m.lastPrefix >> 56) == letter) {
            current_ = id;
            letterFound_ = found = true;
            return false;
        }
        return true;
    });
    return found;
}

uint32_t ContactBook::Initials() const {
    uint32_t mask = 0;
    InOrder([&](NodeId id) {
        const Meta& m = meta_[id];
        const char c = char(m.lastPrefix >> 56);
        if (m.lastLength > 0 && c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
    });
    return mask;
}

} // namespace telvara
