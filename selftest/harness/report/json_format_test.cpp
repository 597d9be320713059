// The json event stream, its escaping and its number form. Every line written is also read
// back with Python's json module.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "harness/report/duration_text.h"
#include "harness/report/json_text.h"
#include "selftest/harness/report/report_script.h"
#include "selftest/harness/report/sample_cases.h"

namespace selftest::report {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Every line must be a JSON object; the text must end with a line end.
void expect_json_lines(const std::string& text) {
  // Leaving before the interpreter path is looked at lets a build without python3 pass on a
  // platform where external checkers do not run.
  if (!external_checkers_run()) return;
  ASSERT_FALSE(std::string(PYTHON3_EXECUTABLE).empty()) << "python3 is needed to read json";
  ASSERT_TRUE(text.ends_with("\n"));
  // The shell gets the script inside double quotes, so it uses single quotes only. Splitting text
  // that ends in a line end leaves an empty last piece, which [:-1] drops; without the check
  // above, an unfinished last line would be dropped unread. Bytes that are not UTF-8 make decode
  // raise, which also gives a non-zero exit status.
  const std::string script =
      "import json, sys\n"
      "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
      "    assert isinstance(json.loads(line), dict), line\n";
  EXPECT_EQ(exit_status_of(std::string(PYTHON3_EXECUTABLE) + " -c \"" + script + "\"", text), 0)
      << text;
}

// Overwrites two members of its own copy, so timing or show_output set by a test stays in force.
ScriptOptions json(harness::Settings settings = {}) {
  settings.format = harness::OutputFormat::json;
  settings.unstable_allowed = true;
  return ScriptOptions{settings};
}

// Quotes, backslashes and control bytes are escaped, with the short form where JSON has one, and
// 0x7f is escaped too. A slash and bytes from 0x80 up pass unchanged, even when they are not
// UTF-8.
TEST(JsonEscape, EscapesByteByByte) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"plain / text", "plain / text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\tests\\hook_chain", "C:\\\\tests\\\\hook_chain"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x00\x01\x0b\x0e\x1f", 5), "\\u0000\\u0001\\u000b\\u000e\\u001f"},
      {"\x7f", "\\u007f"},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF\x80", "\xFF\x80"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(harness::json_escape(row.text), row.expected);
}

TEST(JsonDuration, ShortestPlainDecimal) {
  struct Row {
    std::chrono::nanoseconds duration;
    std::string expected;
  };
  // The largest count is 9223372036.854775807 seconds, more digits than a double holds, so the
  // text stops at the shortest form that names the same double. One nanosecond must be spelled out
  // and not become 1e-09.
  const std::vector<Row> rows = {
      {2500ms, "2.5"},
      {3s, "3"},
      {532123us, "0.532123"},
      {0ns, "0"},
      {1ns, "0.000000001"},
      {100s, "100"},
      {std::chrono::nanoseconds::max(), "9223372036.854776"},
  };
  for (const Row& row : rows) EXPECT_EQ(harness::json_duration(row.duration), row.expected);
}

// Counts run 1, 10, 37, 118 and so on. Stopping at a quarter of the largest value keeps count * 3
// + 7 from overflowing in the last step.
TEST(JsonDuration, ReadsBackAsTheSameNumber) {
  // Counts with varied digits, from one nanosecond to past 2^53 nanoseconds.
  for (std::int64_t count = 1; count <= std::numeric_limits<std::int64_t>::max() / 4;
       count = count * 3 + 7) {
    std::string text = harness::json_duration(std::chrono::nanoseconds(count));
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    // Exact equality is meant: the text must name the very double that count / 1e9 gives, also
    // above 2^53, where the conversion of count may already have rounded.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), static_cast<double>(count) / 1e9) << text;
  }
}

