#include "core/ContactBook.h"
#include "core/AtomicFile.h"
#include "core/BookHistory.h"
#include "core/DataIo.h"
#include "core/IoError.h"
#include "core/SideBySide.h"
#include "core/Text.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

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

ContactBook::~ContactBook() {
    std::free(block_);
}

namespace {

constexpr size_t kChunkRecords = 256; // records made one at a time are kept this many to a chunk

// Lets mapped files go on a thread of its own. Unmapping a file that a save has just replaced is what deletes it:
// the system then drops its pages from the cache and frees its blocks on the disk, which for a large book takes
// longer than a tenth of writing it. Nobody needs to wait for that. The files go one after another, and whatever
// is left when the program ends goes before it ends.
class MappingReleaser {
public:
    static void Release(MappedFile& mapped) {
        if (!mapped.IsMapped()) return;
        auto file = std::make_unique<MappedFile>(std::move(mapped));
        mapped = MappedFile();
        Instance().Add(std::move(file));
    }

    ~MappingReleaser() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    static MappingReleaser& Instance() {
        static MappingReleaser releaser;
        return releaser;
    }

    void Add(std::unique_ptr<MappedFile> file) {
        {
            const std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([this] { Run(); });
                } catch (const std::system_error&) {
                    // No thread to be had: the file goes here, now.
                    return;
                }
            }
            queue_.push_back(std::move(file));
        }
        wake_.notify_all();
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::unique_ptr<MappedFile> file = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            file.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<MappedFile>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace

TContactRecord* ContactBook::NewRecord() {
    if (chunkFree_ == 0) {
        chunks_.push_back(std::make_unique_for_overwrite<TContactRecord[]>(kChunkRecords));
        chunkNext_ = chunks_.back().get();
        chunkFree_ = kChunkRecords;
    }
    --chunkFree_;
    return chunkNext_++;
}

// A record about to change: one still in the mapped file is copied out first, so that the file's pages are never
// written to (and never become memory of our own).
TContactRecord& ContactBook::Writable(NodeId id) {
    TContactRecord*& r = at_[id];
    if (mapped_.Holds(r)) {
        TContactRecord* own = NewRecord();
        *own = *r;
        r = own;
    }
    return *r;
}

void ContactBook::FreeRecords() {
    at_.clear();
    MappingReleaser::Release(mapped_);
    chunks_.clear();
    chunkNext_ = nullptr;
    chunkFree_ = 0;
}

void ContactBook::Describe(NodeId id) {
    const TContactRecord& r = *at_[id];
    Meta& m = meta_[id];
    m.lastLength = r.LastName().length;
    m.firstLength = r.FirstName().length;
    m.lastPrefix = FoldedPrefix(r.LastName().chars, m.lastLength);
    m.firstPrefix = FoldedPrefix(r.FirstName().chars, m.firstLength);
}

NodeId ContactBook::Append(const TContactRecord& record) {
    const auto id = NodeId(at_.size());
    TContactRecord* r = NewRecord();
    *r = record;
    r->leftLink = r->rightLink = 0;
    at_.push_back(r);
    ++generation_;
    meta_.emplace_back();
    meta_[id].position = record.position;
    Describe(id);
    return id;
}

void ContactBook::Discard() {
    ++generation_;
    FreeRecords();
    meta_.clear();
    root_ = current_ = kNoNode;
}

void ContactBook::ReleaseMemory() {
    Discard();
    std::free(block_);
    block_ = nullptr;
    blockCapacity_ = 0;
    meta_.shrink_to_fit();
    at_.shrink_to_fit();
}

bool ContactBook::IsDeleted(NodeId id) const {
    return IsDeletedRecord(*at_[id], meta_[id].position);
}

void ContactBook::MarkDeleted(NodeId id) {
    MarkRecordDeleted(Writable(id));
    meta_[id].position = -1;
    Describe(id);
    ++generation_;
}

// ---------------------------------------------------------------------------------------------
// Insertion

// Descends from the root to where `record` goes. At each node, `side(node, c)` (c: the new key compared
// with the node's) answers -1 to go left, 1 to go right, or 0 to give up, which inserts nothing.
template <class Side> NodeId ContactBook::Insert(const TContactRecord& record, Side&& side) {
    char key[kMaxKey], other[kMaxKey];
    const int n = BuildKey(record, key);
    NodeId parent = kNoNode;
    bool left = false;
    for (NodeId at = root_; at != kNoNode;) {
        const int way = side(at, CompareKeys(key, n, other, BuildKey(*at_[at], other)));
        if (way == 0) return kNoNode;
        parent = at;
        left = way < 0;
        at = left ? meta_[at].left : meta_[at].right;
    }
    const NodeId id = Append(record);
    if (parent == kNoNode)
        root_ = id;
    else
        (left ? meta_[parent].left : meta_[parent].right) = id;
    return id;
}

NodeId ContactBook::InsertLoaded(const TContactRecord& record) {
    return Insert(record, [](NodeId, int c) { return c < 0 ? -1 : 1; });
}

bool ContactBook::InsertNew(const TContactRecord& filled, bool editMode, const DuplicateQuestion& ask) {
    TContactRecord rec = filled;
    rec.position = 0;
    const NodeId id = Insert(rec, [&](NodeId at, int c) {
        if (c == 0 && !editMode && !(ask && ask(at))) return 0;
        return c <= 0 ? -1 : 1;
    });
    if (id == kNoNode) return false;
    current_ = id;
    if (!editMode) ++recordCount_;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loading

// Builds the index while the records arrive, a chunk at a time, so that each record is looked at
// while it is still in the cache. The tree is the one that inserting the live records one by one with
// the load rule gives:
// - a file written by a save is usually a pre-order of that very tree; it is recognised and linked in
//   one pass with a stack. Keys are ordered by (key, file position), so a later record with an equal
//   key is the greater one, exactly as the load rule sends it right;
// - any other order: the one-by-one tree is the Cartesian tree of the records sorted by (key, file
//   position) with the file position as heap priority, which one stack pass over the sorted records builds.
class ContactBook::Loader {
public:
    Loader(ContactBook& book, size_t expected) : b_(book) {
        keys_.reserve(expected * 24);
        sorted_.reserve(expected);
    }

    void Add(NodeId id, LoadReport& report) {
        const TContactRecord& r = *b_.at_[id];
        ContactBook::Meta& m = b_.meta_[id];
        m.position = r.position;
        char* key = Grow(kMaxKey);
        const int n = BuildKey(r, key);
        keys_.resize(keys_.size() - kMaxKey + n);
        m.lastLength = r.LastName().length;
        m.firstLength = r.FirstName().length;
        m.lastPrefix = FoldedPrefix(key, m.lastLength);
        m.firstPrefix = FoldedPrefix(key + m.lastLength + 1, m.firstLength);
        if (b_.IsDeleted(id)) {
            keys_.resize(keys_.size() - n);
            ++report.deletedRecords;
            return;
        }
        ++report.liveRecords;
        const Key k{FoldedPrefix(key, n), id, uint32_t(keys_.size() - n), n};
        sorted_.push_back(k);
        if (preOrder_) PreOrderStep(k);
    }

    void Finish() {
        if (sorted_.empty()) {
            b_.root_ = kNoNode;
        } else if (!preOrder_) {
            BuildBySorting();
        }
    }

private:
    struct Key {
        uint64_t prefix; // the first eight key bytes, big-endian: compares like the bytes
        NodeId id;
        uint32_t at;
        int length;
    };

    char* Grow(size_t n) {
        keys_.resize(keys_.size() + n);
        return keys_.data() + keys_.size() - n;
    }
    int Compare(const Key& a, const Key& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
        return CompareKeys(keys_.data() + a.at, a.length, keys_.data() + b.at, b.length);
    }

    void PreOrderStep(const Key& k) {
        std::vector<ContactBook::Meta>& meta = b_.meta_;
        if (stack_.empty()) { // the first live record is the root
            b_.root_ = k.id;
        } else if (haveLower_ && Compare(k, lower_) < 0) { // not a pre-order: sort instead
            preOrder_ = false;
            stack_ = {};
            return;
        } else if (Compare(k, stack_.back()) < 0) {
            meta[stack_.back().id].left = k.id;
        } else {
            Key last = stack_.back();
            do {
                last = stack_.back();
                stack_.pop_back();
            } while (!stack_.empty() && Compare(k, stack_.back()) >= 0);
            meta[last.id].right = k.id;
            lower_ = last; // every later record must be greater than the last one popped
            haveLower_ = true;
        }
        stack_.push_back(k);
    }

    void BuildBySorting() {
        std::vector<ContactBook::Meta>& meta = b_.meta_;
        for (const Key& k : sorted_) meta[k.id].left = meta[k.id].right = kNoNode;
        std::sort(sorted_.begin(), sorted_.end(), [this](const Key& a, const Key& b) {
            const int c = Compare(a, b);
            return c != 0 ? c < 0 : a.id < b.id;
        });
        std::vector<NodeId> stack;
        for (const Key& k : sorted_) {
            NodeId last = kNoNode;
            while (!stack.empty() && stack.back() > k.id) {
                last = stack.back();
                stack.pop_back();
            }
            meta[k.id].left = last;
            if (!stack.empty()) meta[stack.back()].right = k.id;
            stack.push_back(k.id);
        }
        b_.root_ = stack.front();
    }

    ContactBook& b_;
    std::vector<char> keys_; // the live records' keys, in file order
    std::vector<Key> sorted_;
    std::vector<Key> stack_;
    Key lower_{};
    bool haveLower_ = false;
    bool preOrder_ = true;
};

namespace {

constexpr size_t kReadRecords = 512; // about 1 MiB at a time

// Makes room for `count` records read from a file; what the block held before is not kept.
void GrowBlock(TContactRecord*& block, size_t& capacity, size_t count) {
    if (count <= capacity) return;
    std::free(block);
    block = nullptr;
    capacity = 0;
    block = static_cast<TContactRecord*>(std::malloc(count * sizeof(TContactRecord)));
    if (!block) throw std::bad_alloc();
    capacity = count;
}

IoError NoMemoryFor(const QString& path, qint64 size, qint64 records) {
    return IoError(QStringLiteral("There is not enough memory to load the contact file %1 (%2 bytes, %3 contacts). "
                                  "Close other programs to free some memory, then try again. The file has not been "
                                  "changed.")
                       .arg(path)
                       .arg(size)
                       .arg(records));
}

} // namespace

LoadReport ContactBook::LoadContacts() {
    recordCount_ = 0;
    Discard();
    auto file = std::make_unique<QFile>(path_);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (!QFileInfo::exists(path_)) { // no file: an empty book
            loadFailed_ = damagedOnDisk_ = false;
            return {};
        }
        // A book that is there but can't be read is not an empty one: saving over it would lose it.
        loadFailed_ = true;
        throw IoError(path_, file->error() == QFileDevice::NoError || file->errorString().isEmpty()
                                 ? QStringLiteral("can't be read")
                                 : file->errorString());
    }
    if (file->size() >= kRecordSize && MappedFile::Mappable(path_)) return LoadMapped(std::move(file));
    return LoadFrom(*file);
}

// The records stay where the file is mapped; the index is built over them in one pass.
LoadReport ContactBook::LoadMapped(std::unique_ptr<QFile> file) {
    LoadReport report;
    report.fileFound = true;
    report.fileSize = file->size();
    const qint64 whole = report.fileSize / kRecordSize;
    if (whole > INT32_MAX - 1) {
        loadFailed_ = true;
        throw IoError(path_, QStringLiteral("the file is too large to be a contact file"));
    }
    if (!mapped_.Map(file, whole * kRecordSize)) return LoadFrom(*file);
    loadFailed_ = true; // until every record is in
    try {
        at_.resize(size_t(whole));
        meta_.resize(size_t(whole));
        Loader loader(*this, size_t(whole));
        char* const base = mapped_.Data();
        for (size_t i = 0; i < size_t(whole); ++i) {
            at_[i] = reinterpret_cast<TContactRecord*>(base + i * kRecordSize);
            loader.Add(NodeId(i), report);
        }
        report.wholeRecords = int(whole);
        report.trailingBytes = report.fileSize - whole * kRecordSize;
        loader.Finish();
    } catch (const std::bad_alloc&) {
        ReleaseMemory(); // the book stays empty and is never saved over the file until a load succeeds
        throw NoMemoryFor(path_, report.fileSize, whole);
    } catch (...) {
        Discard();
        throw;
    }
    AfterLoad(report);
    loadFailed_ = false;
    return report;
}

LoadReport ContactBook::LoadFrom(QIODevice& in) {
    LoadReport report;
    recordCount_ = 0;
    Discard();
    report.fileFound = true;
    report.fileSize = in.size();
    const qint64 whole = report.fileSize / kRecordSize;
    loadFailed_ = true; // until every record is in
    if (whole > INT32_MAX - 1) throw IoError(path_, QStringLiteral("the file is too large to be a contact file"));
    try {
        GrowBlock(block_, blockCapacity_, size_t(whole));
        at_.reserve(size_t(whole));
        meta_.resize(size_t(whole));
        Loader loader(*this, size_t(whole));
        size_t done = 0;
        while (done < size_t(whole)) {
            const size_t want = std::min(kReadRecords, size_t(whole) - done);
            char* at = reinterpret_cast<char*>(block_ + done);
            // Fewer bytes than asked for: the file shrank while it was read, and what is there is taken.
            const qint64 got = ReadFully(in, at, qint64(want * kRecordSize), path_);
            const size_t records = size_t(got) / kRecordSize;
            for (size_t i = 0; i < records; ++i) {
                at_.push_back(block_ + done + i);
                loader.Add(NodeId(done + i), report);
            }
            done += records;
            if (records < want) break;
        }
        meta_.resize(done);
        report.wholeRecords = int(done);
        report.trailingBytes = report.fileSize - qint64(done) * kRecordSize;
        loader.Finish();
    } catch (const std::bad_alloc&) {
        // The book stays empty and is never saved over the file until a load succeeds.
        ReleaseMemory();
        throw NoMemoryFor(path_, report.fileSize, whole);
    } catch (...) {
        Discard(); // a read that failed part-way leaves an empty book, marked unreadable
        throw;
    }
    AfterLoad(report);
    loadFailed_ = false;
    return report;
}

LoadReport ContactBook::LoadFromBytes(const char* data, qsizetype size) {
    LoadReport report;
    recordCount_ = 0;
    report.fileFound = true;
    report.fileSize = size;
    const size_t whole = size_t(size / kRecordSize);
    report.wholeRecords = int(whole);
    report.trailingBytes = size - qsizetype(whole) * kRecordSize;
    Discard();
    GrowBlock(block_, blockCapacity_, whole);
    at_.resize(whole);
    meta_.resize(whole);
    Loader loader(*this, whole);
    for (size_t i = 0; i < whole; ++i) {
        std::memcpy(static_cast<void*>(block_ + i), data + i * kRecordSize, kRecordSize);
        at_[i] = block_ + i;
        loader.Add(NodeId(i), report);
    }
    loader.Finish();
    AfterLoad(report);
    return report;
}

// Builds the index over `records`, in the order a file would hold them; the records stay where they are.
void ContactBook::LoadBuilt(std::vector<TContactRecord*> records) {
    LoadReport report;
    recordCount_ = 0;
    const size_t count = records.size();
    report.fileFound = true;
    report.fileSize = qint64(count) * kRecordSize;
    report.wholeRecords = int(count);
    ++generation_;
    at_ = std::move(records);
    meta_.assign(count, Meta{});
    root_ = current_ = kNoNode;
    Loader loader(*this, count);
    for (size_t i = 0; i < count; ++i) loader.Add(NodeId(i), report);
    loader.Finish();
    AfterLoad(report);
}

void ContactBook::AfterLoad(LoadReport& report) {
    damagedOnDisk_ = report.trailingBytes > 0;
    recordCount_ = report.liveRecords;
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

QString ContactBook::DamageReport(const LoadReport& report) const {
    if (report.trailingBytes <= 0) return {};
    return QStringLiteral("The contact file %1 is damaged: its last %2 bytes are not a whole record.\r\n\r\n"
                          "The %3 whole records were loaded. Before the book is next saved, the file as it is "
                          "now will be kept as %4.")
        .arg(path_)
        .arg(report.trailingBytes)
        .arg(report.wholeRecords)
        .arg(DamagedCopyName(path_));
}

// The copy is written as every data file is (each write checked, synced, renamed into place): it is whole on the
// disk before the book is written over, and a failure (a full disk, a size limit) says why.
void ContactBook::KeepDamagedFile() {
    QFile original(path_);
    if (!original.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (QFileInfo::exists(path_)) throw IoError(path_, original.errorString());
    } else {
        const QString copy = DamagedCopyName(path_);
        AtomicFileWriter out(copy, original.permissions());
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 got; (got = original.read(piece.data(), piece.size())) != 0;) {
            if (got < 0) throw IoError(path_, original.errorString());
            out.Write(piece.constData(), qsizetype(got));
        }
        out.Commit();
        keptAs_ = copy;
    }
    damagedOnDisk_ = false;
}

void ContactBook::CheckWritable() const {
    if (loadFailed_)
        throw IoError(path_, QStringLiteral("the contact file could not be read completely, so it is not written "
                                            "over; nothing in it is lost. Once the file can be read, save again."));
}

void ContactBook::SaveContacts() {
    Save(nullptr);
}

// Writes the book (`bytes`, when given, is what the caller laid out instead). The file is laid out a piece at a
// time while the piece before is written, then synced once and renamed into place.
void ContactBook::Save(const QByteArray* bytes) {
    CheckWritable();
    // The bytes after the last whole record would be lost with the old file: keep it first.
    if (damagedOnDisk_) KeepDamagedFile();
    // The flag goes off first: after a failed save the next one writes the (empty) book as it stands.
    const bool clear = std::exchange(clearPending_, false);
    AtomicFileWriter out(path_);
    if (bytes)
        out.Write(*bytes);
    else if (!clear)
        WriteRecordsAlongside([&](const char* data, qsizetype length) { out.Write(data, length); });
    out.Commit();

    // The book reads on from the file just written, which holds every record the book has, so that the file it
    // replaced gives its disk space back and the copies of added records their memory: a book that began empty
    // and was filled by an import holds its records in the file, not in memory of its own. A book that still has
    // deleted records (they are in no file) keeps what it reads them from until it is next loaded; one on a disk
    // that is not mapped keeps its records in memory.
    if (clear || bytes || at_.empty() || !(mapped_.IsMapped() || MappedFile::Mappable(path_))) return;
    std::vector<NodeId> order;
    order.reserve(at_.size());
    PreOrder([&](NodeId id) {
        if (!IsDeleted(id)) order.push_back(id);
    });
    if (order.size() != at_.size()) return;
    auto saved = std::make_unique<QFile>(path_);
    const qint64 size = qint64(order.size()) * kRecordSize;
    if (!saved->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || saved->size() != size) return;
    MappedFile now;
    if (!now.Map(saved, size)) return;
    for (size_t i = 0; i < order.size(); ++i)
        at_[order[i]] = reinterpret_cast<TContactRecord*>(now.Data() + qsizetype(i) * kRecordSize);
    MappingReleaser::Release(mapped_);
    mapped_ = std::move(now);
    chunks_.clear();
    chunkNext_ = nullptr;
    chunkFree_ = 0;
    // No record is read from the block a file was once read into any more.
    std::free(block_);
    block_ = nullptr;
    blockCapacity_ = 0;
}

// A command's save: the change is kept in the history first, then the file is replaced. A save that fails leaves
// the old file, and the step kept for it goes again. The history is handed the next file a piece at a time, as the
// save lays it out, never the whole of it at once.
void ContactBook::SaveChange(const QString& name) {
    if (!history_) {
        SaveContacts();
        return;
    }
    CheckWritable();
    std::vector<NodeId> order; // the live records in the order the file will hold them
    if (!clearPending_)
        PreOrder([&](NodeId id) {
            if (!IsDeleted(id)) order.push_back(id);
        });
    NextFile next;
    next.size = qint64(order.size()) * kRecordSize;
    next.pieces = [&](const std::function<void(const char*, qsizetype)>& piece) {
        if (!order.empty()) WriteRecordsAlongside(piece);
    };
    next.record = [&](uint32_t i, char* into) {
        TContactRecord r;
        CopyForFile(order[i], r);
        std::memcpy(into, &r, kRecordSize);
    };
    history_->Record(name, next);
    try {
        Save(nullptr);
    } catch (...) {
        try {
            history_->Settle();
        } catch (...) {
        }
        throw;
    }
}

void ContactBook::WriteTo(QIODevice& out) const {
    WriteRecords([&](const char* data, qsizetype length) { WriteFully(out, data, length, path_); });
}

// A record as the file holds it: its position, and zeros in its undefined bytes and links.
void ContactBook::CopyForFile(NodeId id, TContactRecord& into) const {
    into = *at_[id];
    into.position = meta_[id].position;
    NormaliseRecord(into);
}

namespace {

constexpr size_t kPieceRecords = 512; // about 1 MiB at a time

// Hands the pieces of a file to `write` on a thread of its own, so that the next piece is laid out while the last
// one is written. Two buffers take turns; a failed write is raised to the one laying out at its next turn, and
// nothing is written after it.
class PieceRelay {
public:
    explicit PieceRelay(const std::function<void(const char*, qsizetype)>& write) : write_(write) {}
    ~PieceRelay() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    PieceRelay(const PieceRelay&) = delete;
    PieceRelay& operator=(const PieceRelay&) = delete;

