#include "core/carddav/Sync.h"
#include "core/IoError.h"
#include "core/Text.h"
#include "core/carddav/SyncState.h"
#include "core/exchange/Exchange.h"
#include "core/exchange/VCardMapping.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace telvara::carddav {

using exchange::VCardVersion;

namespace {

constexpr VCardVersion kCardVersion = VCardVersion::V30; // what every CardDAV server must take

// A UID as compared: the UUID of "urn:uuid:..." or of a bare UUID in one spelling, any other UID as it is.
QString UidKey(QStringView uid) {
    const QStringView urn = u"urn:uuid:";
    const QStringView bare = uid.startsWith(urn, Qt::CaseInsensitive) ? uid.mid(urn.size()) : uid;
    const QUuid id = QUuid::fromString(bare);
    return id.isNull() ? uid.trimmed().toString() : id.toString(QUuid::WithoutBraces);
}

QUuid UuidOf(QStringView uid) {
    const QStringView urn = u"urn:uuid:";
    return QUuid::fromString(uid.startsWith(urn, Qt::CaseInsensitive) ? uid.mid(urn.size()) : uid);
}

QByteArray CardBytes(const ContactFields& fields, const QString& uid) {
    QByteArray out;
    exchange::WriteCard(out, exchange::CardFromContact(fields, kCardVersion, UuidOf(uid)), kCardVersion);
    return out;
}

// A card from the server as the book would keep it.
struct ReadCard {
    ServerCard card;
    ContactFields fields;
    QByteArray digest;
    QString uid;  // as the card has it; empty when it has none
    QString why;  // why the book can't keep it; empty when it can
};

// The first card in `bytes`, if any.
std::optional<exchange::VCard> FirstCard(const QByteArray& bytes) {
    std::optional<exchange::VCard> first;
    exchange::VCardReader reader([&](exchange::VCard&& c) {
        if (!first) first = std::move(c);
    });
    reader.Feed(bytes.constData(), bytes.size());
    reader.Finish();
    return first;
}

ReadCard Read(ServerCard card) {
    ReadCard read;
    const std::optional<exchange::VCard> first = FirstCard(card.vcard);
    if (!first) {
        read.why = QStringLiteral("the card at %1 can't be read as a contact").arg(card.href);
    } else {
        const exchange::FittedContact fitted = exchange::ContactFromCard(*first);
        if (fitted.empty) read.why = QStringLiteral("the card at %1 holds nothing the book can keep").arg(card.href);
        read.fields = fitted.fields;
        read.digest = SyncDigest(read.fields);
        for (const exchange::VProperty& p : first->properties)
            if (exchange::Named(p, "UID") && !exchange::OneLine(p.Value()).isEmpty()) {
                read.uid = exchange::OneLine(p.Value());
                break;
            }
    }
    read.card = std::move(card);
    return read;
}

// What a contact becomes after a trip through a card: the mapping keeps nearly everything as it was, and a sync
// must not take the rest for a change.
QByteArray DigestAfterTrip(const ContactFields& fields, const QString& uid) {
    const std::optional<exchange::VCard> back = FirstCard(CardBytes(fields, uid));
    return back ? SyncDigest(exchange::ContactFromCard(*back).fields) : QByteArray();
}

// Whether the book reads property `name` (upper case, without its group): what it reads, it writes back itself.
bool BookReads(QByteArrayView name) {
    for (const char* own : {"BEGIN", "END", "VERSION", "PRODID", "REV"})
        if (name == own) return true;
    for (const exchange::ExchangeItem& item : exchange::ExchangeItems())
        if (item.property && name == item.property) return true;
    return false;
}

// The card the book writes for a contact, with the lines of the server's card that the book has no place for
// (a photo, a property of another program's own) put back before its end, folded as they came: editing a contact
// in the book must not take from the server what only the other devices show.
QByteArray WithForeignLines(const QByteArray& ours, const QByteArray& theirs) {
    QByteArray kept;
    bool keep = false;
    bool inCard = false;
    for (QByteArray line : theirs.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.startsWith(' ') || line.startsWith('\t')) { // the rest of a folded line
            if (keep) kept += line + "\r\n";
            continue;
        }
        qsizetype end = 0;
        while (end < line.size() && line[end] != ':' && line[end] != ';') ++end;
        QByteArray name = line.left(end).toUpper();
        if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0) name = name.mid(dot + 1);
        if (name == "END") break; // the first card only
        if (name == "BEGIN") inCard = true;
        // A quoted-printable value breaks its lines its own way; such a line is left out rather than split.
        keep = inCard && !name.isEmpty() && !BookReads(name) && !line.left(line.indexOf(':')).toUpper().contains("QUOTED-PRINTABLE");
        if (keep) kept += line + "\r\n";
    }
    const qsizetype end = ours.lastIndexOf("END:VCARD");
    if (kept.isEmpty() || end < 0) return ours;
    QByteArray merged = ours;
    merged.insert(end, kept);
    return merged;
}

