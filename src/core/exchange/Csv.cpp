/*
 * Reads and writes CSV contact files. Feed holds the start of the file and skips a UTF-8 byte
 * order mark until the first line, or 64 KiB of it, shows the separator. Each piece then goes
 * through Run, a four-state machine that builds fields with Add and addRun and hands finished rows
 * to the Take callback through EndField and EndRow. Finish must come once, after the last Feed: it
 * settles the separator of a short file and flushes a row the file leaves open. GuessColumns maps
 * header titles to targets, ContactFromRow turns a row into a contact by those columns, and
 * AppendCsvHeader and AppendCsvRow write contacts back with quoting.
 */
#include "core/exchange/Csv.h"
#include "core/Text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace telvara::exchange {

CsvReader::CsvReader(Take take, CsvLimits limits) : take_(std::move(take)), limits_(limits) {}

namespace {
// When the first line has not ended within this many bytes, the separator is chosen from the bytes
// seen so far.
constexpr qsizetype kProbe = 64 << 10;
}

void CsvReader::Feed(const char* data, qsizetype size) {
    // Once the separator is chosen, later pieces go straight to the state machine and probe_ is no
    // longer used.
    if (started_) {
        Run(data, size);
        return;
    }
    probe_.append(data, size);
    if (!bomChecked_) {
        // Waits for more bytes when all that has come so far is one or two bytes of the mark, for
        // example a first piece of just 0xEF; Finish forces a decision.
        if (probe_.size() < 3 && QByteArrayView("\xEF\xBB\xBF").startsWith(probe_) && !finishing_)
            return;                                                 // maybe a byte order mark
        if (probe_.startsWith("\xEF\xBB\xBF")) probe_.remove(0, 3); // only the file's first three bytes
        bomChecked_ = true;
    }
    // The separator the first line uses most, outside quotes: a comma, or a semicolon or tab.
    qsizetype end = -1;
    std::array<qsizetype, 3> counts{};
    bool quoted = false;
    // A doubled quote toggles `quoted` twice, so escaped quotes inside a quoted field leave it
    // quoted. The scan stops at the first line end outside quotes.
    for (qsizetype i = 0; i < probe_.size() && end < 0; ++i) {
        const char c = probe_[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') end = i;
        counts[0] += c == ',';
        counts[1] += c == ';';
        counts[2] += c == '\t';
    }
    // Waits for more bytes while the first line is unfinished, under kProbe and not finishing.
    if (end < 0 && probe_.size() < kProbe && !finishing_) return;
    // Ties go to the comma, and a semicolon wins a tie with a tab: counts {2,2,0} give a comma,
    // {1,3,3} a semicolon, and {0,0,0} a comma.
    if (counts[1] > counts[0] && counts[1] >= counts[2]) separator_ = ';';
    if (counts[2] > counts[0] && counts[2] > counts[1]) separator_ = '\t';
    started_ = true;
    // The exchange empties probe_ and frees its bytes before they are run.
    const QByteArray probe = std::exchange(probe_, {});
    Run(probe.constData(), probe.size());
}

void CsvReader::Finish() {
    if (!started_) {
        finishing_ = true; // a file of one line without its end: its separator is decided on what there is
        // With finishing_ set, neither early return in Feed can be taken, so the probe is run even
        // when it is short or empty.
        Feed(nullptr, 0);
    }
    // A row is flushed only when something is pending. A file that ends with a line end leaves the
    // state at FieldStart with the row and field empty, so it yields no extra row.
    if (state_ != State::FieldStart || !row_.isEmpty() || !field_.isEmpty()) {
        if (state_ == State::Quoted) {
            notes_ << QStringLiteral("The file ends inside a quoted field.");
            // quote_ was set where this field's opening quote stood.
            unclosedQuote_ = quote_;
        }
        EndField();
        EndRow();
    }
}

void CsvReader::Add(char c) {
    // Bytes past maxField are dropped, and fieldCut_ keeps the note to one per field.
    if (field_.size() < limits_.maxField) {
        field_.append(c);
    } else if (!fieldCut_) {
        fieldCut_ = true;
        notes_ << QStringLiteral("A field of more than %1 bytes is cut.").arg(limits_.maxField);
    }
}

void CsvReader::EndField() {
    // The field just past maxColumns adds the note and a placeholder, so the row grows beyond
    // maxColumns and later fields match neither branch. With 1000, field 1001 is noted and field
    // 1002 is discarded silently.
    if (row_.size() < limits_.maxColumns) {
        // An empty quoted field counts as text, which is how a row of "" survives EndRow.
        if (!field_.isEmpty() || fieldQuoted_) rowHasText_ = true;
        row_ << FromStored(field_);
    } else if (row_.size() == limits_.maxColumns) {
        notes_ << QStringLiteral("The columns after the first %1 are left out.").arg(limits_.maxColumns);
        row_ << QString(); // counted once; dropped in EndRow
    }
    field_.resize(0); // keeps its room for the next field
    fieldCut_ = false;
    fieldQuoted_ = false;
    state_ = State::FieldStart;
}

void CsvReader::EndRow() {
    // Removes the placeholder EndField added for the dropped columns.
    if (row_.size() > limits_.maxColumns) row_.resize(limits_.maxColumns);
    QStringList row = std::exchange(row_, {});
    QStringList notes = std::exchange(notes_, {});
    const bool hasText = std::exchange(rowHasText_, false);
    // A row with neither text nor notes, such as a blank line or separators alone, is dropped.
    // Notes go out with their row and then start afresh.
    if ((hasText || !notes.isEmpty()) && take_) take_(std::move(row), std::move(notes));
}

void CsvReader::LineEnd(char c, qint64 at) {
    if (c == '\r' || lastCr_ != at - 1) ++line_;
    if (c == '\r') lastCr_ = at;
    lineStart_ = at + 1;
}

void CsvReader::Run(const char* data, qsizetype size) {
    // The bytes from `i` up to the next one that means something in this state go into the field at once, as Add
    // would take them one by one; gives the last of them.
    auto addRun = [&](qsizetype i, auto&& ends) {
        // Scans on to the next byte that matters in this state and appends as much as the field
        // has room for. With room 2 and a run of 5 bytes, 2 are kept and the note is added.
        qsizetype j = i + 1;
        while (j < size && !ends(data[j])) ++j;
        const qsizetype n = j - i, room = limits_.maxField - field_.size();
        field_.append(data + i, std::clamp<qsizetype>(room, 0, n));
        if (n > room && !fieldCut_) {
            fieldCut_ = true;
            notes_ << QStringLiteral("A field of more than %1 bytes is cut.").arg(limits_.maxField);
        }
        // Returning j - 1 lets the loop's ++i land on the byte that ended the run, so that byte is
        // handled by the switch.
        return j - 1;
    };
    // A local copy, so the lambda can capture the separator by value.
    const char separator = separator_;
    auto endsUnquoted = [separator](char c) { return c == separator || c == '\r' || c == '\n'; };
    auto endsQuoted = [](char c) { return c == '"' || c == '\r' || c == '\n'; };
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        // Every CR and LF is counted, including those inside quoted fields and the LF of a CR LF,
        // so line numbers do not depend on the state.
        if (c == '\n' || c == '\r') [[unlikely]]
            LineEnd(c, consumed_ + i);
        // afterCr_ is a member, so a CR LF split across two pieces still ends just one row. It is
        // set only when a CR ends a row, so a CR LF inside quotes keeps both bytes.
        if (afterCr_) {
            afterCr_ = false;
            if (c == '\n') continue; // CR LF ends one row
        }
        switch (state_) {
        case State::FieldStart:
        case State::Unquoted:
            // A quote opens a quoted field only as the field's first byte; a quote later in an
            // unquoted field goes in as text through addRun.
            if (c == '"' && state_ == State::FieldStart) {
                state_ = State::Quoted;
                fieldQuoted_ = true;
                // The byte number is 1-based within the line: a quote at offset 13 of a line
                // starting at offset 10 is byte 4.
                quote_ = {line_, consumed_ + i - lineStart_ + 1};
            } else if (c == separator_) {
                EndField();
            } else if (c == '\r' || c == '\n') {
                EndField();
                EndRow();
                afterCr_ = c == '\r';
            } else {
                i = addRun(i, endsUnquoted);
                state_ = State::Unquoted;
            }
            break;
        case State::Quoted:
            // This quote is either the closing one or the first of a doubled pair; the next byte
            // decides.
            if (c == '"')
                state_ = State::QuoteInQuoted;
            else if (c == '\r' || c == '\n')
                Add(c);
            else
                i = addRun(i, endsQuoted);
            break;
        case State::QuoteInQuoted:
            // A doubled quote stands for one quote in the field.
            if (c == '"') {
                Add('"');
                state_ = State::Quoted;
            } else if (c == separator_) {
                EndField();
            } else if (c == '\r' || c == '\n') {
                EndField();
                EndRow();
                afterCr_ = c == '\r';
            } else {
                Add(c); // text after the closing quote is kept as it stands
                state_ = State::Unquoted;
            }
            break;
        }
    }
    // Carries the offset on, so line and byte places stay right in the next piece.
    consumed_ += size;
}

