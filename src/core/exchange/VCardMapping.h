#pragma once
// The mapping between a vCard and the eight fields of a contact: what a card read from a file becomes in the book,
// and the card a contact is written as. The bytes of a card are VCardSyntax's.
#include "core/exchange/ContactMapping.h"
#include "core/exchange/VCardSyntax.h"

#include <QUuid>
#include <optional>

namespace telvara::exchange {

// The card a contact is written as. The "Label: value" lines at the end of the comments go back out as the
// properties they came from, when the card then reads back as exactly this contact; otherwise the comments
// are written whole as the note. Every card has a UID: the one its comments keep ("UID: ..."), else `madeUid`,
// else MadeUid of the contact as the only one of its name.
VCard CardFromContact(const ContactFields& fields, VCardVersion version, const QUuid& madeUid = {});

// The UID of a contact that came with none: a name-based UUID (version 5, in a namespace of Telvara's own) of
// the contact's name as the book compares names, so that it stays the same whatever else of the contact
// changes. Contacts of the same name (`sharedName`) would share it, so theirs is made of all their texts, and
// of `copy`, the number of identical contacts before it in the book.
QUuid MadeUid(const PackedRecord& contact, bool sharedName = false, int copy = 0);
// A UUID as a UID: "urn:uuid:..." in 4.0, the UUID alone in 3.0.
QString UidText(const QUuid& id, VCardVersion version);
// The UID that a contact's comments keep: the value of their last line "UID: ...", or empty.
QString KeptUid(QStringView comments);

// What a card becomes in the book: N to last and first name (FN split only when N is missing or empty), the home
// (else the first) ADR to the address lines, the home and work TEL (else the first two) to the phone fields, the
// preferred (else the first) EMAIL to the e-mail field, NOTE to the comments, and the rest as comment lines.
FittedContact ContactFromCard(const VCard& card);
// The same, and in `packed` the contact's record as it is stored, when it was made on the way (else nothing).
FittedContact ContactFromCard(const VCard& card, std::optional<PackedRecord>& packed);

} // namespace telvara::exchange