// A contact of the book, as the sync sees it.
struct Local {
    NodeId id = kNoNode;
    ContactFields fields;
    QByteArray digest;
    QString keyUid;    // the UID it is known by after a change: the one its comments keep, else the one of its name
    QString uploadUid; // the UID it goes to the server with when it is new there (export's, so the same as a file's)
    int entry = -1;    // the entry it is matched to
    bool unchanged = false;
};

// What a round decided about one entry of the sync file.
enum class Side { Same, Changed, Deleted };

struct Write {
    enum Kind { New, Update, Remove } kind = New;
    QString href;
    QByteArray vcard;
    QByteArray ifMatch;
    int entry = -1; // the entry it updates (Update, Remove, and New in place of a card deleted on the server)
    SyncEntry made; // the entry it makes or becomes
};

class Round {
public:
    // `onDisk` is what the sync file holds, when that is known: a state equal to it is not written again.
    Round(ContactBook& book, CardServer& server, SyncState& state, std::optional<SyncState>& onDisk,
          SyncSummary& summary, const SyncOptions& options)
        : book_(book), server_(server), state_(state), onDisk_(onDisk), summary_(summary), options_(options) {}

    // Runs one round; answers the hrefs of the cards to decide about again.
    QSet<QString> Run(const QSet<QString>& again);

private:
    void ReadServer(const QSet<QString>& again);
    void ReadBook();
    void Match();
    void Decide();
    void ApplyToBook();
    void WriteToServer();
    void SaveState();

    void TakeCard(const ReadCard& card, std::optional<SyncEntry>& entry);
    void Conflict(const Local& local, const ReadCard& card, std::optional<SyncEntry>& entry);
    void Upload(const Local& local);
    bool Agree(const Local& local, const ReadCard& card) const;

    ContactBook& book_;
    CardServer& server_;
    SyncState& state_;
    std::optional<SyncState>& onDisk_;
    SyncSummary& summary_;
    const SyncOptions& options_;

    ServerChanges changes_;
    std::vector<std::optional<SyncEntry>> entries_; // the state's entries as this round leaves them
    std::vector<Side> server_side_;
    std::vector<std::optional<ReadCard>> server_card_; // for each entry, its card when it changed
    std::vector<ReadCard> server_new_;                 // cards the sync file does not know
    std::vector<Local> locals_;
    std::vector<int> local_of_; // for each entry, its local contact, or -1 when it was deleted in the book

    std::vector<NodeId> drop_;
    std::vector<ContactFields> add_;
    int addedHere_ = 0, changedHere_ = 0, deletedHere_ = 0;
    std::vector<Write> writes_;
    QSet<QString> again_;
};

QSet<QString> Round::Run(const QSet<QString>& again) {
    entries_.assign(state_.entries.begin(), state_.entries.end());
    ReadServer(again);
    ReadBook();
    Match();
    Decide();
    ApplyToBook();
    SaveState();
    WriteToServer();
    // The token moves on only when nothing waits: a card to decide again is then listed again too.
    if (again_.isEmpty()) state_.token = changes_.token;
    SaveState();
    return again_;
}

