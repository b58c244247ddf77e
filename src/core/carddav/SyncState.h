#pragma once
// What keeping the book in step with a contacts server remembers between syncs, in a file of its own beside the
// book ("Telvara.dat.sync"): the address book it is kept in step with, the server's sync token, and for each contact
// synced its UID, its address (href) and version (ETag) on the server, and a digest of its texts as the book held
// them after the last sync. The contact file itself is never changed by any of this; a book that never syncs has no
// sync file.
//
// The file is text, one item a line, each value percent-encoded so that it holds no space or line break:
//   Telvara sync 1
//   Collection https://dav.example.org/ann/contacts/
//   Token http://example.org/sync/42
//   Card <uid> <href> <etag> <digest> <name>
// A file that reads otherwise is damaged: it is never guessed at, and the sync says so and does nothing.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <exception>
#include <utility>
#include <vector>

namespace telvara::carddav {

struct SyncEntry {
    QString uid;       // the card's UID
    QString href;      // where the card is on the server
    QByteArray etag;   // its version there at the last sync; empty when the server did not say
    QByteArray digest; // SyncDigest of the contact's texts in the book after the last sync (40 hex digits)
    QString name;      // "Last, First", for the summary
    bool operator==(const SyncEntry&) const = default;
};

struct SyncState {
    QString collection;
    QByteArray token; // empty: the next sync asks for every card
    std::vector<SyncEntry> entries;
    bool operator==(const SyncState&) const = default;
};

// "Telvara.dat.sync" for "Telvara.dat".
QString SyncStatePath(const QString& bookPath);

QByteArray FormatSyncState(const SyncState& state);
// Reads the file's bytes into `state`; false, with what is wrong in words in `why`, for a damaged file (`state`
// is then empty).
bool ParseSyncState(QByteArrayView bytes, SyncState& state, QString& why);

// Reads the sync file of the book at `bookPath`. A missing file is an empty state (a book that never synced).
// Raises IoError when the file can't be read, and SyncStateDamaged when it is damaged.
SyncState ReadSyncState(const QString& bookPath);
// Replaces the sync file whole, through the checked atomic writer. Raises IoError.
void WriteSyncState(const QString& bookPath, const SyncState& state);

class SyncStateDamaged : public std::exception {
public:
    SyncStateDamaged(QString path, QString why) : path_(std::move(path)), why_(std::move(why)) {}
    const char* what() const noexcept override { return "damaged sync file"; }
    const QString& Path() const { return path_; }
    const QString& Why() const { return why_; }

private:
    QString path_;
    QString why_;
};

} // namespace telvara::carddav
