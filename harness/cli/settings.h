// The settings record of a run: built once from the command line and the environment before
// anything about the run is printed, read-only afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/test_case.h"

namespace harness {

enum class IgnoredMode { normal, include, only };
enum class ColorMode { auto_detect, always, never };
enum class OutputFormat { pretty, terse, json, junit };

struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

// Whether a measured time has reached a threshold. A threshold may hold more milliseconds than
// nanoseconds fit in the clock's count, and such a threshold is never reached.
inline bool reaches(std::chrono::nanoseconds time, std::chrono::milliseconds threshold) {
  constexpr auto largest_measurable =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max());
  return threshold <= largest_measurable && time >= threshold;
}

// Present only with --report-time or --ensure-time.
struct TimeOptions {
  bool error_on_excess = false;
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold documentation{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold unknown{std::chrono::milliseconds(60000), std::chrono::milliseconds(120000)};

  const TimeThreshold& threshold(CaseKind kind) const {
    switch (kind) {
      case CaseKind::unit:
        return unit;
      case CaseKind::integration:
        return integration;
      case CaseKind::documentation:
        return documentation;
      case CaseKind::unknown:
        break;
    }
    return unknown;
  }
};

struct Settings {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredMode ignored_mode = IgnoredMode::normal;
  bool run_tests = true;
  bool run_benchmarks = false;
  bool exclude_should_panic = false;
  bool force_run_in_process = false;
  bool fail_fast = false;
  std::optional<std::string> logfile;
  bool capture_off = false;
  ColorMode color = ColorMode::auto_detect;
  OutputFormat format = OutputFormat::pretty;
  bool show_output = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<std::size_t> test_threads;
  std::optional<TimeOptions> time_options;
  bool unstable_allowed = false;
};

}  // namespace harness