void Round::ReadServer(const QSet<QString>& again) {
    changes_ = server_.ChangesSince(state_.token);
    QHash<QString, int> entryAt;
    for (size_t i = 0; i < entries_.size(); ++i) entryAt.insert(entries_[i]->href, int(i));
    server_side_.assign(entries_.size(), Side::Same);
    server_card_.assign(entries_.size(), std::nullopt);

    QList<QString> fetch;
    QSet<QString> asked;
    auto ask = [&](const QString& href) {
        if (!asked.contains(href)) {
            asked.insert(href);
            fetch.push_back(href);
        }
    };
    QSet<QString> listed;
    for (const ServerCard& c : changes_.changed) {
        listed.insert(c.href);
        const auto at = entryAt.constFind(c.href);
        if (at == entryAt.cend() || entries_[size_t(*at)]->etag.isEmpty() || entries_[size_t(*at)]->etag != c.etag)
            ask(c.href);
    }
    for (const QString& href : changes_.deleted)
        if (const auto at = entryAt.constFind(href); at != entryAt.cend() && !listed.contains(href))
            server_side_[size_t(*at)] = Side::Deleted;
    if (changes_.complete)
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!listed.contains(entries_[i]->href)) server_side_[i] = Side::Deleted;
    for (const QString& href : again) ask(href);
    if (fetch.isEmpty()) return;

    QHash<QString, ServerCard> got;
    for (ServerCard& c : server_.Fetch(fetch)) got.insert(c.href, std::move(c));
    for (const QString& href : fetch) {
        const auto at = entryAt.constFind(href);
        const auto card = got.find(href);
        if (card == got.end()) {
            if (at != entryAt.cend()) server_side_[size_t(*at)] = Side::Deleted;
            continue;
        }
        ReadCard read = Read(std::move(*card));
        if (!read.why.isEmpty()) {
            summary_.skipped << read.why;
            if (at != entryAt.cend()) server_side_[size_t(*at)] = Side::Same; // left as it was in the book
            continue;
        }
        if (at == entryAt.cend()) {
            server_new_.push_back(std::move(read));
        } else if (SyncEntry& e = *entries_[size_t(*at)]; read.digest == e.digest) {
            // Written again as it was (a device that saves what it did not change): no change to pass on.
            e.etag = read.card.etag;
            server_side_[size_t(*at)] = Side::Same;
        } else {
            server_side_[size_t(*at)] = Side::Changed;
            server_card_[size_t(*at)] = std::move(read);
        }
    }
}

void Round::ReadBook() {
    book_.InOrder([&](NodeId id) {
        if (book_.IsDeleted(id)) return;
        Local l;
        l.id = id;
        l.fields = ReadFields(book_.Record(id));
        l.digest = SyncDigest(l.fields);
        locals_.push_back(std::move(l));
    });
    // The UIDs as export makes them: the book keeps contacts of the same name side by side; a name that several
    // contacts share makes no UID of its own, so theirs are made of all their texts (and of the identical ones
    // before them).
    char key[2 * kShortTextMax + 1], other[2 * kShortTextMax + 1];
    for (size_t start = 0; start < locals_.size();) {
        const int n = BuildKey(book_.Record(locals_[start].id), key);
        size_t end = start + 1;
        while (end < locals_.size() && BuildKey(book_.Record(locals_[end].id), other) == n &&
               std::memcmp(key, other, size_t(n)) == 0)
            ++end;
        for (size_t i = start; i < end; ++i) {
            Local& l = locals_[i];
            const exchange::PackedRecord packed(l.fields);
            const QString kept = exchange::KeptUid(l.fields[kComments]);
            const QString named = exchange::UidText(exchange::MadeUid(packed), kCardVersion);
            l.keyUid = UidKey(kept.isEmpty() ? named : kept);
            if (!kept.isEmpty()) {
                l.uploadUid = kept;
            } else if (end - start == 1) {
                l.uploadUid = named;
            } else {
                int copy = 0;
                for (size_t j = start; j < i; ++j) copy += locals_[j].digest == l.digest;
                l.uploadUid = exchange::UidText(exchange::MadeUid(packed, true, copy), kCardVersion);
            }
        }
        start = end;
    }
}

