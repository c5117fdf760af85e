// The pedigree read's helper threads: many stretches in a row, each part run
// exactly once and waited for, whatever the helpers; a part's failure passes
// on from the caller's thread, the first by part, after every part has run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/parallel.h"

namespace {

TEST(PartThreads, EveryPartOfEveryStretchRunsOnceAndIsWaitedFor) {
  for (const int helpers : {0, 1, 3, 8}) {
    SCOPED_TRACE(helpers);
    talvo::PartThreads threads(helpers);
    EXPECT_EQ(threads.threads(), helpers + 1);
    for (int stretch = 0; stretch < 200; ++stretch) {
      const std::size_t parts = std::vector<std::size_t>{1, 2, 5, 17}[stretch % 4];
      std::vector<std::atomic<int>> runs(parts);
      threads.run(parts, [&runs](std::size_t p) { runs[p].fetch_add(1); });
      // Read after run returns: a part still running would show as 0 here.
      for (std::size_t p = 0; p < parts; ++p) ASSERT_EQ(runs[p].load(), 1) << "part " << p;
    }
    threads.run(0, [](std::size_t) { FAIL() << "no part to run"; });
  }
}

TEST(PartThreads, TheFirstFailingPartGoesOnAfterEveryPart) {
  for (const int helpers : {0, 4}) {
    SCOPED_TRACE(helpers);
    talvo::PartThreads threads(helpers);
    std::atomic<int> ran{0};
    try {
      threads.run(9, [&ran](std::size_t p) {
        ran.fetch_add(1);
        if (p == 3 || p == 6) throw std::runtime_error("part " + std::to_string(p));
      });
      FAIL() << "no failure passed on";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "part 3");
    }
    EXPECT_EQ(ran.load(), 9);
    // The threads go on with the next stretch.
    std::atomic<int> next{0};
    threads.run(5, [&next](std::size_t) { next.fetch_add(1); });
    EXPECT_EQ(next.load(), 5);
  }
}

}  // namespace
