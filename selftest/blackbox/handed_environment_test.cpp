// What each case hands to the CLI, as fake_vorn recorded it: arguments, the environment that
// points into the isolated home, the payload on standard input, and the home's files byte for
// byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "selftest/blackbox/passing_scripts.h"
#include "selftest/blackbox/platform.h"
#include "selftest/blackbox/run_support.h"
#include "selftest/support/files.h"

namespace fs = std::filesystem;

namespace selftest::blackbox {
namespace {

// Put into the program's own environment by the parameterized test. Seeing it in a run proves that
// the value was inherited and not set for that run.
constexpr std::string_view outer_session = "outer-session-from-the-program";

// One run of the CLI as the fake should have recorded it. session_id is only a view, so it must
// point at text that outlives the table, such as a string literal, and not at a temporary string.
struct ExpectedRun {
  std::vector<std::string> arguments;
  // The session id the run sees; outer_session for a run that passes the program's own through.
  std::string_view session_id;
  std::string stdin_bytes;
};

// The session is pasted in without JSON escaping, so it must hold no quote or backslash. The
// comparison is byte for byte, which makes spacing and the missing final newline part of the
// expectation.
std::string check_payload(std::string_view session) {
  return R"({"session_id":")" + std::string(session) + R"("})";
}

std::string idle_payload(std::string_view session) {
  return R"({"session_id":")" + std::string(session) + R"(","hook_event_name":"Stop"})";
}

// One case of the program and the runs it should make, in order. session_id is the one expected in
// the agent's info.json. It can differ from what a run sees in its environment, as it does for
// deliver.
struct CaseRuns {
  std::string case_name;
  std::string session_id;
  std::vector<ExpectedRun> runs;
};

// The two lambdas use one session for both the environment and the payload, so a hook run can't be
// listed with the two disagreeing. The deliver run is spelled out because it takes extra
// arguments, plain text on standard input and the inherited session.
std::vector<CaseRuns> expected_runs() {
  auto check = [](std::string_view session) {
    return ExpectedRun{{"hook-check"}, session, check_payload(session)};
  };
  auto idle = [](std::string_view session) {
    return ExpectedRun{{"hook-idle"}, session, idle_payload(session)};
  };
  return {
      {"full_hook_chain_deliver_check_idle",
       "test-session-chain-007",
       {{{"deliver", "chain-agent", "test-sender"}, outer_session, "Chain test message\n"},
        check("test-session-chain-007"),
        idle("test-session-chain-007")}},
      {"hook_check_clears_idle_ready", "test-session-idle-003", {check("test-session-idle-003")}},
      {"hook_check_drains_pending_message",
       "test-session-msg-002",
       {check("test-session-msg-002")}},
      {"hook_check_no_messages_returns_empty",
       "test-session-empty-001",
       {check("test-session-empty-001")}},
      {"hook_idle_leaves_messages_for_poll",
       "test-session-idle-drain-005",
       {idle("test-session-idle-drain-005")}},
      {"hook_idle_sets_idle_ready", "test-session-idle-004", {idle("test-session-idle-004")}},
      {"session_cache_populated_on_lookup",
       "test-session-cache-006",
       {check("test-session-cache-006")}},
  };
}

// Accepts ".tmp" and six ASCII letters or digits, 4 + 6 = 10 characters: .tmpAb3xYz passes,
// .tmpAb3 and .tmpAb3x-z don't.
bool is_temporary_home_name(const std::string& name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  // Starts after the prefix, whose dot would fail the test. The cast is needed because isalnum is
  // undefined for negative values.
  for (std::size_t i = 4; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Every entry under `root` as a path relative to it, with '/' between its parts on every
// platform.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // generic_u8string gives char8_t text, which doesn't convert to std::string by itself, so the
    // bytes are copied across one by one.
    const std::u8string relative = fs::relative(entry.path(), root).generic_u8string();
    entries.emplace_back(relative.begin(), relative.end());
  }
  // Directory iteration has no fixed order, so sorting is what makes the result comparable with a
  // written list.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The exact text of info.json, with its keys in this order. The fake searches that file for
// "session_id":"..." without spaces to find the agent of a hook run, so a change of format would
// also stop it from picking the agent's script.
std::string agent_record(std::string_view agent, pid_t pid, std::string_view session) {
  return R"({"vorn_id":")" + std::string(agent) + R"(","started":"12:00:00 PDT","mode":"listen",)" +
         R"("pid":)" + std::to_string(pid) + R"(,"session_id":")" + std::string(session) +
         R"(","state":"listener"})";
}