// Each entry finds its contact in the book: the one that still reads as at the last sync; else one that reads as
// the server's new version already (a sync cut off after writing the book); else the only one known by its UID.
// Entries that find none were deleted in the book; contacts that no entry finds are new in it.
void Round::Match() {
    local_of_.assign(entries_.size(), -1);
    QMultiHash<QByteArray, int> byDigest;
    for (size_t i = 0; i < locals_.size(); ++i) byDigest.insert(locals_[i].digest, int(i));
    auto take = [&](size_t entry, const QByteArray& digest, bool unchanged) {
        for (auto it = byDigest.find(digest); it != byDigest.end() && it.key() == digest; ++it) {
            Local& l = locals_[size_t(*it)];
            if (l.entry >= 0) continue;
            l.entry = int(entry);
            l.unchanged = unchanged;
            local_of_[entry] = *it;
            return;
        }
    };
    for (size_t i = 0; i < entries_.size(); ++i)
        if (server_side_[i] != Side::Changed) take(i, entries_[i]->digest, true);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (server_side_[i] == Side::Changed) take(i, entries_[i]->digest, true);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (local_of_[i] < 0 && server_side_[i] == Side::Changed) take(i, server_card_[i]->digest, false);

    QHash<QString, int> entriesWith, localsWith;
    QMultiHash<QString, int> localBy;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (local_of_[i] < 0) ++entriesWith[UidKey(entries_[i]->uid)];
    for (size_t i = 0; i < locals_.size(); ++i) {
        const Local& l = locals_[i];
        if (l.entry >= 0) continue;
        QStringList keys{l.keyUid};
        if (const QString upload = UidKey(l.uploadUid); upload != l.keyUid) keys << upload;
        for (const QString& key : keys) {
            ++localsWith[key];
            localBy.insert(key, int(i));
        }
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (local_of_[i] >= 0) continue;
        const QString key = UidKey(entries_[i]->uid);
        if (entriesWith.value(key) != 1 || localsWith.value(key) != 1) continue;
        const int l = localBy.value(key);
        if (locals_[size_t(l)].entry >= 0) continue;
        locals_[size_t(l)].entry = int(i);
        local_of_[i] = l;
    }
}

bool Round::Agree(const Local& local, const ReadCard& card) const {
    return local.digest == card.digest || DigestAfterTrip(local.fields, card.uid) == card.digest;
}

// The server's version of a contact goes into the book, and the entry remembers it.
void Round::TakeCard(const ReadCard& card, std::optional<SyncEntry>& entry) {
    add_.push_back(card.fields);
    if (!entry) entry = SyncEntry{card.uid.isEmpty() ? exchange::UidText(exchange::MadeUid(exchange::PackedRecord(card.fields)), kCardVersion) : card.uid, card.card.href, {}, {}, {}};
    entry->etag = card.card.etag;
    entry->digest = card.digest;
    entry->name = exchange::ContactName(card.fields);
}

// Changed on both sides: the server's version becomes the contact, the book's own is kept as a second contact of
// the same name (without the UID it shared with the server's) and goes to the server as a new card.
void Round::Conflict(const Local& local, const ReadCard& card, std::optional<SyncEntry>& entry) {
    drop_.push_back(local.id);
    TakeCard(card, entry);
    Local copy;
    copy.fields = WithoutKeptUid(local.fields);
    copy.digest = SyncDigest(copy.fields);
    const QString kept = exchange::KeptUid(copy.fields[kComments]);
    copy.uploadUid = !kept.isEmpty() ? kept
                                     : exchange::UidText(exchange::MadeUid(exchange::PackedRecord(copy.fields), true),
                                                         kCardVersion);
    add_.push_back(copy.fields);
    summary_.conflicts << exchange::ContactName(local.fields);
    Upload(copy);
}