// ---------------------------------------------------------------------------------------------
// Columns

CsvColumns GuessColumns(const QStringList& header) {
    CsvColumns out;
    // Only the first column naming a field gets it; a later one falls through to the comment-line
    // branch, labelled with its own title.
    std::array<bool, kFieldCount> taken{};
    bool name = false;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const QString title = header[i].trimmed();
        CsvColumn col;
        const ExchangeItem* item = ColumnItem(title);
        if (item && IsField(item->target) && !taken[int(item->target)]) {
            col.target = item->target;
            taken[int(item->target)] = true;
            name = name || item->target == Target::LastName || item->target == Target::FirstName;
        } else if (item && !IsField(item->target) && item->target != Target::CommentLine) {
            col.target = item->target;
        } else {
            col.target = Target::CommentLine;
            // The label is the table's own label for a known comment line, "Column N" for a blank
            // title (N from 1, so a blank third title gives "Column 3"), and otherwise the trimmed
            // title.
            col.label = item && item->target == Target::CommentLine ? QString::fromLatin1(item->label)
                        : title.isEmpty()                           ? QStringLiteral("Column %1").arg(i + 1)
                                                                    : title;
            name = name || col.label == u"Full Name";
        }
        out.columns.push_back(col);
    }
    // recognised is true only if some column is a last-name or first-name field or the "Full Name"
    // comment line.
    out.recognised = name;
    return out;
}

