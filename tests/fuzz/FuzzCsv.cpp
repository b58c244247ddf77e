// fuzz-csv: the CSV reader and the mapping of a row into the book.
//  - any bytes read without a crash, within the reader's limits (field size, columns);
//  - the rows do not depend on how the file is cut into pieces, nor does the place of a quote that never closes,
//    which is a quote that opens a field, found by counting CR LF, LF and CR as line ends;
//  - what a contact is fitted to is what is stored, with nothing cut on the way;
//  - every contact that comes in (columns from the first row, as an import guesses them, or from the first
//    byte when it doesn't) is written as a CSV row, with and without the columns of the address parts, and reads
//    back as exactly the same contact.
#include "core/exchange/Csv.h"

#include "core/Text.h"

#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using namespace telvara;
using namespace telvara::exchange;
using fuzz::Expect;

namespace {

constexpr CsvLimits kLimits{1024, 40};

struct Row {
    QStringList fields, notes;
    bool operator==(const Row&) const = default;
};

std::vector<Row> Read(const char* data, size_t size, size_t piece, std::optional<CsvPlace>* quote = nullptr) {
    std::vector<Row> rows;
    CsvReader reader([&](QStringList&& r, QStringList&& n) { rows.push_back({r, n}); }, kLimits);
    for (size_t at = 0; at < size; at += piece) reader.Feed(data + at, qsizetype(std::min(piece, size - at)));
    reader.Finish();
    for (const Row& r : rows) Expect(r.fields.size() <= kLimits.maxColumns, "a row has too many columns");
    if (quote) *quote = reader.UnclosedQuote();
    return rows;
}

// The byte at a place of the file (after its byte order mark), counted apart from the reader; -1 past the end.
int ByteAt(const char* data, size_t size, CsvPlace place) {
    size_t at = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    for (qint64 line = 1; line < place.line; ++line) {
        while (at < size && data[at] != '\r' && data[at] != '\n') ++at;
        if (at == size) return -1;
        at += data[at] == '\r' && at + 1 < size && data[at + 1] == '\n' ? 2 : 1;
    }
    at += size_t(place.byte - 1);
    return at < size ? int(uint8_t(data[at])) : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    std::optional<CsvPlace> quote, quoteInPieces;
    const std::vector<Row> rows = Read(chars, size, size ? size : 1, &quote);
    const size_t piece = size > 0 ? data[0] % 13 + 1 : 1;
    Expect(Read(chars, size, piece, &quoteInPieces) == rows, "the rows depend on how the file is cut into pieces");
    Expect(quoteInPieces == quote, "the place of an unclosed quote depends on how the file is cut into pieces");
    if (quote) {
        Expect(quote->line >= 1 && quote->byte >= 1, "an unclosed quote is placed before the file");
        Expect(ByteAt(chars, size, *quote) == '"', "an unclosed quote is placed where no quote is");
        Expect(!rows.empty() && rows.back().notes.contains(QStringLiteral("The file ends inside a quoted field.")),
               "an unclosed quote is not noted on the last row");
    }
    if (rows.empty()) return 0;

    CsvColumns columns = GuessColumns(rows.front().fields);
    if (!columns.recognised) // as the column dialog might answer: each column a field, an address part or a line
        for (size_t i = 0; i < columns.columns.size(); ++i)
            columns.columns[i].target = Target((data[0] + i) % (int(Target::Skip) + 1));

    // Written as the eight fields, and with the columns of the address parts too.
    QByteArray headers[2];
    CsvColumns written[2];
    for (const bool parts : {false, true}) {
        AppendCsvHeader(headers[parts], parts);
        const std::vector<Row> headerRow = Read(headers[parts].constData(), size_t(headers[parts].size()), 1000);
        written[parts] = GuessColumns(headerRow.front().fields);
        Expect(written[parts].recognised, "the written header is not recognised");
    }
    for (size_t i = 1; i < rows.size(); ++i) {
        const FittedContact c = ContactFromRow(rows[i].fields, columns);
        if (c.empty) continue;
        const TContactRecord record = RecordOf(c);
        Expect(!IsDeletedRecord(record, 0), "a row comes in as a deleted record");
        ContactFields fitted = c.fields;
        fitted[kComments] = WithLineBreaks(fitted[kComments], u"\n");
        if (!record.FirstName().Is("", 0) || c.fields[kFirstName].isEmpty()) // not a name of two spaces
            Expect(ReadFields(record) == fitted, "a contact is not stored as it was fitted");
        for (const bool parts : {false, true}) {
            QByteArray out = headers[parts];
            AppendCsvRow(out, record, parts);
            const std::vector<Row> back = Read(out.constData(), size_t(out.size()), 4096);
            Expect(back.size() == 2, "a written row does not read back as one row");
            const FittedContact again = ContactFromRow(back[1].fields, written[parts]);
            Expect(again.fields == ReadFields(record), "a written row reads back as another contact");
            Expect(again.notKept.isEmpty(), "a written row loses something when it is read back");
        }
    }
    return 0;
}
