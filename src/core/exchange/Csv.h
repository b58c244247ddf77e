#pragma once
// CSV files of contacts (RFC 4180): a reader that takes a file in pieces with bounded memory, the writer, and the
// mapping between a file's columns and the eight fields of a contact.
#include "core/exchange/ContactMapping.h"

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace telvara::exchange {

// A place in a file: its line, counting CR LF, LF and CR as line ends, and the byte in that line; both from 1.
struct CsvPlace {
    qint64 line = 0;
    qint64 byte = 0;
    bool operator==(const CsvPlace&) const = default;
};

// What one row may grow to; past it, text is cut or left out and noted on the row.
struct CsvLimits {
    qsizetype maxField = qsizetype(64) << 10;
    int maxColumns = 1000;
};

// Takes the bytes of a CSV file in pieces of any size and hands over each row as soon as it is complete. Fields
// are separated by commas, or by the semicolon or tab that the first line uses instead; a quoted field may hold
// separators, doubled quotes and line breaks; rows end with CR LF, LF or CR. A byte order mark at the start is
// skipped; each field reads as UTF-8 when it is, else as Windows-1252. Rows with nothing in them (blank lines,
// separators alone, as spreadsheets leave them) are skipped; a quoted field, even an empty one, makes a row.
class CsvReader {
public:
    using Take = std::function<void(QStringList&& row, QStringList&& notes)>;
    explicit CsvReader(Take take, CsvLimits limits = {});
    void Feed(const char* data, qsizetype size);
    void Finish();
    char Separator() const { return separator_; }
    // After Finish: where the quote opens whose field the file ends in, when it does. Everything from that quote
    // on went into one field, so the file is not what its writer meant.
    std::optional<CsvPlace> UnclosedQuote() const { return unclosedQuote_; }

private:
    void Run(const char* data, qsizetype size);
    void EndField();
    void EndRow();
    void Add(char c);
    void LineEnd(char c, qint64 at);

    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    Take take_;
    CsvLimits limits_;
    QByteArray probe_; // the start of the file, until its first line shows the separator
    bool bomChecked_ = false;
    bool finishing_ = false;
    bool started_ = false;
    char separator_ = ',';
    State state_ = State::FieldStart;
    bool afterCr_ = false;
    QByteArray field_;
    bool fieldCut_ = false;
    bool fieldQuoted_ = false;
    QStringList row_;
    QStringList notes_;
    bool rowHasText_ = false; // a field with text or quotes: the row is given even when all its fields are empty
    // Where the reader is, for a quote that never closes: the bytes run before this piece, the line, the offset
    // its first byte has, the offset of the last CR (a LF right after it ends no second line), the quote.
    qint64 consumed_ = 0;
    qint64 line_ = 1;
    qint64 lineStart_ = 0;
    qint64 lastCr_ = -2;
    CsvPlace quote_;
    std::optional<CsvPlace> unclosedQuote_;
};

// What each column of a file holds.
struct CsvColumn {
    Target target = Target::Skip;
    QString label; // for a comment line: its label
    bool operator==(const CsvColumn&) const = default;
};

struct CsvColumns {
    std::vector<CsvColumn> columns;
    // Whether the header row names a contact's name (last, first or full name) in words the table knows; when it
    // doesn't, the user is asked which column is which.
    bool recognised = false;
};

// The columns a header row names. A known name gives its field, address part or comment line; any other name
// makes a comment line labelled with it, so that no column is dropped unseen. A field's second column is kept
// as a comment line.
CsvColumns GuessColumns(const QStringList& header);

// What a row becomes in the book.
FittedContact ContactFromRow(const QStringList& row, const CsvColumns& columns);

// The header row of the written file and one row per contact: the eight fields, quoted where needed, CR LF. A
// contact whose fields are all empty has its first field written as "", so that it reads back as a row. With
// `addressParts`, four columns more (City, State, Postal Code, Country) hold the parts of address line 2 of the
// contacts whose comments remember them ("Address 2 is"); the line itself stays in its column.
void AppendCsvHeader(QByteArray& out, bool addressParts = false);
void AppendCsvRow(QByteArray& out, const TContactRecord& record, bool addressParts = false);
// The parts of a contact's address line 2 as its comments remember them, when the line still reads so.
std::optional<AddressParts> KeptAddressParts(const ContactFields& fields);

} // namespace telvara::exchange
