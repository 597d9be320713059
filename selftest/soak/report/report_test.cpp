// The JSON a CI job keeps (`--format json`, `--report`): the counterexample's steps are data, each
// operation and run with its own fields, the outputs and bodies cut to an excerpt with their whole
// length beside it, the violation one sentence with a body's first difference as data, and the
// totals what ran. The execution is made here, as a run of a faulty CLI would record it.
#include "soak/report/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "selftest/soak/report/xml_schema.h"
#include "soak/options.h"
#include "soak/promises/promises.h"
#include "soak/report/json.h"
#include "soak/report/text.h"

namespace {

using ReportJson = nlohmann::json;

soak::Operation reported_operation(soak::OperationKind kind) {
  soak::Operation made;
  made.kind = kind;
  return made;
}

soak::RunRecord reported_run(soak::Operation operation, std::string stdout_text = "",
                             std::string stderr_text = "") {
  return soak::RunRecord{.operation = std::move(operation),
                         .stdout_text = std::move(stdout_text),
                         .stderr_text = std::move(stderr_text)};
}

// A delivery of a long body with a broken byte; a check killed beside a row seeded with a time to
// live; a check whose output is long and ends a character past the excerpt; the last check. The
// second check showed the body altered.
soak::Execution altered_body() {
  soak::Execution execution;
  soak::Operation deliver = reported_operation(soak::OperationKind::deliver);
  deliver.sender = "soak-sender-1";
  deliver.message = 1;
  deliver.body = "msg000001 \xff" + std::string(4989, 'b');
  deliver.delay_permille = 250;
  execution.steps.push_back({{reported_run(deliver)}, false});

  soak::Operation killed = reported_operation(soak::OperationKind::hook_check);
  killed.session = 1;
  killed.kill_permille = 300;
  soak::RunRecord killed_run = reported_run(killed, "{\"partial");
  killed_run.killed = true;
  soak::Operation row = reported_operation(soak::OperationKind::seed_row);
  row.sender = "soak-sender-2";
  row.body = "msg000002";
  row.ttl = soak::Operation::Ttl::fresh;
  execution.steps.push_back({{killed_run, reported_run(row)}, false});

  // 1023 bytes, then a character of two bytes that the excerpt's 1024 bytes would cut in half.
  std::string long_output = std::string(1023, 'o') + "\xc3\xa9" + std::string(500, 'o') + "\n";
  execution.steps.push_back({{reported_run(reported_operation(soak::OperationKind::hook_check),
                                           long_output, "warning: slow\n")},
                             false});
  execution.steps.push_back(
      {{reported_run(reported_operation(soak::OperationKind::hook_check))}, true});

  soak::Alteration alteration{{"msg000001 ",
                               "\xef\xbf\xbd"
                               "bbb",
                               false, true},
                              {"msg000001 ", "bbb", false, true}};
  execution.violation = soak::Violation{
      "shown-whole",
      "message msg000001 for soak-agent-00 was shown altered\n" + soak::alteration_text(alteration),
      alteration};
  execution.counts.operations = 4;
  execution.counts.cli_runs = 4;
  execution.counts.killed_runs = 1;
  return execution;
}

ReportJson counterexample_in(const std::string& json) {
  ReportJson summary = ReportJson::parse(json);
  return summary["counterexample"];
}

// The search that found altered_body's broken promise at the first try of seed 8.
soak::SearchOutcome broken_at_seed_8(const soak::Options& options) {
  soak::SearchOutcome outcome{"hook_soak", "vorn", 8, 1};
  outcome.counterexample.emplace(soak::Counterexample{options, altered_body()});
  outcome.totals.add(outcome.counterexample->execution);
  outcome.counterexample->found_after = std::chrono::seconds(2);
  outcome.elapsed = std::chrono::milliseconds(12500);
  return outcome;
}

TEST(JsonReport, StepsAreDataWithEachOperationAndEachRun) {
  soak::Options options = std::get<soak::Options>(soak::parse_options({"--seed", "8"}, 0));
  ReportJson summary = ReportJson::parse(soak::json_summary(options, broken_at_seed_8(options)));

  // What shaped the sequences, whatever the verdict; the run's time and the time to the failure
  // apart.
  EXPECT_EQ(summary["settings"]["host"], false);
  EXPECT_EQ(summary["settings"]["steps"], 1500);
  EXPECT_EQ(summary["settings"]["run_limit_seconds"], 5);
  EXPECT_TRUE(summary["settings"]["duration_seconds"].is_null());
  EXPECT_EQ(summary["seconds"], 12.5);
  EXPECT_EQ(summary["counterexample"]["found_after_seconds"], 2.0);

  // What ran: three steps of the plan (the last check is a run, not a step of it), not 1500.
  EXPECT_EQ(summary["seeds"], 1);
  EXPECT_EQ(summary["steps"], 3);
  EXPECT_EQ(summary["runs"], 4);
  EXPECT_EQ(summary["kills"], 1);

  const ReportJson& steps = summary["counterexample"]["steps"];
  ASSERT_EQ(steps.size(), 4u) << steps;
  EXPECT_EQ(steps[0]["step"], 1);
  EXPECT_EQ(steps[2]["step"], 3);
  EXPECT_EQ(steps[3]["step"], "final");

  const ReportJson& deliver = steps[0]["operations"][0];
  EXPECT_EQ(deliver["kind"], "deliver");
  EXPECT_EQ(deliver["agent"], soak::agent_name(0));
  EXPECT_EQ(deliver["session"], nullptr);
  EXPECT_EQ(deliver["sender"], "soak-sender-1");
  // The body's broken byte as U+FFFD, its first 1024 bytes, and the length of all of it.
  EXPECT_EQ(deliver["body"], "msg000001 \xef\xbf\xbd" + std::string(1013, 'b'));
  EXPECT_EQ(deliver["body_bytes"], 5000);
  EXPECT_EQ(deliver["delay_permille"], 250);
  EXPECT_EQ(deliver["kill_permille"], nullptr);
  EXPECT_EQ(deliver["run"], (ReportJson{{"subcommand", "deliver"},
                                        {"exit_code", 0},
                                        {"killed", false},
                                        {"ended_at_run_limit", false},
                                        {"signal", nullptr},
                                        {"stdout", ""},
                                        {"stdout_bytes", 0},
                                        {"stderr", ""},
                                        {"stderr_bytes", 0}}));

  ASSERT_EQ(steps[1]["operations"].size(), 2u);
  const ReportJson& killed = steps[1]["operations"][0];
  EXPECT_EQ(killed["session"], soak::session_id(1));
  EXPECT_EQ(killed["sender"], nullptr);
  EXPECT_EQ(killed["body"], nullptr);
  EXPECT_EQ(killed["kill_permille"], 300);
  EXPECT_EQ(killed["run"]["exit_code"], nullptr);
  EXPECT_EQ(killed["run"]["killed"], true);
  EXPECT_EQ(killed["run"]["stdout"], "{\"partial");
  const ReportJson& row = steps[1]["operations"][1];
  EXPECT_EQ(row["kind"], "seeding a row");
  EXPECT_EQ(row["ttl"], "fresh");
  EXPECT_EQ(row["body_bytes"], 9);
  // hook_soak's own doing runs nothing.
  EXPECT_EQ(row["run"], nullptr);

  const ReportJson& check = steps[2]["operations"][0]["run"];
  EXPECT_EQ(check["stdout"], std::string(1023, 'o')) << "cut at the character's start";
  EXPECT_EQ(check["stdout_bytes"], 1023 + 2 + 500 + 1);
  EXPECT_EQ(check["stderr"], "warning: slow\n");
}

TEST(JsonReport, TheViolationIsOneSentenceWithTheFirstDifferenceAsData) {
  soak::Options options = std::get<soak::Options>(soak::parse_options({"--seed", "8"}, 0));
  soak::SearchOutcome searched = broken_at_seed_8(options);
  ReportJson counterexample = counterexample_in(soak::json_summary(options, searched));
  soak::ReplayOutcome replayed{"vorn", "plan.json", "shown-whole", altered_body(), 1, 12};
  ReportJson replay = ReportJson::parse(soak::replay_json(options, replayed));

  ReportJson difference = {
      {"expected",
       {{"before", "msg000001 "},
        {"from",
         "\xef\xbf\xbd"
         "bbb"},
        {"cut_before", false},
        {"cut_after", true}}},
      {"shown",
       {{"before", "msg000001 "}, {"from", "bbb"}, {"cut_before", false}, {"cut_after", true}}}};
  for (const ReportJson& json : {counterexample, replay}) {
    EXPECT_EQ(json["promise"], "shown-whole");
    EXPECT_EQ(json["violation"], "message msg000001 for soak-agent-00 was shown altered");
    EXPECT_EQ(json["difference"], difference);
  }
  EXPECT_EQ(replay["steps"], counterexample["steps"]);
  // The text report keeps its carets.
  EXPECT_NE(soak::failure_text(*searched.counterexample, "hook_soak").find("^ first difference\n"),
            std::string::npos);
}

// The JUnit document: a testcase a promise, in the table's order; what is not judged is skipped
// with its reason; the broken promise a failure with the text report; and whatever the CLI wrote
// escaped so that the document stays valid XML.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::size_t host_only_promises() {
  std::size_t count = 0;
  for (const soak::Promise& promise : soak::promises()) count += promise.host_only ? 1 : 0;
  return count;
}

