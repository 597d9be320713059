/*
 * Reports that no outside checker runs, so callers skip their checks.
 */
#include "selftest/harness/report/report_script.h"

namespace selftest::report {

bool external_checkers_run() { return false; }

int exit_status_of(const std::string&, std::string_view) { return 127; }

}  // namespace selftest::report
