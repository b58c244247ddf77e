// Parts run side by side: every part runs once, and a part's failure reaches the caller only after all have ended.
#include "core/SideBySide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace telvara;

TEST(SideBySide, EveryPartRunsOnceAndAFailureComesBackAfterAllHaveEnded) {
    for (size_t n : {size_t(1), size_t(2), size_t(7)}) {
        std::vector<std::atomic<int>> ran(n);
        RunSideBySide(n, [&](size_t i) { ++ran[i]; });
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(ran[i].load(), 1) << n << " parts, part " << i;
    }

    std::atomic<int> ended{0};
    EXPECT_THROW(RunSideBySide(4,
                               [&](size_t i) {
                                   if (i == 2) throw std::runtime_error("part 2 failed");
                                   ++ended;
                               }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 3);
    EXPECT_GE(SideBySideCount(), 1u);
    EXPECT_LE(SideBySideCount(), 4u);
}
