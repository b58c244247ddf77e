#pragma once
// The contact book: the ordered in-memory index of contact records and the contact data file.
#include "core/ContactRecord.h"
#include "core/MappedFile.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace telvara {

class BookHistory;

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

// What a load found in the contact data file.
struct LoadReport {
    bool fileFound = false;
    qint64 fileSize = 0;
    int wholeRecords = 0;     // 2060-byte records in the file
    int liveRecords = 0;      // placed in the index
    int deletedRecords = 0;   // marked deleted in the file; left out of the index
    qint64 trailingBytes = 0; // bytes after the last whole record (a damaged file)
};

class ContactBook {
public:
    // Answers the duplicate question for a new contact whose name equals that of `existing`.
    using DuplicateQuestion = std::function<bool(NodeId existing)>;

    explicit ContactBook(QString filePath);
    ~ContactBook();
    ContactBook(const ContactBook&) = delete;
    ContactBook& operator=(const ContactBook&) = delete;

    const QString& FilePath() const { return path_; }

    // --- the contact data file ---
    // Replaces the index with what the file holds: a missing file is an empty book; one that is there but
    // can't be read raises IoError and leaves the book empty and marked unreadable. The index is built in
    // the shape that inserting the live records one by one with the load rule gives. The record count is
    // the number of live records, the current record becomes the root and the index is numbered.
    // On a local disk the records are read where the file is mapped, not copied: only the index takes memory of
    // its own, and a record that changes is copied out first (see MappedFile for what keeps the mapping sound).
    LoadReport LoadContacts();
    // The same from any device (the contact file, or a device that fails in a test); a read error raises
    // IoError naming the book's file and leaves the book empty and marked unreadable.
    LoadReport LoadFrom(QIODevice& in);
    // The same from bytes already in memory.
    LoadReport LoadFromBytes(const char* data, qsizetype size);
    // Writes the live records in pre-order (or an empty file when Clear All is pending), replacing the
    // file atomically. The first save after loading a damaged file keeps that file beside the book first.
    // A book whose last load failed part-way is never written: the file may hold more than memory does.
    void SaveContacts();
    // Writes the live records in pre-order to `out`; a failed or short write raises IoError.
    void WriteTo(QIODevice& out) const;
    bool LoadFailed() const { return loadFailed_; }
    // Where the damaged file was kept by the last save, if it was.
    const QString& DamagedFileKeptAs() const { return keptAs_; }
    static QString DamagedCopyName(const QString& bookPath);
    // What to tell the person after a load that found the file's end damaged; empty for a whole file.
    QString DamageReport(const LoadReport& report) const;

    // --- the main window's commands ---
    // With a history, each command keeps in it what undoes the change before the file is replaced; null keeps
    // none. The history is not owned.
    void KeepHistory(BookHistory* history) { history_ = history; }

    // Each one rewrites the contact file at once. When that fails, the book goes back to what the file
    // holds, the contact that was current before the command is current again, and the error is raised:
    // memory, file and screen never disagree.

    // Adds a typed contact. At every equal key on the way down `ask` is asked; a No adds nothing, writes
    // nothing and answers false. Otherwise the new contact becomes current and the book is renumbered.
    bool AddContact(const TContactRecord& typed, const DuplicateQuestion& ask);
    // Adds contacts brought in from another program, all or none: each goes where loading the file with it at
    // the end would put it (after the contacts of the same name already there), and the file is written once.
    // The first of them becomes current. No question is asked; the caller has asked it.
    void AddContacts(const std::vector<TContactRecord>& records);
    // The same for `count` records that `fill(i, into)` writes (the texts; the book sets the position and the
    // links, and zeroes the unused bytes as it writes the file), without a copy of them all. `fill` is called on
    // several threads at once, each time for another i.
    void AddContacts(size_t count, const std::function<void(size_t i, TContactRecord& into)>& fill);
    // Replaces the current contact with the typed one (no question is asked). The contact that now holds
    // the old position is current: the edited one itself unless its place in the order changed.
    void ReplaceCurrent(const TContactRecord& typed);
    // Deletes the current contact; the contact that took its place, or else the new last one, is current.
    void DeleteCurrent();
    // Empties the book and leaves an empty contact file.
    void ClearAll();
    // Finds a contact whose last name (on the descent path) or first name begins with the typed text,
    // falling back to ever shorter beginnings of it, a character at a time; the first length that finds
    // anything decides. Answers whether a contact was found (and made current).
    bool Search(QString typed);

    // --- the index ---
    // Empties the index; root and current record become none. The memory records were read into is kept for the
    // reload that usually follows (after a deletion or an edit); ReleaseMemory gives it back.
    void Discard();
    void ReleaseMemory();
    // The load rule: equal keys go right. Inserts a copy with no children.
    NodeId InsertLoaded(const TContactRecord& record);
    // Counts and numbers the records inserted with InsertLoaded, as a load does.
    void Renumber();
    // The interactive rule for a typed contact: equal keys go left, and outside edit mode `ask` is asked
    // at every equal key on the way down; a No inserts nothing. The new record becomes current and, outside
    // edit mode, counts one more record. Nothing is numbered or saved.
    bool InsertNew(const TContactRecord& filled, bool editMode, const DuplicateQuestion& ask);
    // Numbers the live records in index order from the numbering counter on.
    void NumberRecords();
    bool GoToRecord(int32_t n);
    // Prefix lookups on a folded text (see SearchText); they make the record found current.
    bool FindByLastName(const QByteArray& text);
    bool FindByFirstName(const QByteArray& text);
    // The first record in index order whose last name begins with `letter` (A to Z) becomes current;
    // the letter-found flag says whether there was one.
    bool FindByLetter(char letter);
    // Bit i set when some last name begins with letter 'A' + i, upper-cased.
    uint32_t Initials() const;
    // Marks a record deleted: every text " ", position -1.
    void MarkDeleted(NodeId id);

