#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <thread>

#include "driver/cli.h"
#include "driver/process.h"
#include "selftest/driver/cli_run_capture.h"
#include "selftest/support/failure_capture.h"
#include "selftest/support/files.h"
#include "selftest/support/scoped_variable.h"
#include "selftest/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

bool has_unreaped_child() { return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD); }

class RunCommand : public testing::Test {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = scripts_.path() / name;
    selftest::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
  }

  driver::RawOutput run(const fs::path& program, std::string_view input = {},
                        std::source_location location = std::source_location::current()) {
    return driver::run_command({program, {}, {}}, input, "spawn failed", "wait failed", location);
  }

  selftest::ScratchDirectory scripts_{"driver-scripts-"};
};

TEST_F(RunCommand, DrainsMegabytesOnBothStreamsWhateverTheOrder) {
  // A reader that finished one stream before the other would stall on one of these writes.
  fs::path flood = script("flood",
                          "head -c 2000000 /dev/zero >&2\n"
                          "head -c 3000000 /dev/zero\n"
                          "head -c 2000000 /dev/zero >&2");
  driver::RawOutput output = run(flood);
  EXPECT_EQ(output.stdout_bytes, std::string(3000000, '\0'));
  EXPECT_EQ(output.stderr_bytes, std::string(4000000, '\0'));
  EXPECT_EQ(output.exit_code, 0);
}

TEST_F(RunCommand, InputArrivesWholeAndClosedAndOutputBytesStayRaw) {
  const std::string input("payload \xFF\0 bytes\n", 17);
  driver::RawOutput output = run(script("echo", "cat; printf 'err \\377'>&2"), input);
  EXPECT_EQ(output.stdout_bytes, input);
  EXPECT_EQ(output.stderr_bytes, "err \xFF");
}

TEST_F(RunCommand, ReportsTheExitStatusOrMinusOneAndTheSignalThatEndedIt) {
  struct Ending {
    std::string body;
    std::int32_t exit_code;
    int signal;
    std::string signal_text;
  };
  const Ending endings[] = {
      {"exit 0", 0, 0, ""},
      {"exit 3", 3, 0, ""},
      {"exit 255", 255, 0, ""},
      {"kill -KILL $$", -1, SIGKILL, "signal 9 (SIGKILL)"},
      {"kill -TERM $$", -1, SIGTERM, "signal 15 (SIGTERM)"},
      {"kill -SEGV $$", -1, SIGSEGV, "signal 11 (SIGSEGV)"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.body);
    driver::RawOutput output = run(script("ending", ending.body));
    EXPECT_EQ(output.exit_code, ending.exit_code);
    EXPECT_EQ(output.signal, ending.signal);
    if (ending.signal != 0) {
      EXPECT_EQ(driver::signal_text(output.signal), ending.signal_text);
    }
  }
  EXPECT_EQ(driver::signal_text(0), "signal 0");
}

