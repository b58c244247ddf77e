#pragma once
// The one table between the eight fields of a contact and what other programs call the pieces of a contact
// (vCard properties and types, CSV column names), and the builder that fits a contact from another program
// into the eight fields, keeping what has no field of its own as "Label: value" lines in the comments.
#include "core/ContactRecord.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvara::exchange {

// Where a piece of a contact lands in the book.
enum class Target : int8_t {
    LastName = kLastName,
    FirstName = kFirstName,
    Address1 = kAddress1,
    Address2 = kAddress2,
    HomePhone = kHomePhone,
    BusinessPhone = kBusinessPhone,
    Email = kEmail,
    Comments = kComments,
    CommentLine, // a "Label: value" line in the comments
    Locality,    // the parts of address line 2, when a spreadsheet has a column for each
    Region,
    PostalCode,
    Country,
    Skip,
};

inline bool IsField(Target t) {
    return int(t) >= 0 && int(t) < kFieldCount;
}

// One row of the table.
struct ExchangeItem {
    Target target;
    const char* label;    // the comment line's label; for a field or an address part, its name in reports
    const char* property; // the vCard property, or nullptr
    const char* type;     // the TYPE that picks this item among the property's values, or nullptr
    int part;             // for N: the component (0 family, 1 given, 2 additional, 3 prefix, 4 suffix); else -1
    const char* columns;  // the CSV column names it answers to, '|' between them; the first is the one written
};

std::span<const ExchangeItem> ExchangeItems();

// The row of a field (kLastName ... kComments).
const ExchangeItem& FieldItem(int field);
// The comment-line row with exactly this label, or nullptr.
const ExchangeItem* LineItem(QStringView label);
// The kinds of a vCard value the mapping tells apart (TYPE=home,cell...), as a set of bits; it keeps no others.
using TypeSet = uint32_t;
// The bit of a type, in any case; 0 for a type the mapping does not use.
TypeSet TypeOf(QByteArrayView name);
// The bits of the types the mapping tells apart, as TypeOf gives them.
inline constexpr TypeSet kHomeType = 1 << 0, kWorkType = 1 << 1, kCellType = 1 << 2, kFaxType = 1 << 3,
                         kPagerType = 1 << 4, kVoiceType = 1 << 5, kInternetType = 1 << 6, kPrefType = 1 << 7;
// Appends the names of the types in a set, lower case, in a fixed order (home, work, cell, fax, pager, voice,
// internet, pref), with a comma between them.
void AppendTypeNames(QByteArray& out, TypeSet types);

// The comment-line row a vCard property and its types give (a TEL of type cell: "Mobile"), or nullptr when the
// property is not one the comments keep.
const ExchangeItem* LineItemFor(QByteArrayView property, TypeSet types);
// The row whose CSV column names include `header` (compared without case, spaces, '-', '_' and '.'), or nullptr.
const ExchangeItem* ColumnItem(QStringView header);

// The lines that remember how a contact came, so that it goes back out the same way. They stand after every
// other line of the comments, in this order:
//   "Home Phone is: mobile"  the home phone holds a number of another kind (a contact whose only number is a mobile)
//   "Address 2 is: postal code, city, country"  the parts address line 2 was made of, in their order
//   "UID: ..."  the contact's own UID, when it came with one that is not the one it would be given anyway
enum class Remembered { HomePhoneKind, Address2Parts, Uid };
const ExchangeItem& RememberedItem(Remembered which);
// The remembered kind of a line's row, or nullopt for any other row.
std::optional<Remembered> RememberedOf(const ExchangeItem& item);

// The kinds of phone numbers the book tells apart, by the most particular type a number has: a home fax is a fax,
// a work mobile a mobile. A number of no kind the mapping knows (voice, video, none) is Other.
enum class NumberKind : int8_t { Home, Work, Other, Mobile, Fax, Pager };
NumberKind KindOfNumber(TypeSet types);
// Where each of a contact's numbers goes, given their types in the order they come: the first number typed home
// to Home Phone, the first typed work to Business Phone, numbers of no kind to the phone fields still empty, in
// order; everything else (mobile, fax, pager, a second number of a kind) to a comment line of its kind. A contact
// whose only numbers are mobiles gets its first one in Home Phone, so that it can still be dialled, and `homeKind`
// says so.
struct NumberPlaces {
    std::vector<int> field; // for each number: kHomePhone, kBusinessPhone, or -1 for a comment line
    TypeSet homeKind = 0;   // the type of the number in Home Phone when it is not a home number, else 0
};
NumberPlaces PlaceNumbers(std::span<const TypeSet> numbers);
// The word "Home Phone is" keeps for a kind of number ("mobile"), and the type such a word stands for (0 for none).
QString KindWord(TypeSet types);
TypeSet KindOfWord(QStringView word);

