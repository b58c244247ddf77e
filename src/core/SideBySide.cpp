/*
 * Runs numbered parts of a job side by side. RunSideBySide starts a thread for each part after the
 * first and runs part 0 on the calling thread, along with any part whose thread could not be
 * created. It joins every thread and only then raises again a stored exception.
 */
#include "core/SideBySide.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace telvara {

size_t SideBySideCount() {
    // hardware_concurrency gives 0 when unknown; the clamp turns that into 1.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}

void RunSideBySide(size_t n, const std::function<void(size_t)>& part) {
    // One slot per part, and each part writes only its own slot, so no locking is needed.
    std::vector<std::exception_ptr> failed(n);
    auto run = [&](size_t i) {
        try {
            part(i);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<size_t> here; // the parts no thread was had for
    {
        // Joins every started thread when the block ends, however it ends; a std::thread destroyed
        // unjoined ends the program.
        struct JoinAll {
            std::vector<std::thread>& threads;
            ~JoinAll() {
                for (std::thread& t : threads) t.join();
            }
        } joinAll{threads};
        threads.reserve(n);
        for (size_t i = 1; i < n; ++i) {
            try {
                threads.emplace_back(run, i);
            } catch (const std::system_error&) {
                here.push_back(i);
            }
        }
        run(0);
        for (size_t i : here) run(i);
    }
    // The exception raised again is that of the lowest part number, not the earliest in time.
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

} // namespace telvara