    // The buffer to lay the next piece out in, once the piece it held last is written.
    TContactRecord* Next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_[turn_] || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        return buffers_[turn_].get();
    }
    // Hands over the piece laid out in the buffer Next gave.
    void Send(size_t records) {
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        {
            const std::lock_guard lock(mutex_);
            if (failure_) return; // nothing is written after a failed write; Next or Finish raises it
            busy_[turn_] = true;
            queue_.push_back({turn_, records});
        }
        changed_.notify_all();
        turn_ ^= 1;
    }
    // Waits until every piece is written; raises the failure of a write.
    void Finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (!busy_[0] && !busy_[1]) || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    struct Piece {
        size_t buffer;
        size_t records;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty() || failure_) return;
            const Piece p = queue_.front();
            queue_.pop_front();
            lock.unlock();
            std::exception_ptr failed;
            try {
                write_(reinterpret_cast<const char*>(buffers_[p.buffer].get()),
                       qsizetype(p.records * sizeof(TContactRecord)));
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            busy_[p.buffer] = false;
            if (failed) {
                failure_ = failed;
                queue_.clear();
                busy_ = {false, false};
            }
            changed_.notify_all();
        }
    }

    const std::function<void(const char*, qsizetype)>& write_;
    // Every byte of a piece is laid out before it is written.
    std::array<std::unique_ptr<TContactRecord[]>, 2> buffers_{
        std::make_unique_for_overwrite<TContactRecord[]>(kPieceRecords),
        std::make_unique_for_overwrite<TContactRecord[]>(kPieceRecords)};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<bool, 2> busy_{false, false};
    std::deque<Piece> queue_;
    std::exception_ptr failure_;
    bool stop_ = false;
    size_t turn_ = 0;
    std::thread thread_;
};

} // namespace

