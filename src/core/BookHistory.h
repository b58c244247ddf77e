#pragma once
// The contact book's history: before a command replaces the contact file, what turns the new file back into the
// old one is kept in a folder beside the book ("Telvara.dat.history"), one step file per change. Undo puts the
// file back one change at a time; Restore puts it back as it was before any kept change, and is a change itself.
//
// A step file ("00000042.step") holds, after a fixed header (the time and name of the change, and the size and
// SHA-1 of the file before and after it), the old file record by record: each old record is either the record at
// some place in the new file with another position number (eight bytes), or its own 2060 bytes; bytes after the
// last whole record of a damaged file follow as they were. Steps are chained by their hashes: a step is undone
// only when the file is exactly what the step made, and it is undone only when what it rebuilds is exactly what
// the file was. A step is written, whole and synced, before the contact file is replaced, so a crash leaves the
// old file with a step that never took effect (dropped when the history is next opened), or the new file with
// its step.
//
// The steps take at most about twice the size of the largest book they hold (never less than kSizeFloor); older
// steps go first, and steps older than kKeptDays go. The newest step always stays.
#include "core/MappedFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace telvara {

// A file that is about to replace the book, laid out by whoever makes it, without the whole of it in memory: its
// size, its bytes piece after piece (the same bytes every time they are asked for), and any one of its records.
struct NextFile {
    qint64 size = 0;
    std::function<void(const std::function<void(const char*, qsizetype)>& piece)> pieces;
    std::function<void(uint32_t index, char* into)> record; // writes the record's 2060 bytes
    // The file held in `bytes`, which must outlive the NextFile.
    static NextFile Of(const QByteArray& bytes);
};

struct HistoryStep {
    qint64 number = 0; // the step file's number; later changes have greater numbers
    QDateTime time;    // when the change was made
    QString name;      // what the change was: "Add", "Edit", "Delete", "Clear All", "Import", "Restore"
    qint64 oldSize = 0;
    qint64 newSize = 0;
    QByteArray oldHash; // SHA-1 of the file before the change, and after it
    QByteArray newHash;
    qint64 diskSize = 0; // bytes the step file takes
};

class BookHistory {
public:
    static constexpr int kKeptDays = 30;
    static constexpr qint64 kSizeFloor = 1 << 20;

    explicit BookHistory(QString bookPath);

    // The folder the steps of the book at `bookPath` are kept in.
    static QString FolderFor(const QString& bookPath);
    const QString& Folder() const { return folder_; }

    // Reads the kept steps, and drops the newest one when it never took effect (a crash between keeping it and
    // writing the book) or was undone already (a crash between the undo and removing it). Raises IoError when
    // the book can't be read.
    void Open();
    // The steps, oldest first, as last read.
    const std::vector<HistoryStep>& Steps() const { return steps_; }
    // The name of the change Undo would undo; empty when there is none.
    QString UndoName() const { return steps_.empty() ? QString() : steps_.back().name; }
    // The steps of the last kKeptDays days, newest first: the moments Restore can go back to.
    std::vector<HistoryStep> Recent() const;

    // Keeps what turns `next` back into the book's file as it is now, before the file is replaced by `next`.
    // Raises IoError (and keeps nothing new) when the book can't be read or the step can't be written.
    void Record(const QString& name, const NextFile& next);
    void Record(const QString& name, const QByteArray& next) { Record(name, NextFile::Of(next)); }
    // After a replacement of the file that failed: a newest step that did not take effect is dropped.
    void Settle();

    // Puts the file back as it was before the newest step and removes that step; answers its name, or an empty
    // text when there is nothing to undo. On failure (a file changed since, a step that can't be read, a full
    // disk) raises IoError saying why, and the book's file and every step stay as they were.
    QString Undo();
    // Puts the file back as it was before step `number` (and every later one), as a new step "Restore". On
    // failure raises IoError and changes nothing.
    void Restore(qint64 number);

    // Where the time comes from; tests set their own.
    void SetClock(std::function<QDateTime()> now) { now_ = std::move(now); }

private:
    struct Book {
        std::unique_ptr<FileBytes> file; // null for a missing book
        QByteArray bytes;                // the file's bytes, not a copy of them
        QByteArray hash;
    };

    Book ReadBook() const;
    void Scan();
    void SettleWith(const QByteArray& currentHash);
    QString StepPath(qint64 number) const;
    void Keep(const QString& name, const QByteArray& old, const QByteArray& oldHash, const NextFile& next);
    static void WriteStep(const QString& path, QByteArray& out, const QByteArray& old, const NextFile& next,
                          const std::unordered_multimap<size_t, uint32_t>& found);
    void Trim(qint64 bookSize);
    void Drop(size_t index);
    // The file as it was before `step`, from the file as the step left it; raises IoError.
    QByteArray Rebuild(const HistoryStep& step, const QByteArray& after) const;
    void WriteBook(const QByteArray& bytes) const;

    QString book_;
    QString folder_;
    std::vector<HistoryStep> steps_;
    std::function<QDateTime()> now_;
};

} // namespace telvara