// The trace is our own text: a CLI that died by a signal is named by it, not by an exit code of -1.
TEST_F(RunCommand, TraceNamesTheSignalThatEndedTheCli) {
  ScopedCliRunSettings settings({.trace = true, .time_limit = std::nullopt});
  CoutCapture output;
  driver::Command command{script("crash", "kill -SEGV $$"), {"hook-check"}, {}};
  driver::RawOutput raw = driver::run_cli(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(raw.exit_code, -1);
  EXPECT_NE(output.text().find(" exit=(killed by signal 11 (SIGSEGV)) "), std::string::npos)
      << output.text();
}

TEST_F(RunCommand, ChildEnvironmentIsInheritedWithOverridesReplacingValues) {
  selftest::ScopedVariable inherited("HOOK_CHAIN_INHERITED", "from the program");
  selftest::ScopedVariable replaced("HOOK_CHAIN_REPLACED", "from the program");
  fs::path program = script("environment",
                            "printf '%s|%s|%s|' \"$HOOK_CHAIN_INHERITED\" \"$HOOK_CHAIN_REPLACED\""
                            " \"$HOOK_CHAIN_ADDED\"\n"
                            "tr '\\0' '\\n' </proc/$$/environ"
                            " | grep -c '^HOOK_CHAIN_\\(INHERITED\\|REPLACED\\|ADDED\\)='");
  driver::Command command{program,
                          {},
                          {{"HOOK_CHAIN_REPLACED", "overridden"},
                           {"HOOK_CHAIN_ADDED", "first"},
                           {"HOOK_CHAIN_ADDED", "last"}}};
  driver::RawOutput output = driver::run_command(command, {}, "spawn failed", "wait failed");
  // One entry per name: a replaced value must not linger beside its replacement. The count names
  // the test's own variables, since the user's (HOOK_CHAIN_CACHE, say) are inherited too.
  EXPECT_EQ(output.stdout_bytes, "from the program|overridden|last|3\n");
  EXPECT_STREQ(std::getenv("HOOK_CHAIN_REPLACED"), "from the program");
  EXPECT_EQ(std::getenv("HOOK_CHAIN_ADDED"), nullptr);
}

// A variable named for removal is gone from the child whether it was inherited or set by the
// command; the others stay as they were.
TEST_F(RunCommand, ChildEnvironmentLacksTheRemovedVariables) {
  selftest::ScopedVariable inherited("HOOK_CHAIN_INHERITED", "from the program");
  selftest::ScopedVariable removed("HOOK_CHAIN_REMOVED", "from the program");
  fs::path program =
      script("removed", "tr '\\0' '\\n' </proc/$$/environ | grep '^HOOK_CHAIN_' | sort");
  driver::Command command{
      program, {}, {{"HOOK_CHAIN_SET", "set"}, {"HOOK_CHAIN_SET_AND_REMOVED", "set"}}};
  command.removed_variables = {"HOOK_CHAIN_REMOVED", "HOOK_CHAIN_SET_AND_REMOVED"};
  driver::RawOutput output = driver::run_command(command, {}, "spawn failed", "wait failed");
  EXPECT_NE(output.stdout_bytes.find("HOOK_CHAIN_INHERITED=from the program\n"), std::string::npos)
      << output.stdout_bytes;
  EXPECT_NE(output.stdout_bytes.find("HOOK_CHAIN_SET=set\n"), std::string::npos);
  EXPECT_EQ(output.stdout_bytes.find("HOOK_CHAIN_REMOVED"), std::string::npos);
  EXPECT_EQ(output.stdout_bytes.find("HOOK_CHAIN_SET_AND_REMOVED"), std::string::npos);
  EXPECT_STREQ(std::getenv("HOOK_CHAIN_REMOVED"), "from the program");
}

// A child given no input, or one that fails every read, fails its reads, and nothing is written.
TEST_F(RunCommand, ChildWithAClosedOrUnreadableInputFailsItsReads) {
  fs::path program = script("reads",
                            "if cat >/dev/null 2>&1; then echo read; else echo failed; fi;"
                            " [ -e /proc/$$/fd/0 ] && echo open || echo closed");
  for (auto [source, expected] : {std::pair{driver::InputSource::closed, "failed\nclosed\n"},
                                  std::pair{driver::InputSource::unreadable, "failed\nopen\n"},
                                  std::pair{driver::InputSource::pipe, "read\nopen\n"}}) {
    ASSERT_TRUE(driver::is_available(source));
    driver::Command command{program, {}, {}};
    command.input_source = source;
    driver::RawOutput output = driver::run_command(command, {}, "spawn failed", "wait failed");
    EXPECT_EQ(output.stdout_bytes, expected);
  }
}

TEST_F(RunCommand, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // This process ignores SIGPIPE (see main) and here also blocks SIGUSR1.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  driver::RawOutput output =
      run(script("signals", "exec sed -n 's/^Sig\\(Blk\\|Ign\\):\t//p' /proc/self/status"));
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::istringstream masks(output.stdout_bytes);
  std::uint64_t blocked_mask = 1;
  std::uint64_t ignored_mask = 1;
  masks >> std::hex >> blocked_mask >> ignored_mask;
  ASSERT_TRUE(masks) << output.stdout_bytes;
  EXPECT_EQ(blocked_mask, 0u);
  // glibc reserves signals 32 and 33 for itself, and its posix_spawn leaves them ignored in the
  // child; no program can reach them anyway.
  const std::uint64_t glibc_internal_signals = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
  EXPECT_EQ(ignored_mask & ~glibc_internal_signals, 0u) << std::hex << ignored_mask;
}

TEST_F(RunCommand, ChildHoldsNoDescriptorBeyondItsThreePipes) {
  // Opened without close-on-exec, as a careless library might.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  driver::RawOutput output = run(script("descriptors", "exec ls /proc/self/fd"));
  ::close(stray);
  // 3 is the descriptor ls opens to list the directory.
  EXPECT_EQ(output.stdout_bytes, "0\n1\n2\n3\n");
}

TEST_F(RunCommand, FailureToStartUsesTheSpawnTextAndLeavesNothingBehind) {
  fs::path not_executable = script("not-executable", "exit 0");
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const std::size_t descriptors = open_descriptor_count();

  auto missing = selftest::case_failure_of([&] { run(not_executable.parent_path() / "absent"); });
  selftest::expect_failure(missing, "spawn failed: No such file or directory (os error 2)",
                           __LINE__ - 2);
  auto refused = selftest::case_failure_of([&] { run(not_executable); });
  selftest::expect_failure(refused, "spawn failed: Permission denied (os error 13)", __LINE__ - 1);

  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_FALSE(has_unreaped_child());
}

// A child that closes its input unread (a CLI that takes the session from its environment) is
// judged by what it did: the write meeting the closed pipe is no failure of the run.
TEST_F(RunCommand, AChildMayLeaveItsInputUnread) {
  // More than a pipe holds, so the write is still going when the child closes its input.
  const std::string input(4 << 20, 'x');
  driver::Command command{script("ignores-input", "exec <&-\necho done\nexit 3"), {}, {}};
  const std::size_t descriptors = open_descriptor_count();

  driver::RawOutput output = driver::run_command(command, input, "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, "done\n");
  EXPECT_EQ(output.exit_code, 3);
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_FALSE(has_unreaped_child());
}

TEST_F(RunCommand, OutputReadLateStillArrivesWhole) {
  // More than the pipes hold: the child waits for the late reader instead of losing bytes.
  driver::Command command{
      script("flood", "head -c 300000 /dev/zero\nhead -c 200000 /dev/zero >&2"), {}, {}};
  command.output_read_delay = std::chrono::milliseconds(50);
  command.time_limit = std::chrono::seconds(60);
  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes.size(), 300000u);
  EXPECT_EQ(output.stderr_bytes.size(), 200000u);
  EXPECT_FALSE(output.timed_out);
}

// A child that writes without end costs the run no more memory than the outputs it keeps: the rest
// is read, so that the child goes on, and counted.
TEST_F(RunCommand, OutputPastWhatIsKeptIsCountedNotKept) {
  driver::Command command{
      script("flood", "head -c 3000000 /dev/zero\nhead -c 100000 /dev/zero >&2"), {}, {}};
  command.kept_output_bytes = 1000000;
  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, std::string(1000000, '\0'));
  EXPECT_EQ(output.stdout_bytes_cut, 2000000u);
  EXPECT_EQ(output.stderr_bytes.size(), 100000u);
  EXPECT_EQ(output.stderr_bytes_cut, 0u);
  EXPECT_EQ(output.exit_code, 0);
}