void Round::Upload(const Local& local) {
    Write w;
    w.kind = Write::New;
    w.href = server_.HrefFor(local.uploadUid);
    w.vcard = CardBytes(local.fields, local.uploadUid);
    w.made = SyncEntry{local.uploadUid, w.href, {}, local.digest, exchange::ContactName(local.fields)};
    writes_.push_back(std::move(w));
}

void Round::Decide() {
    for (size_t i = 0; i < entries_.size(); ++i) {
        std::optional<SyncEntry>& entry = entries_[i];
        const Local* local = local_of_[i] >= 0 ? &locals_[size_t(local_of_[i])] : nullptr;
        const Side here = !local ? Side::Deleted : local->unchanged ? Side::Same : Side::Changed;
        const Side there = server_side_[i];
        const std::optional<ReadCard>& card = server_card_[i];
        if (there == Side::Same) {
            if (here == Side::Changed) {
                Write w;
                w.kind = Write::Update;
                w.href = entry->href;
                w.ifMatch = entry->etag;
                w.vcard = CardBytes(local->fields, entry->uid);
                w.entry = int(i);
                w.made = SyncEntry{entry->uid, entry->href, {}, local->digest, exchange::ContactName(local->fields)};
                writes_.push_back(std::move(w));
            } else if (here == Side::Deleted) {
                Write w;
                w.kind = Write::Remove;
                w.href = entry->href;
                w.ifMatch = entry->etag;
                w.entry = int(i);
                writes_.push_back(std::move(w));
            }
        } else if (there == Side::Changed) {
            if (here == Side::Deleted) { // the change wins
                TakeCard(*card, entry);
                ++addedHere_;
            } else if (here == Side::Same && !Agree(*local, *card)) {
                drop_.push_back(local->id);
                TakeCard(*card, entry);
                ++changedHere_;
            } else if (Agree(*local, *card)) { // the same on both sides already
                entry->etag = card->card.etag;
                entry->digest = local->digest;
                entry->name = exchange::ContactName(local->fields);
            } else {
                Conflict(*local, *card, entry);
            }
        } else { // deleted on the server
            if (here == Side::Same) {
                drop_.push_back(local->id);
                ++deletedHere_;
                entry.reset();
            } else if (here == Side::Changed) { // the change wins: back to the server, where it was
                Write w;
                w.kind = Write::New;
                w.href = entry->href;
                w.vcard = CardBytes(local->fields, entry->uid);
                w.entry = int(i);
                w.made = SyncEntry{entry->uid, entry->href, {}, local->digest, exchange::ContactName(local->fields)};
                writes_.push_back(std::move(w));
            } else {
                entry.reset();
            }
        }
    }

    // New on both sides: a card and a contact of the same content, or known by the same UID or address, are one
    // (a sync cut off after writing one side, or a first sync of two sides that already share contacts).
    QMultiHash<QString, int> newLocal;
    for (size_t i = 0; i < locals_.size(); ++i) {
        const Local& l = locals_[i];
        if (l.entry >= 0) continue;
        newLocal.insert(QString::fromLatin1(l.digest), int(i));
        newLocal.insert(l.keyUid, int(i));
        newLocal.insert(UidKey(l.uploadUid), int(i));
        newLocal.insert(server_.HrefFor(l.uploadUid), int(i));
    }
    for (const ReadCard& card : server_new_) {
        int found = -1;
        for (const QString& key : {QString::fromLatin1(card.digest), card.uid.isEmpty() ? QString() : UidKey(card.uid),
                                   card.card.href}) {
            for (auto it = newLocal.find(key); found < 0 && it != newLocal.end() && it.key() == key; ++it)
                if (locals_[size_t(*it)].entry < 0) found = *it;
            if (found >= 0) break;
        }
        entries_.emplace_back();
        std::optional<SyncEntry>& entry = entries_.back();
        if (found < 0) {
            TakeCard(card, entry);
            ++addedHere_;
            continue;
        }
        Local& local = locals_[size_t(found)];
        local.entry = int(entries_.size() - 1);
        if (Agree(local, card)) {
            entry = SyncEntry{card.uid.isEmpty() ? local.uploadUid : card.uid, card.card.href, card.card.etag,
                              local.digest, exchange::ContactName(local.fields)};
        } else {
            Conflict(local, card, entry);
        }
    }
    for (const Local& l : locals_)
        if (l.entry < 0) Upload(l);
}

