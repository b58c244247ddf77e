#pragma once
// The mapping between a vCard and the eight fields of a contact: what a card read from a file becomes in the book,
// and the card a contact is written as. The bytes of a card are VCardSyntax's.
#include "core/exchange/ContactMapping.h"
#include "core/exchange/VCardSyntax.h"

namespace telvara::exchange {

// The card a contact is written as. The "Label: value" lines at the end of the comments go back out as the
// properties they came from, when the card then reads back as exactly this contact; otherwise the comments
// are written whole as the note.
VCard CardFromContact(const ContactFields& fields, VCardVersion version);

// What a card becomes in the book: N to last and first name (FN split only when N is missing or empty), the home
// (else the first) ADR to the address lines, the home and work TEL (else the first two) to the phone fields, the
// preferred (else the first) EMAIL to the e-mail field, NOTE to the comments, and the rest as comment lines.
FittedContact ContactFromCard(const VCard& card);

} // namespace telvara::exchange
