#include "tests/program_variables.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "driver/cli_path.h"
#include "driver/cli_settings.h"
#include "driver/escaped_bytes.h"
#include "fixture/temp_home.h"
#include "harness/harness.h"
#include "io/descriptor.h"
#include "io/sink.h"
#include "version/version.h"

namespace hook_chain {
namespace {

constexpr std::string_view cli_variable = "HOOK_CHAIN_CLI";

// True when `value` names the CLI this program was built to check: the same text, or a path to
// the same file.
bool names_own_cli(const std::string& value) {
  if (value == driver::cli_path_text()) return true;
  if (value.empty()) return false;
  std::error_code error;
  std::filesystem::path named(std::u8string(value.begin(), value.end()));
  return std::filesystem::equivalent(named, driver::cli_path(), error) && !error;
}

// HOOK_CHAIN_CLI is the build's setting: set at run time to another CLI, the run would check the
// CLI fixed at the build while its user believes it checks the one named, so it is refused.
void refuse_another_cli(const harness::EnvironmentReader& environment) {
  std::optional<std::string> value = environment(cli_variable);
  if (!value || names_own_cli(*value)) return;
  harness::fatal_stop(
      std::string(cli_variable) + " is `" + driver::escaped(*value) +
      "`, but this hook_chain checks " + io::with_native_separators(driver::cli_path_text()) +
      ": " + std::string(cli_variable) +
      " is a build setting, fixed when hook_chain is built (cmake -D" + std::string(cli_variable) +
      "=PATH, or hook_chain_add_tests(CLI PATH) in your own CMake project: README.md, \"Check "
      "your own vorn\"). Unset it to check that CLI.");
}

}  // namespace

void apply_program_variables() {
  refuse_another_cli(harness::process_environment());
  auto outcome = driver::read_cli_run_settings(harness::process_environment());
  if (auto* refused = std::get_if<driver::SettingsError>(&outcome)) {
    harness::fatal_stop(refused->message);
  }
  const driver::CliRunSettings& settings = std::get<driver::CliRunSettings>(outcome);
  driver::use_cli_run_settings(settings);
  // The trace names each run's home; a failed case's home is kept so it can be looked at.
  if (settings.trace) fixture::keep_homes_of_failed_cases();
  // On standard error, so that the report on standard output stays as it is with the trace off.
  if (!settings.trace) return;
  try {
    io::FdSink(io::standard_error)
        .write("hook_chain trace: checking " + io::with_native_separators(driver::cli_path_text()) +
               " (hook_chain " + std::string(version()) + ")\n");
  } catch (const io::IoError&) {
    // Nobody reads standard error; the cases run as they would.
  }
}

}  // namespace hook_chain
