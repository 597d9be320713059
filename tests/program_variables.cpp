#include "tests/program_variables.h"

#include <variant>

#include "driver/cli_settings.h"
#include "fixture/temp_home.h"
#include "harness/harness.h"

namespace hook_chain {

void apply_program_variables() {
  auto outcome = driver::read_cli_run_settings(harness::process_environment());
  if (auto* refused = std::get_if<driver::SettingsError>(&outcome)) {
    harness::fatal_stop(refused->message);
  }
  const driver::CliRunSettings& settings = std::get<driver::CliRunSettings>(outcome);
  driver::use_cli_run_settings(settings);
  // The trace names each run's home; a failed case's home is kept so it can be looked at.
  if (settings.trace) fixture::keep_homes_of_failed_cases();
}

}  // namespace hook_chain
