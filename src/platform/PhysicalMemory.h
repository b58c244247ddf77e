#pragma once
// The machine's total physical memory, for the About box.
#include <cstdint>

namespace telvara {

// Total physical memory in bytes (pages times page size, in 64 bits); 0 when the system doesn't say.
std::uint64_t PhysicalMemoryBytes();

} // namespace telvara
