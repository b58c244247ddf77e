#include "core/exchange/ContactMapping.h"
#include "core/Text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>

namespace telvara::exchange {

namespace {

using T = Target;

// Every piece of a contact that goes in or out. The fields first, in record order; then the parts of address
// line 2 that spreadsheets keep in columns of their own; then the comment lines, in the order a card lists them.
constexpr ExchangeItem kItems[] = {
    {T::LastName, "Last Name", "N", nullptr, 0, "Last Name|Family Name|Surname|Lastname|Last|Name Last"},
    {T::FirstName, "First Name", "N", nullptr, 1, "First Name|Given Name|Forename|Firstname|First|Name First"},
    {T::Address1, "Address 1", "ADR", "home", -1,
     "Address 1|Address|Street|Street Address|Home Street|Home Address|Address Line 1|Home Street 1"},
    {T::Address2, "Address 2", "ADR", "home", -1, "Address 2|Address Line 2|Home Street 2"},
    {T::HomePhone, "Home Phone", "TEL", "home", -1,
     "Home Phone|Phone|Telephone|Phone Number|Home Telephone|Private Phone|Home Phone Number|Primary Phone"},
    {T::BusinessPhone, "Business Phone", "TEL", "work", -1,
     "Business Phone|Work Phone|Office Phone|Business Telephone|Work Telephone|Company Main Phone"},
    {T::Email, "E-mail", "EMAIL", nullptr, -1,
     "E-mail Address|Email|E-mail|Email Address|E-mail 1 Address|Primary Email|Mail|Personal Email"},
    {T::Comments, "Comments", "NOTE", nullptr, -1, "Comments|Notes|Note|Comment|Remarks"},

    {T::Locality, "City", nullptr, nullptr, -1, "City|Home City|Town|Locality"},
    {T::Region, "State", nullptr, nullptr, -1, "State|Home State|Region|Province|County|State/Province"},
    {T::PostalCode, "Postal Code", nullptr, nullptr, -1,
     "Postal Code|Home Postal Code|ZIP|ZIP Code|Postcode|Post Code|ZIP/Postal Code"},
    {T::Country, "Country", nullptr, nullptr, -1, "Country|Home Country|Country/Region|Home Country/Region"},

    {T::CommentLine, "Full Name", "FN", nullptr, -1, "Full Name|Display Name|Name"},
    {T::CommentLine, "Name Prefix", "N", nullptr, 3, "Name Prefix|Prefix|Title"},
    {T::CommentLine, "Middle Name", "N", nullptr, 2, "Middle Name|Additional Name|Middle"},
    {T::CommentLine, "Name Suffix", "N", nullptr, 4, "Name Suffix|Suffix"},
    {T::CommentLine, "Nickname", "NICKNAME", nullptr, -1, "Nickname"},
    {T::CommentLine, "Fax", "TEL", "fax", -1, "Fax|Business Fax|Home Fax|Fax Number|Other Fax"},
    {T::CommentLine, "Pager", "TEL", "pager", -1, "Pager"},
    {T::CommentLine, "Mobile", "TEL", "cell", -1, "Mobile Phone|Mobile|Cell Phone|Cell|Mobile Number|Handy"},
    {T::CommentLine, "Home Phone 2", "TEL", "home", -1, "Home Phone 2"},
    {T::CommentLine, "Business Phone 2", "TEL", "work", -1, "Business Phone 2|Work Phone 2"},
    {T::CommentLine, "Phone", "TEL", nullptr, -1, "Other Phone|Phone 2"},
    {T::CommentLine, "E-mail", "EMAIL", nullptr, -1,
     "E-mail 2 Address|E-mail 3 Address|Email 2|Secondary Email|Other Email|Work Email"},
    {T::CommentLine, "Business Address", "ADR", "work", -1, "Business Address|Work Address|Business Street"},
    {T::CommentLine, "Home Address", "ADR", "home", -1, "Home Address 2"},
    {T::CommentLine, "Address", "ADR", nullptr, -1, "Other Address|Other Street"},
    {T::CommentLine, "Organization", "ORG", nullptr, -1, "Company|Organization|Organisation|Company Name"},
    {T::CommentLine, "Job Title", "TITLE", nullptr, -1, "Job Title|Position"},
    {T::CommentLine, "Role", "ROLE", nullptr, -1, "Role|Profession"},
    {T::CommentLine, "Birthday", "BDAY", nullptr, -1, "Birthday|Birth Date|Date of Birth"},
    {T::CommentLine, "Anniversary", "ANNIVERSARY", nullptr, -1, "Anniversary"},
    {T::CommentLine, "Web Page", "URL", nullptr, -1, "Web Page|Website|Web Site|URL|Homepage|Home Page"},
    {T::CommentLine, "Messenger", "IMPP", nullptr, -1, "Messenger|IM Address"},
    {T::CommentLine, "Categories", "CATEGORIES", nullptr, -1, "Categories|Groups|Group Membership"},
    {T::CommentLine, "Gender", "GENDER", nullptr, -1, "Gender"},
    {T::CommentLine, "Related", "RELATED", nullptr, -1, "Related|Spouse"},

    // What is remembered to write a contact back as it came: these lines come after all others, in this order.
    {T::CommentLine, "Home Phone is", nullptr, nullptr, -1, ""},
    {T::CommentLine, "Address 2 is", nullptr, nullptr, -1, ""},
    {T::CommentLine, "UID", "UID", nullptr, -1, "UID"},
};
// Index of the first of the last three rows, which must stay last and in the order of Remembered
// (HomePhoneKind, Address2Parts, Uid); RememberedItem and RememberedOf both count from here.
constexpr size_t kRemembered = std::size(kItems) - 3;

// Drops spaces, '-', '_' and '.' and case-folds the rest, so "E-mail Address" and "email_address"
// both become "emailaddress" and match each other.
QString Squeezed(QStringView header) {
    QString s;
    s.reserve(header.size());
    for (QChar c : header)
        if (c != u' ' && c != u'-' && c != u'_' && c != u'.') s += c.toCaseFolded();
    return s;
}

// In the order of their bits (kHomeType ... kPrefType).
constexpr const char* kTypeNames[] = {"home", "work", "cell", "fax", "pager", "voice", "internet", "pref"};

} // namespace

std::span<const ExchangeItem> ExchangeItems() {
    return kItems;
}

// Indexes the table by position, so it relies on the field rows coming first in record order;
// `field` is not range-checked and must be a field number.
const ExchangeItem& FieldItem(int field) {
    return kItems[field];
}

// Looks only at comment-line rows and compares labels exactly and with case, so "E-mail" gives the
// comment row, never the Email field row; the three remembered rows are comment lines too and are
// found here.
const ExchangeItem* LineItem(QStringView label) {
    for (const ExchangeItem& item : kItems)
        if (item.target == T::CommentLine && label == QLatin1StringView(item.label)) return &item;
    return nullptr;
}

// Returns a single bit, the position of the matching name in kTypeNames, or 0 when nothing
// matches; an empty name matches no entry.
TypeSet TypeOf(QByteArrayView name) {
    for (size_t i = 0; i < std::size(kTypeNames); ++i) {
        const char* known = kTypeNames[i];
        qsizetype k = 0;
        while (k < name.size() && known[k] && (name[k] | 0x20) == known[k]) ++k; // the names are lower-case letters
        if (k == name.size() && !known[k]) return TypeSet(1) << i;
    }
    return 0;
}

// Walks the bits in kTypeNames order and ignores any bit beyond it, so kCellType|kHomeType gives
// "home,cell" whatever order the bits were set in.
void AppendTypeNames(QByteArray& out, TypeSet types) {
    bool first = true;
    for (size_t i = 0; i < std::size(kTypeNames); ++i) {
        if (!(types & (TypeSet(1) << i))) continue;
        if (!first) out += ',';
        out += kTypeNames[i];
        first = false;
    }
}

// Table order decides ties: among TEL rows the fax row comes before pager, mobile, home and work,
// so home|fax gives "Fax". A TEL with no known type, or voice only, falls to the untyped "Phone"
// row, and a property no comment row carries gives nullptr.
const ExchangeItem* LineItemFor(QByteArrayView property, TypeSet types) {
    // The first row whose type the value has, else the property's row without a type: a number's most particular
    // kind names it (a home fax is a fax, a work mobile a mobile).
    const ExchangeItem* untyped = nullptr;
    for (const ExchangeItem& item : kItems) {
        // Skips field and address rows, rows without a property, the N components (part >= 0),
        // rows of other properties, and FN, so the "Full Name" row is never returned here.
        if (item.target != T::CommentLine || !item.property || item.part >= 0 || property != item.property ||
            property == "FN")
            continue;
        if (!item.type) {
            if (!untyped) untyped = &item;
        } else if (types & TypeOf(item.type)) {
            return &item;
        }
    }
    return untyped;
}

// The first matching row in table order wins, so a header that names a field, such as "Phone" or
// "E-mail", goes to the field row before any comment row.
const ExchangeItem* ColumnItem(QStringView header) {
    const QString wanted = Squeezed(header);
    // Without this, an empty or all-punctuation header would match the remembered rows, whose
    // column list is empty and squeezes to an empty name.
    if (wanted.isEmpty()) return nullptr;
    for (const ExchangeItem& item : kItems)
        for (QStringView name : QString::fromLatin1(item.columns).split(u'|'))
            if (Squeezed(name) == wanted) return &item;
    return nullptr;
}

const ExchangeItem& RememberedItem(Remembered which) {
    return kItems[kRemembered + size_t(which)];
}

// `item` must be a row of kItems, because its position is found by pointer subtraction; any row
// before the last three gives nullopt.
std::optional<Remembered> RememberedOf(const ExchangeItem& item) {
    const size_t at = size_t(&item - kItems);
    if (at < kRemembered || at >= std::size(kItems)) return std::nullopt;
    return Remembered(at - kRemembered);
}

// The checks go from most to least particular, so home|cell is Mobile, work|fax is Fax, and voice
// alone or no type at all is Other.
NumberKind KindOfNumber(TypeSet types) {
    if (types & kFaxType) return NumberKind::Fax;
    if (types & kPagerType) return NumberKind::Pager;
    if (types & kCellType) return NumberKind::Mobile;
    if (types & kHomeType) return NumberKind::Home;
    if (types & kWorkType) return NumberKind::Work;
    return NumberKind::Other;
}

// Three passes. Take types [cell, voice, work]: the first pass sets work = 2; the second gives the
// untyped voice number, index 1, to home; the result is field = [-1, kHomePhone, kBusinessPhone],
// and the mobile goes to a comment line.
NumberPlaces PlaceNumbers(std::span<const TypeSet> numbers) {
    NumberPlaces places;
    places.field.assign(numbers.size(), -1);
    int home = -1, work = -1;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const NumberKind kind = KindOfNumber(numbers[i]);
        if (kind == NumberKind::Home && home < 0) home = int(i);
        if (kind == NumberKind::Work && work < 0) work = int(i);
    }
    // Untyped numbers fill home first, then work, in order, and the loop stops as soon as both
    // places are taken.
    for (size_t i = 0; i < numbers.size() && (home < 0 || work < 0); ++i) {
        if (KindOfNumber(numbers[i]) != NumberKind::Other) continue;
        if (home < 0)
            home = int(i);
        else if (work < 0)
            work = int(i);
    }
    // The mobile fallback runs only when neither phone field got a number, so a contact with a
    // work number and a mobile keeps the mobile in the comments.
    if (home < 0 && work < 0)
        for (size_t i = 0; i < numbers.size(); ++i)
            if (KindOfNumber(numbers[i]) == NumberKind::Mobile) {
                home = int(i);
                places.homeKind = kCellType;
                break;
            }
    if (home >= 0) places.field[size_t(home)] = kHomePhone;
    if (work >= 0) places.field[size_t(work)] = kBusinessPhone;
    return places;
}

