// fuzz-contacts: the input is a contact data file as it lies on disk, 2060-byte records and perhaps a
// trailing fragment. The fast loader must build the very index that inserting the live records one by
// one builds; see BookOracle.h.
#include "BookOracle.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telvara::fuzz::CheckLoad(reinterpret_cast<const char*>(data), size);
    return 0;
}
