// The table of the failure tests: one row per way a case can end, provoked by a scripted fake_vorn
// (or by a CLI that cannot be started or waited for), with the failing step's place in
// tests/hook_chain.cpp and its message, or no step for a run the case must pass. The rows every
// platform shares are in failure_table_test.cpp; a platform's own rows, in a file of its own,
// join the same parameterized test under the same instantiation name, so that a row's test name
// does not depend on the file it lives in.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "selftest/blackbox/fake_script.h"
#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {

enum class Cli { fake, missing, fake_with_child_exits_ignored };

// A failing step: a piece of its call (see source_locator.h) and which appearance of it in the
// case's body.
struct Step {
  Step(const char* call, int occurrence = 1) : call(call), occurrence(occurrence) {}
  Step(std::string call, int occurrence = 1) : call(std::move(call)), occurrence(occurrence) {}

  std::string call;
  int occurrence;
};

struct Row {
  std::string label;
  std::string case_name;
  Variables scripts;
  // Absent for a run that passes.
  std::optional<Step> step;
  std::string message;
  Cli cli;
};

inline Row fails(std::string label, std::string case_name, Variables scripts, Step step,
                 std::string message, Cli cli = Cli::fake) {
  return {std::move(label), std::move(case_name), std::move(scripts),
          std::move(step),  std::move(message),   cli};
}

inline Row passes(std::string label, std::string case_name, Variables scripts) {
  return {std::move(label), std::move(case_name), std::move(scripts), std::nullopt, {}, Cli::fake};
}

inline void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }

class FailureTable : public testing::TestWithParam<Row> {};

using fake_vorn::check_script;
// The exit code check of the empty check.
inline const std::string empty_exit = "check_eq(output.exit_code, 0";

// The message of a failed check_eq / assert_eq, with and without a text of its own.
inline std::string equality(std::string_view text, std::string_view left, std::string_view right) {
  return "assertion `left == right` failed: " + std::string(text) +
         "\n  left: " + std::string(left) + "\n right: " + std::string(right);
}

inline std::string plain_equality(std::string_view left, std::string_view right) {
  return "assertion `left == right` failed\n  left: " + std::string(left) +
         "\n right: " + std::string(right);
}

// Each case's first run of the CLI: the step that makes it, and the texts that start its failure
// when the CLI cannot be started or cannot be waited for.
struct FirstRun {
  std::string case_name;
  std::string call;
  std::string spawn_text;
  std::string wait_text;
};

std::vector<FirstRun> first_runs();

}  // namespace selftest::blackbox
