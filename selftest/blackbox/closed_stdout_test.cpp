// `hook_chain | head -1`: the reader of the report goes away while cases still run. The program
// must end with status 101 and an "error: " line, never by SIGPIPE.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "selftest/blackbox/fake_script.h"
#include "selftest/blackbox/passing_scripts.h"
#include "selftest/blackbox/platform.h"
#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {
namespace {

constexpr std::string_view run_start = "\nrunning 7 tests\n";
// With one worker the first case's head is written before it runs.
constexpr std::string_view first_head =
    "\nrunning 7 tests\ntest full_hook_chain_deliver_check_idle ... ";

// Every CLI run of every case first sleeps, so the report is still being written when its reader
// has gone.
Variables slow_passing_scripts() {
  Variables scripts = all_passing_scripts();
  for (auto& [name, script] : scripts) script = "sleep=100;" + script;
  return scripts;
}

// The reader goes away once it has read `read_before_leaving`.
ChildResult run_with_reader_gone(const Scratch& scratch, std::string threads,
                                 std::string_view read_before_leaving) {
  ChildOptions options = scratch.run_options(slow_passing_scripts());
  options.arguments = {"--test-threads=" + threads};
  options.close_stdout_after = read_before_leaving.size();
  ChildResult result = run_child(fake_program, options);
  EXPECT_EQ(result.stdout_bytes, read_before_leaving);
  return result;
}

void expect_io_error(const ChildResult& result) {
  EXPECT_EQ(result.signal, 0) << "ended by a signal";
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_TRUE(result.stderr_bytes.starts_with("error: ")) << result.stderr_bytes;
  EXPECT_TRUE(result.stderr_bytes.ends_with("\n")) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes.find('\n'), result.stderr_bytes.size() - 1) << "one line:\n"
                                                                            << result.stderr_bytes;
}

// One worker: the write that fails is the first case's result, after that case has ended, so
// nothing may be left behind.
TEST(ClosedStdout, SerialRunEndsWithAnInputOutputError) {
  Scratch scratch;
  ChildResult result = run_with_reader_gone(scratch, "1", first_head);
  expect_io_error(result);
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  for (const Invocation& invocation : recorded_invocations(scratch.record())) {
    EXPECT_TRUE(process_is_gone(invocation.pid)) << "fake_vorn " << invocation.pid;
  }
}

TEST(ClosedStdout, ParallelRunEndsWithAnInputOutputError) {
  Scratch scratch;
  ChildResult result = run_with_reader_gone(scratch, "7", run_start);
  expect_io_error(result);
  // The program ends at once, abandoning cases that still run; their CLI runs end by themselves.
  for (const Invocation& invocation : recorded_invocations(scratch.record())) {
    for (int wait = 0; wait < 50 && !process_is_gone(invocation.pid); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace
}  // namespace selftest::blackbox
