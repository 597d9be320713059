/*
 * Runs the built programs in a private directory, builds the reports they are expected to print,
 * and reads back what fake_vorn recorded. A test makes a Scratch, hands it to run_one_case, passes
 * the output through normalized and compares it with passing_report or failing_report, which
 * already hold the placeholders that normalized writes. recorded_invocations then walks the
 * numbered directories under the scratch's record directory, so it has to be called while the
 * Scratch still exists.
 */
#include "selftest/blackbox/run_support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>

#include "selftest/blackbox/fake_script.h"
#include "selftest/blackbox/platform.h"
#include "selftest/support/files.h"

namespace fs = std::filesystem;

namespace selftest::blackbox {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Replaces the digits that stand between `before` and `after` with `replacement`, everywhere.
std::string replace_digits_between(std::string text, std::string_view before,
                                   std::string_view after, std::string_view replacement) {
  std::size_t from = 0;
  while ((from = text.find(before, from)) != std::string::npos) {
    std::size_t start = from + before.size();
    std::size_t end = start;
    while (end < text.size() && is_digit(text[end])) ++end;
    // At least one digit is needed, with `after` directly behind the digits: "' (4711) panicked at
    // " becomes "' (ID) panicked at ", while "' ()" stays as it is.
    if (end > start && text.compare(end, after.size(), after) == 0) {
      text.replace(start, end - start, replacement);
      // The replacement may be shorter or longer than the digits, so the end is worked out anew
      // before the search goes on behind it.
      end = start + replacement.size();
    }
    from = end;
  }
  return text;
}

std::string replace_run_time(std::string text) {
  constexpr std::string_view marker = "; finished in ";
  std::size_t from = 0;
  while ((from = text.find(marker, from)) != std::string::npos) {
    std::size_t start = from + marker.size();
    std::size_t point = start;
    while (point < text.size() && is_digit(text[point])) ++point;
    // The bound on point + 2 keeps both decimals inside the text. For "12.34s" the point is two
    // characters past the start, so five characters are replaced and "N.NNs" remains. A time in
    // another form stays and shows up as a difference.
    bool two_decimals = point > start && point + 2 < text.size() && text[point] == '.' &&
                        is_digit(text[point + 1]) && is_digit(text[point + 2]);
    if (two_decimals) text.replace(start, point + 3 - start, "N.NN");
    from = start;
  }
  return text;
}

// Changes ".tmpAb12Cd/" to ".tmpXXXXXX/". The whole run of letters and digits is measured first,
// so a name with five or seven of them is left alone. The cast is needed because std::isalnum is
// undefined for negative char values, which bytes of UTF-8 text can be.
std::string replace_home_names(std::string text) {
  constexpr std::string_view prefix = ".tmp";
  std::size_t from = 0;
  while ((from = text.find(prefix, from)) != std::string::npos) {
    std::size_t start = from + prefix.size();
    std::size_t end = start;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    if (end - start == 6) text.replace(start, 6, "XXXXXX");
    from = start;
  }
  return text;
}

// A NUL ends a part rather than separating two: "a\0\0" gives "a" and an empty part, empty input
// gives no parts, and bytes after the last NUL are dropped, as in a record still being written.
std::vector<std::string> split_at_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(bytes.substr(start, end - start));
  }
  return parts;
}

}  // namespace

// create_directory makes one level only; the root is there already because directory_ is
// initialized before this body runs.
Scratch::Scratch() {
  fs::create_directory(temporary());
  fs::create_directory(record());
}

ChildOptions Scratch::run_options(const Variables& extra) const {
  ChildOptions options;
  // With nothing inherited, variables set for the tests themselves cannot change what the program
  // does.
  options.inherit_environment = false;
  options.environment = {{temporary_directory_variable, utf8_text(temporary())},
                         {std::string(fake_vorn::record_variable), utf8_text(record())}};
  options.environment.insert(options.environment.end(), extra.begin(), extra.end());
  return options;
}

ChildResult run_one_case(const std::string& program, std::string_view case_name,
                         const Scratch& scratch, const Variables& variables,
                         bool ignore_child_exits) {
  ChildOptions options = scratch.run_options(variables);
  options.arguments = {"--exact", std::string(case_name), "--test-threads=1"};
  options.ignore_child_exits = ignore_child_exits;
  return run_child(program, options);
}

