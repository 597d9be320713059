/*
 * Replays one plan under the timings stored with it, one try after another, and hands the last
 * execution to the outcome along with the count of tries.
 */
#include "soak/search/replay.h"

#include <utility>

#include "soak/search/examples.h"

namespace soak {

ReplayOutcome replay(const PlanFile& file, const std::string& path,
                     const SearchSettings& settings) {
  // A copy, so that the file's timings replace the caller's for this replay only.
  ExecutionSettings execution_settings = settings.execution;
  execution_settings.keep_home_on_violation = true;
  execution_settings.run_limit = file.run_limit;
  execution_settings.busy_wait = file.busy_wait;
  execution_settings.typical_run = file.typical_run;
  std::size_t tries = 0;
  Execution last;
  std::size_t steps = file.plan.steps.size();
  execution_settings.progress = [&](std::size_t done, const RunCounts&) {
    settings.position->reached(0, done);
  };
  while (tries < replay_most_tries) {
    ++tries;
    settings.position->start(0, "try " + std::to_string(tries) + " of the plan", steps);
    settings.progress("hook_soak: replaying the plan, try " + std::to_string(tries) +
                      " of at most " + std::to_string(replay_most_tries));
    // Each try overwrites the one before, so after twelve that held, the outcome carries the
    // twelfth.
    last = settings.execute(file.plan, execution_settings);
    // The try is already counted: a promise broken on the third gives 3.
    if (last.violation) break;
  }
  // Named by the plan, so that replaying one plan again and again keeps one home of it.
  keep_home_as(last, "hook_soak-" + stable_plan_name(file), settings, true);
  return {settings.cli,
          path,
          file.promise,
          std::move(last),
          tries,
          replay_most_tries,
          file.plan.host_profile,
          file.plan.skipped_promises};
}

}  // namespace soak