// The lower-cased label of the TEL comment row for these types: kCellType gives "mobile", kFaxType
// "fax", and no type gives "phone".
QString KindWord(TypeSet types) {
    const ExchangeItem* item = LineItemFor("TEL", types);
    return item ? QString::fromLatin1(item->label).toLower() : QString();
}

// Only the mobile, fax and pager words are recognised, without case and after trimming, so "Mobile
// " gives kCellType and any other word gives 0.
TypeSet KindOfWord(QStringView word) {
    for (const TypeSet type : {kCellType, kFaxType, kPagerType})
        if (const ExchangeItem* item = LineItemFor("TEL", type);
            item && word.trimmed().compare(QLatin1StringView(item->label), Qt::CaseInsensitive) == 0)
            return type;
    return 0;
}

QString DisplayName(QStringView first, QStringView last) {
    if (first.isEmpty()) return last.toString();
    if (last.isEmpty()) return first.toString();
    return first.toString() + QLatin1Char(' ') + last.toString();
}

// A comma after the first character means "Last, First": "Smith, Ann" gives last "Smith" and first
// "Ann". A leading comma is ignored and falls through to the space rule.
void SplitFullName(QStringView full, QString& first, QString& last) {
    const QStringView name = full.trimmed();
    if (const qsizetype comma = name.indexOf(u','); comma > 0) {
        last = name.left(comma).trimmed().toString();
        first = name.mid(comma + 1).trimmed().toString();
        return;
    }
    // Without a comma the last space splits the name: "Ann Marie Smith" gives first "Ann Marie"
    // and last "Smith". With no space the whole name becomes the last name and the first name is
    // empty.
    const qsizetype space = name.lastIndexOf(u' ');
    if (space < 0) {
        first.clear();
        last = name.toString();
        return;
    }
    first = name.left(space).trimmed().toString();
    last = name.mid(space + 1).toString();
}

