// A run interrupted by a signal while its cases wait for the CLI: the CLI processes are ended, the
// cases release their homes, and the program dies by that signal, whether the signal reached
// the program alone (a CI cancelling a job) or its whole process group (Ctrl-C).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "selftest/blackbox/fake_script.h"
#include "selftest/blackbox/platform.h"
#include "selftest/blackbox/run_support.h"
#include "selftest/support/files.h"
#include "selftest/support/process_group_posix.h"

namespace selftest::blackbox {
namespace {

using Clock = std::chrono::steady_clock;

struct Interruption {
  int signal_number;
  // The program's whole process group, or the program alone.
  bool to_group;
};

void PrintTo(const Interruption& row, std::ostream* out) {
  *out << ::strsignal(row.signal_number) << (row.to_group ? " to the group" : " to the process");
}

// The program in a process group of its own; its outputs go to a file in the scratch.
ProcessGroup start_program(const Scratch& scratch, const std::vector<std::string>& arguments,
                           const Variables& variables) {
  std::vector<std::string> texts{fake_program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment{
      std::string(temporary_directory_variable) + "=" + utf8_text(scratch.temporary()),
      std::string(fake_vorn::record_variable) + "=" + utf8_text(scratch.record())};
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  return ProcessGroup(std::move(texts), std::move(environment), scratch.root() / "output");
}

// The program with `threads` workers, every run of whose CLI sleeps far longer than the test may
// take: only an ended CLI lets the program end.
ProcessGroup start_sleeping_cli_program(const Scratch& scratch, int threads) {
  const std::string sleeping = "sleep=600000";
  return start_program(scratch, {"--test-threads=" + std::to_string(threads)},
                       {{fake_vorn::script_variable("hook-check"), sleeping},
                        {fake_vorn::script_variable("hook-idle"), sleeping},
                        {fake_vorn::script_variable("deliver"), sleeping}});
}

bool wait_for(const std::function<bool()>& condition, Clock::duration limit) {
  Clock::time_point give_up = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The runs of fake_vorn that have written their records up to their working directory, the last
// part before the copy of the home and the script: a record being written is not read.
std::size_t recorded_runs(const Scratch& scratch) {
  std::size_t count = 0;
  while (!read_file_if_readable(scratch.record() / std::to_string(count + 1) / "working_directory")
              .value_or("")
              .empty()) {
    ++count;
  }
  return count;
}

class InterruptedRun : public testing::TestWithParam<Interruption> {};

TEST_P(InterruptedRun, EndsTheCliAndRemovesTheHomesThenDiesByTheSignal) {
  const Interruption& row = GetParam();
  Scratch scratch;
  ProcessGroup program = start_sleeping_cli_program(scratch, 3);
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(wait_for([&] { return recorded_runs(scratch) == 3; }, std::chrono::seconds(30)))
      << "three runs of the CLI should be under way";

  ::kill(row.to_group ? -program.pid() : program.pid(), row.signal_number);
  std::optional<int> status = program.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the program should end soon after the signal";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == row.signal_number)
      << "wait status " << *status << "; output:\n"
      << read_file_if_readable(scratch.root() / "output").value_or("");
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  for (const Invocation& invocation : recorded_invocations(scratch.record())) {
    EXPECT_TRUE(process_is_gone(invocation.pid)) << "fake_vorn " << invocation.pid;
  }
}

// coreutils `timeout` sends SIGTERM to the program and then to its whole process group: a second
// signal, at once or while the cases are cleaning up, cuts the wait short but still leaves no home
// and no CLI process behind.
TEST(InterruptedRunTwice, AsTimeoutSignalsItLeavesNothing) {
  for (int pause_milliseconds : {0, 20, 100}) {
    SCOPED_TRACE(pause_milliseconds);
    Scratch scratch;
    ProcessGroup program = start_sleeping_cli_program(scratch, 4);
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(wait_for([&] { return recorded_runs(scratch) == 4; }, std::chrono::seconds(30)))
        << "four runs of the CLI should be under way";

    ::kill(program.pid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_milliseconds));
    ::kill(-program.pid(), SIGTERM);
    std::optional<int> status = program.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the program should end soon after the signals";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
    for (const Invocation& invocation : recorded_invocations(scratch.record())) {
      EXPECT_TRUE(
          wait_for([&] { return process_is_gone(invocation.pid); }, std::chrono::seconds(2)))
          << "fake_vorn " << invocation.pid;
    }
  }
}

// The same early in the run, while cases are still making their homes, at the moment a CI's short
// `timeout` lands: each home is removed all the same.
TEST(InterruptedRunTwice, EarlyInTheRunLeavesNoHome) {
  for (int start_milliseconds = 0; start_milliseconds < 40; start_milliseconds += 2) {
    SCOPED_TRACE(start_milliseconds);
    Scratch scratch;
    ProcessGroup program = start_sleeping_cli_program(scratch, 4);
    ASSERT_GT(program.pid(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(start_milliseconds));
    ::kill(program.pid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(-program.pid(), SIGTERM);
    std::optional<int> status = program.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the program should end soon after the signals";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  }
}

// The CLI has exited, but a process it started in a session of its own holds its pipes open: the
// stop must not wait on them, and the home goes before the program dies.
TEST(InterruptedRunWaitingOnPipes, EndsTheGrandchildOutsideTheGroupAndRemovesTheHome) {
  Scratch scratch;
  ProcessGroup program = start_program(
      scratch, {"--exact", "hook_check_no_messages_returns_empty", "--test-threads=1"},
      {{fake_vorn::script_variable("hook-check"), "escape_outputs=600000;exit=0"}});
  ASSERT_GT(program.pid(), 0);
  const std::filesystem::path holder_file = scratch.record() / fake_vorn::holder_record;
  ASSERT_TRUE(wait_for([&] { return !read_file_if_readable(holder_file).value_or("").empty(); },
                       std::chrono::seconds(30)))
      << "the CLI should have started the holder of its pipes";
  std::optional<pid_t> holder = recorded_process_id(holder_file);
  ASSERT_TRUE(holder);

  ::kill(program.pid(), SIGTERM);
  std::optional<int> status = program.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the program should end soon after the signal";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
  // A case still waiting when the program's grace for clean-up ran out would have left it.
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  EXPECT_TRUE(wait_for([&] { return process_is_gone(*holder); }, std::chrono::seconds(2)))
      << "the holder " << *holder;
}

// Killed outright (SIGKILL: nothing of the program runs), the program leaves its home but not the
// CLI: the run and the process it started to hold its outputs die with it. The next run in the
// same temporary directory removes that home, and leaves a folder named like a home that no run
// made, and a file beside it, as they were.
TEST(KilledRun, LeavesNoCliProcessAndItsHomeGoesWithTheNextRun) {
  Scratch scratch;
  const std::filesystem::path stranger = scratch.temporary() / ".tmpSTRANG";
  std::filesystem::create_directory(stranger);
  write_file(stranger / "kept", "another program's");
  write_file(scratch.temporary() / "notes.txt", "another program's");
  const std::vector<std::string> one_case = {"--exact", "hook_check_no_messages_returns_empty",
                                             "--test-threads=1"};
  ProcessGroup program = start_program(
      scratch, one_case,
      {{fake_vorn::script_variable("hook-check"), "hold_outputs=600000;sleep=600000"}});
  ASSERT_GT(program.pid(), 0);
  const std::filesystem::path holder_file = scratch.record() / fake_vorn::holder_record;
  ASSERT_TRUE(wait_for([&] { return !read_file_if_readable(holder_file).value_or("").empty(); },
                       std::chrono::seconds(30)))
      << "the CLI should have started the holder of its outputs";
  std::optional<pid_t> holder = recorded_process_id(holder_file);
  ASSERT_TRUE(holder);

  ::kill(program.pid(), SIGKILL);
  std::optional<int> status = program.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_TRUE(wait_for([&] { return process_is_gone(*holder); }, std::chrono::seconds(5)))
      << "the holder " << *holder;
  for (const Invocation& invocation : recorded_invocations(scratch.record())) {
    EXPECT_TRUE(wait_for([&] { return process_is_gone(invocation.pid); }, std::chrono::seconds(5)))
        << "fake_vorn " << invocation.pid;
  }
  EXPECT_EQ(directory_names(scratch.temporary()).size(), 4u)
      << "the home, its record, and the stranger's folder and file";

  ProcessGroup next = start_program(scratch, one_case, {});
  ASSERT_TRUE(next.wait(std::chrono::seconds(30)));
  EXPECT_EQ(directory_names(scratch.temporary()),
            (std::vector<std::string>{".tmpSTRANG", "notes.txt"}));
  EXPECT_EQ(read_file_if_readable(stranger / "kept"), "another program's");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun,
                         testing::Values(Interruption{SIGINT, false}, Interruption{SIGINT, true},
                                         Interruption{SIGTERM, false}, Interruption{SIGTERM, true},
                                         Interruption{SIGHUP, false}),
                         [](const testing::TestParamInfo<Interruption>& info) {
                           return std::string(sigabbrev_np(info.param.signal_number)) +
                                  (info.param.to_group ? "ToTheGroup" : "ToTheProcess");
                         });

}  // namespace
}  // namespace selftest::blackbox