// Options for running a single case by its full name, so that the record holds the runs of that
// case alone. The working directory is the scratch root, which expect_isolated_home checks and the
// relative temporary directory test builds on.
ChildOptions one_case(std::string_view case_name, const Scratch& scratch, Variables variables) {
  ChildOptions options = scratch.run_options(variables);
  options.arguments = {"--exact", std::string(case_name), "--test-threads=1"};
  options.working_directory = utf8_text(scratch.root());
  return options;
}

// The CLI's path as the settings file holds it: with '/' between its parts, also on Windows.
std::string settings_cli_path() {
  std::string path = fake_cli_path;
  // The settings are compared as text, and a lone backslash in a JSON string would start an
  // escape.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The variables every run of the CLI gets, and the home files every case starts from.
void expect_isolated_home(const Invocation& invocation, const Scratch& scratch, pid_t program,
                          std::string_view agent, std::string_view session) {
  // The home has a random name, so it is read from the run's own environment and the other paths
  // are derived from it: a HOME of /s/.tmpAb3xYz requires a TREL_HOME of /s/.tmpAb3xYz/.trel.
  std::string home = variable_value(invocation.environment, "HOME");
  EXPECT_EQ(path_from_utf8(home).parent_path(), scratch.temporary());
  EXPECT_TRUE(is_temporary_home_name(utf8_text(path_from_utf8(home).filename()))) << home;
  EXPECT_EQ(variable_value(invocation.environment, "USERPROFILE"), home);
  EXPECT_EQ(variable_value(invocation.environment, "TREL_HOME"),
            utf8_text(path_from_utf8(home) / ".trel"));
  // Holds only when the program starts the CLI directly; a shell in between would be the parent
  // instead.
  EXPECT_EQ(invocation.parent_pid, program);
  EXPECT_EQ(invocation.working_directory, utf8_text(scratch.root()));

  // The fake copies the home before its script runs, so these checks see what the CLI was handed,
  // untouched by the script and still there after the program has removed the original.
  const fs::path& copy = invocation.home_copy;
  EXPECT_EQ(read_file(copy / ".claude/settings.json"), R"({"env":{"VORN":")" + settings_cli_path() +
                                                           R"(","LIVE":")" + settings_cli_path() +
                                                           R"( live"},"hooks":{}})");
  EXPECT_EQ(read_file(copy / ".claude/LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
  EXPECT_EQ(read_file(copy / ".trel/last-seen-version.json"), R"({"version":"1.11.19"})");
  fs::path perch = copy / ".trel" / "vornery" / agent;
  // The pid in the record must be that of the running program, so the expected text can only be
  // built after the run.
  EXPECT_EQ(read_file(perch / "info.json"), agent_record(agent, program, session));
  EXPECT_TRUE(fs::is_regular_file(perch / "ready"));
  EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
  EXPECT_TRUE(fs::is_directory(perch / "inbox"));
}

// Instantiated below under the name EachCase/HandedEnvironment, which keeps it apart from the
// plain HandedEnvironment tests that follow.
class HandedEnvironment : public testing::TestWithParam<CaseRuns> {};

TEST_P(HandedEnvironment, EachRunGetsTheIsolatedHomeTheSessionAndThePayload) {
  const CaseRuns& expected = GetParam();
  std::string_view agent = agent_of(expected.case_name);
  Scratch scratch;
  // The scripts let every run of the case succeed, so that the program goes on to its last run and
  // exits 0.
  Variables variables = passing_scripts(expected.case_name);
  // What the program inherits: the runs must replace these, except the session id of `deliver`.
  variables.insert(variables.begin(), {{"HOME", "/outer/home"},
                                       {"USERPROFILE", "/outer/profile"},
                                       {"TREL_HOME", "/outer/trel"},
                                       {"VORN_SESSION_ID", std::string(outer_session)},
                                       {"KEPT_VARIABLE", "kept"}});
  ChildResult result = run_child(fake_program, one_case(expected.case_name, scratch, variables));
  EXPECT_EQ(result.exit_status, 0) << result.stdout_bytes;

  std::vector<Invocation> invocations = recorded_invocations(scratch.record());
  // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(invocations.size(), expected.runs.size());
  for (std::size_t i = 0; i < invocations.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const Invocation& invocation = invocations[i];
    const ExpectedRun& run = expected.runs[i];
    EXPECT_EQ(invocation.arguments, run.arguments);
    EXPECT_EQ(invocation.stdin_bytes, run.stdin_bytes);
    EXPECT_EQ(variable_value(invocation.environment, "VORN_SESSION_ID"), run.session_id);
    EXPECT_EQ(variable_value(invocation.environment, "KEPT_VARIABLE"), "kept");
    EXPECT_EQ(variable_value(invocation.environment, temporary_directory_variable),
              utf8_text(scratch.temporary()));
    // Looking up one value can't show whether an old entry such as HOME=/outer/home still stands
    // beside the new one, so the entries are counted. The '=' keeps longer names with the same
    // beginning out of the count.
    for (std::string_view name : {"HOME", "USERPROFILE", "TREL_HOME", "VORN_SESSION_ID"}) {
      EXPECT_EQ(std::count_if(invocation.environment.begin(), invocation.environment.end(),
                              [&](const std::string& entry) {
                                return entry.starts_with(std::string(name) + "=");
                              }),
                1)
          << name << " is set once";
    }
    // The session passed here is the case's and not the run's: for deliver the environment holds
    // outer_session while info.json already names test-session-chain-007.
    expect_isolated_home(invocation, scratch, result.pid, agent, expected.session_id);
  }
}

INSTANTIATE_TEST_SUITE_P(EachCase, HandedEnvironment, testing::ValuesIn(expected_runs()),
                         [](const testing::TestParamInfo<CaseRuns>& info) {
                           // The case name becomes part of the test name, so it must be unique and
                           // made of letters, digits and '_'.
                           return info.param.case_name;
                         });

// Guards the helpers that the other expectations rely on. Around the session, the check payload
// adds 15 + 2 characters, so 22 gives 39; the idle payload adds 15 + 27, so 21 gives 63.
TEST(HandedEnvironment, PayloadsHaveTheirDocumentedLengths) {
  EXPECT_EQ(check_payload("test-session-empty-001").size(), 39u);
  EXPECT_EQ(idle_payload("test-session-idle-004").size(), 63u);
}

TEST(HandedEnvironment, DeliverWithoutAnInheritedSessionGetsNone) {
  Scratch scratch;
  ChildResult result =
      run_child(fake_program, one_case("full_hook_chain_deliver_check_idle", scratch,
                                       passing_scripts("full_hook_chain_deliver_check_idle")));
  EXPECT_EQ(result.exit_status, 0) << result.stdout_bytes;
  std::vector<Invocation> invocations = recorded_invocations(scratch.record());
  ASSERT_EQ(invocations.size(), 3u);
  // Starts as true so that the check below passes only if the lookup itself reports the variable
  // as missing.
  bool found = true;
  variable_value(invocations[0].environment, "VORN_SESSION_ID", &found);
  EXPECT_FALSE(found);
  // The hook run after it still gets the case's session, so the missing one belongs to deliver
  // alone.
  EXPECT_EQ(variable_value(invocations[1].environment, "VORN_SESSION_ID"),
            "test-session-chain-007");
}

// The empty check is the one case whose home holds nothing but the fixture's files.
TEST(HandedEnvironment, TheEmptyCheckSeesOnlyTheFixturesFiles) {
  Scratch scratch;
  ChildResult result =
      run_child(fake_program, one_case("hook_check_no_messages_returns_empty", scratch, {}));
  EXPECT_EQ(result.exit_status, 0) << result.stdout_bytes;
  std::vector<Invocation> invocations = recorded_invocations(scratch.record());
  ASSERT_EQ(invocations.size(), 1u);
  // The whole tree is compared, directories included, so one extra file fails the test. A new
  // entry must go in at its sorted place, where upper case comes before lower case.
  EXPECT_EQ(tree(invocations[0].home_copy), (std::vector<std::string>{
                                                ".claude",
                                                ".claude/LIVE_AGENT_IDS.json",
                                                ".claude/settings.json",
                                                ".trel",
                                                ".trel/last-seen-version.json",
                                                ".trel/vornery",
                                                ".trel/vornery/empty-agent",
                                                ".trel/vornery/empty-agent/inbox",
                                                ".trel/vornery/empty-agent/info.json",
                                                ".trel/vornery/empty-agent/ready",
                                            }));
}

// What the seeding cases put into the perch before they run the CLI.
TEST(HandedEnvironment, SeededStateIsInPlaceWhenTheCliRuns) {
  {
    // No scripts are passed and the program's result is not checked: the fake records the home
    // before it looks for a script, so the seeded files show up even if the case then fails.
    Scratch scratch;
    run_child(fake_program, one_case("hook_check_drains_pending_message", scratch, {}));
    std::vector<Invocation> invocations = recorded_invocations(scratch.record());
    ASSERT_EQ(invocations.size(), 1u);
    fs::path perch = invocations[0].home_copy / ".trel/vornery/msg-agent";
    EXPECT_TRUE(fs::is_regular_file(perch / ".has-messages"));
    EXPECT_EQ(fs::file_size(perch / ".has-messages"), 0u);
    EXPECT_TRUE(fs::is_regular_file(perch / "spool.db"));
  }
  {
    // The marker has to exist before the run; otherwise a check that it was cleared would prove
    // nothing.
    Scratch scratch;
    run_child(fake_program, one_case("hook_check_clears_idle_ready", scratch, {}));
    std::vector<Invocation> invocations = recorded_invocations(scratch.record());
    ASSERT_EQ(invocations.size(), 1u);
    fs::path marker = invocations[0].home_copy / ".trel/vornery/idle-agent/.idle-ready";
    EXPECT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
  }
  {
    Scratch scratch;
    run_child(fake_program, one_case("hook_idle_leaves_messages_for_poll", scratch, {}));
    std::vector<Invocation> invocations = recorded_invocations(scratch.record());
    ASSERT_EQ(invocations.size(), 1u);
    std::vector<std::string> inbox =
        directory_names(invocations[0].home_copy / ".trel/vornery/idle-drain-agent/inbox");
    ASSERT_EQ(inbox.size(), 1u);
    const std::string& name = inbox[0];
    // Must stop here on a mismatch, since the subtraction below would wrap around for a name
    // shorter than the suffix.
    ASSERT_TRUE(name.ends_with("-99999.msg")) << name;
    std::string nanos = name.substr(0, name.size() - std::string_view("-99999.msg").size());
    // The part before the suffix must be a plain decimal number: 1700000000-99999.msg passes,
    // while an empty part, a leading zero or a sign fails.
    EXPECT_TRUE(!nanos.empty() && nanos[0] != '0' &&
                nanos.find_first_not_of("0123456789") == std::string::npos)
        << name;
    EXPECT_EQ(read_file(invocations[0].home_copy / ".trel/vornery/idle-drain-agent/inbox" / name),
              "__REPLY_TO__:late-sender\nLate message for idle drain");
  }
}

// A relative temporary directory is taken against the program's working directory: the CLI still
// gets an absolute home.
TEST(HandedEnvironment, RelativeTemporaryDirectoryGivesAnAbsoluteHome) {
  Scratch scratch;
  // Relative to the scratch root, where one_case starts the program, this must lead to
  // scratch.temporary(), the parent that expect_isolated_home requires of the home.
  ChildOptions options = one_case("hook_check_no_messages_returns_empty", scratch,
                                  {{temporary_directory_variable, "temporary"}});
  ChildResult result = run_child(fake_program, options);
  EXPECT_EQ(result.exit_status, 0) << result.stdout_bytes;
  std::vector<Invocation> invocations = recorded_invocations(scratch.record());
  ASSERT_EQ(invocations.size(), 1u);
  expect_isolated_home(invocations[0], scratch, result.pid, "empty-agent",
                       "test-session-empty-001");
  // The home must be gone once the program has ended; the files checked above came from the copy
  // in the record.
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
}

}  // namespace
}  // namespace selftest::blackbox