// All of the server's changes in one change of the book.
void Round::ApplyToBook() {
    if (add_.empty() && drop_.empty()) return;
    if (!add_.empty()) {
        for (NodeId id : drop_) book_.MarkDeleted(id);
        book_.AddContacts(add_.size(), [&](size_t i, TContactRecord& into) { into = exchange::RecordOf(add_[i]); });
    } else {
        book_.GoToRecord(book_.Position(drop_.back()));
        for (size_t i = 0; i + 1 < drop_.size(); ++i) book_.MarkDeleted(drop_[i]);
        book_.DeleteCurrent();
    }
    summary_.addedHere += addedHere_;
    summary_.changedHere += changedHere_;
    summary_.deletedHere += deletedHere_;
}

void Round::WriteToServer() {
    // A card about to be replaced is read first, so that what the book has no place for stays on it; one that
    // changed meanwhile waits for the next round.
    QList<QString> replaced;
    for (const Write& w : writes_)
        if (w.kind == Write::Update) replaced << w.href;
    QHash<QString, ServerCard> current;
    if (!replaced.isEmpty())
        for (ServerCard& c : server_.Fetch(replaced)) current.insert(c.href, std::move(c));
    int sinceSaved = 0;
    for (Write& w : writes_) {
        if (w.kind == Write::Update) {
            const auto now = current.constFind(w.href);
            // A version the server did not say at the last sync is known by its content.
            if (now != current.cend() && w.ifMatch.isEmpty() &&
                Read(*now).digest == entries_[size_t(w.entry)]->digest)
                w.ifMatch = now->etag;
            if (now == current.cend() || now->etag != w.ifMatch) {
                again_.insert(w.href);
                continue;
            }
            w.vcard = WithForeignLines(w.vcard, now->vcard);
        }
        const WriteResult r =
            w.kind == Write::Remove ? server_.Delete(w.href, w.ifMatch) : server_.Put(w.href, w.vcard, w.ifMatch);
        const QString name = w.kind == Write::Remove ? entries_[size_t(w.entry)]->name : w.made.name;
        switch (r.outcome) {
        case WriteResult::Outcome::Done:
            if (w.kind == Write::Remove) {
                entries_[size_t(w.entry)].reset();
                ++summary_.deletedThere;
            } else {
                w.made.etag = r.etag;
                if (w.entry >= 0)
                    entries_[size_t(w.entry)] = w.made;
                else
                    entries_.emplace_back(w.made);
                ++(w.kind == Write::Update ? summary_.changedThere : summary_.addedThere);
            }
            break;
        case WriteResult::Outcome::Gone:
            if (w.kind == Write::Remove) { // deleted there already
                entries_[size_t(w.entry)].reset();
                break;
            }
            [[fallthrough]];
        case WriteResult::Outcome::Conflict:
            again_.insert(w.href);
            break;
        case WriteResult::Outcome::Refused:
            summary_.skipped << QStringLiteral("%1: the server refused it (%2)")
                                    .arg(name, r.words.isEmpty() ? QStringLiteral("no reason given") : r.words);
            break;
        }
        // The sync file is written after a batch of writes, a batch as large as an eighth of what the file holds
        // once that is more: a first sync of a large book writes it a bounded number of times, not once for every
        // few contacts, and a sync cut short does at most an eighth again (the next one knows the cards it meets
        // again by their content).
        if (++sinceSaved >= std::max<qsizetype>(options_.batch, qsizetype(entries_.size() / 8))) {
            SaveState();
            sinceSaved = 0;
        }
    }
}

