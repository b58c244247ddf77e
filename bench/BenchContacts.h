#pragma once
// The contacts every bench of the book times: made up, but shaped like a real book's (names with particles and
// double-barrelled ones, addresses, phone numbers, e-mail addresses for most, short comments for some).
#include "core/ContactRecord.h"

#include <vector>

namespace telvara::bench {

// `count` contacts in the order they were typed, the same for every call; about one in a hundred repeats an
// earlier name.
std::vector<TContactRecord> MakeContacts(int count);

} // namespace telvara::bench
