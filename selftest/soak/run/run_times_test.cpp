// The run times a report gives, by nearest rank.
#include "soak/run/run_times.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HookSoakRunTimes, PercentilesAreByNearestRank) {
  std::vector<double> hundred;
  for (int value = 100; value >= 1; --value) hundred.push_back(value);
  EXPECT_EQ(soak::percentile(hundred, 0.5), 50);
  EXPECT_EQ(soak::percentile(hundred, 0.99), 99);
  EXPECT_EQ(soak::percentile({7}, 0.5), 7);
  EXPECT_EQ(soak::percentile({7}, 0.99), 7);
  // One slow run in a hundred is below the 99th percentile; two are not.
  std::vector<double> runs(98, 2.0);
  runs.push_back(2.0);
  runs.push_back(500.0);
  EXPECT_EQ(soak::percentile(runs, 0.99), 2.0);
  runs[0] = 400.0;
  EXPECT_EQ(soak::percentile(runs, 0.99), 400.0);
}

}  // namespace
