/*
 * Turns run events into a stream of JSON objects, one to a line, by joining strings. Each event
 * method builds its object without the closing brace, and write_event completes it and flushes.
 * Case names, messages and captured output go through `quoted`, while keys and event words are
 * written as literals. Nothing is remembered between events; the totals come from the tally.
 */
#include <cstddef>
#include <string>
#include <string_view>

#include "harness/report/duration_text.h"
#include "harness/report/formats.h"
#include "harness/report/json_text.h"
#include "harness/utf8.h"

namespace harness {
namespace {

// Appended piece by piece: GCC 12 at -O3 takes a literal before a fresh string for an overlapping
// copy and warns (-Wrestrict), though nothing overlaps.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += json_escape(text);
  out += '"';
  return out;
}

std::string name_member(const TestCase& test) { return "\"name\": " + quoted(test.name); }

// Starts with the comma, so it can only follow another member: "passed" and 3 give `, "passed":
// 3`. The key is not escaped and must be plain text.
std::string count_member(std::string_view key, std::size_t count) {
  return ", \"" + std::string(key) + "\": " + std::to_string(count);
}

// One JSON object per event, each written in one piece.
class JsonReporter final : public Reporter {
 public:
  JsonReporter(const ReportContext& context, io::OutputSink& out) : context_(context), out_(out) {}

  void run_started(const RunTally& tally) override {
    std::string line =
        R"({ "type": "suite", "event": "started", "test_count": )" + std::to_string(tally.total);
    if (tally.shuffle_seed) line += ", \"shuffle_seed\": " + std::to_string(*tally.shuffle_seed);
    write_event(line);
  }

  void case_started(const TestCase& test) override {
    write_event(R"({ "type": "test", "event": "started", )" + name_member(test));
  }

  void case_timeout(const TestCase& test) override {
    write_event(R"({ "type": "test", "event": "timeout", )" + name_member(test));
  }

  // Members are added in a fixed order, each bringing its own leading comma. An untimed case a::b
  // that printed "x" and failed with message "bad" gives { "type": "test", "name": "a::b",
  // "event": "failed", "stdout": "x", "message": "bad" }.
  void case_finished(const CaseResult& result, const RunTally&) override {
    std::string line = R"({ "type": "test", )" + name_member(*result.test) + ", \"event\": ";
    switch (result.kind) {
      case ResultKind::passed:
        line += "\"ok\"";
        break;
      case ResultKind::failed:
      case ResultKind::failed_with_message:
      case ResultKind::failed_time_limit:
        line += "\"failed\"";
        break;
      case ResultKind::ignored:
        line += "\"ignored\"";
        break;
    }
    if (result.exec_time) line += ", \"exec_time\": " + json_duration(*result.exec_time);
    // Only a passing case needs show_output for its text to appear; the other kinds show whatever
    // they captured.
    bool output_shown = result.kind != ResultKind::passed || context_.settings.show_output;
    if (!result.captured.empty() && output_shown) {
      // Decoding must come before escaping, because json_escape lets invalid UTF-8 bytes through
      // unchanged.
      line += ", \"stdout\": " + quoted(decode_utf8_lossy(result.captured));
    }
    // A failure of this kind always carries the member, empty if no text was set, whereas an
    // ignored case has it only when a reason exists.
    if (result.kind == ResultKind::failed_with_message ||
        (result.kind == ResultKind::ignored && result.message)) {
      line += ", \"message\": " + quoted(result.message.value_or(""));
    } else if (result.kind == ResultKind::failed_time_limit) {
      line += R"(, "reason": "time limit exceeded")";
    }
    write_event(line);
  }

  void run_finished(const RunTally& tally) override {
    std::string line = R"({ "type": "suite", "event": )";
    // Only failures decide the verdict, so a run with no cases or only ignored ones reports "ok".
    line += tally.failed == 0 ? R"("ok")" : R"("failed")";
    line += count_member("passed", tally.passed) + count_member("failed", tally.failed) +
            count_member("ignored", tally.ignored) + count_member("measured", tally.measured) +
            count_member("filtered_out", tally.filtered_out);
    write_event(line + ", \"exec_time\": " + json_duration(tally.duration));
  }

 private:
  // `members` is the object up to its last member; the closing brace and line end go on here.
  void write_event(const std::string& members) {
    out_.write(members + " }\n");
    out_.flush();
  }

  // The copy still refers to the caller's Settings, so these must outlive the reporter, as must
  // the sink.
  ReportContext context_;
  io::OutputSink& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(const ReportContext& context, io::OutputSink& out) {
  return std::make_unique<JsonReporter>(context, out);
}

}  // namespace harness