// Compares lengths, then prefix, separator and suffix, so no joined string is built; both names
// empty means only an empty text matches.
bool IsDisplayName(QStringView text, QStringView first, QStringView last) {
    if (first.isEmpty()) return text == last;
    if (last.isEmpty()) return text == first;
    return text.size() == first.size() + 1 + last.size() && text.startsWith(first) && text[first.size()] == u' ' &&
           text.endsWith(last);
}

QString OneLine(const QString& text) {
    // Returns the given string unchanged when it holds no CR or LF, and otherwise hands it to the
    // view overload.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c == u'\n' || c == u'\r'; })) return text;
    return OneLine(QStringView(text));
}

QString OneLine(QStringView text) {
    if (!text.contains(u'\n') && !text.contains(u'\r')) return text.toString();
    QStringList parts;
    // Lines that are blank or hold only white space are dropped, while the kept lines keep their
    // own spaces, so "12 Main St\r\n\r\nFlat 3" becomes "12 Main St, Flat 3".
    for (QStringView line : WithLineBreaks(text, u"\n").split(u'\n'))
        if (!line.trimmed().isEmpty()) parts << line.toString();
    return parts.join(QStringLiteral(", "));
}

QString AddressLine2(QStringView postalCode, QStringView locality, QStringView region, QStringView country) {
    QString line;
    // The extra 5 is room for one space and two ", " separators, the most the line can gain.
    line.reserve(postalCode.size() + locality.size() + region.size() + country.size() + 5);
    line += postalCode;
    // The postal code and the locality share the first piece, with one space between them. For
    // example ("1234 AB", "Delft", "", "NL") gives "1234 AB Delft, NL".
    if (!postalCode.isEmpty() && !locality.isEmpty()) line += u' ';
    line += locality;
    for (QStringView part : {region, country}) {
        if (part.isEmpty()) continue;
        if (!line.isEmpty()) line += u", ";
        line += part;
    }
    return line;
}

