/*
 * Runs the driver's functions against a CLI that echoes what it was handed, and compares the echo
 * with the text that recorded() builds. What a run depends on is set up beforehand by scoped
 * objects: ScopedVariable for environment variables, ScopedCliRunSettings for the trace and the
 * time limit. Each must be in place before the run it is meant for and still be alive while it
 * goes on.
 */
#include "driver/cli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/cli_path.h"
#include "fixture/temp_home.h"
#include "selftest/driver/cli_run_capture.h"
#include "selftest/support/failure_capture.h"
#include "selftest/support/scoped_variable.h"

// This program's CLI is recording_cli.sh (on Windows recording_cli_windows.cpp), which prints its
// arguments, the isolated-home variables and its standard input.

namespace {

namespace fs = std::filesystem;

// Labels and order have to match what the recording CLI prints. No newline follows the input, so a
// test can append the extra text it asked for.
std::string recorded(const fs::path& home, const std::string& arguments,
                     const std::string& session_variable, const std::string& input) {
  return "arguments: " + arguments + "\nHOME: " + home.string() +
         "\nUSERPROFILE: " + home.string() + "\nTREL_HOME: " + (home / ".trel").string() +
         "\nVORN_SESSION_ID: " + session_variable + "\nstdin: " + input;
}

TEST(HookRuns, PassTheHomeTheSessionAndACompactPayload) {
  using HookRun = std::function<driver::ProcessOutput(const fs::path&, std::string_view)>;
  // The two hook functions are wrapped in lambdas of one type, so a single loop covers both.
  struct Case {
    std::string name;
    HookRun run;
    std::string session_id;
    std::string payload;
  };
  const Case cases[] = {
      {"hook-check", [](auto& home, auto id) { return driver::run_hook_check(home, id); },
       "test-session-empty-001", R"({"session_id":"test-session-empty-001"})"},
      {"hook-idle", [](auto& home, auto id) { return driver::run_hook_idle(home, id); },
       "test-session-idle-004",
       R"({"session_id":"test-session-idle-004","hook_event_name":"Stop"})"},
      {"hook-check", [](auto& home, auto id) { return driver::run_hook_check(home, id); },
       "quote \" backslash \\", R"({"session_id":"quote \" backslash \\"})"},
  };
  // The hooks set the session themselves, whatever the program inherited.
  selftest::ScopedVariable inherited_session("VORN_SESSION_ID", "inherited-session");
  fixture::TempHome home = fixture::setup_home();
  for (const Case& hook : cases) {
    SCOPED_TRACE(hook.name + " " + hook.session_id);
    driver::ProcessOutput output = hook.run(home.path(), hook.session_id);
    // The session goes out in two forms: raw in the variable and JSON-escaped in the payload. In
    // the last row the variable holds one backslash where the payload holds two.
    EXPECT_EQ(output.stdout_text, recorded(home.path(), hook.name, hook.session_id, hook.payload));
    EXPECT_EQ(output.stderr_text, "");
    EXPECT_EQ(output.exit_code, 0);
  }
}

TEST(HookRuns, ReportTheExitCodeAndReplaceInvalidUtf8) {
  selftest::ScopedVariable exit_code("RECORDING_CLI_EXIT", "3");
  // The value holds backslashes and octal digits, not the bytes themselves: 377 is 0xFF and 300 is
  // 0xC0. Neither can stand there in UTF-8, so each becomes its own U+FFFD, the bytes EF BF BD,
  // while the angle brackets around them survive.
  selftest::ScopedVariable extra("RECORDING_CLI_EXTRA", "<\\377\\300>");
  fixture::TempHome home = fixture::setup_home();
  driver::ProcessOutput output = driver::run_hook_idle(home.path(), "session");
  EXPECT_EQ(output.exit_code, 3);
  EXPECT_EQ(output.stderr_text, "<\xEF\xBF\xBD\xEF\xBF\xBD>");
  const std::string payload = R"({"session_id":"session","hook_event_name":"Stop"})";
  EXPECT_EQ(output.stdout_text,
            recorded(home.path(), "hook-idle", "session", payload) + "<\xEF\xBF\xBD\xEF\xBF\xBD>");
}