// The live records in pre-order, each with its position and zeros in its undefined bytes.
void ContactBook::WriteRecords(const std::function<void(const char*, qsizetype)>& write) const {
    const auto buffer = std::make_unique_for_overwrite<TContactRecord[]>(kPieceRecords);
    size_t used = 0;
    auto flush = [&] {
        write(reinterpret_cast<const char*>(buffer.get()), qsizetype(used * sizeof(TContactRecord)));
        used = 0;
    };
    PreOrder([&](NodeId id) {
        if (IsDeleted(id)) return; // left out, but its subtrees are still written
        CopyForFile(id, buffer[used++]);
        if (used == kPieceRecords) flush();
    });
    if (used > 0) flush();
}

// The same, with `write` called on a thread of its own while the next piece is laid out.
void ContactBook::WriteRecordsAlongside(const std::function<void(const char*, qsizetype)>& write) const {
    PieceRelay relay(write);
    TContactRecord* buffer = nullptr;
    size_t used = 0;
    PreOrder([&](NodeId id) {
        if (IsDeleted(id)) return; // left out, but its subtrees are still written
        if (!buffer) buffer = relay.Next();
        CopyForFile(id, buffer[used++]);
        if (used == kPieceRecords) {
            relay.Send(used);
            buffer = nullptr;
            used = 0;
        }
    });
    if (used > 0) relay.Send(used);
    relay.Finish();
}