namespace {

// The name a part of address line 2 has in "Address 2 is", in the order of AddressParts.
QString PartName(int part) {
    // Relies on Target::Locality through Country being consecutive in the same order as kLocality
    // through kCountry, and returns the lower-cased label: "city", "state", "postal code" or
    // "country".
    for (const ExchangeItem& item : kItems)
        if (int(item.target) == int(Target::Locality) + part) return QString::fromLatin1(item.label).toLower();
    return {};
}

// Positions in AddressParts, matching the order of the Target values Locality, Region, PostalCode
// and Country.
constexpr int kLocality = 0, kRegion = 1, kPostalCode = 2, kCountry = 3;

// The parts in the order address line 2 holds them.
constexpr int kLineOrder[] = {kPostalCode, kLocality, kRegion, kCountry};

// Counts spaces plus one, so an empty text counts as one word and a double space counts as an
// extra word.
int WordCount(QStringView text) {
    return int(text.count(u' ')) + 1;
}

} // namespace

QString AddressShape(const AddressParts& parts) {
    // A line made of a locality alone, or of nothing, needs no shape, so the result is empty.
    if (parts[kPostalCode].isEmpty() && parts[kRegion].isEmpty() && parts[kCountry].isEmpty()) return {};
    QStringList names;
    for (const int part : kLineOrder) {
        if (parts[part].isEmpty()) continue;
        QString name = PartName(part);
        // The word count tells SplitAddressLine2 where the postal code ends and the city begins,
        // since only a space separates them: "1234 AB" with city and country gives "postal code (2
        // words), city, country".
        if (part == kPostalCode && WordCount(parts[part]) > 1)
            name += QStringLiteral(" (%1 words)").arg(WordCount(parts[part]));
        names << name;
    }
    const QString shape = names.join(QStringLiteral(", "));
    // The shape is kept only if splitting the joined line by it gives back exactly these parts; a
    // region holding ", " would fail this test and give an empty shape.
    const std::optional<AddressParts> back =
        SplitAddressLine2(AddressLine2(parts[kPostalCode], parts[kLocality], parts[kRegion], parts[kCountry]), shape);
    return back && *back == parts ? shape : QString();
}

