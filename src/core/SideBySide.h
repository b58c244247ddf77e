#pragma once
// Work that splits into parts, run on the machine's threads side by side.
#include <cstddef>
#include <functional>

namespace telvara {

// How many parts are worth running at once: the threads the machine runs, from 1 to 4.
size_t SideBySideCount();

// Runs part(0) ... part(n - 1) at once: part 0 on this thread, the others on threads of their own (or here, one
// after the other, when the system gives no thread). Returns when every part has ended, raising again the first
// exception a part raised.
void RunSideBySide(size_t n, const std::function<void(size_t)>& part);

} // namespace telvara