// Alpha gets a timeout event and still passes later, so that event is a notice and not a result.
// The totals follow from the finishes: 1 passed, 3 failed and 2 ignored make the 6 announced, and
// 2.5 + 0.532123 + 3 + 0 seconds make the 6.032123 handed to end.
TEST(JsonFormat, MixedRun) {
  harness::Settings settings = timing_settings();
  RunScript script(json(settings));
  script.start(6, 1, 42);
  script.case_started(delta_message);
  script.case_started(alpha_passes);
  script.case_timeout(alpha_passes);
  script.finish(
      timed(failed_with_message(delta_message, "say \"boom\"", std::string(delta_output)), 2500ms));
  script.finish(timed(passed(alpha_passes, std::string(alpha_output)), 532123us));
  script.case_started(beta_fails);
  script.finish(timed(failed(beta_fails, std::string(beta_report)), 3s));
  script.finish(timed(failed_on_time(zeta_slow, "slow\n"), 0ns));
  script.finish(ignored(gamma_ignored_reason));
  script.finish(ignored(epsilon_ignored));
  script.end(6032123us);
  // Member order is part of the comparison: event comes before name in started and timeout lines,
  // but after it in results.
  EXPECT_EQ(script.text(),
            R"({ "type": "suite", "event": "started", "test_count": 6, "shuffle_seed": 42 }
{ "type": "test", "event": "started", "name": "delta_message" }
{ "type": "test", "event": "started", "name": "alpha_passes" }
{ "type": "test", "event": "timeout", "name": "alpha_passes" }
{ "type": "test", "name": "delta_message", "event": "failed", "exec_time": 2.5, "stdout": "delta output\n", "message": "say \"boom\"" }
{ "type": "test", "name": "alpha_passes", "event": "ok", "exec_time": 0.532123 }
{ "type": "test", "event": "started", "name": "beta_fails" }
{ "type": "test", "name": "beta_fails", "event": "failed", "exec_time": 3, "stdout": "\nthread 'beta_fails' (4242) panicked at tests/hook_chain.cpp:12:5:\nassertion `left == right` failed: hook-check should always exit 0\n  left: 1\n right: 0\nnote: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n" }
{ "type": "test", "name": "zeta_slow", "event": "failed", "exec_time": 0, "stdout": "slow\n", "reason": "time limit exceeded" }
{ "type": "test", "name": "gamma_ignored_reason", "event": "ignored", "message": "needs network" }
{ "type": "test", "name": "epsilon_ignored", "event": "ignored" }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 3, "ignored": 2, "measured": 0, "filtered_out": 1, "exec_time": 6.032123 }
)");
  expect_json_lines(script.text());
}

// With no seed given, the started line has no shuffle_seed member.
TEST(JsonFormat, SevenPassingCases) {
  RunScript script(json());
  script.start(7);
  for (int i = 0; i < 7; ++i) {
    script.case_started(alpha_passes);
    script.finish(passed(alpha_passes));
  }
  script.end(1500ms);
  const std::string& text = script.text();
  EXPECT_TRUE(text.starts_with(R"({ "type": "suite", "event": "started", "test_count": 7 })"
                               "\n"));
  EXPECT_TRUE(text.ends_with(
      R"({ "type": "suite", "event": "ok", "passed": 7, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 1.5 })"
      "\n"));
  expect_json_lines(text);
}

TEST(JsonFormat, StdoutMemberOnlyForOutputThatIsShown) {
  struct Row {
    harness::CaseResult result;
    bool show_output;
    bool has_stdout;
  };
  // A pass needs both show_output and some output; a failure needs only output. Empty output
  // leaves the member out in either case, rather than writing an empty string.
  const std::vector<Row> rows = {
      {passed(alpha_passes, "x"), false, false},
      {passed(alpha_passes, "x"), true, true},
      {passed(alpha_passes), true, false},
      {failed(beta_fails, "x"), false, true},
      {failed(beta_fails, {}), true, false},
      {failed_with_message(delta_message, "m", {}), false, false},
      {failed_on_time(zeta_slow, "x"), false, true},
  };
  for (const Row& row : rows) {
    harness::Settings settings;
    settings.show_output = row.show_output;
    RunScript script(json(settings));
    script.finish(row.result);
    EXPECT_EQ(script.text().find("\"stdout\"") != std::string::npos, row.has_stdout)
        << script.text();
  }
}

// The two bytes that are not UTF-8 come out as one U+FFFD each, though json_escape passes such
// bytes through, so they are replaced at another step. The s suffix keeps the zero byte inside the
// output.
TEST(JsonFormat, HostileTextStaysOneValidLine) {
  static constexpr harness::TestCase odd_name{.name = "odd \"name\"\\with\ttab"};
  RunScript script(json());
  script.start(1);
  script.case_started(odd_name);
  script.finish(failed_with_message(odd_name, "line one\nline two \x01",
                                    "ctl \x00\x1b[31m\x7f bad \xFF\xFE end\r\n"s));
  script.end(0ns);
  EXPECT_NE(
      script.text().find(
          R"("name": "odd \"name\"\\with\ttab", "event": "failed", "stdout": "ctl \u0000\u001b[31m\u007f bad )"
          "\xEF\xBF\xBD\xEF\xBF\xBD"
          R"( end\r\n", "message": "line one\nline two \u0001" })"),
      std::string::npos)
      << script.text();
  expect_json_lines(script.text());
}

}  // namespace
}  // namespace selftest::report
