// The processors a process may use follow its affinity mask, as taskset or a CI runner's cpuset
// sets it, not the machine's count.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <vector>

#include "io/processors.h"

namespace {

// The calling thread's affinity, narrowed for the test and restored after it.
class NarrowedAffinity {
 public:
  explicit NarrowedAffinity(std::size_t processors) {
    CPU_ZERO(&before_);
    EXPECT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    std::size_t kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < processors; ++cpu) {
      if (!CPU_ISSET(cpu, &before_)) continue;
      CPU_SET(cpu, &narrowed);
      ++kept;
    }
    kept_ = kept;
    EXPECT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
  }
  ~NarrowedAffinity() { sched_setaffinity(0, sizeof before_, &before_); }
  std::size_t kept() const { return kept_; }

 private:
  cpu_set_t before_;
  std::size_t kept_ = 0;
};

TEST(UsableProcessors, FollowTheAffinityMask) {
  std::size_t all = io::usable_processors();
  ASSERT_GE(all, 1u);
  {
    NarrowedAffinity one(1);
    EXPECT_EQ(io::usable_processors(), 1u);
  }
  if (all >= 2) {
    NarrowedAffinity two(2);
    EXPECT_EQ(io::usable_processors(), 2u);
  }
  EXPECT_EQ(io::usable_processors(), all);
}

}  // namespace
