/*
 * Runs a program in a fresh scratch directory and cuts what it printed and left behind into pieces
 * that tests can compare. The run comes first: run_soak fills a SoakRun, and the report readers
 * then go over its lines from the top without changing them. The remaining helpers work on plain
 * strings, such as a home's path or the error output.
 */
#include "selftest/soak/blackbox/soak_run.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <utility>

namespace selftest::soak_runs {

SoakRun run_soak(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& fault, const std::string& working_directory) {
  auto temporary = std::make_unique<selftest::ScratchDirectory>("hook_soak_test.");
  std::string directory = temporary->path().string();
  selftest::ChildOptions options;
  options.arguments = arguments;
  options.working_directory = working_directory;
  options.environment = {
      {"TMPDIR", directory}, {"TMP", directory}, {"TEMP", directory}, {"SOAK_FAULT", fault}};
  // The directory moves into the result, so what the run kept outlives this function; `options`
  // already holds its path as text.
  SoakRun run{std::move(temporary), selftest::run_child(program, options), {}, {}};
  std::istringstream stream(run.result.stdout_bytes);
  for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
  for (const auto& entry : std::filesystem::directory_iterator(run.temporary->path())) {
    run.left_behind.push_back(entry.path());
  }
  // Directory iteration has no set order; sorted, a home comes before its plan file, as
  // kept_with_plan lists them.
  std::sort(run.left_behind.begin(), run.left_behind.end());
  return run;
}

std::vector<std::filesystem::path> kept_with_plan(const std::string& home) {
  return {std::filesystem::path(home), std::filesystem::path(home + ".plan.json")};
}

std::size_t numbered_steps(const SoakRun& run) {
  std::size_t steps = 0;
  for (const std::string& line : run.lines) {
    // Counts "12. " at the start of a line, but not "12 steps".
    if (std::regex_search(line, std::regex("^[0-9]+\\. "))) ++steps;
  }
  return steps;
}

std::string failure_sequence(const SoakRun& run) {
  std::string text;
  for (const std::string& line : run.lines) {
    // Without such a line the text runs to the end of the output.
    if (line.starts_with("seed: ")) break;
    // The first line names the run's own seed, which a timed run's replay does not share.
    if (line.starts_with("hook_soak: checking ")) continue;
    // The time it took differs from run to run.
    if (line.starts_with("Found after ")) continue;
    text += line + "\n";
  }
  return text;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::string without_progress(const std::string& errors) {
  static const std::regex progress(
      "hook_soak: (seed [0-9]+, step [0-9]+ of [0-9]+|[0-9]+ seeds done, .* (s left|sequences?)|"
      "shrinking, .*|"
      "broken promise; replaying the seed|replaying the plan, .*)");
  std::string kept;
  std::istringstream stream(errors);
  for (std::string line; std::getline(stream, line);) {
    // The pattern must match the whole line, so an error that merely contains progress words is
    // kept.
    if (!std::regex_match(line, progress)) kept += line + "\n";
  }
  return kept;
}

std::string line_starting(const SoakRun& run, const std::string& start) {
  for (const std::string& line : run.lines) {
    if (line.starts_with(start)) return line.substr(start.size());
  }
  return "";
}

}  // namespace selftest::soak_runs
