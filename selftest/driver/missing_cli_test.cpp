/*
 * Checks that each hook, when its CLI cannot be started, fails with its own name and the system's
 * error text, at the line of the call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "driver/cli.h"
#include "fixture/temp_home.h"
#include "selftest/support/failure_capture.h"
#include "selftest/support/os_error_texts.h"

// This program's CLI path names a file in a directory that does not exist.

namespace {

TEST(HookRuns, MissingCliFailsWithTheStartMessageOfTheHook) {
  fixture::TempHome home = fixture::setup_home();
  struct FailingRun {
    std::uint_least32_t line;
    std::function<void()> run;
    std::string message;
  };
  // __LINE__ must share a line with the hook call in its lambda, since that is where the failure
  // is expected. The lambdas put off the calls until case_failure_of runs them.
  const FailingRun runs[] = {
      {__LINE__, [&] { driver::run_hook_check(home.path(), "session"); },
       "failed to spawn hook-check: " + selftest::os_error_texts().starting_a_missing_program},
      {__LINE__, [&] { driver::run_hook_idle(home.path(), "session"); },
       "failed to spawn hook-idle: " + selftest::os_error_texts().starting_a_missing_program},
  };
  for (const FailingRun& failing : runs) {
    selftest::expect_failure(selftest::case_failure_of(failing.run), failing.message, failing.line);
  }
}

}  // namespace
