#pragma once
// Keeping the book in step with an address book on a contacts server, both ways. What changed on one side since
// the last sync (added, changed, deleted) is done on the other. A contact changed on both sides takes the server's
// version, and the book keeps its own version as a second contact of the same name, which goes to the server too.
// A contact deleted on one side and changed on the other is kept as changed. A card that changed on the server
// while it was being written (412) is read again and decided again in a further round of the same sync.
//
// The book changes through its own commands (kept in its history, so they can be undone), once for all the server's
// changes of a round; the sync file (SyncState) is written after them and after every batch of writes to the
// server. A sync cut off anywhere leaves both files consistent, and the next one finishes the work: a contact whose
// two sides already agree is recognised by its content, and a new card goes to an address made of its UID, where a
// repeated upload finds its own earlier one.
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/carddav/CardServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace telvara::carddav {

struct SyncSummary {
    QString collection;
    int addedHere = 0, changedHere = 0, deletedHere = 0;    // in the book
    int addedThere = 0, changedThere = 0, deletedThere = 0; // on the server
    QStringList conflicts; // "Last, First" of each contact changed on both sides: the book holds both versions
    QStringList skipped;   // for each contact left for a later sync, its name and why, in words
    QString failure;       // why the sync stopped before its end, in words; empty when it ran through

    bool Failed() const { return !failure.isEmpty(); }
    // The summary in words, one line each: what was done on each side, the conflicts, the skipped, the failure.
    QStringList Lines() const;
};

struct SyncOptions {
    int batch = 25; // writes to the server between two writes of the sync file (at least; see WriteToServer)
    int rounds = 3; // rounds of one sync: the later ones decide again about cards that changed meanwhile
};

// Keeps `book` (loaded by the caller) in step with `server`; the sync file is the one beside the book. Never
// raises: a server that fails, a file that can't be written, a damaged sync file end the sync with `failure`
// saying why, with book and sync file consistent.
SyncSummary SyncBook(ContactBook& book, CardServer& server, const SyncOptions& options = {});

// The digest the sync file keeps of a contact's texts: SHA-1, as 40 lower-case hex digits.
QByteArray SyncDigest(const ContactFields& fields);
// A contact without the comment line that keeps its UID: how the book's version of a contact changed on both
// sides is kept, as a contact of its own.
ContactFields WithoutKeptUid(const ContactFields& fields);

} // namespace telvara::carddav
