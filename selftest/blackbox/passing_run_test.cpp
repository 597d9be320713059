// The program against the reference vorn: all seven cases pass, and the report says so in its
// exact form.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {
namespace {

// Both constants begin and end with a newline that belongs to them, so what lies between them in a
// passing report is whole case lines, each with its own newline.
constexpr std::string_view run_start = "\nrunning 7 tests\n";
// The N.NNs stands where normalized() has replaced the run time, so only a normalized report can
// end with this text.
constexpr std::string_view summary =
    "\ntest result: ok. 7 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;"
    " finished in N.NNs\n\n";

// Follows the order of case_names. The parallel test compares this with sorted lines, so
// case_names has to stay in alphabetical order.
std::vector<std::string> ok_lines() {
  std::vector<std::string> lines;
  for (const std::string& name : case_names) lines.push_back("test " + name + " ... ok");
  return lines;
}

// The case lines between the run-start line and the summary, in the order written.
std::vector<std::string> case_lines(const std::string& report) {
  std::vector<std::string> lines;
  // A report without both ends yields no lines, so comparing the result with ok_lines() fails.
  if (!report.starts_with(run_start) || !report.ends_with(summary)) return lines;
  std::string middle(
      report.substr(run_start.size(), report.size() - run_start.size() - summary.size()));
  // A blank line between cases is kept as an empty entry and so breaks the comparison: "a\n\nb\n"
  // gives "a", "" and "b".
  for (std::size_t start = 0, end; (end = middle.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(middle.substr(start, end - start));
  }
  return lines;
}

ChildResult run_real(const Scratch& scratch, std::vector<std::string> arguments) {
  ChildOptions options = scratch.run_options();
  options.arguments = std::move(arguments);
  return run_child(real_program, options);
}

TEST(PassingRun, AllSevenCasesPassInParallel) {
  Scratch scratch;
  ChildResult result = run_real(scratch, {});
  std::string report = normalized(result.stdout_bytes);
  EXPECT_TRUE(report.starts_with(run_start)) << report;
  EXPECT_TRUE(report.ends_with(summary)) << report;
  std::vector<std::string> lines = case_lines(report);
  // Parallel workers may finish in any order, so only the set of lines is compared, duplicates
  // included.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, ok_lines()) << report;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
}

TEST(PassingRun, OneWorkerWritesTheCasesInTableOrder) {
  Scratch scratch;
  ChildResult result = run_real(scratch, {"--test-threads=1"});
  std::string report = normalized(result.stdout_bytes);
  // Left unsorted on purpose: with one worker the order written is itself under test.
  EXPECT_EQ(case_lines(report), ok_lines()) << report;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
}

}  // namespace
}  // namespace selftest::blackbox
