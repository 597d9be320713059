/*
 * Feeds the document to xmllint on its standard input through a shell, copies both output streams
 * to stderr and returns the exit status.
 */
#include <iostream>

#include "selftest/soak/report/xml_schema.h"
#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"

namespace selftest::soak {

std::optional<int> junit_schema_status(const std::string& document) {
  // The closing dash makes xmllint read standard input.
  std::string command =
      std::string(XMLLINT_EXECUTABLE) + " --noout --schema '" + build_paths::junit_schema + "' -";
  ChildResult result = run_child("/bin/sh", {.arguments = {"-c", command}, .input = document});
  std::cerr << result.stdout_bytes << result.stderr_bytes << std::flush;
  return result.exit_status;
}

}  // namespace selftest::soak