// A pipe full before the child starts: the child's write waits for the program's read, and the
// filling never reaches the output.
TEST_F(RunCommand, OutputToAFullPipeArrivesWithoutItsFilling) {
  driver::Command command{script("full", "echo after\necho done >&2"), {}, {}};
  command.output_target = driver::OutputTarget::full_pipe;
  command.output_read_delay = std::chrono::milliseconds(200);
  ASSERT_TRUE(driver::is_available(command.output_target));
  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, "after\n");
  EXPECT_EQ(output.stderr_bytes, "done\n");
  EXPECT_EQ(output.exit_code, 0);
}

// A host that keeps its end of the input open: a child that reads what it needs ends, one that
// reads to the end of its input waits until the limit.
TEST_F(RunCommand, InputKeptOpenEndsOnlyWithTheRun) {
  const std::size_t descriptors = open_descriptor_count();
  driver::Command reads_five{script("five", "head -c 5"), {}, {}};
  reads_five.input_source = driver::InputSource::kept_open;
  reads_five.time_limit = std::chrono::milliseconds(5000);
  driver::RawOutput output =
      driver::run_command(reads_five, "hello", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, "hello");
  EXPECT_FALSE(output.timed_out);
  EXPECT_EQ(output.exit_code, 0);

  driver::Command reads_all{script("all", "cat"), {}, {}};
  reads_all.input_source = driver::InputSource::kept_open;
  reads_all.time_limit = std::chrono::milliseconds(300);
  output = driver::run_command(reads_all, "hello", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, "hello");
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_FALSE(has_unreaped_child());
}