namespace {

// The type of number a column holds, or nullopt for a column of anything else.
std::optional<TypeSet> NumberColumn(const CsvColumn& col) {
    if (col.target == Target::HomePhone) return kHomeType;
    if (col.target == Target::BusinessPhone) return kWorkType;
    if (col.target != Target::CommentLine) return std::nullopt;
    const ExchangeItem* item = LineItem(col.label);
    if (!item || !item->property || std::strcmp(item->property, "TEL") != 0) return std::nullopt;
    // A comment line counts as a number only when its item's property is TEL; an item with no type
    // gives type 0.
    return item->type ? TypeOf(item->type) : 0;
}

} // namespace

FittedContact ContactFromRow(const QStringList& row, const CsvColumns& columns) {
    ContactBuilder b;
    AddressParts parts; // locality, region, postal code, country
    const ExchangeItem* partItems[4] = {};
    QString fullName, organization, uid;
    // The numbers, each to its field or a comment line of its kind, as a card's numbers.
    const size_t used = std::min(columns.columns.size(), size_t(row.size()));
    // numberAt and numberTypes run in parallel, in column order, over the number columns with a
    // value; PlaceNumbers gives each one a field index or -1.
    std::vector<size_t> numberAt;
    std::vector<TypeSet> numberTypes;
    for (size_t i = 0; i < used; ++i)
        if (const std::optional<TypeSet> type = NumberColumn(columns.columns[i]);
            type && !OneLine(row[qsizetype(i)]).isEmpty()) {
            numberAt.push_back(i);
            numberTypes.push_back(*type);
        }
    const NumberPlaces numbers = PlaceNumbers(numberTypes);
    if (numbers.homeKind) b.Remember(Remembered::HomePhoneKind, KindWord(numbers.homeKind));
    size_t number = 0; // the next of numberAt
    for (size_t i = 0; i < used; ++i) {
        const CsvColumn& col = columns.columns[i];
        const QString& value = row[qsizetype(i)];
        // numberAt is ascending, so one index walks it alongside the columns.
        if (number < numberAt.size() && numberAt[number] == i) {
            // A negative place puts the number on a comment line for its kind.
            if (numbers.field[number] >= 0)
                b.SetField(numbers.field[number], value);
            else
                b.AddLine(QLatin1StringView(LineItemFor("TEL", numberTypes[number])->label), value);
            ++number;
            continue;
        }
        // Number columns reach this point only when their value was blank on one line, and they
        // are dropped.
        if (value.isEmpty() || NumberColumn(col)) continue;
        switch (col.target) {
        case Target::Comments:
            b.AddNote(value);
            break;
        case Target::Locality:
        case Target::Region:
        case Target::PostalCode:
        case Target::Country: {
            // k relies on Locality, Region, PostalCode and Country being consecutive in Target, in
            // the order of `parts`. Only the first non-empty value of each part is kept.
            const int k = int(col.target) - int(Target::Locality);
            if (parts[k].isEmpty()) parts[k] = value;
            for (const ExchangeItem& item : ExchangeItems())
                if (item.target == col.target) partItems[k] = &item;
            break;
        }
        case Target::CommentLine:
            if (col.label == u"Full Name" && fullName.isEmpty()) {
                fullName = value; // a name of its own, or a comment line when it says more than the name columns
                break;
            }
            if (col.label == QLatin1StringView(RememberedItem(Remembered::Uid).label)) {
                if (uid.isEmpty()) uid = value; // remembered after the other lines, as a card's UID
                break;
            }
            // The organization stays a comment line and is also kept for naming a row that has no
            // name.
            if (col.label == u"Organization" && organization.isEmpty()) organization = value;
            b.AddLine(col.label, value);
            break;
        case Target::Skip:
            break;
        default:
            if (!IsField(col.target)) break;
            if (b.HasField(int(col.target))) // a second column for a field (as the columns were named): a line
                b.AddLine(QLatin1StringView(FieldItem(int(col.target)).label), value);
            else
                b.SetField(int(col.target), value);
        }
    }
    // The address parts make address line 2, unless a column holds that line itself; parts that only repeat
    // that line are not kept again.
    const QString partsLine = AddressLine2(parts[2], parts[0], parts[1], parts[3]);
    if (!b.HasField(kAddress2) || b.Field(kAddress2) == partsLine) {
        b.SetField(kAddress2, partsLine);
        if (const QString shape = AddressShape(parts); !shape.isEmpty()) b.Remember(Remembered::Address2Parts, shape);
    } else {
        for (int k = 0; k < 4; ++k)
            if (partItems[k]) b.AddLine(QString::fromLatin1(partItems[k]->label), parts[k]);
    }
    if (!uid.isEmpty()) b.Remember(Remembered::Uid, uid);
    const bool named = b.HasField(kLastName) || b.HasField(kFirstName);
    // Name columns win. A full name is split only when there are no name fields, is kept as a line
    // when it differs from the displayed name, and the organization becomes the last name only
    // when neither is there.
    if (!named && !fullName.isEmpty()) {
        QString first, last;
        SplitFullName(fullName, first, last);
        b.SetField(kLastName, last);
        b.SetField(kFirstName, first);
    } else if (!fullName.isEmpty() && fullName != DisplayName(b.Field(kFirstName), b.Field(kLastName))) {
        b.AddLine(u"Full Name", fullName);
    } else if (!named && !organization.isEmpty()) {
        b.SetField(kLastName, organization); // a company's row
    }
    return b.Fit();
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

void AppendField(QByteArray& out, const QByteArray& utf8) {
    // Any of the three separators triggers quoting, so the file reads back whatever separator the
    // reader picks; leading and trailing spaces are quoted so they are kept.
    const bool quote = utf8.contains(',') || utf8.contains('"') || utf8.contains('\r') || utf8.contains('\n') ||
                       utf8.contains(';') || utf8.contains('\t') || utf8.startsWith(' ') || utf8.endsWith(' ');
    if (!quote) {
        out += utf8;
        return;
    }
    out += '"';
    for (char c : utf8) {
        // Doubles each quote: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

void AppendCsvHeader(QByteArray& out, bool addressParts) {
    auto name = [&](const ExchangeItem& item) {
        const QByteArray names(item.columns);
        // Uses the first of the '|'-separated column names; a list without '|' is used whole,
        // since left(-1) returns the whole array.
        out += names.left(names.indexOf('|'));
    };
    for (int i = 0; i < kFieldCount; ++i) {
        if (i > 0) out += ',';
        name(FieldItem(i));
    }
    // The four part columns, in the order of ExchangeItems.
    if (addressParts)
        for (const ExchangeItem& item : ExchangeItems())
            if (item.target >= Target::Locality && item.target <= Target::Country) {
                out += ',';
                name(item);
            }
    out += "\r\n";
}

std::optional<AddressParts> KeptAddressParts(const ContactFields& fields) {
    const QLatin1StringView label(RememberedItem(Remembered::Address2Parts).label);
    const CommentParts comments = SplitComments(fields[kComments]);
    // Searches from the last comment line back, so the latest remembered shape is the one used.
    for (qsizetype i = comments.lines.size() - 1; i >= 0; --i) {
        const QString& line = comments.lines[i];
        if (line.startsWith(label) && QStringView(line).mid(label.size()).startsWith(u": "))
            return SplitAddressLine2(fields[kAddress2], QStringView(line).mid(label.size() + 2));
    }
    return std::nullopt;
}

void AppendCsvRow(QByteArray& out, const TContactRecord& record, bool addressParts) {
    // Where this row starts, to tell afterwards whether it is nothing but separators.
    const qsizetype start = out.size();
    for (int i = 0; i < kFieldCount; ++i) {
        if (i > 0) out += ',';
        const ShortText& t = record.field[i];
        AppendField(out, StoredAsUtf8(t.data(), t.size()));
    }
    qsizetype separators = kFieldCount - 1;
    if (addressParts) {
        std::optional<AddressParts> parts;
        // A byte search of the raw comments first, so that only contacts that may hold the label
        // are read in full.
        if (QByteArrayView(record.field[kComments].data(), record.field[kComments].size())
                .contains(RememberedItem(Remembered::Address2Parts).label))
            parts = KeptAddressParts(ReadFields(record));
        // With no parts kept, empty parts still fill the four columns, so every row has the same
        // column count.
        for (const QString& part : parts.value_or(AddressParts{})) {
            out += ',';
            AppendField(out, ToStored(part));
        }
        separators += 4;
    }
    // Separators alone are a row a reader skips, as spreadsheets leave them after the last row.
    if (out.size() - start == separators) out.insert(start, "\"\"");
    out += "\r\n";
}

} // namespace telvara::exchange
