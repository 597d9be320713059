// The junit document. Every document written here is also checked with xmllint against the
// junit schema.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/report/json_text.h"
#include "selftest/harness/report/report_script.h"
#include "selftest/harness/report/sample_cases.h"
#include "selftest/support/build_paths.h"

namespace selftest::report {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr std::string_view header = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The schema path stands in single quotes so that spaces in it survive the shell, and the final
// dash makes xmllint read the document from its input. --noout keeps it from echoing the document
// into the test's log.
void expect_valid_junit(const std::string& document) {
  if (!external_checkers_run()) return;
  ASSERT_FALSE(std::string(XMLLINT_EXECUTABLE).empty()) << "xmllint is needed to check junit";
  EXPECT_EQ(exit_status_of(std::string(XMLLINT_EXECUTABLE) + " --noout --schema '" +
                               build_paths::junit_schema + "' -",
                           document),
            0)
      << document;
}

ScriptOptions junit(harness::Settings settings = {}) {
  settings.format = harness::OutputFormat::junit;
  settings.unstable_allowed = true;
  return ScriptOptions{settings};
}

// All three counts are ints, so swapped arguments compile: suite_start(2, 5, 2) means 2 failures,
// 5 tests and 2 skipped.
std::string suite_start(int failures, int tests, int skipped) {
  return std::string(header) + "<testsuites>" +
         R"(<testsuite name="test" package="test" id="0" errors="0" failures=")" +
         std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
         std::to_string(skipped) + "\" >";
}

// The suite's own empty elements are self-closing, so the search for an opening tag in shown_block
// finds only a case's block.
constexpr std::string_view suite_end = "<system-out/><system-err/></testsuite></testsuites>\n";

// The captured output of a failed case, as its document shows it.
std::string shown_block(const std::string& captured) {
  // A failed case is used because its output is shown without show_output. The first closing tag
  // found ends the block, so captured must not contain that tag itself.
  RunScript script(junit());
  script.run_all({failed(beta_fails, captured)}, 0ns);
  expect_valid_junit(script.text());
  const std::string& text = script.text();
  std::size_t begin = text.find("<system-out>");
  std::size_t end = text.find("</system-out>");
  // This text matches no expected row, so a missing block fails the caller's comparison.
  if (begin == std::string::npos || end == std::string::npos) return "(no output block)";
  begin += std::string_view("<system-out>").size();
  return text.substr(begin, end - begin);
}

// The suite tag carries the totals and comes before the cases, so results are held back until end:
// after start, and still after five finishes, only the header has been written.
TEST(JunitFormat, MixedRunWithoutTiming) {
  RunScript script(junit());
  script.start(5, 2);
  EXPECT_EQ(script.text(), header);
  script.case_started(delta_message);
  script.finish(
      failed_with_message(delta_message, std::string(after_success), std::string(delta_output)));
  script.case_timeout(alpha_passes);
  script.finish(passed(alpha_passes, std::string(alpha_output)));
  script.finish(failed(beta_fails, std::string(beta_report)));
  script.finish(ignored(gamma_ignored_reason));
  script.finish(ignored(epsilon_ignored));
  EXPECT_EQ(script.text(), header);
  script.end(1234ms);
  // Ignored cases count in both tests and skipped but get no testcase element, so 5 tests give
  // three elements. A line feed in the output closes the CDATA section, is written as a character
  // reference and is followed by a new section, which is why output ending in a line feed ends
  // with an empty section.
  EXPECT_EQ(
      script.text(),
      suite_start(2, 5, 2) +
          R"(<testcase classname="integration" name="delta_message" time="0">)"
          R"(<failure message="panicked after reporting success" type="assert"/>)"
          R"(<system-out><![CDATA[delta output]]>&#xA;<![CDATA[]]></system-out></testcase>)"
          R"(<testcase classname="integration" name="alpha_passes" time="0"/>)"
          R"(<testcase classname="integration" name="beta_fails" time="0"><failure type="assert"/>)"
          R"(<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'beta_fails' (4242) panicked at )"
          R"(tests/hook_chain.cpp:12:5:]]>&#xA;<![CDATA[assertion `left == right` failed: )"
          R"(hook-check should always exit 0]]>&#xA;<![CDATA[  left: 1]]>&#xA;<![CDATA[ right: )"
          R"(0]]>&#xA;<![CDATA[note: run with `HARNESS_BACKTRACE=1` environment variable to )"
          R"(display a backtrace]]>&#xA;<![CDATA[]]></system-out></testcase>)" +
          std::string(suite_end));
  expect_valid_junit(script.text());
}

