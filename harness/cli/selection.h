// Which cases run, in which order, and on how many worker threads.
//
// select_cases keeps, in table order, the cases that the filters and marks leave, with their
// ignored marks as the ignored-case mode leaves them (the table's entries themselves, and a copy
// only of an entry whose mark the mode changes; when it keeps every entry as it is, the table's
// own pointers, the table outliving the selection), and counts the cases it dropped.
// shuffle_cases permutes them as a deterministic function of the seed and the ordered names.
// worker_count settles the number of worker threads when a run (not a listing) starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "harness/case_list.h"
#include "harness/cli/environment.h"
#include "harness/cli/options.h"
#include "harness/cli/settings.h"
#include "harness/test_case.h"

namespace harness {

struct Selection {
  CaseList cases;
  std::size_t filtered_out = 0;
};

Selection select_cases(CaseTable table, const Settings& settings);

void shuffle_cases(CaseList& cases, std::uint64_t seed);

// The seed in use: the one given, else, with shuffling on, the clock's nanoseconds since the
// epoch truncated to 64 bits; none when the order is the table's.
std::optional<std::uint64_t> effective_seed(
    const Settings& settings, const std::function<std::chrono::system_clock::time_point()>& now =
                                  std::chrono::system_clock::now);

// --test-threads, else HARNESS_TEST_THREADS (a positive integer, or a fatal stop), else the
// number of logical processors (1 when the system reports none).
std::variant<std::size_t, FatalError> worker_count(const Settings& settings,
                                                   const EnvironmentReader& environment);

}  // namespace harness
