// A run with very few descriptors to spare fails its cases, but cleanly: every home is removed,
// however many workers compete for the descriptors while releasing theirs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftest/blackbox/platform.h"
#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {
namespace {

class DescriptorPressure : public testing::TestWithParam<int> {};

// The sanitizers' runtime needs descriptors of its own (UndefinedBehaviorSanitizer probes memory
// through a pipe), so under this pressure a sanitized program reports errors that are not there.
#ifdef __SANITIZE_ADDRESS__
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST_P(DescriptorPressure, LeavesNoHomeBehind) {
  if (sanitized) GTEST_SKIP() << "a sanitized program cannot run out of descriptors cleanly";
  Scratch scratch;
  // Several runs: which step runs out of descriptors changes from run to run.
  for (int run = 0; run < 4; ++run) {
    ChildOptions options = scratch.run_options();
    options.arguments = {"-c", "ulimit -n 12 && exec \"$0\" \"$@\"", real_program,
                         "--test-threads=" + std::to_string(GetParam())};
    ChildResult result = run_child("/bin/sh", options);
    EXPECT_EQ(result.signal, 0) << result.stdout_bytes << result.stderr_bytes;
    EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 101)
        << result.exit_status << "\n"
        << result.stdout_bytes << result.stderr_bytes;
    EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{}) << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, DescriptorPressure, testing::Values(2, 7));

}  // namespace
}  // namespace selftest::blackbox
