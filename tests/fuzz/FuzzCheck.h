#pragma once
// How every fuzz target reports a broken expectation: abort, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

namespace telvara::fuzz {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "telvara fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void Expect(bool ok, const char* what) {
    if (!ok) Fail(what);
}

} // namespace telvara::fuzz
