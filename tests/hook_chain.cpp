// hook_chain: end-to-end checks of vorn's hook commands, run the way an assistant host runs them.
//
// Each case builds a throw-away home, registers one agent tied to a session id, runs the real
// vorn executable (its path is fixed when this program is built) and judges its exit code, its
// output and the files and spool rows it left behind. The harness selects, runs and reports.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "driver/cli.h"
#include "driver/cli_path.h"
#include "driver/process.h"
#include "fixture/files.h"
#include "fixture/perch.h"
#include "fixture/temp_home.h"
#include "harness/case_failure.h"
#include "harness/harness.h"
#include "harness/utf8.h"
#include "spool/spool.h"
#include "tests/program_variables.h"

namespace {

using harness::assert_eq;
using harness::check;
using harness::check_eq;
using harness::check_that;

// The span of each case's name where its scenario is defined below: the line just after its
// HOOK_CHAIN_CASE, and the column just past "void ". A self-test reads this file and checks every
// span against its text.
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

// The cases in the order of this file, numbered from just past this counter.
constexpr int counter_before_cases = __COUNTER__;
template <int number>
constexpr harness::TestCase numbered_case{};

// Declares the case NAME and enters it in the case table; the next line must define it, starting
// with "void NAME". Adding a case takes that and nothing else.
#define HOOK_CHAIN_CASE(name) \
  void name();                \
  template <>                 \
  constexpr harness::TestCase numbered_case<__COUNTER__> = make_case(#name, __LINE__ + 1, name)

// The agent a case registers, and the session id its hooks run under.
struct Agent {
  std::string_view name;
  std::string_view session_id;
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

HOOK_CHAIN_CASE(hook_check_no_messages_returns_empty);
void hook_check_no_messages_returns_empty() {
  constexpr Agent agent{"empty-agent", "test-session-empty-001"};
  fixture::TempHome home = fixture::setup_home();
  fixture::register_agent(home.path(), agent.name, agent.session_id);

  driver::ProcessOutput output = driver::run_hook_check(home.path(), agent.session_id);
  check_eq(output.exit_code, 0, "hook-check should always exit 0");
  check(harness::is_blank(output.stdout_text),
        "hook-check with no messages should produce empty stdout, got: " + output.stdout_text);
}

HOOK_CHAIN_CASE(hook_check_drains_pending_message);
void hook_check_drains_pending_message() {
  constexpr Agent agent{"msg-agent", "test-session-msg-002"};
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch = fixture::register_agent(home.path(), agent.name, agent.session_id);
  std::filesystem::path spool_path = perch / "spool.db";
  {
    // SQLite makes the file and its journal in the perch: held as the fixture's own writes are,
    // so that an interrupted run's removal of the home never races them.
    fixture::HomeWriting writing;
    spool::SpoolConnection connection = spool::open_spool(spool_path);
    spool::create_messages_table(connection);
    spool::insert_message(connection, "friend", "Hello from integration test", 0, 0);
  }
  fixture::write_file(perch / ".has-messages", "");

  driver::ProcessOutput output = driver::run_hook_check(home.path(), agent.session_id);
  check_eq(output.exit_code, 0, "hook-check should always exit 0");
  const std::string& out = output.stdout_text;
  check(contains(out, "hookSpecificOutput"),
        "hook-check should output hookSpecificOutput JSON, got: " + out);
  check(contains(out, "Hello from integration test"),
        "hook-check should include message body in output, got: " + out);
  check(contains(out, "vorn_messages"),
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

HOOK_CHAIN_CASE(hook_check_clears_idle_ready);
void hook_check_clears_idle_ready() {
  constexpr Agent agent{"idle-agent", "test-session-idle-003"};
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch = fixture::register_agent(home.path(), agent.name, agent.session_id);
  fixture::write_file(perch / ".idle-ready", "");
  check_that(fixture::exists(perch / ".idle-ready"), "perch.join(\".idle-ready\").exists()");

  driver::ProcessOutput output = driver::run_hook_check(home.path(), agent.session_id);
  assert_eq(output.exit_code, 0);
  check(!fixture::exists(perch / ".idle-ready"),
        ".idle-ready should be cleared by hook-check (agent is busy)");
}

HOOK_CHAIN_CASE(hook_idle_sets_idle_ready);
void hook_idle_sets_idle_ready() {
  constexpr Agent agent{"idle-set-agent", "test-session-idle-004"};
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch = fixture::register_agent(home.path(), agent.name, agent.session_id);
  check_that(!fixture::exists(perch / ".idle-ready"), "!perch.join(\".idle-ready\").exists()");

  driver::ProcessOutput output = driver::run_hook_idle(home.path(), agent.session_id);
  check_eq(output.exit_code, 0, "hook-idle should always exit 0");
  check(fixture::exists(perch / ".idle-ready"), ".idle-ready should be set by hook-idle");
}

HOOK_CHAIN_CASE(hook_idle_leaves_messages_for_poll);
void hook_idle_leaves_messages_for_poll() {
  constexpr Agent agent{"idle-drain-agent", "test-session-idle-drain-005"};
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch = fixture::register_agent(home.path(), agent.name, agent.session_id);
  std::filesystem::path message = perch / "inbox" / (fixture::unix_nanos_text() + "-99999.msg");
  fixture::write_file(message, "__REPLY_TO__:late-sender\nLate message for idle drain");

  driver::ProcessOutput output = driver::run_hook_idle(home.path(), agent.session_id);
  assert_eq(output.exit_code, 0);
  check(output.stdout_text.empty(),
        "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " +
            output.stdout_text);
  std::size_t messages = fixture::count_entries_with_extension(perch / "inbox", "msg");
  check_eq(messages, 1, "inbox message should remain for poll to deliver");
  check(fixture::exists(perch / ".idle-ready"),
        ".idle-ready should be set after hook-idle completes");
}

HOOK_CHAIN_CASE(session_cache_populated_on_lookup);
void session_cache_populated_on_lookup() {
  constexpr Agent agent{"cache-agent", "test-session-cache-006"};
  fixture::TempHome home = fixture::setup_home();
  fixture::register_agent(home.path(), agent.name, agent.session_id);
  std::filesystem::path cache = home.path() / ".trel" / "vornery" / ".session-cache";
  check(!fixture::exists(cache), "session cache should not pre-exist");

  driver::ProcessOutput output = driver::run_hook_check(home.path(), agent.session_id);
  assert_eq(output.exit_code, 0);
  check(fixture::exists(cache), "session cache should be populated after hook-check lookup");
  std::string content = fixture::read_text_file(cache);
  check(contains(content, agent.session_id),
        "session cache should contain the session_id, got: " + content);
  check(contains(content, agent.name),
        "session cache should map session_id to vorn_id, got: " + content);
}

HOOK_CHAIN_CASE(full_hook_chain_deliver_check_idle);
void full_hook_chain_deliver_check_idle() {
  constexpr Agent agent{"chain-agent", "test-session-chain-007"};
  fixture::TempHome home = fixture::setup_home();
  std::filesystem::path perch = fixture::register_agent(home.path(), agent.name, agent.session_id);

  driver::RawOutput delivery;
  {
    driver::Command command = driver::cli_command(home.path());
    command.arguments = {"deliver", std::string(agent.name), "test-sender"};
    delivery = driver::run_cli(command, "Chain test message\n", "deliver failed", "deliver failed");
  }
  check_eq(delivery.exit_code, 0,
           "deliver should exit 0, stderr: " + harness::decode_utf8_lossy(delivery.stderr_bytes));
  check(fixture::exists(perch / ".has-messages"), ".has-messages should be set after deliver");

  driver::ProcessOutput checked = driver::run_hook_check(home.path(), agent.session_id);
  assert_eq(checked.exit_code, 0);
  check(contains(checked.stdout_text, "Chain test message"),
        "hook-check should output the delivered message, got: " + checked.stdout_text);
  check_that(!fixture::exists(perch / ".has-messages"), "!perch.join(\".has-messages\").exists()");
  check_that(!fixture::exists(perch / ".idle-ready"), "!perch.join(\".idle-ready\").exists()");

  driver::ProcessOutput idled = driver::run_hook_idle(home.path(), agent.session_id);
  assert_eq(idled.exit_code, 0);
  check(!contains(idled.stdout_text, "Chain test message"),
        "hook-idle should NOT re-output already drained messages");
  check(fixture::exists(perch / ".idle-ready"), ".idle-ready should be set after hook-idle");
}

constexpr int counter_after_cases = __COUNTER__;

template <int... numbers>
constexpr auto cases_of(std::integer_sequence<int, numbers...>) {
  return std::array<const harness::TestCase*, sizeof...(numbers)>{
      &numbered_case<counter_before_cases + 1 + numbers>...};
}

constexpr bool name_before(const harness::TestCase* first, const harness::TestCase* second) {
  return first->name < second->name;
}

// Every entry a case of this file, the names strictly increasing: each name once.
constexpr bool in_byte_order(std::span<const harness::TestCase* const> cases) {
  for (std::size_t index = 0; index < cases.size(); ++index) {
    if (cases[index]->entry == nullptr) return false;
    if (index > 0 && !name_before(cases[index - 1], cases[index])) return false;
  }
  return true;
}

// The harness lists and runs the table in its order, which is the byte order of the names.
constexpr auto case_table = [] {
  auto cases =
      cases_of(std::make_integer_sequence<int, counter_after_cases - counter_before_cases - 1>());
  std::sort(cases.begin(), cases.end(), name_before);
  return cases;
}();
static_assert(in_byte_order(case_table), "two cases of one name, or a stray use of __COUNTER__");

}  // namespace

int main(int argc, char** argv) {
  fixture::use_cli_path(driver::cli_path_text());
  hook_chain::apply_program_variables();
  // What a CLI leaves running, even outside its process group, stays within reach until its run
  // ends it.
  driver::adopt_orphans();
  harness::set_interrupt_handler(driver::stop_all_commands);
  harness::set_interrupt_cleanup(fixture::remove_every_owned_home);
  return harness::test_main(argc, argv, case_table);
}
