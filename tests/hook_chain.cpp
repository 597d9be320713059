// hook_chain: end-to-end checks of vorn's hook commands, run the way an assistant host runs them.
//
// Each case builds a throw-away home, registers one agent tied to a session id, runs the real
// vorn executable (its path is fixed when this program is built) and judges its exit code, its
// output and the files and spool rows it left behind. The harness selects, runs and reports.

#include <cstdint>
#include <filesystem>
#include <string>

#include "driver/cli.h"
#include "fixture/files.h"
#include "fixture/perch.h"
#include "fixture/temp_home.h"
#include "harness/case_failure.h"
#include "harness/harness.h"
#include "harness/utf8.h"
#include "spool/spool.h"
#include "tests/output_text.h"
#include "tests/program_variables.h"

namespace {

using harness::assert_eq;
using harness::check;
using harness::check_eq;
using harness::check_that;

constexpr std::uint32_t hook_check_no_messages_returns_empty_line = __LINE__ + 1;
void hook_check_no_messages_returns_empty() {
  fixture::TempHome home = fixture::setup_home();
  fixture::register_agent(home.path(), "empty-agent", "test-session-empty-001");

  driver::ProcessOutput output = driver::run_hook_check(home.path(), "test-session-empty-001");
  check_eq(output.exit_code, 0, "hook-check should always exit 0");
  check(hook_chain::is_blank(output.stdout_text),
        "hook-check with no messages should produce empty stdout, got: " + output.stdout_text);
}

constexpr std::uint32_t hook_check_drains_pending_message_line = __LINE__ + 1;
void hook_check_drains_pending_message() {
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch =
      fixture::register_agent(home.path(), "msg-agent", "test-session-msg-002");
  std::filesystem::path spool_path = perch / "spool.db";
  {
    spool::SpoolConnection connection = spool::open_spool(spool_path);
    spool::create_messages_table(connection);
    spool::insert_message(connection, "friend", "Hello from integration test", 0, 0);
  }
  fixture::write_file(perch / ".has-messages", "");

  driver::ProcessOutput output = driver::run_hook_check(home.path(), "test-session-msg-002");
  check_eq(output.exit_code, 0, "hook-check should always exit 0");
  const std::string& out = output.stdout_text;
  check(out.find("hookSpecificOutput") != std::string::npos,
        "hook-check should output hookSpecificOutput JSON, got: " + out);
  check(out.find("Hello from integration test") != std::string::npos,
        "hook-check should include message body in output, got: " + out);
  check(out.find("vorn_messages") != std::string::npos,
        "hook-check should wrap messages in vorn_messages XML, got: " + out);
  check(!fixture::exists(perch / ".has-messages"),
        ".has-messages sentinel should be cleared after hook-check drain");

  spool::SpoolConnection connection = spool::open_spool(spool_path);
  std::int64_t delivered =
      spool::query_count(connection, "SELECT COUNT(*) FROM messages WHERE delivered = 1");
  check_eq(delivered, 1, "spool message should be marked delivered after hook-check");
  std::int64_t pending =
      spool::query_count(connection, "SELECT COUNT(*) FROM messages WHERE delivered = 0");
  check_eq(pending, 0, "no pending messages should remain after hook-check");
}

constexpr std::uint32_t hook_check_clears_idle_ready_line = __LINE__ + 1;
void hook_check_clears_idle_ready() {
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch =
      fixture::register_agent(home.path(), "idle-agent", "test-session-idle-003");
  fixture::write_file(perch / ".idle-ready", "");
  check_that(fixture::exists(perch / ".idle-ready"), "perch.join(\".idle-ready\").exists()");

  driver::ProcessOutput output = driver::run_hook_check(home.path(), "test-session-idle-003");
  assert_eq(output.exit_code, 0);
  check(!fixture::exists(perch / ".idle-ready"),
        ".idle-ready should be cleared by hook-check (agent is busy)");
}

constexpr std::uint32_t hook_idle_sets_idle_ready_line = __LINE__ + 1;
void hook_idle_sets_idle_ready() {
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch =
      fixture::register_agent(home.path(), "idle-set-agent", "test-session-idle-004");
  check_that(!fixture::exists(perch / ".idle-ready"), "!perch.join(\".idle-ready\").exists()");

  driver::ProcessOutput output = driver::run_hook_idle(home.path(), "test-session-idle-004");
  check_eq(output.exit_code, 0, "hook-idle should always exit 0");
  check(fixture::exists(perch / ".idle-ready"), ".idle-ready should be set by hook-idle");
}

constexpr std::uint32_t hook_idle_leaves_messages_for_poll_line = __LINE__ + 1;
void hook_idle_leaves_messages_for_poll() {
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch =
      fixture::register_agent(home.path(), "idle-drain-agent", "test-session-idle-drain-005");
  std::filesystem::path message = perch / "inbox" / (fixture::unix_nanos_text() + "-99999.msg");
  fixture::write_file(message, "__REPLY_TO__:late-sender\nLate message for idle drain");

  driver::ProcessOutput output = driver::run_hook_idle(home.path(), "test-session-idle-drain-005");
  assert_eq(output.exit_code, 0);
  check(output.stdout_text.empty(),
        "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " +
            output.stdout_text);
  std::size_t messages = fixture::count_entries_with_extension(perch / "inbox", "msg");
  check_eq(messages, 1, "inbox message should remain for poll to deliver");
  check(fixture::exists(perch / ".idle-ready"),
        ".idle-ready should be set after hook-idle completes");
}

constexpr std::uint32_t session_cache_populated_on_lookup_line = __LINE__ + 1;
void session_cache_populated_on_lookup() {
  fixture::TempHome home = fixture::setup_home();
  fixture::register_agent(home.path(), "cache-agent", "test-session-cache-006");
  std::filesystem::path cache = home.path() / ".trel" / "vornery" / ".session-cache";
  check(!fixture::exists(cache), "session cache should not pre-exist");

  driver::ProcessOutput output = driver::run_hook_check(home.path(), "test-session-cache-006");
  assert_eq(output.exit_code, 0);
  check(fixture::exists(cache), "session cache should be populated after hook-check lookup");
  std::string content = fixture::read_text_file(cache);
  check(content.find("test-session-cache-006") != std::string::npos,
        "session cache should contain the session_id, got: " + content);
  check(content.find("cache-agent") != std::string::npos,
        "session cache should map session_id to vorn_id, got: " + content);
}

constexpr std::uint32_t full_hook_chain_deliver_check_idle_line = __LINE__ + 1;
void full_hook_chain_deliver_check_idle() {
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch =
      fixture::register_agent(home.path(), "chain-agent", "test-session-chain-007");

  driver::RawOutput delivery;
  {
    driver::CliCommand command = driver::cli_command(home.path());
    command.arguments = {"deliver", "chain-agent", "test-sender"};
    delivery =
        driver::run_command(command, "Chain test message\n", "deliver failed", "deliver failed");
  }
  check_eq(delivery.exit_code, 0,
           "deliver should exit 0, stderr: " + harness::decode_utf8_lossy(delivery.stderr_bytes));
  check(fixture::exists(perch / ".has-messages"), ".has-messages should be set after deliver");

  driver::ProcessOutput checked = driver::run_hook_check(home.path(), "test-session-chain-007");
  assert_eq(checked.exit_code, 0);
  check(checked.stdout_text.find("Chain test message") != std::string::npos,
        "hook-check should output the delivered message, got: " + checked.stdout_text);
  check_that(!fixture::exists(perch / ".has-messages"), "!perch.join(\".has-messages\").exists()");
  check_that(!fixture::exists(perch / ".idle-ready"), "!perch.join(\".idle-ready\").exists()");

  driver::ProcessOutput idled = driver::run_hook_idle(home.path(), "test-session-chain-007");
  assert_eq(idled.exit_code, 0);
  check(idled.stdout_text.find("Chain test message") == std::string::npos,
        "hook-idle should NOT re-output already drained messages");
  check(fixture::exists(perch / ".idle-ready"), ".idle-ready should be set after hook-idle");
}

// The span of each case's name where its scenario is defined above: the line recorded just
// before the definition, and the column just past "void ". A self-test reads this file and checks
// every span against its text.
constexpr std::string_view source_file = "tests/hook_chain.cpp";
constexpr std::uint32_t name_column = std::string_view("void ").size() + 1;

constexpr harness::TestCase make_case(std::string_view name, std::uint32_t line, void (*entry)()) {
  harness::TestCase test;
  test.name = name;
  test.kind = harness::CaseKind::integration;
  test.source_file = source_file;
  test.start_line = line;
  test.start_column = name_column;
  test.end_line = line;
  test.end_column = name_column + static_cast<std::uint32_t>(name.size());
  test.entry = entry;
  return test;
}

constexpr harness::TestCase full_chain_case =
    make_case("full_hook_chain_deliver_check_idle", full_hook_chain_deliver_check_idle_line,
              full_hook_chain_deliver_check_idle);
constexpr harness::TestCase clears_idle_case =
    make_case("hook_check_clears_idle_ready", hook_check_clears_idle_ready_line,
              hook_check_clears_idle_ready);
constexpr harness::TestCase drains_case =
    make_case("hook_check_drains_pending_message", hook_check_drains_pending_message_line,
              hook_check_drains_pending_message);
constexpr harness::TestCase empty_case =
    make_case("hook_check_no_messages_returns_empty", hook_check_no_messages_returns_empty_line,
              hook_check_no_messages_returns_empty);
constexpr harness::TestCase idle_drain_case =
    make_case("hook_idle_leaves_messages_for_poll", hook_idle_leaves_messages_for_poll_line,
              hook_idle_leaves_messages_for_poll);
constexpr harness::TestCase sets_idle_case = make_case(
    "hook_idle_sets_idle_ready", hook_idle_sets_idle_ready_line, hook_idle_sets_idle_ready);
constexpr harness::TestCase session_cache_case =
    make_case("session_cache_populated_on_lookup", session_cache_populated_on_lookup_line,
              session_cache_populated_on_lookup);

// Byte order of the names.
constexpr const harness::TestCase* case_table[] = {
    &full_chain_case, &clears_idle_case, &drains_case,        &empty_case,
    &idle_drain_case, &sets_idle_case,   &session_cache_case,
};

}  // namespace

int main(int argc, char** argv) {
  hook_chain::apply_program_variables();
  harness::set_interrupt_handler(driver::stop_all_commands);
  return harness::test_main(argc, argv, case_table);
}
