#pragma once

// Cost checks that do not depend on the machine's load: the work a call does is read from
// the thread's work tally (array blocks, elements carried into new blocks, keys visited).

#include "toolkit/work_tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace test_support {

// The work f does on the calling thread.
inline VtWorkTally workOf(const std::function<void()>& f)
{
    const VtWorkTally before = VtWorkTallyNow();
    f();
    return VtWorkTallyNow() - before;
}

// Expects the cost at 16 times the input to stay within limit times the cost at 1x: costOf(1)
// and costOf(16) run the same work on the input at that multiple and give one count. The
// default suits linear work; work that sorts (n log n) needs a little more at small sizes,
// and quadratic work gives about 256.
inline void expectLinearCost(const char* what, const std::function<std::uint64_t(int)>& costOf,
                             std::uint64_t limit = 20)
{
    const std::uint64_t small = costOf(1);
    const std::uint64_t large = costOf(16);
    EXPECT_LE(large, limit * (small > 0 ? small : 1))
        << what << ": " << small << " at 1x, " << large << " at 16x";
}

} // namespace test_support
