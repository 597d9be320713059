#include "tests/program_variables.h"

#include <variant>

#include "driver/cli_path.h"
#include "driver/cli_settings.h"
#include "fixture/temp_home.h"
#include "harness/harness.h"
#include "io/descriptor.h"
#include "io/sink.h"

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
  // On standard error, so that the report on standard output stays as it is with the trace off.
  if (!settings.trace) return;
  try {
    io::FdSink(io::standard_error)
        .write("hook_chain trace: checking " + io::with_native_separators(driver::cli_path_text()) +
               "\n");
  } catch (const io::IoError&) {
    // Nobody reads standard error; the cases run as they would.
  }
}

}  // namespace hook_chain
