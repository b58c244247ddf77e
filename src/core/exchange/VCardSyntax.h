#pragma once
// The syntax of vCards (versions 2.1, 3.0 and 4.0): a reader that takes a file in pieces with bounded memory and
// hands over cards of decoded properties (lines unfolded, quoted-printable and base64 decoded, parameters read,
// values unescaped), and a writer that escapes and folds. What a card means for a contact is VCardMapping's.
#include "core/exchange/ContactMapping.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace telvara::exchange {

// One property of a card, its value decoded (quoted-printable, base64, character set) and unescaped.
struct VProperty {
    QByteArray name;    // upper case, without its group ("item1.TEL" is TEL)
    TypeSet types = 0;  // TYPE=home,voice, TYPE=home;TYPE=voice and 2.1's bare HOME;VOICE alike
    int pref = 0;       // PREF=n, the lower the more preferred; a "pref" type counts as 1; 0 when not given
    QStringList values; // the components of a structured value (N, ADR, ORG, GENDER), else the one text
    bool HasType(TypeSet type) const { return types & type; }
    QString Value() const { return values.isEmpty() ? QString() : values.front(); }
};

// Whether a property has this name: the sizes first, as most names differ there.
inline bool Named(const VProperty& p, std::string_view name) {
    return size_t(p.name.size()) == name.size() && std::memcmp(p.name.constData(), name.data(), name.size()) == 0;
}

struct VCard {
    QByteArray version; // "2.1", "3.0", "4.0", or empty when the card does not say
    std::vector<VProperty> properties;
    QStringList notes; // what the reader had to leave out of the card, in words
};

enum class VCardVersion { V30, V40 };

// What one card may grow to; past it, lines and properties are left out and noted on the card.
struct VCardLimits {
    qsizetype maxLine = qsizetype(1) << 20;      // one property, unfolded
    qsizetype maxCardBytes = qsizetype(4) << 20; // the values one card keeps
    int maxProperties = 2000;
};

// Takes the bytes of a vCard file in pieces of any size and hands over each card as soon as it is complete.
// Unfolds lines (CR LF or LF, then a space or tab), joins quoted-printable soft line breaks, and keeps only the
// properties the mapping uses (pictures and sounds without their data, so that they can be reported). Anything
// it does not know is skipped; nothing stops the file. Memory stays within the limits whatever the input.
class VCardReader {
public:
    using Take = std::function<void(VCard&&)>;
    explicit VCardReader(Take take, VCardLimits limits = {});
    void Feed(const char* data, qsizetype size);
    // Ends the input: a last card without END:VCARD is handed over too, with a note.
    void Finish();

private:
    void PhysicalLine(const char* line, qsizetype size, bool tooLong);
    void LogicalLine();
    void Property(const char* head, qsizetype headSize, const char* value, qsizetype valueSize);
    void EndCard();
    void Append(QByteArray& to, bool& tooLong, const char* data, qsizetype size) const;
    bool PendingIsSoftBroken() const;

    Take take_;
    VCardLimits limits_;
    QByteArray line_; // the physical line being read
    bool lineTooLong_ = false;
    QByteArray pending_; // the logical line being unfolded
    bool pendingTooLong_ = false;
    bool havePending_ = false;
    bool inCard_ = false;
    qsizetype cardBytes_ = 0;
    bool cardFull_ = false;
    VCard card_;
};

// Where the bytes of a vCard file may be cut so that a reader of the bytes after the cut hands over exactly the
// cards a reader of the whole file would: the start of the last line "BEGIN:VCARD" that follows a line
// "END:VCARD" standing on its own. -1 when there is none. `atFileStart` says that `bytes` begin the file;
// otherwise only a cut whose lines before it are within `bytes` is found.
qsizetype LastCardCut(QByteArrayView bytes, bool atFileStart);

// Whether a birthday or anniversary is a date as 4.0 writes one (19800229, 1980-02-29, 1980-02, 1980, --0229,
// --02-29, ---29), rather than text ("in spring").
bool IsDateValue(QStringView value);

// Appends a card: UTF-8, CR LF line ends, values escaped, lines folded at 75 octets; in 4.0 a birthday or
// anniversary that is no date is marked as text.
void WriteCard(QByteArray& out, const VCard& card, VCardVersion version);

} // namespace telvara::exchange