std::optional<AddressParts> SplitAddressLine2(QStringView line, QStringView shape) {
    // The names, each once and in the order of the line.
    bool present[4] = {};
    int postalWords = 1;
    size_t next = 0;
    // Each name must match the next unused part in line order, so a repeated, misordered or
    // unknown name gives nullopt. An empty shape also gives nullopt, because "" begins with no
    // part name.
    for (QStringView name : shape.split(QStringLiteral(", "))) {
        name = name.trimmed();
        bool known = false;
        while (next < std::size(kLineOrder) && !known) {
            const int part = kLineOrder[next++];
            const QString partName = PartName(part);
            if (!name.startsWith(partName, Qt::CaseInsensitive)) continue;
            QStringView rest = name.mid(partName.size()).trimmed();
            // Reads "(2 words)": mid(1, size - 7) drops the '(' and "words)" to leave "2 ", which
            // trims to 2. A count that does not read as a number of 1 or more gives nullopt.
            if (part == kPostalCode && rest.startsWith(u'(') && rest.endsWith(QStringLiteral("words)"))) {
                postalWords = rest.mid(1, rest.size() - 7).trimmed().toInt();
                if (postalWords < 1) return std::nullopt;
                rest = {};
            }
            if (!rest.isEmpty()) return std::nullopt;
            present[part] = known = true;
        }
        if (!known) return std::nullopt;
    }
    const QList<QStringView> pieces = line.split(QStringLiteral(", "));
    const bool first = present[kPostalCode] || present[kLocality];
    // The postal code and the city together make one ", "-separated piece, so "1234 AB Delft, NL"
    // needs exactly two pieces for that shape.
    if (pieces.size() != qsizetype(first) + present[kRegion] + present[kCountry]) return std::nullopt;
    AddressParts parts;
    qsizetype at = 0;
    if (present[kPostalCode] && present[kLocality]) {
        // The postal code is its first words; the city the rest.
        qsizetype space = -1;
        // Finds the postalWords-th space: for 2 words, the space after "AB", so the postal code is
        // "1234 AB" and the city "Delft". Too few spaces gives nullopt.
        for (int w = 0; w < postalWords; ++w)
            if ((space = pieces[0].indexOf(u' ', space + 1)) < 0) return std::nullopt;
        parts[kPostalCode] = pieces[0].left(space).toString();
        parts[kLocality] = pieces[0].mid(space + 1).toString();
        ++at;
    } else if (first) {
        parts[present[kPostalCode] ? kPostalCode : kLocality] = pieces[at++].toString();
    }
    for (const int part : {kRegion, kCountry})
        if (present[part]) parts[part] = pieces[at++].toString();
    // A part the shape names but that came out empty could not have been written by AddressLine2,
    // which leaves empty parts out.
    for (int part = 0; part < 4; ++part)
        if (present[part] && parts[part].isEmpty()) return std::nullopt;
    // Rebuilding the line and comparing it rejects any line the pieces misread, such as one whose
    // spacing has changed.
    if (AddressLine2(parts[kPostalCode], parts[kLocality], parts[kRegion], parts[kCountry]) != line)
        return std::nullopt;
    return parts;
}