// How a contact's name reads as one text: "First Last", or whichever of the two there is.
QString DisplayName(QStringView first, QStringView last);
// Whether `text` is DisplayName(first, last), without making it.
bool IsDisplayName(QStringView text, QStringView first, QStringView last);
// A name as one text split into first and last name: "Last, First" or "First ... Last".
void SplitFullName(QStringView full, QString& first, QString& last);
// A text with its line breaks (CR LF, CR, LF) turned into ", " between the non-empty lines, for a one-line field.
QString OneLine(QStringView text);
QString OneLine(const QString& text); // the text itself, shared, when it has no line break
// Address line 2 from its parts: "postal code locality, region, country", leaving out what is empty.
QString AddressLine2(QStringView postalCode, QStringView locality, QStringView region, QStringView country);
// The parts of address line 2, in the order of the Target values Locality ... Country.
using AddressParts = std::array<QString, 4>;
// How "Address 2 is" remembers the parts of an address line 2 that AddressLine2 made: the names of the parts it
// holds, in their order ("postal code, city, country"; a postal code of several words says how many). Empty when
// nothing needs remembering (the line is a city alone, or nothing) or when the line would not split back into
// these parts (a part holding ", ").
QString AddressShape(const AddressParts& parts);
// The parts of `line` as `shape` names them; nullopt when the line does not read so (it was changed since).
std::optional<AddressParts> SplitAddressLine2(QStringView line, QStringView shape);

// A contact as it would come into the book: the eight texts and, in words, what of it can't be stored.
struct FittedContact {
    ContactFields fields;
    QStringList notKept;
    bool empty = true; // nothing at all to store
};

class ContactBuilder {
public:
    // The first text given for a field is the one it gets (later ones are the caller's to turn into lines).
    void SetField(int field, const QString& text);
    bool HasField(int field) const { return !fields_[field].isEmpty(); }
    const QString& Field(int field) const { return fields_[field]; }
    // A note for the comments; several notes are kept one after the other.
    void AddNote(QStringView text);
    // A "Label: value" line for the comments; an empty value adds nothing.
    void AddLine(QStringView label, QStringView value);
    void AddLine(QLatin1StringView label, const QString& value);
    // A line that remembers how the contact came; it goes after every other line. It is left out when the notes
    // hold that very line already (a contact's comments written out whole as its note).
    void Remember(Remembered which, const QString& value);
    // Something of the contact that the book has no place for at all, in words.
    void NotKept(const QString& what) { notKept_ << what; }

    // The contact fitted into its fields. A one-line text too long for its field is cut to what fits, and kept
    // whole as a comment line as well when that fits in the comments; the notes come first in the comments,
    // then the lines, as many as fit. What is cut or left out is listed.
    FittedContact Fit() const;

private:
    ContactFields fields_;
    QString note_;
    bool haveNote_ = false;
    QStringList lines_;
    std::array<QString, 3> remembered_;
    QStringList notKept_;
};

// A contact as its record stores it, packed: each field's length and bytes one after the other, without the
// record's unused bytes. An import holds its contacts so until they come into the book.
class PackedRecord {
public:
    PackedRecord() = delete;                            // always made from the fields it holds
    explicit PackedRecord(const ContactFields& fields); // the bytes the record of these fields stores
    // The record, as AddContacts takes it (the unused bytes are not set).
    void UnpackInto(TContactRecord& rec) const;
    TContactRecord Record() const;
    QByteArrayView Field(int field) const;
    // BuildKey of the record, and a hash of it (KeyHash), made with the record.
    int Key(char* out) const;
    uint64_t KeyHash() const { return keyHash_; }

private:
    std::string bytes_;
    uint64_t keyHash_ = 0;
};

// The hash of a key that BuildKey made, for finding contacts of the same name.
uint64_t KeyHash(const char* key, int size);

// The record a fitted contact is stored as.
TContactRecord RecordOf(const ContactFields& fields);
inline TContactRecord RecordOf(const FittedContact& contact) {
    return RecordOf(contact.fields);
}

// The comment lines at the end of a contact's comments that name a piece of the table ("Mobile: 555 0100"),
// and the comments before them.
struct CommentParts {
    QString note;
    QStringList lines; // "Label: value", each with a label of the table and a value
};
CommentParts SplitComments(QStringView comments);

} // namespace telvara::exchange