TEST(JunitFormat, TimedRunWithShowOutput) {
  harness::Settings settings = timing_settings();
  settings.show_output = true;
  RunScript script(junit(settings));
  // The timed-out case loses its output even with show_output on, unlike in the json form, and a
  // case with empty output gets no block.
  script.run_all(
      {timed(passed(alpha_passes, "hi"), 532123us), timed(passed(omega_quiet), 2500ms),
       timed(failed_on_time(zeta_slow, "not shown"), 3s), timed(failed(beta_fails, {}), 1ns)},
      10s);
  EXPECT_EQ(script.text(),
            suite_start(2, 4, 0) +
                R"(<testcase classname="integration" name="alpha_passes" time="0.532123">)"
                R"(<system-out><![CDATA[hi]]></system-out></testcase>)"
                R"(<testcase classname="integration" name="omega_quiet" time="2.5"/>)"
                R"(<testcase classname="integration" name="zeta_slow" time="3">)"
                R"(<failure type="timeout"/></testcase>)"
                R"(<testcase classname="integration" name="beta_fails" time="0.000000001">)"
                R"(<failure type="assert"/></testcase>)" +
                std::string(suite_end));
  expect_valid_junit(script.text());
}

TEST(JunitFormat, SevenPassingCasesWithoutTiming) {
  RunScript script(junit());
  script.start(7);
  // Cases finish here without case_started, and the same case seven times gives seven elements, so
  // results are not merged by name.
  for (int i = 0; i < 7; ++i) script.finish(passed(alpha_passes, "only with --show-output"));
  script.end(3s);
  std::string cases;
  for (int i = 0; i < 7; ++i) {
    cases += R"(<testcase classname="integration" name="alpha_passes" time="0"/>)";
  }
  EXPECT_EQ(script.text(), suite_start(0, 7, 0) + cases + std::string(suite_end));
  expect_valid_junit(script.text());
}

TEST(JunitFormat, ZeroCases) {
  RunScript script(junit());
  // The 7 passed last leaves no trace in the document: tests stays 0.
  script.run_all({}, 0ns, 7);
  EXPECT_EQ(script.text(), suite_start(0, 0, 0) + std::string(suite_end));
  expect_valid_junit(script.text());
}

TEST(JunitFormat, ClassAndNameFollowTheCaseKind) {
  using harness::CaseKind;
  struct Row {
    harness::TestCase test;
    std::string expected;
  };
  // A kind left unset gives the class integration. Unit names split at the last ::, so
  // spool::tests::opens becomes spool::tests and opens; documentation names split at the first
  // spaced dash, and both halves are trimmed. Without a separator, both kinds get the class
  // program, while unknown names stay whole. The x delimiter is needed where a closing parenthesis
  // comes before a quote, which would end a plain raw string.
  const std::vector<Row> rows = {
      {{.name = "hook_idle_sets_idle_ready"},
       R"(classname="integration" name="hook_idle_sets_idle_ready")"},
      {{.name = "a::b", .kind = CaseKind::unknown}, R"(classname="unknown" name="a::b")"},
      {{.name = "single", .kind = CaseKind::unit}, R"(classname="program" name="single")"},
      {{.name = "spool::tests::opens", .kind = CaseKind::unit},
       R"(classname="spool::tests" name="opens")"},
      {{.name = "fixture/temp_home.cpp - TempHome (line 12)", .kind = CaseKind::documentation},
       R"x(classname="fixture/temp_home.cpp" name="TempHome (line 12)")x"},
      {{.name = " spaced  -  name - more ", .kind = CaseKind::documentation},
       R"(classname="spaced" name="name - more")"},
      {{.name = " lonely ", .kind = CaseKind::documentation},
       R"(classname="program" name="lonely")"},
      {{.name = "a&b::<c>\"", .kind = CaseKind::unit},
       R"(classname="a&amp;b" name="&lt;c&gt;&quot;")"},
  };
  for (const Row& row : rows) {
    RunScript script(junit());
    script.run_all({passed(row.test)}, 0ns);
    EXPECT_NE(script.text().find("<testcase " + row.expected + " time=\"0\"/>"), std::string::npos)
        << script.text();
    expect_valid_junit(script.text());
  }
}

