/*
 * Lists the selected cases as text, building each record as a complete string before it goes to a
 * sink. write_listing chooses the JSON or the plain writer by format, then walks the cases a
 * second time for the log when there is one. Both sinks are flushed only after everything has been
 * written, the log first.
 */
#include "harness/report/listing.h"

#include <string>

#include "harness/report/json_text.h"
#include "io/descriptor.h"

namespace harness {
namespace {

// Every count but 1 takes the "s", so 0 gives "0 tests" and 1 gives "1 test"; `word` must form its
// plural that way.
std::string counted(std::size_t count, std::string_view word) {
  std::string text = std::to_string(count);
  text += ' ';
  text += word;
  if (count != 1) text += 's';
  return text;
}

// The literals carry the JSON quotes, so strings pass through json_escape while numbers and
// booleans go in bare. Without a reason, ignore_message is an empty string, not a missing key.
std::string discovered_line(const TestCase& test) {
  std::string line = R"({ "type": "test", "event": "discovered", "name": ")";
  line += json_escape(test.name);
  line += R"(", "ignore": )";
  line += test.ignored ? "true" : "false";
  line += R"(, "ignore_message": ")";
  // Escaped as well, so that a reason with a quotation mark still gives valid JSON.
  if (test.ignore_reason) line += json_escape(*test.ignore_reason);
  line += R"(", "source_path": ")";
  // Separators are converted before escaping, because a backslash the conversion puts in must
  // itself be escaped.
  line += json_escape(io::with_native_separators(test.source_file));
  line += R"(", "start_line": )" + std::to_string(test.start_line);
  line += R"(, "start_col": )" + std::to_string(test.start_column);
  line += R"(, "end_line": )" + std::to_string(test.end_line);
  line += R"(, "end_col": )" + std::to_string(test.end_column);
  line += " }\n";
  return line;
}

void write_json_listing(const CaseList& cases, io::OutputSink& out) {
  out.write("{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
  std::size_t ignored = 0;
  for (const TestCase& test : cases) {
    out.write(discovered_line(test));
    if (test.ignored) ++ignored;
  }
  std::string tests = std::to_string(cases.size());
  out.write(R"({ "type": "suite", "event": "completed", "tests": )" + tests +
            R"(, "benchmarks": 0, "total": )" + tests + R"(, "ignored": )" +
            std::to_string(ignored) + " }\n");
}

void write_plain_listing(const CaseList& cases, io::OutputSink& out) {
  for (const TestCase& test : cases) {
    std::string line(test.name);
    line += ": test\n";
    out.write(line);
  }
  // An empty list therefore prints only "0 tests, 0 benchmarks".
  if (!cases.empty()) out.write("\n");
  out.write(counted(cases.size(), "test") + ", " + counted(0, "benchmark") + "\n");
}

}  // namespace

void write_listing(const CaseList& cases, const Settings& settings, io::OutputSink& out,
                   io::OutputSink* log) {
  if (settings.format == OutputFormat::json) {
    write_json_listing(cases, out);
  } else {
    write_plain_listing(cases, out);
  }
  if (log != nullptr) {
    for (const TestCase& test : cases) {
      std::string line = "test ";
      line += test.name;
      line += '\n';
      log->write(line);
    }
    log->flush();
  }
  out.flush();
}

}  // namespace harness