void ContactBuilder::SetField(int field, const QString& text) {
    // Only the first text that is not empty sticks, because an empty text leaves the field open.
    // The comments keep their line breaks, while every other field is flattened by OneLine.
    if (fields_[field].isEmpty()) fields_[field] = field == kComments ? text : OneLine(text);
}

void ContactBuilder::AddNote(QStringView text) {
    if (text.isEmpty()) return;
    // Notes are joined with a single '\n', and each note's own breaks are turned to '\n' as well.
    if (haveNote_) note_ += QLatin1Char('\n');
    note_ += WithLineBreaks(text, u"\n");
    haveNote_ = true;
}

void ContactBuilder::AddLine(QStringView label, QStringView value) {
    const QString one = OneLine(value);
    // Both the label and the value are flattened so the entry stays one comment line, which
    // SplitComments can then read back line by line.
    if (!one.isEmpty()) lines_ << OneLine(label) + QStringLiteral(": ") + one;
}

void ContactBuilder::AddLine(QLatin1StringView label, const QString& value) {
    // A label of the table is one line already.
    const QString one = OneLine(value);
    if (one.isEmpty()) return;
    QString line;
    line.reserve(label.size() + 2 + one.size()); // made in one allocation
    line.append(label).append(u": ").append(one);
    lines_ << std::move(line);
}

void ContactBuilder::Remember(Remembered which, const QString& value) {
    // A later call replaces an earlier one; an empty value leaves the line out of Fit.
    remembered_[size_t(which)] = OneLine(value);
}

namespace {

// FieldFits, at once for the short texts most contacts have: no UTF-16 unit needs more than three bytes, and a
// comment's line break of one unit becomes two.
bool Fits(int field, const QString& text) {
    if (text.size() * 3 <= kShortTextMax && text.isValidUtf16()) return true;
    return FieldFits(field, text);
}

// The longest beginning of `text` that its field stores whole. Cutting here rather than in the stored bytes keeps
// a comment's line break whole, so the contact reads back exactly as it was fitted.
QString Shortened(int field, const QString& text) {
    // Each UTF-16 unit needs at least one stored byte, so no more than kShortTextMax units can
    // fit. The loop steps back one unit at a time, and never stops after a high surrogate, so a
    // surrogate pair is never split.
    qsizetype n = std::min<qsizetype>(text.size(), kShortTextMax);
    while (n > 0 && (text[n - 1].isHighSurrogate() || !FieldFits(field, QStringView(text).left(n)))) --n;
    return text.left(n);
}

} // namespace

