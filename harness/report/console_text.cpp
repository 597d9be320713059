/*
 * Composes the console wording around a run from the tally and sends it to the sink. Sections are
 * built by one helper, which assembles a whole section in a string before a single write. The
 * summary line goes out in three steps instead, because its verdict passes through write_colored
 * between two plain writes. The run end takes its lists, counts and duration from the tally, so
 * these must be final by then.
 */
#include "harness/report/console_text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "harness/report/duration_text.h"
#include "harness/utf8.h"

namespace harness {
namespace {

// What a section shows of a case: its captured output, with the note of a failure with a
// message added at the end.
std::string shown_output(const CaseResult& result) {
  // Decoded first, since captured bytes may not be valid UTF-8. The note starts no line of its
  // own: it continues the last line if the output lacks a final newline.
  std::string output = decode_utf8_lossy(result.captured);
  if (result.kind == ResultKind::failed_with_message)
    output += "note: " + result.message.value_or("");
  return output;
}

// Goes over the cases twice, first for output blocks in the given order, then for sorted names.
// With title "failures", b having output "x" and a having none, it writes "\nfailures:\n\n---- b
// stdout ----\nx\n\nfailures:\n    a\n    b\n".
void write_section(io::OutputSink& out, std::string_view title,
                   const std::vector<CaseResult>& cases) {
  // Appended piece by piece: GCC 12 at -O3 takes a literal before a fresh string for an
  // overlapping copy and warns (-Wrestrict), though nothing overlaps.
  std::string text = "\n";
  text += title;
  text += ":\n";
  std::string blocks;
  for (const CaseResult& result : cases) {
    std::string output = shown_output(result);
    // A case without output gets no block but is still named in the list below.
    if (output.empty()) continue;
    blocks += "---- " + std::string(result.test->name) + " stdout ----\n" + output + "\n";
  }
  if (!blocks.empty()) text += "\n" + blocks;
  text += '\n';
  text += title;
  text += ":\n";
  std::vector<std::string_view> names;
  for (const CaseResult& result : cases) names.push_back(result.test->name);
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) text += "    " + std::string(name) + "\n";
  out.write(text);
}

}  // namespace

void write_run_start(io::OutputSink& out, const RunTally& tally) {
  std::string line =
      "\nrunning " + std::to_string(tally.total) + (tally.total == 1 ? " test" : " tests");
  if (tally.shuffle_seed) line += " (shuffle seed: " + std::to_string(*tally.shuffle_seed) + ")";
  out.write(line + "\n");
  out.flush();
}

void write_long_run_warning(io::OutputSink& out, const TestCase& test) {
  out.write("test " + std::string(test.name) + " has been running for over 60 seconds\n");
  out.flush();
}

void write_run_end(const ReportContext& context, io::OutputSink& out, const RunTally& tally,
                   TimeFailureListing time_failures) {
  if (context.settings.show_output) write_section(out, "successes", tally.successes);
  if (tally.failed > 0) {
    // `failed` also counts time failures, so one time failure alone gives a "failures" section
    // here with its title twice and no names.
    if (time_failures == TimeFailureListing::summary_only) {
      write_section(out, "failures", tally.failures);
    } else {
      if (!tally.failures.empty()) write_section(out, "failures", tally.failures);
      if (!tally.time_failures.empty()) {
        write_section(out, "failures (time limit exceeded)", tally.time_failures);
      }
    }
  }

  out.write("\ntest result: ");
  if (tally.failed == 0) {
    write_colored(context, out, "ok", Color::green);
  } else {
    write_colored(context, out, "FAILED", Color::red);
  }
  out.write(". " + std::to_string(tally.passed) + " passed; " + std::to_string(tally.failed) +
            " failed; " + std::to_string(tally.ignored) + " ignored; " +
            std::to_string(tally.measured) + " measured; " + std::to_string(tally.filtered_out) +
            " filtered out; finished in " + seconds_text(tally.duration, 2) + "s\n\n");

  // The size check guards front(), and the message check guards the dereference below.
  if (tally.total == 1 && tally.ignores.size() == 1 && tally.ignores.front().message) {
    const CaseResult& ignored = tally.ignores.front();
    out.write("test: " + std::string(ignored.test->name) + ", ignore_message: " + *ignored.message +
              "\n\n");
  }
  out.flush();
}

}  // namespace harness
