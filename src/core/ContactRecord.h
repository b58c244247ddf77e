#pragma once
// The 2060-byte contact record, the same layout in memory and in the contact data file.
#include <QString>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace telvara {

static_assert(std::endian::native == std::endian::little, "the contact file holds little-endian words");

// A length-prefixed text of at most 255 bytes; bytes past the length are not defined.
struct ShortText {
    uint8_t length;
    char chars[255];

    const char* data() const { return chars; }
    int size() const { return length; }
    bool Is(const char* text, int n) const { return length == n && std::memcmp(chars, text, n) == 0; }
    void Set(const char* text, int n); // cuts to 255 and zeroes the rest
};
static_assert(sizeof(ShortText) == 256);

enum ContactField : int {
    kLastName,
    kFirstName,
    kAddress1,
    kAddress2,
    kHomePhone,
    kBusinessPhone,
    kEmail,
    kComments,
    kFieldCount
};

struct TContactRecord {
    ShortText field[kFieldCount];
    int32_t position;  // 1-based place in index order; -1 marks a deleted record
    uint32_t leftLink; // meaningless on disk; the index keeps its links elsewhere and these stay 0
    uint32_t rightLink;

    const ShortText& LastName() const { return field[kLastName]; }
    const ShortText& FirstName() const { return field[kFirstName]; }
};
static_assert(sizeof(TContactRecord) == 2060, "a contact record is 2060 bytes");
static_assert(offsetof(TContactRecord, position) == 2048);
static_assert(offsetof(TContactRecord, leftLink) == 2052);
static_assert(offsetof(TContactRecord, rightLink) == 2056);
static_assert(std::is_trivially_copyable_v<TContactRecord>);

inline constexpr int kRecordSize = sizeof(TContactRecord);

// A deleted record has position -1, or a last and a first name that are both one space.
bool IsDeletedRecord(const TContactRecord& rec, int32_t position);
inline bool IsDeletedRecord(const TContactRecord& rec) {
    return IsDeletedRecord(rec, rec.position);
}

// Every text becomes " " and the position -1.
void MarkRecordDeleted(TContactRecord& rec);

// Zeroes the undefined bytes after each text and the two link words, as the file is written.
void NormaliseRecord(TContactRecord& rec);

// The eight texts of a contact as the main window shows them. Comment lines are separated by
// "\n" here and by CR LF in the record, where each line break counts two bytes.
struct ContactFields {
    std::array<QString, kFieldCount> text;
    QString& operator[](int i) { return text[i]; }
    const QString& operator[](int i) const { return text[i]; }
    bool operator==(const ContactFields&) const = default;
};

// The text a field keeps in the record: in the comments every line break becomes CR LF.
QString RecordText(int field, QStringView text);

// Whether a box's text stores whole in its field (comments with CR LF line breaks), so a box can refuse input
// that would not fit.
bool FieldFits(int field, QStringView text);

// The bytes a field's text needs (see StoredSize), for a box that lets an over-long text only shrink; -1 when no
// bytes hold it.
qsizetype FieldStoredSize(int field, QStringView text);

// A new record filled from the texts, position 0, no links. A text equal to what ReadFields gives for the same
// field of `original` keeps the original's bytes, so saving an edit leaves every field the user did not change as
// it was (an old Windows-1252 text, comments with lone LF or CR line ends). Any other text is stored whole
// (StoredForm); one that does not fit is cut at a character boundary as a last resort and `whole`, when given, turns
// false. The window never meets that cut: its boxes refuse text that does not fit.
TContactRecord MakeRecord(const ContactFields& fields, const TContactRecord* original = nullptr, bool* whole = nullptr);

// The first field that MakeRecord would cut, or -1 when every text is stored whole.
int FieldThatDoesNotFit(const ContactFields& fields, const TContactRecord* original = nullptr);
// What the person is told of that field: "The last name is too long to keep. Please shorten it."
QString FieldTooLongMessage(int field);

// "First Last", as the questions about a contact name it.
QString FirstAndLastName(const TContactRecord& rec);

// The letter of the last name's first character, 0 for A to 25 for Z (a to z alike); -1 for any other or none.
int InitialLetter(const TContactRecord& rec);

// The texts of a record as the window shows them; comment line breaks (CR LF, or a lone LF or CR from another
// program) become "\n".
ContactFields ReadFields(const TContactRecord& rec);

// The sort key: last name, a space, first name, with a to z upper-cased. `out` must hold 511 bytes.
int BuildKey(const TContactRecord& rec, char* out);
int BuildKey(const char* last, int lastSize, const char* first, int firstSize, char* out);

} // namespace telvara