FittedContact ContactBuilder::Fit() const {
    FittedContact out;
    out.notKept = notKept_;
    QList<int> overflow; // one-line texts too long for their field, to keep whole in the comments
    // Covers every field numbered below kComments; an over-long one is cut at once and its whole
    // text is kept for a comment line further on.
    for (int i = 0; i < kComments; ++i) {
        out.fields[i] = fields_[i];
        if (!fields_[i].isEmpty()) out.empty = false;
        if (!Fits(i, fields_[i])) {
            overflow << i;
            out.fields[i] = Shortened(i, fields_[i]);
        }
    }
    QString comments = fields_[kComments];
    // The comments given as a field come first and the notes after them, joined with a '\n'.
    if (haveNote_) comments = comments.isEmpty() ? note_ : comments + QLatin1Char('\n') + note_;
    if (!comments.isEmpty() || !lines_.isEmpty()) out.empty = false;
    // The comments are cut before any line is added, so lines are added only while room is left
    // after them.
    if (!Fits(kComments, comments)) {
        out.notKept << QStringLiteral("The comments are too long; only their beginning is kept.");
        comments = Shortened(kComments, comments);
    }
    // A line is added only when the whole result still fits; a line that does not fit is skipped,
    // but later, shorter lines may still go in.
    auto append = [&](const QString& line) {
        const QString longer = comments.isEmpty() ? line : comments + QLatin1Char('\n') + line;
        if (!Fits(kComments, longer)) return false;
        comments = longer;
        return true;
    };
    // The order is fixed: the builder's lines first, then the whole texts of cut fields, and last
    // the remembered lines, as the header requires.
    for (const QString& line : lines_)
        if (!append(line)) out.notKept << QStringLiteral("No room in the comments for \"%1\".").arg(line);
    for (const int field : overflow) {
        const QString label = QString::fromLatin1(FieldItem(field).label);
        // A cut field whose full text fits as a comment line is not reported; only one that fits
        // nowhere is listed, with its full text.
        if (!append(label + QStringLiteral(": ") + fields_[field]))
            out.notKept
                << QStringLiteral("%1 is too long; only its beginning is kept: \"%2\".").arg(label, fields_[field]);
    }
    QStringList noteLines;
    for (size_t i = 0; i < remembered_.size(); ++i) {
        if (remembered_[i].isEmpty()) continue;
        const QString line =
            QLatin1StringView(RememberedItem(Remembered(i)).label) + QStringLiteral(": ") + remembered_[i];
        if (noteLines.isEmpty()) {
            // Built only once a remembered line exists, from the comments and notes as given
            // rather than as cut, so a line already carried in from an earlier export is not added
            // twice.
            noteLines = WithLineBreaks(fields_[kComments] + u'\n' + note_, u"\n").split(u'\n');
            noteLines << QString(); // never empty
        }
        if (noteLines.contains(line)) continue;
        if (!append(line)) out.notKept << QStringLiteral("No room in the comments for \"%1\".").arg(line);
    }
    out.fields[kComments] = comments;
    return out;
}

