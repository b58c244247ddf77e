#include "core/exchange/Exchange.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"
#include "core/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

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

void ReadVCards(QIODevice& in, const QString& path, ImportPlan& plan, const ImportLimits& limits) {
    VCardReader reader(
        [&](VCard&& card) {
            FittedContact fitted = ContactFromCard(card);
            if (fitted.empty) {
                ++plan.emptyLeftOut;
                return;
            }
            if (qsizetype(plan.contacts.size()) >= limits.maxContacts) throw TooMany{};
            plan.contacts.push_back({PackedRecord(fitted.fields), std::move(fitted.notKept)});
        },
        limits.vcard);
    ReadPieces(in, path, [&](const char* data, qsizetype n) { reader.Feed(data, n); });
    reader.Finish();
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
    for (size_t i = firstRowIsHeader ? 1 : 0; i < plan.rows.size(); ++i) {
        FittedContact fitted = ContactFromRow(plan.rows[i], columns);
        if (fitted.empty) {
            ++plan.emptyLeftOut;
            continue;
        }
        plan.contacts.push_back({PackedRecord(fitted.fields), plan.rowNotes[i] + fitted.notKept});
    }
}

ImportResult ImportContacts(ContactBook& book, const ImportPlan& plan, const ImportQuestion& ask) {
    ImportResult result;
    // The contacts by name: those of the book, then those of this import already taken. The keys are kept in
    // blocks that never move, and the table looks them up in place.
    struct Holder {
        const TContactRecord* inBook = nullptr;
        const PlannedContact* coming = nullptr;
    };
    std::unordered_map<std::string_view, Holder> names;
    names.reserve(size_t(book.RecordCount()) + plan.contacts.size());
    std::vector<std::unique_ptr<char[]>> blocks;
    constexpr size_t kBlock = 1 << 20;
    size_t room = 0;
    char key[2 * kShortTextMax + 1];
    auto remember = [&](std::string_view k, Holder holder) {
        if (room < k.size()) {
            blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            room = kBlock;
        }
        char* at = blocks.back().get() + (kBlock - room);
        std::memcpy(at, k.data(), k.size());
        room -= k.size();
        names.emplace(std::string_view(at, k.size()), holder);
    };
    book.InOrder([&](NodeId id) {
        if (!book.IsDeleted(id)) remember(std::string_view(key, size_t(BuildKey(book.Record(id), key))), {&book.Record(id)});
    });
    std::optional<bool> forAll;
    for (size_t i = 0; i < plan.contacts.size(); ++i) {
        const PlannedContact& c = plan.contacts[i];
        const std::string_view k(key, size_t(c.packed.Key(key)));
        if (const auto it = names.find(k); it != names.end()) {
            bool yes = forAll.value_or(false);
            if (!forAll) {
                const Holder& h = it->second;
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
            remember(k, {nullptr, &c});
        }
        result.taken.push_back(i);
    }
    // Each record is made as it goes into the book, so that the import holds no second copy of them all.
    TContactRecord made;
    book.AddContacts(result.taken.size(), [&](size_t i) -> const TContactRecord& {
        plan.contacts[result.taken[i]].packed.UnpackInto(made);
        return made;
    });
    result.added = int(result.taken.size());
    return result;
}

void ExportContacts(const ContactBook& book, ExportFormat format, const std::function<void(const QByteArray&)>& write,
                    NodeId only) {
    constexpr qsizetype kFlush = 1 << 20;
    QByteArray out;
    out.reserve(kFlush + (64 << 10));
    const VCardVersion version = format == ExportFormat::VCard40 ? VCardVersion::V40 : VCardVersion::V30;
    if (format == ExportFormat::Csv) {
        out += "\xEF\xBB\xBF"; // spreadsheets take the file for UTF-8 only with its byte order mark
        AppendCsvHeader(out);
    }
    auto one = [&](NodeId id) {
        if (book.IsDeleted(id)) return;
        if (format == ExportFormat::Csv)
            AppendCsvRow(out, book.Record(id));
        else
            WriteCard(out, CardFromContact(ReadFields(book.Record(id)), version), version);
        if (out.size() >= kFlush) {
            write(out);
            out.clear();
        }
    };
    if (only != kNoNode)
        one(only);
    else
        book.InOrder(one);
    if (!out.isEmpty()) write(out);
}

void ExportToFile(const ContactBook& book, const QString& path, ExportFormat format, NodeId only) {
    AtomicFileWriter file(path);
    ExportContacts(
        book, format, [&](const QByteArray& bytes) { file.Write(bytes); }, only);
    file.Commit();
}

} // namespace telvara::exchange
