#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "driver/cli_path.h"
#include "driver/process.h"
#include "fixture/files.h"
#include "fixture/temp_home.h"
#include "io/os_error.h"
#include "io/windows_api.h"
#include "io/windows_text.h"
#include "selftest/support/failure_capture.h"
#include "selftest/support/files.h"
#include "selftest/support/scoped_variable.h"

// This program's CLI is recording_cli_windows.cpp; RECORDING_CLI_MODE, set on the command,
// chooses what it reports.

namespace {

namespace fs = std::filesystem;

using Variables = std::vector<std::pair<std::string, std::string>>;

driver::RawOutput run(const std::string& mode, Variables environment = {},
                      std::string_view input = {}, std::vector<std::string> arguments = {},
                      const fs::path& program = driver::cli_path(),
                      std::source_location location = std::source_location::current()) {
  environment.emplace(environment.begin(), "RECORDING_CLI_MODE", mode);
  return driver::run_command({program, std::move(arguments), std::move(environment)}, input,
                             "spawn failed", "wait failed", location);
}

std::vector<std::string> split_at_nul(std::string_view bytes) {
  std::vector<std::string> parts;
  for (std::size_t end; (end = bytes.find('\0')) != std::string_view::npos;) {
    parts.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return parts;
}

std::string upper_case_name(std::string_view entry) {
  std::string name(entry.substr(0, entry.find('=', 1)));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char character) { return std::toupper(character); });
  return name;
}