PackedRecord::PackedRecord(const ContactFields& fields) {
    // What MakeRecord does for a new contact, without copying each text on the way: the bytes are put together
    // here and kept in one allocation of their exact size.
    char packed[kFieldCount * (1 + kShortTextMax)];
    size_t used = 0;
    QString comments; // the comments with their line breaks as stored, when they have any
    for (int i = 0; i < kFieldCount; ++i) {
        const QString* field = &fields[i]; // no copy: most fields are stored as they are
        // Comments holding any of the listed characters go through WithLineBreaks to CR LF;
        // comments with LF only have each LF replaced directly, and comments with no break are
        // stored as they are.
        if (i == kComments && !field->isEmpty()) {
            const bool onlyLf = std::none_of(field->cbegin(), field->cend(), [](QChar c) {
                return c == u'\r' || c == QChar(0x2029) || c == QChar(0xFDD0) || c == QChar(0xFDD1);
            });
            if (!onlyLf) {
                comments = WithLineBreaks(*field, u"\r\n");
                field = &comments;
            } else if (field->contains(u'\n')) {
                comments = QString(*field).replace(u'\n', QStringLiteral("\r\n"));
                field = &comments;
            }
        }
        const QString& text = *field;
        // A short text is its UTF-8, written in place; a longer one takes the form that fits (ToStored).
        char utf8[kShortTextMax];
        // When size * 3 fits within kShortTextMax the UTF-8 cannot overflow, so it is encoded in
        // place; otherwise ToStored gives a form that fits, capped at kShortTextMax bytes. Either
        // way n never exceeds kShortTextMax.
        qsizetype n = text.size() * 3 <= kShortTextMax ? EncodeUtf8(text, utf8) : -1;
        QByteArray stored;
        const char* bytes = utf8;
        if (n < 0) {
            stored = ToStored(text, kShortTextMax, nullptr);
            bytes = stored.constData();
            n = std::min<qsizetype>(stored.size(), kShortTextMax);
        }
        // A last and a first name of one space each mark a deleted record: such a contact would vanish.
        if (i == kFirstName && n == 1 && bytes[0] == ' ' && packed[0] == 1 && packed[1] == ' ') {
            packed[used++] = '\0';
            continue;
        }
        packed[used++] = char(uint8_t(n));
        std::memcpy(packed + used, bytes, size_t(n));
        used += size_t(n);
    }
    // The bytes are copied once, at their exact length, into bytes_.
    bytes_.assign(packed, used);
    char key[2 * kShortTextMax + 1];
    // The key buffer holds two short texts plus one byte; the hash is made once here and KeyHash()
    // only returns it.
    keyHash_ = exchange::KeyHash(key, Key(key));
}

uint64_t KeyHash(const char* key, int size) {
    return std::hash<std::string_view>{}(std::string_view(key, size_t(size)));
}

// Walks the length bytes from the start: with earlier lengths of 3 and 5, field 2 begins at
// 1+3+1+5 = 10, where its own length byte sits.
QByteArrayView PackedRecord::Field(int field) const {
    size_t at = 0;
    for (int i = 0; i < field; ++i) at += 1 + uint8_t(bytes_[at]);
    return QByteArrayView(bytes_.data() + at + 1, uint8_t(bytes_[at]));
}

// Fills every rec.field in packed order and zeroes position and both links; the chars past each
// length are not written.
void PackedRecord::UnpackInto(TContactRecord& rec) const {
    const char* at = bytes_.data();
    for (ShortText& t : rec.field) {
        t.length = uint8_t(*at);
        std::memcpy(t.chars, at + 1, t.length);
        at += 1 + t.length;
    }
    rec.position = 0;
    rec.leftLink = rec.rightLink = 0;
}

TContactRecord PackedRecord::Record() const {
    TContactRecord rec;
    UnpackInto(rec);
    NormaliseRecord(rec);
    return rec;
}

// Relies on the first name being packed right after the last name, so its length byte sits just
// before its first character.
int PackedRecord::Key(char* out) const {
    const QByteArrayView last = Field(kLastName);
    const char* first = last.data() + last.size() + 1; // the first name follows its length byte
    return BuildKey(last.data(), int(last.size()), first, uint8_t(first[-1]), out);
}

TContactRecord RecordOf(const ContactFields& fields) {
    return PackedRecord(fields).Record();
}

// Scans back from the last line while each line reads "Label: value" with a table label and a
// value that is not empty; the first line that does not stops the scan. For example "Call after
// 6\nMobile: 555 0100" gives the note "Call after 6" and one line.
CommentParts SplitComments(QStringView comments) {
    CommentParts parts;
    const QList<QStringView> lines = comments.split(u'\n');
    qsizetype firstLine = lines.size();
    while (firstLine > 0) {
        const QStringView line = lines[firstLine - 1];
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        // colon <= 0 rules out a missing or empty label, and colon + 2 >= size rules out an empty
        // value.
        if (colon <= 0 || colon + 2 >= line.size() || !LineItem(line.left(colon))) break;
        --firstLine;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i < firstLine) {
            if (i > 0) parts.note += QLatin1Char('\n');
            parts.note += lines[i];
        } else {
            parts.lines << lines[i].toString();
        }
    }
    return parts;
}

} // namespace telvara::exchange
