// Feeds arbitrary argument vectors and harness environment values to the command-line reader,
// then to what reads the resulting settings before a run starts (selection, shuffle, workers).
//
// Input: the first byte says which harness variables are set (bit i for the i-th name below);
// the rest, split at NUL bytes, gives their values in that order and then the arguments, which
// follow a fixed program path. NUL separates because neither an argument nor an environment
// value can hold one. A value that is not valid UTF-8 reads as unset, as in a real process.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/cli/environment.h"
#include "harness/cli/options.h"
#include "harness/cli/selection.h"
#include "harness/test_case.h"
#include "harness/utf8.h"

namespace {

constexpr std::array<std::string_view, 8> harness_variables{
    harness::test_threads_variable,
    harness::nocapture_variable,
    harness::shuffle_variable,
    harness::shuffle_seed_variable,
    harness::time_unit_variable,
    harness::time_integration_variable,
    harness::time_documentation_variable,
    harness::allow_experimental_variable,
};

std::vector<std::string> split_at_nul(std::string_view bytes) {
  std::vector<std::string> pieces;
  if (bytes.empty()) return pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = bytes.find('\0', start);
    pieces.emplace_back(bytes.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

void no_body() {}

// A few names that filters, --exact and --skip can tell apart, in byte order as a table is.
constexpr std::array<harness::TestCase, 4> sample_cases{{
    {.name = "alpha", .entry = no_body},
    {.name = "alpha_beta", .ignored = true, .entry = no_body},
    {.name = "beta", .should_panic = harness::ShouldPanic::yes, .entry = no_body},
    {.name = "gamma::delta", .kind = harness::CaseKind::unit, .entry = no_body},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned set_variables = data[0];
  std::vector<std::string> pieces =
      split_at_nul(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  std::map<std::string_view, std::string> values;
  std::size_t next_piece = 0;
  for (std::size_t bit = 0; bit < harness_variables.size(); ++bit) {
    if ((set_variables & (1u << bit)) == 0) continue;
    values[harness_variables[bit]] = next_piece < pieces.size() ? pieces[next_piece++] : "";
  }
  std::vector<std::string> arguments{"/bin/hook_chain"};
  for (std::size_t index = next_piece; index < pieces.size(); ++index) {
    arguments.push_back(pieces[index]);
  }

  const harness::EnvironmentReader environment =
      [&values](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end() || !harness::is_valid_utf8(found->second)) return std::nullopt;
    return found->second;
  };

  harness::CommandLineOutcome outcome = harness::parse_command_line(arguments, environment);
  const auto* settings = std::get_if<harness::Settings>(&outcome);
  if (settings == nullptr) return 0;

  std::array<const harness::TestCase*, sample_cases.size()> table{};
  for (std::size_t index = 0; index < sample_cases.size(); ++index) {
    table[index] = &sample_cases[index];
  }
  harness::Selection selection = harness::select_cases(table, *settings);
  const std::optional<std::uint64_t> seed = harness::effective_seed(*settings);
  if (seed) harness::shuffle_cases(selection.cases, *seed);
  (void)harness::worker_count(*settings, environment);
  return 0;
}
