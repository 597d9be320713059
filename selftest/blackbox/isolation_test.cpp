// Cases do not reach into each other: with all seven running at once, a case that fails leaves
// the other six passing, and no run leaves a home or a CLI process behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "selftest/blackbox/fake_script.h"
#include "selftest/blackbox/passing_scripts.h"
#include "selftest/blackbox/platform.h"
#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {
namespace {

// Four workers, whatever the machine, so that cases really overlap.
ChildResult run_all_seven(const Scratch& scratch, const Variables& scripts) {
  ChildOptions options = scratch.run_options(scripts);
  options.arguments = {"--test-threads=4"};
  return run_child(fake_program, options);
}

std::vector<std::string> sorted_case_lines(const std::string& report) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = report.substr(start, end - start);
    if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void expect_nothing_left_behind(const Scratch& scratch) {
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  for (const Invocation& invocation : recorded_invocations(scratch.record())) {
    EXPECT_TRUE(process_is_gone(invocation.pid)) << "fake_vorn " << invocation.pid;
  }
}

TEST(Isolation, TheFakeStandsInForVornInEveryCase) {
  Scratch scratch;
  ChildResult result = run_all_seven(scratch, all_passing_scripts());
  std::vector<std::string> expected;
  for (const std::string& name : case_names) expected.push_back("test " + name + " ... ok");
  EXPECT_EQ(sorted_case_lines(result.stdout_bytes), expected) << result.stdout_bytes;
  EXPECT_EQ(result.exit_status, 0);
  expect_nothing_left_behind(scratch);
}

// A fake that does nothing passes the empty check alone; the six other cases fail at once, each
// reported once, and only the first failure report carries the backtrace note.
TEST(Isolation, SixCasesFailingTogetherAreEachReported) {
  Scratch scratch;
  ChildResult result = run_all_seven(scratch, {});
  std::string report = normalized(result.stdout_bytes);
  std::string failures = "\nfailures:\n";
  for (const std::string& name : case_names) {
    if (name == "hook_check_no_messages_returns_empty") continue;
    failures += "    " + name + "\n";
    EXPECT_NE(
        report.find("\n---- " + name + " stdout ----\n\nthread '" + name + "' (ID) panicked at "),
        std::string::npos)
        << name;
  }
  EXPECT_TRUE(report.ends_with(failures +
                               "\ntest result: FAILED. 1 passed; 6 failed; 0 ignored; 0 measured;"
                               " 0 filtered out; finished in N.NNs\n\n"))
      << report;
  std::string note = "note: run with `HARNESS_BACKTRACE=1`";
  std::size_t first_note = report.find(note);
  EXPECT_NE(first_note, std::string::npos) << report;
  EXPECT_EQ(report.find(note, first_note + 1), std::string::npos) << report;
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.stderr_bytes, "");
  expect_nothing_left_behind(scratch);
}

class OneCaseFails : public testing::TestWithParam<std::string> {};

TEST_P(OneCaseFails, TheOtherSixStillPass) {
  const std::string& failing = GetParam();
  Variables scripts = all_passing_scripts();
  // The failing case's CLI exits 1 on every subcommand; its first run of the CLI stops it.
  for (std::string_view subcommand : {"deliver", "hook-check", "hook-idle"}) {
    scripts.emplace_back(fake_vorn::script_variable(subcommand, agent_of(failing)), "exit=1");
  }
  Scratch scratch;
  ChildResult result = run_all_seven(scratch, scripts);

  std::vector<std::string> expected;
  for (const std::string& name : case_names) {
    expected.push_back("test " + name + (name == failing ? " ... FAILED" : " ... ok"));
  }
  std::string report = normalized(result.stdout_bytes);
  EXPECT_EQ(sorted_case_lines(report), expected) << report;
  EXPECT_TRUE(report.ends_with("\nfailures:\n    " + failing +
                               "\n\ntest result: FAILED. 6 passed; 1 failed; 0 ignored;"
                               " 0 measured; 0 filtered out; finished in N.NNs\n\n"))
      << report;
  std::string block_head = "\n---- " + failing + " stdout ----\n";
  std::size_t block = report.find(block_head);
  EXPECT_NE(block, std::string::npos) << report;
  EXPECT_EQ(report.find("\n---- ", block + 1), std::string::npos)
      << "only the failing case has an output block:\n"
      << report;
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.stderr_bytes, "");
  expect_nothing_left_behind(scratch);
}

INSTANTIATE_TEST_SUITE_P(EachCase, OneCaseFails, testing::ValuesIn(case_names),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace selftest::blackbox