    // --- state and records ---
    NodeId Root() const { return root_; }
    NodeId Current() const { return current_; }
    // The current record's position, 0 with none.
    int32_t CurrentPosition() const { return current_ == kNoNode ? 0 : meta_[current_].position; }
    int32_t RecordCount() const { return recordCount_; }
    int32_t NumberingCounter() const { return numberingCounter_; }
    bool LetterFound() const { return letterFound_; }
    bool ClearPending() const { return clearPending_; }
    // Goes up with every change to the records, their order or their numbers (a load, an insertion, a deletion,
    // a renumbering), so that whatever is built from the book knows when to build it again.
    uint64_t Generation() const { return generation_; }

    // A record as it was loaded or made; only its texts are meaningful (its position is Position's, its links
    // and the bytes after each text are whatever the file held).
    const TContactRecord& Record(NodeId id) const { return *at_[id]; }
    int32_t Position(NodeId id) const { return meta_[id].position; }
    bool IsDeleted(NodeId id) const;
    NodeId Left(NodeId id) const { return meta_[id].left; }
    NodeId Right(NodeId id) const { return meta_[id].right; }

    // Walks without recursion, so a list-shaped tree of any length is fine. `visit(id)` may return
    // false to stop early.
    template <class F> void InOrder(F&& visit) const;
    template <class F> void PreOrder(F&& visit) const;

private:
    struct Meta {
        NodeId left = kNoNode;
        NodeId right = kNoNode;
        int32_t position = 0;
        uint8_t lastLength = 0;
        uint8_t firstLength = 0;
        uint64_t lastPrefix = 0; // first eight bytes of the name, folded, big-endian
        uint64_t firstPrefix = 0;
    };

    class Loader;

    TContactRecord* NewRecord();
    TContactRecord& Writable(NodeId id);
    void FreeRecords();
    NodeId Append(const TContactRecord& record);
    void Describe(NodeId id);
    void AfterLoad(LoadReport& report);
    LoadReport LoadMapped(std::unique_ptr<QFile> file);
    void LoadBuilt(std::vector<TContactRecord*> records);
    void KeepDamagedFile();
    void CheckWritable() const;
    void Save(const QByteArray* bytes);
    void SaveChange(const QString& name);
    template <class F> void Command(F&& change);
    void WriteRecords(const std::function<void(const char*, qsizetype)>& write) const;
    void WriteRecordsAlongside(const std::function<void(const char*, qsizetype)>& write) const;
    void CopyForFile(NodeId id, TContactRecord& into) const;
    template <class Side> NodeId Insert(const TContactRecord& record, Side&& side);

    QString path_;
    // Where each record is: in the mapped file, in the block a file was read into, or in a chunk of its own (one
    // added, edited or marked deleted since). Records never move, so growing copies only these pointers.
    std::vector<TContactRecord*> at_;
    std::vector<Meta> meta_;
    MappedFile mapped_;
    TContactRecord* block_ = nullptr; // malloc'd; kept for the next read
    size_t blockCapacity_ = 0;
    std::vector<std::unique_ptr<TContactRecord[]>> chunks_;
    TContactRecord* chunkNext_ = nullptr; // the next free record of the newest chunk made one at a time
    size_t chunkFree_ = 0;

    NodeId root_ = kNoNode;
    NodeId current_ = kNoNode;
    int32_t recordCount_ = 0;
    int32_t numberingCounter_ = 0;
    uint64_t generation_ = 0;
    // Initials, kept until the records change: the window asks for them after every step through the book.
    mutable uint64_t initialsGeneration_ = UINT64_MAX;
    mutable uint32_t initials_ = 0;
    bool letterFound_ = false;
    bool clearPending_ = false;
    bool damagedOnDisk_ = false;
    bool loadFailed_ = false;
    QString keptAs_;
    BookHistory* history_ = nullptr;
};

template <class F> bool VisitAndGoOn(F& visit, NodeId id) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, NodeId>, bool>) {
        return visit(id);
    } else {
        visit(id);
        return true;
    }
}

template <class F> void ContactBook::InOrder(F&& visit) const {
    std::vector<NodeId> stack;
    NodeId n = root_;
    while (n != kNoNode || !stack.empty()) {
        while (n != kNoNode) {
            stack.push_back(n);
            n = meta_[n].left;
        }
        n = stack.back();
        stack.pop_back();
        if (!VisitAndGoOn(visit, n)) return;
        n = meta_[n].right;
    }
}

template <class F> void ContactBook::PreOrder(F&& visit) const {
    std::vector<NodeId> stack;
    if (root_ != kNoNode) stack.push_back(root_);
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        if (!VisitAndGoOn(visit, n)) return;
        if (meta_[n].right != kNoNode) stack.push_back(meta_[n].right);
        if (meta_[n].left != kNoNode) stack.push_back(meta_[n].left);
    }
}

} // namespace telvara