void expect_valid_junit(const std::string& document) {
  if (std::optional<int> status = selftest::soak::junit_schema_status(document)) {
    EXPECT_EQ(*status, 0) << document;
  }
}

TEST(JunitReport, TheBrokenPromiseFailsWithItsReportAndWhatWasNotJudgedIsSkipped) {
  soak::Options options = std::get<soak::Options>(
      soak::parse_options({"--seed", "8", "--skip-promise", "shown-in-envelope"}, 0));
  soak::SearchOutcome searched = broken_at_seed_8(options);
  // What a CLI may write that XML cannot hold as it is.
  searched.counterexample->execution.steps[1].runs[0].stdout_text +=
      "\x01<x a=\"1\">&]]>\xEF\xBF\xBF";
  std::string document = soak::report_format(soak::OutputFormat::junit).search(options, searched);
  expect_valid_junit(document);

  EXPECT_EQ(count_of(document, "<testcase classname=\"hook_soak\" name=\""),
            soak::promises().size());
  std::size_t skipped = host_only_promises() + 1;
  EXPECT_NE(document.find("<testsuite name=\"hook_soak\" tests=\"" +
                          std::to_string(soak::promises().size()) +
                          "\" failures=\"1\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
                          "\" time=\"12.500\">"),
            std::string::npos)
      << "the suite's time is the run's, its shrinking included, as the JSON's seconds are\n"
      << document;
  EXPECT_EQ(count_of(document, "<skipped "), skipped);
  EXPECT_NE(document.find("name=\"shown-in-envelope\">\n    <skipped message=\"skipped with "
                          "--skip-promise\"/>"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("name=\"json-when-braced\">\n    <skipped message=\"checked only with "
                          "--host\"/>"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("name=\"shown-whole\">\n    <failure type=\"broken promise\" "
                          "message=\"message msg000001 for soak-agent-00 was shown altered\">"
                          "hook_soak: broken promise shown-whole: "),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("seed: 8 (replay: hook_soak "), std::string::npos) << document;
  EXPECT_NE(document.find("&lt;x a="), std::string::npos) << document;
  EXPECT_NE(document.find("&gt;&amp;]]&gt;"), std::string::npos) << document;
  EXPECT_EQ(document.find('\x01'), std::string::npos);
  EXPECT_NE(document.find("<property name=\"skipped_promises\" value=\"shown-in-envelope\"/>"),
            std::string::npos);
}

TEST(JunitReport, AHeldRunWithHostJudgesEveryPromiseAndKeepsItsSummary) {
  soak::Options options =
      std::get<soak::Options>(soak::parse_options({"--seed", "8", "--host"}, 0));
  soak::SearchOutcome held{"hook_soak", "vorn", 8, 1};
  held.totals.add(altered_body());
  std::string document = soak::report_format(soak::OutputFormat::junit).search(options, held);
  expect_valid_junit(document);

  EXPECT_NE(document.find("\" failures=\"0\" errors=\"0\" skipped=\"0\""), std::string::npos)
      << document;
  EXPECT_EQ(count_of(document, "<testcase classname=\"hook_soak\" name=\""),
            soak::promises().size());
  EXPECT_EQ(count_of(document, "\"/>\n"),
            soak::promises().size() + count_of(document, "<property "))
      << "every case held";
  EXPECT_NE(document.find("<system-out>hook_soak: seed 8: "), std::string::npos) << document;
  EXPECT_NE(document.find("<property name=\"host\" value=\"true\"/>"), std::string::npos);
}

TEST(JunitReport, AReplayThatBrokeAPromiseFailsIt) {
  soak::Options options = std::get<soak::Options>(soak::parse_options({"--replay", "p.json"}, 0));
  soak::ReplayOutcome replayed{"vorn", "p.json", "shown-whole", altered_body(), 3, 12, true, {}};
  std::string document = soak::report_format(soak::OutputFormat::junit).replay(options, replayed);
  expect_valid_junit(document);

  EXPECT_NE(document.find("\" failures=\"1\" errors=\"0\" skipped=\"0\""), std::string::npos)
      << document;
  EXPECT_NE(document.find("It broke on try 3 of at most 12"), std::string::npos) << document;
  EXPECT_NE(document.find("<property name=\"plan_file\" value=\"p.json\"/>"), std::string::npos);
}

}  // namespace

namespace {

// Every kind's text is its row's, filled in from the operation: a placeholder the report does not
// know, or one left in the text, would reach a user's report.
TEST(TextReport, EveryKindSaysWhatItDidWithTheNamesItActedOn) {
  std::set<std::string> said;
  for (const soak::OperationKindRow& row : soak::operation_kinds()) {
    soak::Operation operation = reported_operation(row.kind);
    operation.agent = 1;
    operation.session = 1;
    operation.sender = "friend";
    operation.body = "msg000001";
    std::string text;
    ASSERT_NO_THROW(text = soak::describe(operation)) << row.name;
    EXPECT_EQ(text.find_first_of("{}"), std::string::npos) << text;
    EXPECT_TRUE(said.insert(text).second) << "two kinds say " << text;
  }
  soak::Operation deliver = reported_operation(soak::OperationKind::deliver);
  deliver.recipient = "soak-agent-00\x1b[2J";
  deliver.sender = "friend";
  deliver.body = "msg000002";
  EXPECT_EQ(soak::describe(deliver),
            "deliver \"soak-agent-00\\u{1b}[2J\" friend, body \"msg000002\"");
}

}  // namespace
