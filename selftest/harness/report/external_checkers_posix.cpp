#include <iostream>

#include "selftest/harness/report/report_script.h"
#include "selftest/support/child_process.h"

namespace selftest::report {

bool external_checkers_run() { return true; }

int exit_status_of(const std::string& command, std::string_view input) {
  const ChildResult result =
      run_child("/bin/sh", {.arguments = {"-c", command}, .input = std::string(input)});
  // What the checker says about a document it refuses belongs in the test's log.
  std::cout << result.stdout_bytes << std::flush;
  std::cerr << result.stderr_bytes << std::flush;
  return result.exit_status;
}

}  // namespace selftest::report