// Works on a copy. A piece without the expected shape passes through unchanged, so the comparison
// with the expected report fails on it.
std::string normalized(std::string_view report) {
  std::string text = replace_digits_between(std::string(report), "' (", ") panicked at ", "ID");
  return replace_home_names(replace_run_time(std::move(text)));
}

std::string passing_report(std::string_view case_name) {
  std::string name(case_name);
  // The counts follow from case_names: one of the seven cases runs and six are filtered out.
  // Adding or removing a case changes this text and the one in failing_report.
  return "\nrunning 1 test\ntest " + name +
         " ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out;"
         " finished in N.NNs\n\n";
}

// Line and column count from 1, as step_position returns them. The message is inserted as given
// and must not end in a newline, since the text that follows brings its own.
std::string failing_report(std::string_view case_name, std::size_t line, std::size_t column,
                           std::string_view message) {
  std::string name(case_name);
  return "\nrunning 1 test\ntest " + name + " ... FAILED\n\nfailures:\n\n---- " + name +
         " stdout ----\n\nthread '" + name + "' (ID) panicked at " + source_path_shown + ":" +
         std::to_string(line) + ":" + std::to_string(column) + ":\n" + std::string(message) +
         "\nnote: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n"
         "\n\nfailures:\n    " +
         name +
         "\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 6 filtered out;"
         " finished in N.NNs\n\n";
}

std::vector<std::string> directory_names(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception, so the caller cannot tell it from an empty directory.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    names.push_back(utf8_text(entry.path().filename()));
  }
  // Directory iteration has no defined order; sorting lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<pid_t> recorded_process_id(const fs::path& file) {
  // A run still writing its record has its id there in a moment; a run killed at the time limit
  // before it wrote the id (on a busy machine it may not get that far) never will.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::string text = read_file_if_readable(file).value_or(std::string());
    // std::stoi ignores whatever follows the number, such as a newline, and throws if the text
    // does not begin with one. Empty text means not written yet: 50 tries 20 ms apart wait about
    // one second.
    if (!text.empty()) return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::vector<Invocation> recorded_invocations(const fs::path& record) {
  std::vector<Invocation> invocations;
  // Numbers start at 1 and the first one missing ends the walk. Skipped runs leave no gap in the
  // result, so an index there need not match the directory's number.
  for (int number = 1; fs::exists(record / std::to_string(number)); ++number) {
    fs::path directory = record / std::to_string(number);
    std::optional<pid_t> pid = recorded_process_id(directory / "pid");
    // Both ids are asked for before either is tested, so a run that recorded neither costs about
    // two seconds.
    std::optional<pid_t> parent_pid = recorded_process_id(directory / "parent_pid");
    // Killed before it knew its own id: it left no process to look for, nor a record to read.
    if (!pid || !parent_pid) continue;
    // A run still writing its record has parts missing yet; they read as empty.
    auto part = [&](const char* name) {
      return read_file_if_readable(directory / name).value_or(std::string());
    };
    Invocation invocation;
    invocation.arguments = split_at_nul(part("arguments"));
    invocation.environment = split_at_nul(part("environment"));
    invocation.stdin_bytes = part("stdin");
    invocation.pid = *pid;
    invocation.parent_pid = *parent_pid;
    invocation.working_directory = part("working_directory");
    // Just the path, with no check that anything is there; it is of use as long as the record
    // directory exists.
    invocation.home_copy = directory / "home";
    invocations.push_back(std::move(invocation));
  }
  return invocations;
}

std::string variable_value(const std::vector<std::string>& environment, std::string_view name,
                           bool* found) {
  // The "=" belongs to the prefix so that asking for HOME does not match "HOMEPATH=x". The first
  // matching entry wins, and an empty value is told from a missing one only through `found`.
  std::string prefix = std::string(name) + "=";
  for (const std::string& entry : environment) {
    if (entry.starts_with(prefix)) {
      if (found != nullptr) *found = true;
      return entry.substr(prefix.size());
    }
  }
  if (found != nullptr) *found = false;
  return {};
}

}  // namespace selftest::blackbox
