/*
 * Keeps an undo history for a contact book file. Before a save, Record writes a numbered step file
 * beside the book that turns the new file back into the old one: each old record is stored as a
 * reference to an identical record (ignoring its position) in the new file, or in full. Open,
 * Settle, Record, Undo and Restore each rescan the folder and settle the newest step against the
 * book's current hash before acting, so the in-memory list follows the disk. Undo rebuilds the
 * newest step's old bytes from the current book. Restore chains rebuilds back to a chosen step and
 * records the restore itself as a new step.
 */
#include "core/BookHistory.h"
#include "core/AtomicFile.h"
#include "core/ContactRecord.h"
#include "core/IoError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace telvara {

namespace {

// The first eight bytes of every step file; ParseHeader refuses any file that does not start with
// them.
constexpr char kMagic[8] = {'T', 'V', 'H', 'S', 'T', 'E', 'P', '1'};
// SHA-1 digest length, used for both the old and the new file's hash in the header.
constexpr int kHashSize = 20;
// magic, time, old size, new size, two hashes, old records, trailing bytes, name length
constexpr int kHeaderSize = 8 + 8 + 8 + 8 + 2 * kHashSize + 4 + 4 + 4;
// Bound on the stored name's bytes: Keep cuts longer names to it, and Scan reads just enough bytes
// for a header with the longest name.
constexpr int kMaxName = 1024;
// Marks an old record stored whole in the step rather than as an index into the new file.
constexpr uint32_t kLiteral = 0xFFFFFFFFu;
// Offset of the record's four-byte position field, which keys and comparisons skip so that a
// record that only moved still matches.
constexpr int kPositionAt = offsetof(TContactRecord, position);
constexpr char kSuffix[] = ".step";

QByteArray Hash(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// Native byte order and size, so step files are read back with the same layout they were written
// with.
template <class T> void Put(QByteArray& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// memcpy reads from any offset in the byte stream, with no alignment needed.
template <class T> T Get(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A record's bytes but its position number, as a key for finding it again in another file.
size_t RecordKey(const char* record) {
    // Chains the hash over the bytes before the position and the bytes after it.
    const size_t a = qHashBits(record, kPositionAt, 0);
    return qHashBits(record + kPositionAt + 4, kRecordSize - kPositionAt - 4, a);
}

// Confirms a key match byte for byte, since different records can share a RecordKey.
bool SameButPosition(const char* a, const char* b) {
    return std::memcmp(a, b, kPositionAt) == 0 &&
           std::memcmp(a + kPositionAt + 4, b + kPositionAt + 4, kRecordSize - kPositionAt - 4) == 0;
}

struct Header {
    HistoryStep step;
    uint32_t oldRecords = 0;
    uint32_t trailing = 0;
    // Lets Rebuild find where the record entries start.
    int size = 0; // the header's bytes, the name included
};

// Reads a step file's header from its first bytes; false for what is not a step file.
bool ParseHeader(const QByteArray& bytes, Header& h) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0) return false;
    const char* at = bytes.constData() + sizeof kMagic;
    h.step.time = QDateTime::fromMSecsSinceEpoch(Get<qint64>(at), Qt::UTC);
    h.step.oldSize = Get<qint64>(at + 8);
    h.step.newSize = Get<qint64>(at + 16);
    h.step.oldHash = QByteArray(at + 24, kHashSize);
    h.step.newHash = QByteArray(at + 24 + kHashSize, kHashSize);
    at += 24 + 2 * kHashSize;
    h.oldRecords = Get<uint32_t>(at);
    h.trailing = Get<uint32_t>(at + 4);
    const auto nameLength = Get<uint32_t>(at + 8);
    // The name must fit the bound and be present in the bytes read.
    if (nameLength > uint32_t(kMaxName) || bytes.size() < kHeaderSize + qsizetype(nameLength)) return false;
    // Checks the header against itself: for example, 3 records and 5 trailing bytes require
    // oldSize to be 3 * kRecordSize + 5.
    if (h.step.oldSize < 0 || h.step.oldSize != qint64(h.oldRecords) * kRecordSize + h.trailing) return false;
    h.step.name = QString::fromUtf8(bytes.constData() + kHeaderSize, qsizetype(nameLength));
    h.size = kHeaderSize + int(nameLength);
    return true;
}

QString TimeText(const QDateTime& t) {
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

BookHistory::BookHistory(QString bookPath)
    : book_(std::move(bookPath)), folder_(FolderFor(book_)), now_([] { return QDateTime::currentDateTimeUtc(); }) {}

QString BookHistory::FolderFor(const QString& bookPath) {
    return bookPath + QStringLiteral(".history");
}

QString BookHistory::StepPath(qint64 number) const {
    // Number 42 gives "<book>.history/00000042.step".
    return folder_ + QStringLiteral("/%1").arg(number, 8, 10, QLatin1Char('0')) + QLatin1String(kSuffix);
}

BookHistory::Book BookHistory::ReadBook() const {
    Book b;
    // Hashing the empty byte array gives a missing book a hash that steps can still be compared
    // with.
    if (QFileInfo::exists(book_)) { // a missing book is an empty one
        b.file = std::make_unique<FileBytes>(book_);
        b.bytes = b.file->View();
    }
    b.hash = Hash(b.bytes);
    return b;
}

// The steps on disk, oldest first. What a crash left of a step file being written goes; a file that is not a
// step is passed over.
void BookHistory::Scan() {
    steps_.clear();
    const QDir dir(folder_);
    if (!dir.exists()) return;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString name = info.fileName();
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        bool number = false;
        const qint64 n = name.left(dot).toLongLong(&number);
        // A name with no dot or no leading number is not a step.
        if (!number || dot < 0) continue;
        const QString rest = name.mid(dot);
        if (rest != QLatin1String(kSuffix)) {
            if (rest.startsWith(QLatin1String(kSuffix) + QLatin1Char('.'))) QFile::remove(info.filePath());
            continue;
        }
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        Header h;
        // A step whose header does not parse is left out of the list, but its file stays and its
        // number stays taken, as Keep checks.
        if (!ParseHeader(file.read(kHeaderSize + kMaxName), h)) continue;
        h.step.number = n;
        h.step.diskSize = info.size();
        steps_.push_back(h.step);
    }
    // Sorts numerically, so numbers wider than eight digits still come in order.
    std::sort(steps_.begin(), steps_.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
}

void BookHistory::SettleWith(const QByteArray& currentHash) {
    if (steps_.empty()) return;
    const HistoryStep& newest = steps_.back();
    // The book still matches the newest step's old side, so that step undoes nothing and goes. A
    // step whose old and new hashes are equal is kept.
    if (currentHash == newest.oldHash && currentHash != newest.newHash) Drop(steps_.size() - 1);
}

void BookHistory::Open() {
    Scan();
    if (steps_.empty()) return;
    const Book b = ReadBook();
    SettleWith(b.hash);
    // The size bound is measured against the book as it is now.
    Trim(b.bytes.size());
}

void BookHistory::Settle() {
    Scan();
    if (!steps_.empty()) SettleWith(ReadBook().hash);
}

std::vector<HistoryStep> BookHistory::Recent() const {
    // Newest first, only steps within kKeptDays of now_.
    const QDateTime since = now_().addDays(-kKeptDays);
    std::vector<HistoryStep> recent;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
        if (it->time >= since) recent.push_back(*it);
    return recent;
}

NextFile NextFile::Of(const QByteArray& bytes) {
    NextFile next;
    next.size = bytes.size();
    // Both functions hold `bytes` by reference, so the NextFile is usable only while that array
    // lives.
    next.pieces = [&bytes](const std::function<void(const char*, qsizetype)>& piece) {
        constexpr qsizetype kPiece = qsizetype(1) << 20;
        for (qsizetype at = 0; at < bytes.size(); at += kPiece)
            piece(bytes.constData() + at, std::min(kPiece, bytes.size() - at));
    };
    next.record = [&bytes](uint32_t i, char* into) {
        std::memcpy(into, bytes.constData() + qsizetype(i) * kRecordSize, kRecordSize);
    };
    return next;
}

void BookHistory::Record(const QString& name, const NextFile& next) {
    // The book is read before the scan: its bytes on disk are the old side of the step, and `next`
    // is what will replace them.
    const Book b = ReadBook();
    Scan();
    SettleWith(b.hash);
    Keep(name, b.bytes, b.hash, next);
    Trim(next.size);
}

// The step's records after its header `out`: each old record found in `next` but for its position is a reference
// to it, any other is kept whole.
void BookHistory::WriteStep(const QString& path, QByteArray& out, const QByteArray& old, const NextFile& next,
                            const std::unordered_multimap<size_t, uint32_t>& found) {
    TContactRecord candidate;
    char* const there = reinterpret_cast<char*>(&candidate);
    // For example, kRecordSize * 2 + 7 bytes give 2 records and 7 trailing bytes.
    const auto oldRecords = uint32_t(old.size() / kRecordSize);
    const auto trailing = uint32_t(old.size() - qsizetype(oldRecords) * kRecordSize);
    AtomicFileWriter writer(path);
    constexpr qsizetype kChunk = 1 << 20;
    for (uint32_t r = 0; r < oldRecords; ++r) {
        const char* record = old.constData() + qsizetype(r) * kRecordSize;
        uint32_t ref = kLiteral;
        // Only records in `next` with the same key are fetched; the first that really matches
        // becomes the reference.
        const auto [from, to] = found.equal_range(RecordKey(record));
        for (auto it = from; it != to && ref == kLiteral; ++it) {
            next.record(it->second, there);
            if (SameButPosition(record, there)) ref = it->second;
        }
        Put<uint32_t>(out, ref);
        // The position is stored for every record, referenced or not, because the reference
        // ignores it.
        Put<int32_t>(out, Get<int32_t>(record + kPositionAt));
        if (ref == kLiteral) out.append(record, kRecordSize);
        // Writes out each MiB or so, so `out` never holds the whole step.
        if (out.size() >= kChunk) {
            writer.Write(out);
            out.clear();
        }
    }
    // Bytes past the last whole record are kept as they are.
    out.append(old.constData() + qsizetype(oldRecords) * kRecordSize, trailing);
    writer.Write(out);
    writer.Commit();
}

// Writes the step that turns `next` back into `old`: each old record found in `next` (but for its position) is
// eight bytes, any other is kept whole.
void BookHistory::Keep(const QString& name, const QByteArray& old, const QByteArray& oldHash, const NextFile& next) {
    if (!QDir().mkpath(folder_))
        throw IoError(
            WriteFailureText(folder_, QStringLiteral("the folder for the book's history could not be made"), {}, 0));
    // One past the newest step read, so numbers keep rising even after older steps are trimmed.
    const qint64 number = (steps_.empty() ? 0 : steps_.back().number) + 1;
    // A number that was used by a step that could not be read is not used again.
    qint64 free = number;
    while (QFileInfo::exists(StepPath(free))) ++free;

    // One pass over the next file gives its hash and where each of its records is; the records themselves are
    // asked for again only where an old one may be among them.
    const auto newRecords = size_t(next.size / kRecordSize);
    std::unordered_multimap<size_t, uint32_t> found;
    found.reserve(newRecords);
    QCryptographicHash hasher(QCryptographicHash::Sha1);
    {
        TContactRecord part;
        char* const carry = reinterpret_cast<char*>(&part);
        qsizetype carried = 0;
        uint32_t index = 0;
        qint64 seen = 0;
        next.pieces([&](const char* data, qsizetype length) {
            hasher.addData(QByteArrayView(data, length));
            seen += length;
            // Pieces need not end on a record boundary: a record cut by one piece is gathered in
            // `carry` and keyed once the next piece completes it.
            if (carried > 0) { // the rest of a record a piece cut
                const qsizetype take = std::min(length, kRecordSize - carried);
                std::memcpy(carry + carried, data, size_t(take));
                carried += take;
                data += take;
                length -= take;
                if (carried < kRecordSize) return;
                // The guard stops records past next.size / kRecordSize from being indexed.
                if (index < newRecords) found.emplace(RecordKey(carry), index++);
                carried = 0;
            }
            for (; length >= kRecordSize; data += kRecordSize, length -= kRecordSize)
                if (index < newRecords) found.emplace(RecordKey(data), index++);
            std::memcpy(carry, data, size_t(length));
            carried = length;
        });
        // Pieces that add up to anything but next.size would leave the indexes and hash wrong, so
        // nothing is written.
        if (seen != next.size) throw IoError(book_, QStringLiteral("the new file was not laid out whole"));
    }
    const QByteArray nextHash = hasher.result();

    const auto oldRecords = uint32_t(old.size() / kRecordSize);
    const auto trailing = uint32_t(old.size() - qsizetype(oldRecords) * kRecordSize);
    const QByteArray nameBytes = name.toUtf8().left(kMaxName);
    const qint64 when = now_().toMSecsSinceEpoch();
    QByteArray out;
    out.append(kMagic, sizeof kMagic);
    Put<qint64>(out, when);
    Put<qint64>(out, old.size());
    Put<qint64>(out, next.size);
    out += oldHash;
    out += nextHash;
    Put<uint32_t>(out, oldRecords);
    Put<uint32_t>(out, trailing);
    Put<uint32_t>(out, uint32_t(nameBytes.size()));
    out += nameBytes;

    // A failure writing the step is reported against the book. A message that begins with the
    // step's path gets the book's path in its place with the rest kept; any other message passes
    // unchanged.
    try {
        WriteStep(StepPath(free), out, old, next, found);
    } catch (const IoError& e) {
        // What the person needs to hear is that the book could not be saved, and why (a full disk...).
        const std::string text = e.what();
        const std::string step = StepPath(free).toStdString();
        if (text.rfind(step, 0) != 0) throw;
        throw IoError(book_ + QString::fromStdString(text.substr(step.size())));
    }

    HistoryStep step;
    step.number = free;
    step.time = QDateTime::fromMSecsSinceEpoch(when, Qt::UTC);
    step.name = QString::fromUtf8(nameBytes);
    step.oldSize = old.size();
    step.newSize = next.size;
    step.oldHash = oldHash;
    step.newHash = nextHash;
    // The size on disk is what Trim adds up.
    step.diskSize = QFileInfo(StepPath(free)).size();
    steps_.push_back(step);
}

// Steps past the size bound or older than kKeptDays go, oldest first; the newest stays.
void BookHistory::Trim(qint64 bookSize) {
    if (steps_.empty()) return;
    const QDateTime since = now_().addDays(-kKeptDays);
    qint64 total = 0;
    // The bound is twice the largest of the book's size, kSizeFloor and any kept step's old size.
    qint64 largest = std::max(bookSize, kSizeFloor);
    size_t keepFrom = steps_.size() - 1;
    // Walks newest to oldest and stops at the first older step that is past kKeptDays or would
    // take the total over the bound. For example, a 10 MB book with steps of 8, 8 and 8 MB reaches
    // 24 MB on the third, over 20 MB, so that oldest step goes (given kSizeFloor is no larger).
    for (size_t i = steps_.size(); i-- > 0;) {
        const HistoryStep& s = steps_[i];
        total += s.diskSize;
        largest = std::max(largest, s.oldSize);
        // The i + 1 test keeps the newest step whatever its age or size.
        if (i + 1 < steps_.size() && (s.time < since || total > 2 * largest)) break;
        keepFrom = i;
    }
    for (size_t i = 0; i < keepFrom; ++i) QFile::remove(StepPath(steps_[i].number));
    steps_.erase(steps_.begin(), steps_.begin() + qsizetype(keepFrom));
}

void BookHistory::Drop(size_t index) {
    QFile::remove(StepPath(steps_[index].number));
    steps_.erase(steps_.begin() + qsizetype(index));
}

QByteArray BookHistory::Rebuild(const HistoryStep& step, const QByteArray& after) const {
    const QString path = StepPath(step.number);
    const QString what = QStringLiteral("the step that undoes \"%1\" of %2 is damaged, so it can't be undone")
                             .arg(step.name, TimeText(step.time));
    const QByteArray bytes = ReadWholeFile(path);
    Header h;
    // The file being undone must have the size the step was made against.
    if (!ParseHeader(bytes, h) || after.size() != h.step.newSize) throw IoError(path, what);
    const auto newRecords = uint32_t(after.size() / kRecordSize);
    QByteArray old;
    old.reserve(h.step.oldSize);
    qsizetype at = h.size;
    for (uint32_t r = 0; r < h.oldRecords; ++r) {
        // Each entry is checked against the bytes left, so a cut or damaged file raises IoError
        // instead of reading past the end.
        if (bytes.size() - at < 8) throw IoError(path, what);
        const auto ref = Get<uint32_t>(bytes.constData() + at);
        const auto position = Get<int32_t>(bytes.constData() + at + 4);
        at += 8;
        const qsizetype start = old.size();
        if (ref == kLiteral) {
            if (bytes.size() - at < kRecordSize) throw IoError(path, what);
            old.append(bytes.constData() + at, kRecordSize);
            at += kRecordSize;
        } else {
            // A reference beyond the records of `after` means the step is damaged.
            if (ref >= newRecords) throw IoError(path, what);
            old.append(after.constData() + qsizetype(ref) * kRecordSize, kRecordSize);
        }
        // Puts back the position the old record had, over the copied record's own.
        std::memcpy(old.data() + start + kPositionAt, &position, sizeof position);
    }
    if (bytes.size() - at != qsizetype(h.trailing)) throw IoError(path, what);
    old.append(bytes.constData() + at, h.trailing);
    // The rebuilt file must match the old size and hash, so only an exact rebuild is returned.
    if (old.size() != h.step.oldSize || Hash(old) != h.step.oldHash) throw IoError(path, what);
    return old;
}

void BookHistory::WriteBook(const QByteArray& bytes) const {
    AtomicFileWriter out(book_);
    out.Write(bytes);
    out.Commit();
}

namespace {

[[noreturn]] void ChangedSince(const QString& book, const HistoryStep& step) {
    throw IoError(book, QStringLiteral("the contact file is not as \"%1\" of %2 left it (it was changed by other "
                                       "means since), so the changes before it can't be undone. Nothing has been "
                                       "changed.")
                            .arg(step.name, TimeText(step.time)));
}

} // namespace

QString BookHistory::Undo() {
    const Book b = ReadBook();
    Scan();
    SettleWith(b.hash);
    if (steps_.empty()) return {};
    const HistoryStep step = steps_.back();
    // Undo only rebuilds from the file the newest step produced.
    if (b.hash != step.newHash) ChangedSince(book_, step);
    WriteBook(Rebuild(step, b.bytes));
    // Should the step stay (it can't be removed), the next opening drops it: the file is as it was before it.
    Drop(steps_.size() - 1);
    return step.name;
}

void BookHistory::Restore(qint64 number) {
    const Book b = ReadBook();
    Scan();
    SettleWith(b.hash);
    const auto target = std::find_if(steps_.begin(), steps_.end(), [&](const auto& s) { return s.number == number; });
    if (target == steps_.end())
        throw IoError(book_, QStringLiteral("that change is no longer kept in the book's history. Nothing has been "
                                            "changed."));
    // Rebuilds from the newest step back to the target, included. With steps 5, 6 and 7 and target
    // 6, step 7 is undone and then step 6, each checked against the state so far.
    QByteArray state = b.bytes;
    QByteArray hash = b.hash;
    for (auto it = steps_.end(); it-- != target;) {
        if (hash != it->newHash) ChangedSince(book_, *it);
        state = Rebuild(*it, state);
        hash = it->oldHash;
    }
    // The restore is recorded first, as a step from the current book to `state`, so the restore
    // itself can be undone.
    Keep(QStringLiteral("Restore"), b.bytes, b.hash, NextFile::Of(state));
    try {
        WriteBook(state);
    } catch (...) {
        // The book was not replaced, so the step just written would undo nothing and is removed.
        Drop(steps_.size() - 1);
        throw;
    }
    // The bound is measured against the restored book's size.
    Trim(state.size());
}

} // namespace telvara