// ---------------------------------------------------------------------------------------------
// Numbering and lookups

void ContactBook::Renumber() {
    recordCount_ = 0;
    InOrder([this](NodeId id) { recordCount_ += IsDeleted(id) ? 0 : 1; });
    if (recordCount_ > 0) {
        numberingCounter_ = 1;
        NumberRecords();
    }
}

void ContactBook::NumberRecords() {
    ++generation_;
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
        const int c = CompareWithName(text, prefix, m.lastPrefix, m.lastLength, at_[at]->LastName());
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
        if (CompareWithName(text, prefix, m.firstPrefix, m.firstLength, at_[at]->FirstName()) == 0) {
            current_ = at;
            return true;
        }
        if (m.left != kNoNode) stack.push_back(m.left);
        if (m.right != kNoNode) stack.push_back(m.right);
    }
    return false;
}

bool ContactBook::FindByLetter(char letter) {
    letterFound_ = false;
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
    if (initialsGeneration_ == generation_) return initials_;
    uint32_t mask = 0;
    InOrder([&](NodeId id) {
        const Meta& m = meta_[id];
        const char c = char(m.lastPrefix >> 56);
        if (m.lastLength > 0 && c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
    });
    initials_ = mask;
    initialsGeneration_ = generation_;
    return mask;
}

// ---------------------------------------------------------------------------------------------
// The main window's commands

template <class F> void ContactBook::Command(F&& change) {
    const int32_t shown = CurrentPosition();
    try {
        change();
    } catch (...) {
        // Back to what the file holds. Should even that fail, the book stays marked unreadable and is
        // never written over the file; the first error is the one the user needs to see.
        clearPending_ = false;
        try {
            LoadContacts();
            GoToRecord(shown);
        } catch (...) {
        }
        throw;
    }
}

bool ContactBook::AddContact(const TContactRecord& typed, const DuplicateQuestion& ask) {
    bool added = false;
    Command([&] {
        // A book that could not be read is read again first: once the file reads, the contact is added to it.
        if (loadFailed_) LoadContacts();
        added = InsertNew(typed, false, ask);
        if (!added) return;
        numberingCounter_ = 1;
        NumberRecords();
        SaveChange(QStringLiteral("Add"));
    });
    return added;
}

void ContactBook::AddContacts(const std::vector<TContactRecord>& records) {
    AddContacts(records.size(), [&](size_t i, TContactRecord& into) { into = records[i]; });
}

void ContactBook::AddContacts(size_t count, const std::function<void(size_t, TContactRecord&)>& fill) {
    if (count == 0) return;
    Command([&] {
        if (loadFailed_) LoadContacts();
        // The book as its file holds it, then the new records, loaded as one file: that builds the index in one
        // pass whatever order the new contacts come in (a list-shaped tree of sorted names costs no more). The
        // records already in the book stay where they are.
        std::vector<TContactRecord*> records;
        records.reserve(at_.size() + count);
        PreOrder([&](NodeId id) {
            if (!IsDeleted(id)) records.push_back(at_[id]);
        });
        const auto first = NodeId(records.size());
        // The new records are made side by side on the machine's threads: most of the time goes to the memory
        // they fill, which the system hands over a page at a time.
        auto made = std::make_unique_for_overwrite<TContactRecord[]>(count);
        TContactRecord* const added = made.get();
        auto fillPart = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                TContactRecord& r = added[i];
                fill(i, r);
                r.position = 0;
                r.leftLink = r.rightLink = 0;
            }
        };
        constexpr size_t kPerThread = 4096;
        const size_t parts = std::clamp<size_t>(SideBySideCount(), 1, (count + kPerThread - 1) / kPerThread);
        RunSideBySide(parts, [&](size_t p) { fillPart(count * p / parts, count * (p + 1) / parts); });
        for (size_t i = 0; i < count; ++i) records.push_back(added + i);
        chunks_.push_back(std::move(made));
        const bool damaged = damagedOnDisk_;
        LoadBuilt(std::move(records));
        damagedOnDisk_ = damaged; // the damaged file is still to be kept before it is written over
        SaveChange(QStringLiteral("Import"));
        if (!IsDeleted(first)) current_ = first;
    });
}

