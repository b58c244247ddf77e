#include "core/exchange/Exchange.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"
#include "core/SideBySide.h"
#include "core/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace telvara::exchange {

namespace {

constexpr qsizetype kPiece = 256 << 10;

// Stops reading once a file has proved too large.
struct TooMany {};

// Hands the file's bytes to `feed` as UTF-8, a piece at a time: a UTF-8 byte order mark is dropped and UTF-16
// (with its mark) converted.
void ReadPieces(QIODevice& in, const QString& path, const std::function<void(const char*, qsizetype)>& feed) {
    QByteArray piece(kPiece, Qt::Uninitialized);
    std::optional<QStringDecoder> utf16;
    bool first = true;
    while (true) {
        const qint64 got = in.read(piece.data(), piece.size());
        if (got < 0) throw IoError(path, in.errorString());
        if (got == 0) break;
        const char* at = piece.constData();
        qsizetype n = qsizetype(got);
        if (first) {
            first = false;
            const QByteArrayView start(at, n);
            if (start.startsWith("\xEF\xBB\xBF")) {
                at += 3;
                n -= 3;
            } else if (start.startsWith("\xFF\xFE") || start.startsWith("\xFE\xFF")) {
                utf16.emplace(start.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
                at += 2;
                n -= 2;
            }
        }
        if (utf16) {
            const QString text = utf16->decode(QByteArrayView(at, n));
            const QByteArray utf8 = ToStored(text);
            feed(utf8.constData(), utf8.size());
        } else {
            feed(at, n);
        }
    }
}

// One card into the plan's list, or counted as empty.
template <class List> void TakeCard(const VCard& card, List& into, int& empty) {
    std::optional<PackedRecord> packed;
    FittedContact fitted = ContactFromCard(card, packed);
    if (fitted.empty) {
        ++empty;
        return;
    }
    if (!packed) packed.emplace(fitted.fields);
    into.push_back({std::move(*packed), std::move(fitted.notKept)});
}

// Reads a vCard file on as many threads as the machine has: the bytes are cut where one card ends and the next
// begins (LastCardCut), each piece is read by a reader of its own on a thread of its own, and the pieces'
// contacts join the plan in the order of the file. When no cut comes within kMostHeld bytes (one huge card, a
// file in lower case), the bytes are read here as they come, so memory stays bounded whatever the file holds.
class CardPieces {
public:
    CardPieces(ImportPlan& plan, const ImportLimits& limits)
        : plan_(plan), limits_(limits), threads_(qsizetype(SideBySideCount())) {}
    ~CardPieces() {
        for (const std::unique_ptr<Piece>& piece : running_)
            if (piece->thread.joinable()) piece->thread.join();
    }
    CardPieces(const CardPieces&) = delete;
    CardPieces& operator=(const CardPieces&) = delete;

    void Feed(const char* data, qsizetype n) {
        held_.append(data, n);
        if (here_) {
            const qsizetype cut = LastCardCut(held_, false);
            if (cut < 0) {
                // Held back: the lines a cut in the next bytes would need to see.
                const qsizetype keep = std::min<qsizetype>(held_.size(), kContext);
                here_->Feed(held_.constData(), held_.size() - keep);
                held_.remove(0, held_.size() - keep);
                return;
            }
            here_->Feed(held_.constData(), cut);
            here_->Finish();
            here_.reset();
            held_.remove(0, cut);
        }
        if (held_.size() < kPiece) return;
        if (const qsizetype cut = LastCardCut(held_, atFileStart_); cut > 0) {
            Start(held_.first(cut));
            held_.remove(0, cut);
        } else if (held_.size() >= kMostHeld) {
            JoinAll();
            here_.emplace([this](VCard&& card) { TakeHere(card); }, limits_.vcard);
            const qsizetype keep = std::min<qsizetype>(held_.size(), kContext);
            here_->Feed(held_.constData(), held_.size() - keep);
            held_.remove(0, held_.size() - keep);
        } else {
            return;
        }
        atFileStart_ = false;
    }

    void Finish() {
        if (here_) {
            here_->Feed(held_.constData(), held_.size());
            here_->Finish();
            here_.reset();
        } else if (!held_.isEmpty()) {
            Start(held_);
        }
        held_.clear();
        JoinAll();
    }

private:
    static constexpr qsizetype kPiece = 1 << 20;
    static constexpr qsizetype kMostHeld = 4 << 20;
    static constexpr qsizetype kContext = 64;

    struct Piece {
        QByteArray bytes;
        std::vector<PlannedContact> contacts;
        int empty = 0;
        std::exception_ptr failed;
        std::thread thread;
    };

    void Run(Piece& piece) const {
        try {
            VCardReader reader([&](VCard&& card) { TakeCard(card, piece.contacts, piece.empty); }, limits_.vcard);
            reader.Feed(piece.bytes.constData(), piece.bytes.size());
            reader.Finish();
        } catch (...) {
            piece.failed = std::current_exception();
        }
        piece.bytes = QByteArray();
    }

    void Start(QByteArray bytes) {
        if (qsizetype(running_.size()) >= threads_) JoinOldest();
        auto piece = std::make_unique<Piece>();
        piece->bytes = std::move(bytes);
        piece->contacts.reserve(size_t(piece->bytes.size() / 256));
        bool started = false;
        if (threads_ > 1) {
            try {
                piece->thread = std::thread([this, p = piece.get()] { Run(*p); });
                started = true;
            } catch (const std::system_error&) {
                // No thread to be had: the piece is read here.
            }
        }
        if (!started) Run(*piece);
        running_.push_back(std::move(piece));
    }

    void JoinOldest() {
        const std::unique_ptr<Piece> piece = std::move(running_.front());
        running_.pop_front();
        if (piece->thread.joinable()) piece->thread.join();
        if (piece->failed) std::rethrow_exception(piece->failed);
        plan_.emptyLeftOut += piece->empty;
        if (qsizetype(plan_.contacts.size() + piece->contacts.size()) > limits_.maxContacts) throw TooMany{};
        plan_.contacts.Append(std::move(piece->contacts));
    }

    void JoinAll() {
        while (!running_.empty()) JoinOldest();
    }

    void TakeHere(const VCard& card) {
        TakeCard(card, plan_.contacts, plan_.emptyLeftOut);
        if (qsizetype(plan_.contacts.size()) > limits_.maxContacts) throw TooMany{};
    }

    ImportPlan& plan_;
    const ImportLimits& limits_;
    const qsizetype threads_;
    std::deque<std::unique_ptr<Piece>> running_; // in the order of the file
    QByteArray held_;                            // the bytes since the last cut not yet read
    bool atFileStart_ = true;
    std::optional<VCardReader> here_; // reading a piece too long to hold
};

void ReadVCards(QIODevice& in, const QString& path, ImportPlan& plan, const ImportLimits& limits) {
    CardPieces pieces(plan, limits);
    ReadPieces(in, path, [&](const char* data, qsizetype n) { pieces.Feed(data, n); });
    pieces.Finish();
    // Every card read is a contact or an empty one; neither means nothing in the file began a card.
    if (plan.contacts.empty() && plan.emptyLeftOut == 0) plan.fault = ImportFault::NoCard;
}

void ReadCsvRows(QIODevice& in, const QString& path, ImportPlan& plan, const ImportLimits& limits) {
    CsvReader reader(
        [&](QStringList&& row, QStringList&& notes) {
            if (qsizetype(plan.rows.size()) > limits.maxContacts) throw TooMany{};
            plan.rows.push_back(std::move(row));
            plan.rowNotes.push_back(std::move(notes));
        },
        limits.csv);
    ReadPieces(in, path, [&](const char* data, qsizetype n) { reader.Feed(data, n); });
    reader.Finish();
    if (const std::optional<CsvPlace> quote = reader.UnclosedQuote()) {
        // Its rows are not what the file's writer meant, and the last of them holds the rest of the file.
        plan.fault = ImportFault::UnclosedQuote;
        plan.faultAt = *quote;
        plan.rows.clear();
        plan.rowNotes.clear();
        return;
    }
    if (!plan.rows.empty()) plan.header = plan.rows.front();
    plan.columns = GuessColumns(plan.header);
    if (plan.columns.recognised) PlanCsv(plan, plan.columns, true);
}

} // namespace

const PlannedContact& PlannedContacts::operator[](size_t i) const {
    const size_t piece = size_t(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
    return pieces_[piece][i - starts_[piece]];
}

void PlannedContacts::push_back(PlannedContact&& contact) {
    constexpr size_t kPiece = 4096;
    if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
        const size_t start = size();
        starts_.push_back(start);
        pieces_.emplace_back().reserve(kPiece);
    }
    pieces_.back().push_back(std::move(contact));
}

void PlannedContacts::Append(std::vector<PlannedContact>&& piece) {
    if (piece.empty()) return;
    const size_t start = size();
    starts_.push_back(start);
    pieces_.push_back(std::move(piece));
}

PlannedContacts::const_iterator& PlannedContacts::const_iterator::operator++() {
    if (++at_ == of_->pieces_[piece_].size()) {
        ++piece_;
        at_ = 0;
    }
    return *this;
}

QString ImportPlan::FaultText() const {
    switch (fault) {
    case ImportFault::None:
        break;
    case ImportFault::NoCard:
        return QStringLiteral("it holds no vCard (no line \"BEGIN:VCARD\" was found in it)");
    case ImportFault::UnclosedQuote:
        return QStringLiteral("the quote at line %1, byte %2 opens a field that never closes")
            .arg(faultAt.line)
            .arg(faultAt.byte);
    }
    return {};
}

int ImportPlan::WithLosses() const {
    int n = 0;
    for (const PlannedContact& c : contacts) n += c.notKept.isEmpty() ? 0 : 1;
    return n;
}

QStringList ImportPlan::Report(const std::vector<size_t>* only) const {
    QStringList lines;
    auto one = [&](const PlannedContact& c) {
        if (c.notKept.isEmpty()) return;
        const QString name = ContactName(c.Fields());
        for (const QString& what : c.notKept) lines << name + QStringLiteral(": ") + what;
    };
    if (only)
        for (size_t i : *only) one(contacts[i]);
    else
        for (const PlannedContact& c : contacts) one(c);
    return lines;
}

QString ContactName(const ContactFields& fields) {
    return fields[kFirstName].isEmpty() ? fields[kLastName]
                                        : fields[kLastName] + QStringLiteral(", ") + fields[kFirstName];
}

ImportFormat FormatOf(const QString& path, QByteArrayView start) {
    QByteArray head = start.toByteArray().left(64);
    if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(head.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        const QString text = utf16.decode(QByteArrayView(head).sliced(2));
        head = ToStored(text);
    }
    if (FoldAZ(head.trimmed()).startsWith("BEGIN:VCARD")) return ImportFormat::VCard;
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"vcf" || suffix == u"vcard" ? ImportFormat::VCard : ImportFormat::Csv;
}

ImportPlan ReadImportFile(const QString& path, const ImportLimits& limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError(path, file.errorString());
    const ImportFormat format = FormatOf(path, file.peek(64));
    return ReadImport(file, path, format, limits);
}

ImportPlan ReadImport(QIODevice& in, const QString& path, ImportFormat format, const ImportLimits& limits) {
    ImportPlan plan;
    plan.format = format;
    try {
        if (format == ImportFormat::VCard)
            ReadVCards(in, path, plan, limits);
        else
            ReadCsvRows(in, path, plan, limits);
    } catch (const TooMany&) {
        plan = ImportPlan();
        plan.format = format;
        plan.tooMany = true;
    }
    return plan;
}

void PlanCsv(ImportPlan& plan, const CsvColumns& columns, bool firstRowIsHeader) {
    plan.columns = columns;
    plan.contacts.clear();
    plan.emptyLeftOut = 0;
    // The rows become contacts side by side, each thread taking a run of them; the runs join in the order of the file.
    const size_t first = firstRowIsHeader ? 1 : 0;
    const size_t rows = plan.rows.size() > first ? plan.rows.size() - first : 0;
    constexpr size_t kLeastPerThread = 4096;
    const size_t parts =
        std::clamp<size_t>(SideBySideCount(), 1, std::max<size_t>(1, (rows + kLeastPerThread - 1) / kLeastPerThread));
    std::vector<std::vector<PlannedContact>> made(parts);
    std::vector<int> empty(parts, 0);
    RunSideBySide(parts, [&](size_t p) {
        const size_t from = first + rows * p / parts, to = first + rows * (p + 1) / parts;
        made[p].reserve(to - from);
        for (size_t i = from; i < to; ++i) {
            FittedContact fitted = ContactFromRow(plan.rows[i], columns);
            if (fitted.empty) {
                ++empty[p];
                continue;
            }
            made[p].push_back({PackedRecord(fitted.fields), plan.rowNotes[i] + fitted.notKept});
        }
    });
    for (size_t p = 0; p < parts; ++p) {
        plan.emptyLeftOut += empty[p];
        plan.contacts.Append(std::move(made[p]));
    }
}

ImportResult ImportContacts(ContactBook& book, const ImportPlan& plan, const ImportQuestion& ask) {
    ImportResult result;
    // The contacts by name: those of the book, then those of this import already taken, in a table open by the
    // hash of their keys (an import's contacts come with theirs). Keys are compared only when the hashes agree.
    struct Holder {
        uint64_t hash;
        const TContactRecord* inBook;
        const PlannedContact* coming;
    };
    size_t most = plan.contacts.size();
    book.InOrder([&](NodeId id) { most += book.IsDeleted(id) ? 0 : 1; });
    std::vector<Holder> holders;
    holders.reserve(most);
    size_t placeCount = 16; // at most half full
    while (placeCount < 2 * most) placeCount *= 2;
    std::vector<int32_t> places(placeCount, -1);
    char key[2 * kShortTextMax + 1], other[2 * kShortTextMax + 1];
    auto keyOf = [](const Holder& h, char* out) {
        return h.inBook ? BuildKey(*h.inBook, out) : h.coming->packed.Key(out);
    };
    // The holder of the same name as `h`, or -1; `slot` is where `h` would go.
    auto find = [&](const Holder& h, size_t& slot) -> int32_t {
        int n = -1;
        for (slot = size_t(h.hash) & (placeCount - 1); places[slot] >= 0; slot = (slot + 1) & (placeCount - 1)) {
            const Holder& there = holders[size_t(places[slot])];
            if (there.hash != h.hash) continue;
            if (n < 0) n = keyOf(h, key);
            if (keyOf(there, other) == n && std::memcmp(key, other, size_t(n)) == 0) return places[slot];
        }
        return -1;
    };
    auto remember = [&](const Holder& h) {
        size_t slot;
        if (find(h, slot) >= 0) return;
        places[slot] = int32_t(holders.size());
        holders.push_back(h);
    };
    book.InOrder([&](NodeId id) {
        if (book.IsDeleted(id)) return;
        const TContactRecord& r = book.Record(id);
        remember({KeyHash(key, BuildKey(r, key)), &r, nullptr});
    });
    std::optional<bool> forAll;
    for (size_t i = 0; i < plan.contacts.size(); ++i) {
        const PlannedContact& c = plan.contacts[i];
        const Holder coming{c.packed.KeyHash(), nullptr, &c};
        size_t slot;
        if (const int32_t there = find(coming, slot); there >= 0) {
            bool yes = forAll.value_or(false);
            if (!forAll) {
                const Holder& h = holders[size_t(there)];
                const DuplicateAnswer a =
                    ask ? ask(h.inBook ? ReadFields(*h.inBook) : h.coming->Fields()) : DuplicateAnswer::No;
                if (a == DuplicateAnswer::YesToAll || a == DuplicateAnswer::NoToAll)
                    forAll = a == DuplicateAnswer::YesToAll;
                yes = a == DuplicateAnswer::Yes || a == DuplicateAnswer::YesToAll;
            }
            if (!yes) {
                ++result.declined;
                continue;
            }
        } else {
            places[slot] = int32_t(holders.size());
            holders.push_back(coming);
        }
        result.taken.push_back(i);
    }
    // Each record is made as it goes into the book, so that the import holds no second copy of them all.
    book.AddContacts(result.taken.size(),
                     [&](size_t i, TContactRecord& into) { plan.contacts[result.taken[i]].packed.UnpackInto(into); });
    result.added = int(result.taken.size());
    return result;
}

namespace {

// How the UID of a contact without one of its own is made (MadeUid): whether others in the book have its name,
// and how many identical contacts come before it. The book keeps contacts of the same name side by side.
struct UidMaking {
    bool sharedName = false;
    int copy = 0;
};

std::vector<UidMaking> UidMakings(const ContactBook& book, const std::vector<NodeId>& ids) {
    std::vector<UidMaking> made(ids.size());
    char key[2 * kShortTextMax + 1], other[2 * kShortTextMax + 1];
    auto same = [](const TContactRecord& a, const TContactRecord& b) {
        for (int f = 0; f < kFieldCount; ++f)
            if (QByteArrayView(a.field[f].data(), a.field[f].size()) !=
                QByteArrayView(b.field[f].data(), b.field[f].size()))
                return false;
        return true;
    };
    for (size_t start = 0; start < ids.size();) {
        const int n = BuildKey(book.Record(ids[start]), key);
        size_t end = start + 1;
        while (end < ids.size() && BuildKey(book.Record(ids[end]), other) == n &&
               std::memcmp(key, other, size_t(n)) == 0)
            ++end;
        if (end - start > 1)
            for (size_t i = start; i < end; ++i) {
                made[i].sharedName = true;
                for (size_t j = start; j < i; ++j) made[i].copy += same(book.Record(ids[i]), book.Record(ids[j]));
            }
        start = end;
    }
    return made;
}

// Whether any of these contacts' comments remember the parts of address line 2.
bool AnyAddressParts(const ContactBook& book, const std::vector<NodeId>& ids) {
    const char* label = RememberedItem(Remembered::Address2Parts).label;
    return std::any_of(ids.begin(), ids.end(), [&](NodeId id) {
        const ShortText& comments = book.Record(id).field[kComments];
        return QByteArrayView(comments.data(), comments.size()).contains(label) &&
               KeptAddressParts(ReadFields(book.Record(id)));
    });
}

} // namespace

void ExportContacts(const ContactBook& book, ExportFormat format, const std::function<void(const QByteArray&)>& write,
                    NodeId only) {
    const VCardVersion version = format == ExportFormat::VCard40 ? VCardVersion::V40 : VCardVersion::V30;
    std::vector<NodeId> ids;
    ids.reserve(size_t(book.RecordCount()));
    book.InOrder([&](NodeId id) {
        if (!book.IsDeleted(id)) ids.push_back(id);
    });
    std::vector<UidMaking> uids;
    if (format != ExportFormat::Csv) uids = UidMakings(book, ids);
    if (only != kNoNode) {
        const auto at = std::find(ids.begin(), ids.end(), only);
        const UidMaking making = at == ids.end() || uids.empty() ? UidMaking() : uids[size_t(at - ids.begin())];
        ids.assign(at == ids.end() ? 0 : 1, only);
        if (!uids.empty()) uids.assign(ids.size(), making);
    }
    const bool addressParts = format == ExportFormat::Csv && AnyAddressParts(book, ids);
    auto append = [&](QByteArray& out, size_t i) {
        const TContactRecord& record = book.Record(ids[i]);
        if (format == ExportFormat::Csv) {
            AppendCsvRow(out, record, addressParts);
            return;
        }
        const ContactFields fields = ReadFields(record);
        const PackedRecord packed(fields);
        WriteCard(out, CardFromContact(fields, version, MadeUid(packed, uids[i].sharedName, uids[i].copy)), version);
    };
    if (format == ExportFormat::Csv) {
        QByteArray head = "\xEF\xBB\xBF"; // spreadsheets take the file for UTF-8 only with its byte order mark
        AppendCsvHeader(head, addressParts);
        write(head);
    }
    // The contacts go out in blocks: as many blocks as the machine has threads are made side by side, then
    // written in order.
    constexpr size_t kBlock = 2048;
    const size_t threads = SideBySideCount();
    std::vector<QByteArray> made(threads);
    for (size_t start = 0; start < ids.size(); start += threads * kBlock) {
        const size_t blocks = std::min(threads, (ids.size() - start + kBlock - 1) / kBlock);
        RunSideBySide(blocks, [&](size_t b) {
            QByteArray& out = made[b];
            out.resize(0);
            const size_t from = start + b * kBlock;
            const size_t to = std::min(ids.size(), from + kBlock);
            for (size_t i = from; i < to; ++i) append(out, i);
        });
        for (size_t b = 0; b < blocks; ++b) write(made[b]);
    }
}

void ExportToFile(const ContactBook& book, const QString& path, ExportFormat format, NodeId only) {
    AtomicFileWriter file(path);
    ExportContacts(
        book, format, [&](const QByteArray& bytes) { file.Write(bytes); }, only);
    file.Commit();
}

} // namespace telvara::exchange
