#include <string>
#include <utility>
#include <vector>

#include "harness/report/duration_text.h"
#include "harness/report/formats.h"
#include "harness/report/json_text.h"
#include "harness/utf8.h"
#include "harness/xml_text.h"

namespace harness {
namespace {

// The class name of a unit case whose name has no "::" path, and of a documentation case whose
// name has no " - " separator.
constexpr std::string_view whole_program_class = "program";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The captured output on one line, as CDATA sections joined by line-end references.
std::string output_block(std::string_view captured) {
  std::string text = xml_characters(captured);
  replace_all(text, "]]>", "]]]]><![CDATA[>");
  replace_all(text, "<?", "<]]><![CDATA[?");
  replace_all(text, "\n", "]]>&#xA;<![CDATA[");
  replace_all(text, "<![CDATA[]]>", "");
  return "<![CDATA[" + text + "]]>";
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view white_space = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(white_space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(white_space) - first + 1);
}

// Class name and name of a case, from its kind.
std::pair<std::string_view, std::string_view> class_and_name(const TestCase& test) {
  switch (test.kind) {
    case CaseKind::integration:
      return {"integration", test.name};
    case CaseKind::unknown:
      return {"unknown", test.name};
    case CaseKind::unit: {
      std::size_t separator = test.name.rfind("::");
      if (separator == std::string_view::npos) return {whole_program_class, test.name};
      return {test.name.substr(0, separator), test.name.substr(separator + 2)};
    }
    case CaseKind::documentation: {
      std::size_t separator = test.name.find(" - ");
      if (separator == std::string_view::npos) return {whole_program_class, trimmed(test.name)};
      return {trimmed(test.name.substr(0, separator)), trimmed(test.name.substr(separator + 3))};
    }
  }
  return {"unknown", test.name};
}

// Writes the header when the run starts and the whole document when it ends, so that a run
// stopped by an error leaves only the header.
class JunitReporter final : public Reporter {
 public:
  JunitReporter(const ReportContext& context, io::OutputSink& out) : context_(context), out_(out) {}

  void run_started(const RunTally&) override {
    out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    out_.flush();
  }

  void case_finished(const CaseResult& result, const RunTally&) override {
    if (result.kind == ResultKind::ignored) return;
    // A passing case's output shows only with --show-output; otherwise none of it is held.
    if (result.kind == ResultKind::passed && !context_.settings.show_output) {
      held_.push_back({result.test, result.kind, result.message, result.exec_time, {}});
    } else {
      held_.push_back(result);
    }
  }

  void run_finished(const RunTally& tally) override {
    std::string document = "<testsuites>";
    document += R"(<testsuite name="test" package="test" id="0" errors="0" failures=")" +
                std::to_string(tally.failed) + "\" tests=\"" + std::to_string(tally.total) +
                "\" skipped=\"" + std::to_string(tally.ignored) + "\" >";
    for (const CaseResult& result : held_) document += testcase_element(result);
    document += "<system-out/><system-err/></testsuite></testsuites>\n";
    out_.write(document);
    out_.flush();
  }

 private:
  std::string testcase_element(const CaseResult& result) const {
    auto [class_name, name] = class_and_name(*result.test);
    std::string element =
        "<testcase classname=\"" + xml_attribute(class_name) + "\" name=\"" + xml_attribute(name) +
        "\" time=\"" + json_duration(result.exec_time.value_or(std::chrono::nanoseconds(0))) + "\"";
    std::string system_out;
    if (!result.captured.empty()) {
      system_out = "<system-out>" + output_block(result.captured) + "</system-out>";
    }
    switch (result.kind) {
      case ResultKind::passed:
        if (system_out.empty() || !context_.settings.show_output) return element + "/>";
        return element + ">" + system_out + "</testcase>";
      case ResultKind::failed:
        return element + R"(><failure type="assert"/>)" + system_out + "</testcase>";
      case ResultKind::failed_with_message:
        return element + "><failure message=\"" + xml_attribute(result.message.value_or("")) +
               R"(" type="assert"/>)" + system_out + "</testcase>";
      case ResultKind::failed_time_limit:
        return element + R"(><failure type="timeout"/></testcase>)";
      case ResultKind::ignored:
        break;
    }
    return {};
  }

  ReportContext context_;
  io::OutputSink& out_;
  // Results to list, in completion order.
  std::vector<CaseResult> held_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(const ReportContext& context, io::OutputSink& out) {
  return std::make_unique<JunitReporter>(context, out);
}

}  // namespace harness
