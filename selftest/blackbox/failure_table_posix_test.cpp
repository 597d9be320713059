// The failure table's rows that only POSIX can provoke: a CLI ended by a signal other than the
// table's shared abrupt end, and a CLI that cannot be waited for because the program starts with
// SIGCHLD ignored, so that the system reaps the CLI before the driver can wait for it.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "selftest/blackbox/failure_table.h"

namespace selftest::blackbox {
namespace {

std::vector<Row> posix_rows() {
  std::vector<Row> rows = {
      fails("empty_terminated", empty_case, {{check_script, "kill=" + std::to_string(SIGTERM)}},
            empty_exit, equality("hook-check should always exit 0", "-1", "0")),
  };
  for (const FirstRun& run : first_runs()) {
    rows.push_back(fails(run.case_name + "_wait_fails", run.case_name, {}, run.call,
                         run.wait_text + ": No child processes (os error 10)",
                         Cli::fake_with_child_exits_ignored));
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureTable, testing::ValuesIn(posix_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.label; });

}  // namespace
}  // namespace selftest::blackbox
