// fuzz-vcard: the vCard reader and the mapping of a card into the book.
//  - any bytes read without a crash, within the reader's limits (lines, properties, bytes per card);
//  - the cards do not depend on how the file is cut into pieces: all at once, and in pieces whose size the
//    first byte picks, give the same contacts;
//  - where the import cuts a file between its threads (LastCardCut, from the file's start or from within it), a
//    reader of each part brings what one reader of the whole file does;
//  - what a contact is fitted to is what is stored, with nothing cut on the way;
//  - every contact that comes in is written as a card (3.0 and 4.0) with one UID, and reads back as exactly the
//    same contact, losing nothing;
//  - a stored record never looks deleted.
#include "core/exchange/VCardMapping.h"

#include "core/Text.h"

#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace telvara;
using namespace telvara::exchange;
using fuzz::Expect;

namespace {

constexpr VCardLimits kLimits{4096, 16384, 50};

std::vector<FittedContact> Read(const uint8_t* data, size_t size, size_t piece) {
    std::vector<FittedContact> contacts;
    VCardReader reader([&](VCard&& card) { contacts.push_back(ContactFromCard(card)); }, kLimits);
    for (size_t at = 0; at < size; at += piece)
        reader.Feed(reinterpret_cast<const char*>(data + at), qsizetype(std::min(piece, size - at)));
    reader.Finish();
    return contacts;
}

bool Same(const std::vector<FittedContact>& a, const std::vector<FittedContact>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].fields != b[i].fields || a[i].notKept != b[i].notKept || a[i].empty != b[i].empty) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<FittedContact> whole = Read(data, size, size ? size : 1);
    const size_t piece = size > 0 ? data[0] % 17 + 1 : 1;
    Expect(Same(whole, Read(data, size, piece)), "the cards depend on how the file is cut into pieces");

    // A cut found from the start of the file, and one found in the bytes after its first third.
    for (size_t from : {size_t(0), size / 3}) {
        const qsizetype found =
            LastCardCut(QByteArrayView(reinterpret_cast<const char*>(data + from), qsizetype(size - from)), from == 0);
        if (found <= 0) continue;
        const size_t cut = from + size_t(found);
        std::vector<FittedContact> parts = Read(data, cut, cut);
        const std::vector<FittedContact> rest = Read(data + cut, size - cut, size - cut);
        parts.insert(parts.end(), rest.begin(), rest.end());
        Expect(Same(whole, parts), "the cards change where the import cuts the file between threads");
    }

    for (const FittedContact& c : whole) {
        if (c.empty) continue;
        const TContactRecord record = RecordOf(c);
        Expect(!IsDeletedRecord(record, 0), "a contact comes in as a deleted record");
        const ContactFields stored = ReadFields(record);
        ContactFields fitted = c.fields;
        fitted[kComments] = WithLineBreaks(fitted[kComments], u"\n");
        if (!record.FirstName().Is("", 0) || c.fields[kFirstName].isEmpty()) // not a name of two spaces
            Expect(ReadFields(record) == fitted, "a contact is not stored as it was fitted");
        for (VCardVersion version : {VCardVersion::V30, VCardVersion::V40}) {
            QByteArray out;
            WriteCard(out, CardFromContact(stored, version), version);
            std::vector<FittedContact> back;
            VCardReader reader([&](VCard&& card) { back.push_back(ContactFromCard(card)); });
            reader.Feed(out.constData(), out.size());
            reader.Finish();
            Expect(back.size() == 1, "a written card does not read back as one card");
            int uids = 0;
            for (const VProperty& p : CardFromContact(stored, version).properties) uids += Named(p, "UID");
            Expect(uids == 1, "a written card has no UID, or more than one");
            Expect(back[0].fields == stored, "a written card reads back as another contact");
            Expect(back[0].notKept.isEmpty(), "a written card loses something when it is read back");
            for (const QByteArray& line : out.split('\n'))
                Expect(line.size() <= 76, "a written line is longer than 75 octets");
        }
    }
    return 0;
}
