// An interrupted run: the program's stop function runs, the case in flight returns and cleans
// up, the program's clean-up runs, nothing more is written, and the process ends by the signal
// that interrupted it. A second signal (a CI's `timeout` signals the program, then its group)
// ends the wait for the case at once, but not the clean-up.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"

namespace {

const std::string program_path = selftest::build_paths::interrupted_program;
const std::string run_head = "\nrunning 2 tests\ntest a_waits_for_the_stop ... ";

selftest::ChildResult run_interrupted(int signal, int second_signal = 0) {
  selftest::ChildOptions options;
  options.arguments = {"--test-threads=1"};
  options.environment = {{"INTERRUPT_SIGNAL", std::to_string(signal)}};
  if (second_signal != 0) {
    options.environment.push_back({"INTERRUPT_SECOND_SIGNAL", std::to_string(second_signal)});
  }
  return selftest::run_child(program_path, options);
}

TEST(InterruptedRun, StopsTheOutsideWorkThenEndsByTheSameSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    selftest::ChildResult result = run_interrupted(signal);
    EXPECT_EQ(result.signal, signal);
    EXPECT_EQ(result.stderr_bytes, "stop ran\nclean-up ran\nprogram clean-up ran\n");
    EXPECT_EQ(result.stdout_bytes, run_head);
  }
}

TEST(InterruptedRun, ASecondSignalEndsTheWaitForTheCasesButNotTheCleanUp) {
  for (int second : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(second);
    selftest::ChildResult result = run_interrupted(SIGTERM, second);
    EXPECT_EQ(result.signal, SIGTERM) << "the first signal is the one the process ends by";
    EXPECT_EQ(result.stderr_bytes, "stop ran\nstop ran\nprogram clean-up ran\n");
    EXPECT_EQ(result.stdout_bytes, run_head);
  }
}

}  // namespace