TEST_F(RunCommand, InputOnATerminalIsOneThatNobodyTypesOn) {
  // A child that reads the terminal waits for a user, as it would in a shell, until the limit.
  driver::Command command{
      script("reads-terminal", "[ -t 0 ] && echo terminal\nread -r line\necho \"read $line\""),
      {},
      {}};
  command.input_source = driver::InputSource::terminal;
  command.time_limit = std::chrono::milliseconds(300);
  const std::size_t descriptors = open_descriptor_count();

  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, "terminal\n");
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_FALSE(has_unreaped_child());
}

struct UnwritableOutput {
  const char* name;
  driver::OutputTarget target;
  const char* error;
};

void PrintTo(const UnwritableOutput& row, std::ostream* out) { *out << row.name; }

class RunCommandWithUnwritableOutput : public RunCommand,
                                       public testing::WithParamInterface<UnwritableOutput> {};

TEST_P(RunCommandWithUnwritableOutput, EveryWriteFailsAndTheRunGoesOn) {
  driver::Command command{
      script("writes", "trap '' PIPE\necho x | cat\necho \"status $?\" >&2\nexit 4"), {}, {}};
  command.output_target = GetParam().target;
  ASSERT_TRUE(driver::is_available(command.output_target));
  const std::size_t descriptors = open_descriptor_count();

  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, "");
  EXPECT_NE(output.stderr_bytes.find(GetParam().error), std::string::npos) << output.stderr_bytes;
  EXPECT_NE(output.stderr_bytes.find("status 1"), std::string::npos) << output.stderr_bytes;
  EXPECT_EQ(output.exit_code, 4);
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_FALSE(has_unreaped_child());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RunCommandWithUnwritableOutput,
    testing::Values(
        UnwritableOutput{"ClosedPipe", driver::OutputTarget::closed_pipe, "Broken pipe"},
        UnwritableOutput{"FullDevice", driver::OutputTarget::full_device,
                         "No space left on device"},
        UnwritableOutput{"ClosedSocket", driver::OutputTarget::closed_socket, "Broken pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadOutput {
  const char* name;
  driver::OutputTarget target;
  // What `test -f` and `test -S` say of the child's standard output.
  const char* kind;
};

void PrintTo(const ReadOutput& row, std::ostream* out) { *out << row.name; }

class RunCommandWithReadOutput : public RunCommand,
                                 public testing::WithParamInterface<ReadOutput> {};

// A host that gives a file or a socket reads all of it, kept and cut as a pipe's, and the file
// is left under no name once the run is over.
TEST_P(RunCommandWithReadOutput, ArrivesWholeAndLeavesNothingBehind) {
  selftest::ScratchDirectory temporary{"driver-temporary-"};
  selftest::ScopedVariable folder("TMPDIR", temporary.path().string());
  driver::Command command{script("writes",
                                 "if test -f /dev/stdout; then echo file; fi\n"
                                 "if test -S /dev/stdout; then echo socket; fi\n"
                                 "head -c 300000 /dev/zero | tr '\\0' x\n"
                                 "echo done >&2"),
                          {},
                          {}};
  command.output_target = GetParam().target;
  command.kept_output_bytes = 200000;
  ASSERT_TRUE(driver::is_available(command.output_target));
  const std::size_t descriptors = open_descriptor_count();

  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  const std::string kind = std::string(GetParam().kind) + "\n";
  EXPECT_EQ(output.stdout_bytes, kind + std::string(200000 - kind.size(), 'x'));
  EXPECT_EQ(output.stdout_bytes_cut, kind.size() + 300000 - 200000);
  EXPECT_EQ(output.stderr_bytes, "done\n");
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_TRUE(fs::is_empty(temporary.path()));
  EXPECT_FALSE(has_unreaped_child());
}

INSTANTIATE_TEST_SUITE_P(Targets, RunCommandWithReadOutput,
                         testing::Values(ReadOutput{"File", driver::OutputTarget::file, "file"},
                                         ReadOutput{"Socket", driver::OutputTarget::socket,
                                                    "socket"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a process still runs: an ended orphan may wait as a zombie for a reaper that never
// comes, and counts as ended.
bool runs(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(status, line)) return false;
  std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end, 3, ") Z") != 0;
}

// A killed process takes a moment to be gone.
bool still_runs(pid_t pid) {
  for (int attempt = 0; attempt < 100 && runs(pid); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return runs(pid);
}

struct LimitRow {
  std::string label;
  std::string body;
  std::size_t input_bytes;
  std::optional<std::chrono::milliseconds> limit;
  bool timed_out;
  int exit_code;
  // The first line of standard output is the id of a process the script left running.
  bool leaves_a_process;
};

void PrintTo(const LimitRow& row, std::ostream* out) { *out << row.label; }

class RunCommandWithLimit : public RunCommand, public testing::WithParamInterface<LimitRow> {};

// The limit ends whatever keeps the run going (the child itself, a write that the child never
// reads) and nothing else, and so does the child's exit, with or without a limit, for a process
// it left holding its pipes; what came before stays in the output, and no process, descriptor or
// unreaped child is left.
TEST_P(RunCommandWithLimit, EndsTheRunAndWhatItStartedAtTheLimit) {
  const LimitRow& row = GetParam();
  fs::path program = script(row.label, row.body);
  const std::size_t descriptors = open_descriptor_count();
  driver::Command command{program, {}, {}, row.limit};
  driver::RawOutput output = driver::run_command(command, std::string(row.input_bytes, 'x'),
                                                 "spawn failed", "wait failed");
  EXPECT_EQ(output.timed_out, row.timed_out);
  EXPECT_EQ(output.exit_code, row.exit_code);
  if (row.leaves_a_process) {
    pid_t left = std::stoi(output.stdout_bytes);
    EXPECT_FALSE(still_runs(left)) << "process " << left << " outlived the limit";
  } else {
    EXPECT_EQ(output.stdout_bytes, "started\n");
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_FALSE(has_unreaped_child());
}

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(
    Rows, RunCommandWithLimit,
    testing::Values(LimitRow{"sleeping", "echo started; exec sleep 600", 0, 300ms, true, -1, false},
                    LimitRow{"holding_the_pipes", "sleep 600 & echo $!; exit 5", 0, 30000ms, false,
                             5, true},
                    LimitRow{"holding_the_pipes_without_a_limit", "sleep 600 & echo $!; exit 5", 0,
                             std::nullopt, false, 5, true},
                    LimitRow{"not_reading_its_input", "echo started; exec sleep 600", 4 << 20,
                             300ms, true, -1, false},
                    LimitRow{"ending_in_time", "cat >/dev/null; echo started; exit 3", 4 << 20,
                             30000ms, false, 3, false}),
    [](const testing::TestParamInfo<LimitRow>& info) { return info.param.label; });

}  // namespace

namespace {

// The state letter of /proc/PID/stat: 'T' while the process is stopped.
char process_state(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t end_of_name = line.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= line.size() ? '?'
                                                                            : line[end_of_name + 2];
}

// A pause stops the whole group, the processes the child started too, and lets them go on: the run
// ends as it would, later by the pause.
TEST_F(RunCommand, APauseStopsTheChildsGroupAndLetsItGoOn) {
  const fs::path pid_file = scripts_.path() / "pid";
  driver::Command command{script("grandchild", "sleep 0.3 &\necho $! > \"$1\"\nwait\necho done"),
                          {pid_file.string()},
                          {}};
  command.pause = driver::Pause{std::chrono::milliseconds(150), std::chrono::milliseconds(700)};
  command.time_limit = std::chrono::seconds(60);
  char state_while_paused = '?';
  std::jthread look([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::string pid = selftest::read_file(pid_file);
    state_while_paused = process_state(pid.substr(0, pid.find('\n')));
  });
  const auto start = std::chrono::steady_clock::now();
  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  const auto took = std::chrono::steady_clock::now() - start;
  look.join();
  EXPECT_EQ(state_while_paused, 'T');
  EXPECT_EQ(output.stdout_bytes, "done\n");
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_GE(took, std::chrono::milliseconds(850));
  EXPECT_FALSE(has_unreaped_child());
}

// A pause past the limit ends as any run at its limit does: killed while stopped, nothing left.
TEST_F(RunCommand, AChildPausedPastItsLimitIsKilledAtTheLimit) {
  const std::size_t descriptors = open_descriptor_count();
  // Stopped during its sleep, however late the pause's thread gets to run on a busy machine.
  driver::Command command{script("sleeper", "sleep 1\necho started"), {}, {}};
  command.pause = driver::Pause{std::chrono::microseconds(0), std::chrono::seconds(30)};
  command.time_limit = std::chrono::milliseconds(2500);
  const auto start = std::chrono::steady_clock::now();
  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.stdout_bytes, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_FALSE(has_unreaped_child());
}

}  // namespace