void ContactBook::ReplaceCurrent(const TContactRecord& typed) {
    if (current_ == kNoNode) return;
    Command([&] {
        const int32_t n = meta_[current_].position;
        MarkDeleted(current_);
        InsertNew(typed, true, {});
        SaveChange(QStringLiteral("Edit"));
        LoadContacts();
        if (recordCount_ > 0) GoToRecord(n);
    });
}

void ContactBook::DeleteCurrent() {
    if (current_ == kNoNode) return;
    Command([&] {
        const int32_t n = meta_[current_].position;
        const int32_t c = recordCount_;
        MarkDeleted(current_);
        SaveChange(QStringLiteral("Delete"));
        LoadContacts();
        GoToRecord(n == c ? n - 1 : n);
    });
}

void ContactBook::ClearAll() {
    Command([&] {
        Discard();
        clearPending_ = true;
        SaveChange(QStringLiteral("Clear All"));
        recordCount_ = 0;
    });
    ReleaseMemory();
}

bool ContactBook::Search(QString typed) {
    auto find = [this](const QString& text) {
        const QByteArray folded = SearchText(text);
        return FindByLastName(folded) || FindByFirstName(folded);
    };
    if (typed.isEmpty()) return false;
    if (find(typed)) return true;
    auto length = [](const QString& text) { return text.toUcs4().size(); };
    bool found = false;
    do {
        if (length(typed) > 1) typed.chop(typed.back().isLowSurrogate() ? 2 : 1);
        found = find(typed);
        if (length(typed) == 1 && !found) typed.clear();
    } while (!found && !typed.isEmpty());
    return found;
}

} // namespace telvara
