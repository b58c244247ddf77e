#pragma once
// The memory this process uses, as the kernel counts it, for tests and benchmarks that prove a bound on memory.
#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

// The sanitizers hold freed memory back, which hides any figure of the program's own.
#if defined(__SANITIZE_ADDRESS__)
#define TELVARA_MEMORY_HIDDEN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELVARA_MEMORY_HIDDEN 1
#endif
#endif

namespace telvara::test {

inline constexpr qint64 kMb = qint64(1) << 20;

// A figure of /proc/self/status in bytes ("RssAnon", "VmHWM"...), or -1 where it can't be read.
inline qint64 StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ':';
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atoll(line.c_str() + prefix.size()) * 1024;
    return -1;
}

// Watches the anonymous memory in use beyond what it was when the watch began: sampled when asked, and through the
// kernel's high-water mark of the resident memory (started afresh), which catches what falls between two samples.
class MemoryWatch {
public:
    MemoryWatch() {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        peakReset_ = bool(clear);
        anon_ = StatusBytes("RssAnon");
        resident_ = StatusBytes("VmRSS");
    }
    // The anonymous memory in use now beyond the start; the most of the samples so far is kept.
    qint64 Now() const { return StatusBytes("RssAnon") - anon_; }
    qint64 Sample() {
        sampled_ = std::max(sampled_, Now());
        return sampled_;
    }
    // The most in use since the watch began: the high-water mark where the kernel keeps one, else the samples.
    qint64 Peak() {
        Sample();
        return peakReset_ ? std::max(sampled_, StatusBytes("VmHWM") - resident_) : sampled_;
    }
    bool PeakKept() const { return peakReset_; }

private:
    bool peakReset_ = false;
    qint64 anon_ = 0, resident_ = 0, sampled_ = 0;
};

} // namespace telvara::test
