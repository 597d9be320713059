// What hook_soak prints: the one-line summary of a run that held every promise, and the report
// of a broken promise with the sequence that breaks it as numbered steps.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "soak/execution.h"
#include "soak/options.h"

namespace soak {

// "hook_soak: seed N: S steps, O operations, M messages, K of R runs killed, X runs per second,
// every promise held" and a line end.
std::string summary_line(const Options& options, const Execution& execution);

struct FailureReport {
  const Options& options;
  std::string program;
  // The sequence to show, and how it came about.
  const Execution& execution;
  // Of the plan up to the broken promise, as first found and as shown.
  std::size_t original_steps = 0;
  std::size_t original_operations = 0;
  std::size_t shown_steps = 0;
  std::size_t shown_operations = 0;
  bool confirmed = false;
  std::size_t shrink_attempts = 0;
  // How long the first run took to break the promise.
  std::chrono::steady_clock::duration found_after{};
};

// The violation, when and at which step it was first found, the numbered steps with each run's exit
// code, output and error output, the seed with the command line that replays it, and the kept home.
std::string failure_text(const FailureReport& report);

}  // namespace soak