void Round::SaveState() {
    state_.entries.clear();
    for (const std::optional<SyncEntry>& e : entries_)
        if (e) state_.entries.push_back(*e);
    // A sync with nothing to do leaves the file as it is: no rewrite, no sync of the disk.
    if (onDisk_ && *onDisk_ == state_) return;
    onDisk_.reset(); // should the write fail part-way, the file's content is no longer known
    WriteSyncState(book_.FilePath(), state_);
    onDisk_ = state_;
}

} // namespace

QByteArray SyncDigest(const ContactFields& fields) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& text : fields.text) {
        hash.addData(text.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return hash.result().toHex();
}

ContactFields WithoutKeptUid(const ContactFields& fields) {
    ContactFields without = fields;
    const QString uid = exchange::KeptUid(fields[kComments]);
    if (uid.isEmpty()) return without;
    const QString line = QLatin1StringView(exchange::RememberedItem(exchange::Remembered::Uid).label) +
                         QStringLiteral(": ") + uid;
    QStringList lines = fields[kComments].split(u'\n');
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i] == line || lines[i] == line + u'\r') {
            lines.removeAt(i);
            break;
        }
    without[kComments] = lines.join(u'\n');
    return without;
}

QStringList SyncSummary::Lines() const {
    QStringList lines;
    if (!collection.isEmpty()) lines << QStringLiteral("Address book: %1").arg(collection);
    lines << QStringLiteral("In the book: %1 added, %2 changed, %3 deleted.").arg(addedHere).arg(changedHere).arg(deletedHere);
    lines << QStringLiteral("On the server: %1 added, %2 changed, %3 deleted.")
                 .arg(addedThere)
                 .arg(changedThere)
                 .arg(deletedThere);
    if (!conflicts.isEmpty())
        lines << QStringLiteral("Changed on both sides (the book keeps both versions): %1").arg(conflicts.join(QStringLiteral("; ")));
    for (const QString& s : skipped) lines << QStringLiteral("Skipped: %1").arg(s);
    if (!failure.isEmpty()) lines << QStringLiteral("The sync stopped: %1").arg(failure);
    return lines;
}

SyncSummary SyncBook(ContactBook& book, CardServer& server, const SyncOptions& options) {
    SyncSummary summary;
    try {
        if (book.LoadFailed())
            throw IoError(book.FilePath(), QStringLiteral("the contact file could not be read completely, so it is not synced"));
        summary.collection = server.Collection();
        SyncState state = ReadSyncState(book.FilePath());
        std::optional<SyncState> onDisk;
        if (state.collection == summary.collection)
            onDisk = state;
        else
            state = SyncState{summary.collection, {}, {}};
        QSet<QString> again;
        for (int round = 1;; ++round) {
            again = Round(book, server, state, onDisk, summary, options).Run(again);
            if (again.isEmpty()) break;
            if (round >= options.rounds) {
                QStringList hrefs(again.begin(), again.end());
                hrefs.sort();
                for (const QString& href : hrefs)
                    summary.skipped << QStringLiteral("the card at %1 kept changing on the server during the sync; "
                                                      "the next sync takes it up again")
                                           .arg(href);
                break;
            }
        }
    } catch (const CardServerError& e) {
        summary.failure = e.Words();
    } catch (const IoError& e) {
        summary.failure = QString::fromStdString(e.what());
    } catch (const SyncStateDamaged& e) {
        summary.failure = QStringLiteral("the sync file %1 is damaged: %2. Nothing was synced. Once it is removed, the "
                                         "next sync matches the contacts of both sides anew.")
                              .arg(e.Path(), e.Why());
    } catch (const std::bad_alloc&) {
        summary.failure = QStringLiteral("not enough memory");
    }
    summary.skipped.removeDuplicates();
    return summary;
}

} // namespace telvara::carddav