std::vector<std::string> environment_of_this_process() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0';
       entry += std::wstring_view(entry).size() + 1) {
    entries.push_back(io::to_utf8(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

// Wine reports 0 whatever is open, so under wine the tests that compare counts check only their
// messages; Windows counts.
DWORD open_handle_count() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}

// Whether the process whose id the stand-in wrote to `id_file` has ended (or is gone altogether).
bool has_ended(const fs::path& id_file) {
  const auto id = static_cast<DWORD>(std::stoul(fixture::read_text_file(id_file)));
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

TEST(RunCommand, ChildGetsTheProgramsEnvironmentWithTheCommandsVariablesOnTop) {
  selftest::ScopedVariable inherited("HOOK_CHAIN_INHERITED", "from the program");
  selftest::ScopedVariable replaced("HOOK_CHAIN_REPLACED", "from the program");
  const std::vector<std::string> program_entries = environment_of_this_process();

  // Names differ in case only: Windows takes them as one variable, and the last one set wins.
  driver::RawOutput output = run("environment", {{"hook_chain_replaced", "overridden"},
                                                 {"HOOK_CHAIN_ADDED", "first"},
                                                 {"Hook_Chain_Added", "last"},
                                                 {"HOOK_CHAIN_TEXT", "caf\xC3\xA9 \xE2\x9C\x93"}});
  const std::vector<std::string> child_entries = split_at_nul(output.stdout_bytes);

  // The test's own names only: the user's HOOK_CHAIN_ variables (HOOK_CHAIN_CACHE, say) are
  // inherited as the others are.
  auto is_ours = [](const std::string& entry) {
    static const std::vector<std::string> names = {"HOOK_CHAIN_ADDED", "HOOK_CHAIN_INHERITED",
                                                   "HOOK_CHAIN_REPLACED", "HOOK_CHAIN_TEXT",
                                                   "RECORDING_CLI_MODE"};
    return std::find(names.begin(), names.end(), upper_case_name(entry)) != names.end();
  };
  // In the block's order, which is sorted by name without regard to case, as Windows requires.
  // (Only these are checked for order: wine's loader sets its own variables again at the start of
  // every process, at the end of the block.)
  std::vector<std::string> ours;
  std::copy_if(child_entries.begin(), child_entries.end(), std::back_inserter(ours), is_ours);
  EXPECT_EQ(ours, (std::vector<std::string>{
                      "Hook_Chain_Added=last",
                      "HOOK_CHAIN_INHERITED=from the program",
                      "hook_chain_replaced=overridden",
                      "HOOK_CHAIN_TEXT=caf\xC3\xA9 \xE2\x9C\x93",
                      "RECORDING_CLI_MODE=environment",
                  }));
  // Nothing else is added, removed or changed.
  std::vector<std::string> others;
  std::remove_copy_if(child_entries.begin(), child_entries.end(), std::back_inserter(others),
                      is_ours);
  std::vector<std::string> program_others;
  std::remove_copy_if(program_entries.begin(), program_entries.end(),
                      std::back_inserter(program_others), is_ours);
  std::sort(others.begin(), others.end());
  std::sort(program_others.begin(), program_others.end());
  EXPECT_EQ(others, program_others);

  // The program's own environment is left as it was.
  EXPECT_STREQ(std::getenv("HOOK_CHAIN_REPLACED"), "from the program");
  EXPECT_EQ(std::getenv("HOOK_CHAIN_ADDED"), nullptr);
  EXPECT_EQ(environment_of_this_process(), program_entries);
}

// A variable named for removal is gone from the child whether it was inherited or set by the
// command, its name matched without regard to case.
TEST(RunCommand, ChildEnvironmentLacksTheRemovedVariables) {
  selftest::ScopedVariable removed("HOOK_CHAIN_REMOVED", "from the program");
  driver::Command command{
      driver::cli_path(),
      {},
      {{"RECORDING_CLI_MODE", "environment"}, {"HOOK_CHAIN_SET_AND_REMOVED", "set"}}};
  command.removed_variables = {"hook_chain_removed", "HOOK_CHAIN_SET_AND_REMOVED"};
  driver::RawOutput output = driver::run_command(command, {}, "spawn failed", "wait failed");
  const std::vector<std::string> child_entries = split_at_nul(output.stdout_bytes);
  for (const std::string& entry : child_entries) {
    EXPECT_NE(upper_case_name(entry), "HOOK_CHAIN_REMOVED") << entry;
    EXPECT_NE(upper_case_name(entry), "HOOK_CHAIN_SET_AND_REMOVED") << entry;
  }
  EXPECT_NE(std::find(child_entries.begin(), child_entries.end(), "RECORDING_CLI_MODE=environment"),
            child_entries.end());
  EXPECT_STREQ(std::getenv("HOOK_CHAIN_REMOVED"), "from the program");
}

// A child given no input, or one that fails every read, fails its reads, and nothing is written.
TEST(RunCommand, ChildWithAClosedOrUnreadableInputFailsItsReads) {
  EXPECT_EQ(run("read-input", {}, "input").stdout_bytes, "read 5");
  for (driver::InputSource source :
       {driver::InputSource::closed, driver::InputSource::unreadable}) {
    ASSERT_TRUE(driver::is_available(source));
    driver::Command command{driver::cli_path(), {}, {{"RECORDING_CLI_MODE", "read-input"}}};
    command.input_source = source;
    driver::RawOutput output = driver::run_command(command, {}, "spawn failed", "wait failed");
    EXPECT_TRUE(output.stdout_bytes.starts_with("error ")) << output.stdout_bytes;
    EXPECT_EQ(output.exit_code, 0);
  }
}

TEST(RunCommand, DrainsMegabytesOnBothStreamsWhateverTheOrder) {
  // A reader that finished one stream before the other would stall on one of these writes.
  driver::RawOutput output = run("flood");
  EXPECT_EQ(output.stdout_bytes, std::string(3000000, '\0'));
  EXPECT_EQ(output.stderr_bytes, std::string(4000000, '\0'));
  EXPECT_EQ(output.exit_code, 0);
}

TEST(RunCommand, InputArrivesWholeAndClosedAndOutputBytesStayRaw) {
  // No text mode on either side: a line end stays one byte, and a ^Z ends nothing.
  const std::string input("payload \xFF\0 bytes\r\n\x1A line\n", 25);
  driver::RawOutput output = run("echo", {}, input);
  EXPECT_EQ(output.stdout_bytes, input);
  EXPECT_EQ(output.stderr_bytes, "err \xFF");
}

TEST(RunCommand, ReportsTheExitCodeAsASigned32BitNumber) {
  struct Ending {
    std::string exit_code_given;
    std::int32_t exit_code;
  };
  const Ending endings[] = {
      {"0", 0},
      {"3", 3},
      {"256", 256},
      // STILL_ACTIVE: the code of a running process, which an ended one may exit with too.
      {"259", 259},
      // STATUS_ACCESS_VIOLATION, as a crash ends a process.
      {"3221225477", -1073741819},
      {"4294967295", -1},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.exit_code_given);
    EXPECT_EQ(run("exit", {{"RECORDING_CLI_EXIT", ending.exit_code_given}}).exit_code,
              ending.exit_code);
  }
}

TEST(RunCommand, ChildInheritsNoHandleBeyondItsThreePipes) {
  fixture::TempHome home = fixture::setup_home();
  // Inheritable, as a careless library might leave one.
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE stray = ::CreateFileW((home.path() / "stray").c_str(), GENERIC_WRITE, 0, &inheritable,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(stray, INVALID_HANDLE_VALUE);
  driver::RawOutput output =
      run("handle",
          {{"RECORDING_CLI_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(stray))}});
  ::CloseHandle(stray);
  EXPECT_EQ(output.stdout_bytes, "not inherited");
}

TEST(RunCommand, FailureToStartUsesTheSpawnTextAndLeavesNothingBehind) {
  fixture::TempHome home = fixture::setup_home();
  const fs::path not_a_program = home.path() / "not-a-program.exe";
  fixture::write_file(not_a_program, "plain text");
  // A first run sets up what lasts for the process (the runtime's descriptor table).
  run("exit");
  const DWORD handles = open_handle_count();

  struct Start {
    std::uint_least32_t line;
    std::function<void()> step;
    DWORD error_code;
  };
  const Start starts[] = {
      {__LINE__, [&] { run("exit", {}, {}, {}, home.path() / "absent.exe"); },
       ERROR_FILE_NOT_FOUND},
      {__LINE__, [&] { run("exit", {}, {}, {}, home.path() / "absent" / "a.exe"); },
       ERROR_PATH_NOT_FOUND},
      {__LINE__, [&] { run("exit", {}, {}, {}, not_a_program); }, ERROR_BAD_EXE_FORMAT},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.line);
    selftest::expect_failure(selftest::case_failure_of(start.step),
                             "spawn failed: " + io::os_error_text(start.error_code), start.line);
  }
  EXPECT_EQ(open_handle_count(), handles);
}

// A child that closes its input unread (a CLI that takes the session from its environment) is
// judged by what it did: the write meeting the closed pipe is no failure of the run.
TEST(RunCommand, AChildMayLeaveItsInputUnread) {
  fixture::TempHome home = fixture::setup_home();
  const fs::path id_file = home.path() / "child.pid";
  run("exit");
  const DWORD handles = open_handle_count();
  driver::Command command{driver::cli_path(),
                          {},
                          {{"RECORDING_CLI_MODE", "ignore-input"},
                           {"RECORDING_CLI_EXIT", "3"},
                           {"RECORDING_CLI_PID_FILE", selftest::utf8_text(id_file)}}};
  // More than a pipe holds, so the write is still going when the child closes its input.
  driver::RawOutput output =
      driver::run_command(command, std::string(4 << 20, 'x'), "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, "done");
  EXPECT_EQ(output.exit_code, 3);
  EXPECT_TRUE(has_ended(id_file));
  EXPECT_EQ(open_handle_count(), handles);
}

// A child that writes without end costs the run no more memory than the outputs it keeps: the rest
// is read, so that the child goes on, and counted.
TEST(RunCommand, OutputPastWhatIsKeptIsCountedNotKept) {
  driver::Command command{driver::cli_path(), {}, {{"RECORDING_CLI_MODE", "flood"}}};
  command.kept_output_bytes = 1000000;
  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, std::string(1000000, '\0'));
  EXPECT_EQ(output.stdout_bytes_cut, 2000000u);
  EXPECT_EQ(output.stderr_bytes.size(), 1000000u);
  EXPECT_EQ(output.stderr_bytes_cut, 3000000u);
}

TEST(RunCommand, OutputToAClosedPipeFailsInTheChildAndTheRunGoesOn) {
  driver::Command command{
      driver::cli_path(), {}, {{"RECORDING_CLI_MODE", "write-error"}, {"RECORDING_CLI_EXIT", "4"}}};
  command.output_target = driver::OutputTarget::closed_pipe;
  ASSERT_TRUE(driver::is_available(command.output_target));
  const DWORD handles = open_handle_count();

  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes, "");
  // The reader gone, a pipe reports itself closing or broken.
  EXPECT_TRUE(output.stderr_bytes == "error " + std::to_string(ERROR_NO_DATA) ||
              output.stderr_bytes == "error " + std::to_string(ERROR_BROKEN_PIPE))
      << output.stderr_bytes;
  EXPECT_EQ(output.exit_code, 4);
  EXPECT_EQ(open_handle_count(), handles);
}

TEST(RunCommand, RefusesWhatThisSystemCannotGiveAChild) {
  EXPECT_FALSE(driver::is_available(driver::InputSource::terminal));
  EXPECT_FALSE(driver::is_available(driver::OutputTarget::full_device));
  EXPECT_FALSE(driver::can_pause());
  driver::Command command{driver::cli_path(), {}, {{"RECORDING_CLI_MODE", "exit"}}};
  command.output_target = driver::OutputTarget::full_device;
  auto failure = selftest::case_failure_of(
      [&] { driver::run_command(command, "", "spawn failed", "wait failed"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(),
            "spawn failed: that standard input or output, or a pause, cannot be given to a child "
            "on this system");
}

TEST(RunCommand, OutputReadLateStillArrivesWhole) {
  driver::Command command{driver::cli_path(), {}, {{"RECORDING_CLI_MODE", "flood"}}};
  command.output_read_delay = std::chrono::milliseconds(50);
  command.time_limit = std::chrono::seconds(120);
  driver::RawOutput output = driver::run_command(command, "", "spawn failed", "wait failed");
  EXPECT_EQ(output.stdout_bytes.size(), 3000000u);
  EXPECT_EQ(output.stderr_bytes.size(), 4000000u);
  EXPECT_FALSE(output.timed_out);
}

}  // namespace