TEST(JunitFormat, OutputBlockKeepsTheDocumentWellFormed) {
  struct Row {
    std::string captured;
    std::string expected;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  // CDATA cannot hold its own end mark, so it is cut after the brackets: a]]>b becomes one section
  // holding a]] and one holding >b. Line feeds stand outside the sections, with no empty section
  // between two in a row. Characters that XML 1.0 forbids, U+FFFE and U+FFFF included, and broken
  // UTF-8 become U+FFFD; 0x7f is allowed and stays.
  const std::vector<Row> rows = {
      {"plain", "<![CDATA[plain]]>"},
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"x\n\ny", "<![CDATA[x]]>&#xA;&#xA;<![CDATA[y]]>"},
      {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"]]>\n<?", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
      {"tab\tcr\rdel\x7f", "<![CDATA[tab\tcr\rdel\x7f]]>"},
      {"nul \x00 esc \x1b[0m bell \x07"s,
       "<![CDATA[nul " + replacement + " esc " + replacement + "[0m bell " + replacement + "]]>"},
      {"bad \xFF \xC3 end", "<![CDATA[bad " + replacement + " " + replacement + " end]]>"},
      {"nonchars \xEF\xBF\xBE\xEF\xBF\xBF ok \xEF\xBF\xBD \xC3\xA9",
       "<![CDATA[nonchars " + replacement + replacement + " ok " + replacement + " \xC3\xA9]]>"},
  };
  for (const Row& row : rows) EXPECT_EQ(shown_block(row.captured), row.expected);
}

TEST(JunitFormat, FailureMessageIsAnAttributeThatReadsBack) {
  RunScript script(junit());
  script.run_all({failed_with_message(delta_message,
                                      "assertion `left == right` failed\n  left: \"a<b>&c\"\n"
                                      " right: \"\x01\t\"",
                                      {})},
                 0ns);
  // A parser turns a raw line feed or tab in an attribute into a space, so both are written as
  // references. Byte 0x01 is not allowed in XML 1.0 even as a reference, hence the replacement
  // character.
  EXPECT_NE(
      script.text().find(
          R"(<failure message="assertion `left == right` failed&#xA;  left: &quot;a&lt;b&gt;&amp;c&quot;&#xA; right: &quot;)"
          "\xEF\xBF\xBD"
          R"(&#x9;&quot;" type="assert"/></testcase>)"),
      std::string::npos)
      << script.text();
  expect_valid_junit(script.text());
}

// Every combination of the texts that need care, as captured output: the document must stay
// valid, and, read back by an XML parser, each output must equal what the case wrote.
TEST(JunitFormat, EveryOutputReadsBackUnchanged) {
  // Nine pieces in three places give 729 outputs. Single characters are among them so that the
  // CDATA end mark also arises across the joins, from ], ] and >.
  const std::vector<std::string> pieces = {"]]>", "]", ">", "<?", "<", "?", "\n", "x", "&"};
  std::vector<std::string> outputs;
  for (const std::string& first : pieces) {
    for (const std::string& second : pieces) {
      for (const std::string& third : pieces) outputs.push_back(first + second + third);
    }
  }
  RunScript script(junit());
  script.start(outputs.size());
  for (const std::string& output : outputs) script.finish(failed(beta_fails, output));
  script.end(0ns);
  expect_valid_junit(script.text());

  // The same check inside expect_valid_junit left only that helper, so it is needed again here.
  if (!external_checkers_run()) return;
  ASSERT_FALSE(std::string(PYTHON3_EXECUTABLE).empty()) << "python3 is needed to read XML";
  // The array must stay on one line, since the reader takes it with a single readline and treats
  // the rest as the document; json_escape keeps line feeds in the outputs from breaking it.
  std::string expected = "[";
  for (const std::string& output : outputs) {
    // A size of 1 means that only the opening bracket is there, so the first item gets no comma.
    expected += (expected.size() > 1 ? ", \"" : "\"") + harness::json_escape(output) + "\"";
  }
  expected += "]\n";
  // Skipping nodes without text drops the suite's own empty system-out, which would otherwise add
  // an entry that matches no output.
  const std::string reader =
      "import json, sys, xml.etree.ElementTree as tree\n"
      "expected = json.loads(sys.stdin.readline())\n"
      "root = tree.fromstring(sys.stdin.read().encode('utf-8'))\n"
      "shown = [node.text for node in root.iter('system-out') if node.text is not None]\n"
      "sys.exit(0 if shown == expected else 1)\n";
  EXPECT_EQ(exit_status_of(std::string(PYTHON3_EXECUTABLE) + " -c \"" + reader + "\"",
                           expected + script.text()),
            0);
}

}  // namespace
}  // namespace selftest::report
