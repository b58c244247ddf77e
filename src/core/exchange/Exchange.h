#pragma once
// Import and export of the whole book: the import plan (the contacts a vCard or CSV file would bring in, and
// what of each can't be stored), bringing a plan into the book in one save, and writing the book out.
#include "core/ContactBook.h"
#include "core/exchange/Csv.h"
#include "core/exchange/VCardMapping.h"
#include "core/exchange/VCardSyntax.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace telvara::exchange {

enum class ImportFormat { VCard, Csv };

struct ImportLimits {
    qsizetype maxContacts = 1000000; // a larger file is refused: its contacts alone would fill the memory
    VCardLimits vcard;
    CsvLimits csv;
};

struct PlannedContact {
    PackedRecord packed; // as it would be stored
    QStringList notKept; // what of it can't be stored, in words
    TContactRecord Record() const { return packed.Record(); }
    ContactFields Fields() const { return ReadFields(Record()); }
};

// The contacts an import would bring in, in the order of the file. They are kept in pieces, so that a large file's
// contacts are never copied again as the list grows, and the pieces read side by side join without a copy.
class PlannedContacts {
public:
    size_t size() const { return starts_.empty() ? 0 : starts_.back() + pieces_.back().size(); }
    bool empty() const { return size() == 0; }
    const PlannedContact& operator[](size_t i) const;
    PlannedContact& operator[](size_t i) { return const_cast<PlannedContact&>(std::as_const(*this)[i]); }
    void push_back(PlannedContact&& contact);
    void Append(std::vector<PlannedContact>&& piece); // the contacts of a piece of the file, after these
    void clear() {
        pieces_.clear();
        starts_.clear();
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PlannedContact;
        using difference_type = std::ptrdiff_t;
        using pointer = const PlannedContact*;
        using reference = const PlannedContact&;
        const_iterator(const PlannedContacts* of, size_t piece, size_t at) : of_(of), piece_(piece), at_(at) {}
        reference operator*() const { return of_->pieces_[piece_][at_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const PlannedContacts* of_;
        size_t piece_, at_;
    };
    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, pieces_.size(), 0}; }

private:
    std::vector<std::vector<PlannedContact>> pieces_; // none empty
    std::vector<size_t> starts_;                      // the index of each piece's first contact
};

// Why a file can't be imported at all: it is not a file of contacts, or it is cut off.
enum class ImportFault {
    None,
    NoCard,        // a vCard file without a single card (no line BEGIN:VCARD): random bytes, another kind of file
    UnclosedQuote, // a CSV file that ends inside a quoted field: the rest of the file after the quote is one field
};

// What an import would bring in. A CSV file's rows wait in `rows` until the columns are settled (PlanCsv).
struct ImportPlan {
    ImportFormat format = ImportFormat::VCard;
    PlannedContacts contacts;
    int emptyLeftOut = 0;                  // contacts with nothing to store
    bool tooMany = false;                  // the file holds more than ImportLimits::maxContacts; nothing is planned
    ImportFault fault = ImportFault::None; // anything but None: nothing is planned
    CsvPlace faultAt;                      // UnclosedQuote: where the quote opens
    QStringList header;                    // CSV: the first row, and the columns it names
    CsvColumns columns;
    std::vector<QStringList> rows; // CSV: every row, the first one included
    std::vector<QStringList> rowNotes;

    // Why the file can't be imported, in words, naming neither the file nor any of its bytes; empty when it can.
    QString FaultText() const;
    int WithLosses() const;
    // One line for each thing a contact loses: its name, then what it loses; of the contacts `only`, when given.
    QStringList Report(const std::vector<size_t>* only = nullptr) const;
};

// The format of a file: a vCard when it begins with BEGIN:VCARD or is named *.vcf or *.vcard, else CSV.
ImportFormat FormatOf(const QString& path, QByteArrayView start);

// Reads a file to import, a piece at a time: a vCard file becomes its contacts; a CSV file its rows and the
// columns its header names (with PlanCsv called for them when the header is recognised). A file in UTF-16
// (with its byte order mark) is read too. Raises IoError when the file can't be read.
ImportPlan ReadImportFile(const QString& path, const ImportLimits& limits = {});
ImportPlan ReadImport(QIODevice& in, const QString& path, ImportFormat format, const ImportLimits& limits = {});

// Makes the contacts of a CSV plan from its rows with these columns; `firstRowIsHeader` leaves the first row out.
void PlanCsv(ImportPlan& plan, const CsvColumns& columns, bool firstRowIsHeader = true);

// The answer to the duplicate question for one contact: its own, or one for this and every later contact.
enum class DuplicateAnswer { Yes, No, YesToAll, NoToAll };
// Asked with the contact of the same name that is already there.
using ImportQuestion = std::function<DuplicateAnswer(const ContactFields& existing)>;

struct ImportResult {
    int added = 0;
    int declined = 0;          // duplicates answered No
    std::vector<size_t> taken; // the plan's contacts that came in
};

// Brings the plan's contacts into the book: for each whose name is already there (in the book, or among the
// contacts of this import already taken) `ask` is asked, until it answers for all. One save for all of them;
// when it fails the book and its file stay as they were and the error is raised.
ImportResult ImportContacts(ContactBook& book, const ImportPlan& plan, const ImportQuestion& ask);

enum class ExportFormat { VCard30, VCard40, Csv };

// Writes every live contact of the book in index order, or only `only`, through `write`, a piece at a time.
void ExportContacts(const ContactBook& book, ExportFormat format, const std::function<void(const QByteArray&)>& write,
                    NodeId only = kNoNode);
// The same into a file, replaced whole or not at all. Raises IoError.
void ExportToFile(const ContactBook& book, const QString& path, ExportFormat format, NodeId only = kNoNode);

// "Last, First" of a contact, for reports.
QString ContactName(const ContactFields& fields);

} // namespace telvara::exchange