// u8string gives UTF-8 on every platform but as char8_t, so the bytes are copied over into a
// std::string.
std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(CliCommand, PointsAtTheHomeAndPassesTheProgramsOwnSessionThrough) {
  // The second round has no session in this program's environment, which the CLI reports as
  // "(unset)".
  const std::optional<std::string> sessions[] = {"from-the-program", std::nullopt};
  fixture::TempHome home = fixture::setup_home();
  for (const std::optional<std::string>& session : sessions) {
    SCOPED_TRACE(session.value_or("(unset)"));
    selftest::ScopedVariable inherited_session("VORN_SESSION_ID", session);
    driver::Command command = driver::cli_command(home.path());
    EXPECT_EQ(command.program, driver::cli_path());
    EXPECT_TRUE(command.arguments.empty());

    // cli_command leaves the arguments empty for the caller to fill in.
    command.arguments = {"deliver", "chain-agent", "test-sender"};
    driver::RawOutput output =
        driver::run_cli(command, "Chain test message\n", "deliver failed", "deliver failed");
    EXPECT_EQ(output.stdout_bytes, recorded(home.path(), "deliver chain-agent test-sender",
                                            session.value_or("(unset)"), "Chain test message\n"));
  }
}

// Any command of the CLI, as hook_soak runs them, not only the hooks of the driver.
TEST(RunCli, TracesEveryCommandWhenTheSettingsSaySo) {
  fixture::TempHome home = fixture::setup_home();
  driver::Command command = driver::cli_command(home.path());
  command.arguments = {"deliver", "chain-agent", "test-sender"};
  for (bool trace : {true, false}) {
    SCOPED_TRACE(trace ? "traced" : "not traced");
    // The capture is made after the settings and goes first, so std::cout has its own buffer back
    // when the defaults return.
    ScopedCliRunSettings settings({.trace = trace, .time_limit = std::nullopt});
    CoutCapture output;
    driver::run_cli(command, "message\n", "deliver failed", "deliver failed");
    const std::string text = output.text();
    if (!trace) {
      EXPECT_EQ(text, "");
      continue;
    }
    // The command sets no session of its own, hence "(inherited)". The line is checked in pieces
    // because the time between head and middle differs from run to run.
    const std::string head = "hook_chain trace: deliver session=(inherited) exit=0 time=";
    const std::string middle = "ms home=" + utf8_text(home.path()) + " stdout=\"";
    // The recording CLI's output, several lines, escaped into the one line of the run.
    const std::string tail = "\" stderr=\"\"\n";
    EXPECT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
    EXPECT_NE(text.find(middle), std::string::npos) << text;
    EXPECT_NE(text.find("\\n"), std::string::npos) << text;
    // The first newline is also the last character, so the whole trace is one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
}

// A failed write of the input names the run it stopped, with the bytes a user set escaped.
TEST(InputFailureText, NamesTheSubcommandAndTheSession) {
  struct Row {
    std::vector<std::string> arguments;
    std::optional<std::string> session;
    std::string text;
  };
  // The session is quoted with its special bytes made visible: the escape byte becomes the four
  // characters \x1b and the quote gets a backslash. Without arguments the text says "the CLI" in
  // place of a subcommand.
  const Row rows[] = {
      {{"hook-check"}, "s-1", "failed to write the input of hook-check (session \"s-1\")"},
      {{"deliver", "agent", "sender"}, std::nullopt, "failed to write the input of deliver"},
      {{}, std::nullopt, "failed to write the input of the CLI"},
      {{"hook-idle"},
       "a\x1b[2J\"b",
       "failed to write the input of hook-idle (session \"a\\x1b[2J\\\"b\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    driver::Command command;
    command.arguments = row.arguments;
    // A row without a session leaves the variable out of the command, and the bracketed part of
    // the text goes with it.
    if (row.session) command.environment.emplace_back("VORN_SESSION_ID", *row.session);
    EXPECT_EQ(driver::input_failure_text(command), row.text);
  }
}

TEST(RunCli, EndsACommandAtTheTimeLimitOfTheSettingsUnlessItHasOneOfItsOwn) {
  using namespace std::chrono_literals;
  fixture::TempHome home = fixture::setup_home();
  driver::Command command = driver::cli_command(home.path());
  command.arguments = {"deliver", "chain-agent", "test-sender"};
  command.environment.emplace_back("RECORDING_CLI_MODE", "hang");
  ScopedCliRunSettings settings({.trace = false, .time_limit = 200ms});
  // The settings' limit of 200 ms turns the hanging run into a failure of the case, worded as "0.2
  // s". The expected line is worked out from __LINE__ just below, so the run_cli call must stay on
  // the line directly before it.
  auto failure = selftest::case_failure_of(
      [&] { driver::run_cli(command, "", "deliver failed", "deliver failed"); });
  const auto step_line = __LINE__ - 1;
  selftest::expect_failure(
      failure, "deliver timed out after 0.2 s: killed with every process it started", step_line);

  // With a limit of its own the command returns normally and reports timed_out, so the caller
  // decides what that means.
  command.time_limit = 100ms;
  driver::RawOutput output = driver::run_cli(command, "", "deliver failed", "deliver failed");
  EXPECT_TRUE(output.timed_out);
}

}  // namespace
