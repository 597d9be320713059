/*
 * Writes a search, a replay or an interrupted run as one JUnit test suite with a testcase for each
 * promise. Each exported function gathers properties, fills a `Verdicts` and passes both to
 * `document`, which alone writes XML. `Verdicts` decides how each testcase ends: skipped, failed
 * or held. The text report goes into the failure when a promise broke, and otherwise the run's
 * text goes to the suite's output.
 */
#include "soak/report/junit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/xml_text.h"
#include "soak/plan/seconds.h"
#include "soak/promises/promises.h"
#include "soak/report/common.h"
#include "soak/report/text.h"
#include "version/version.h"

namespace soak {
namespace {

// How the promises fared, for a testcase each: the broken one and its report, and what was not
// judged.
struct Verdicts {
  bool host_profile = false;
  // A reference, so the list it is bound to must outlive this object. The callers below bind it to
  // the options or the outcome they were given.
  const std::vector<std::string>& skipped_promises;
  // Set when the run was cut short: where it stood. No promise was judged to the end.
  std::optional<std::string> interrupted = std::nullopt;
  // The broken promise, its one-sentence violation and the report that shows it.
  std::optional<std::string_view> broken = std::nullopt;
  std::string violation = {};
  std::string report = {};
};

// The first reason that fits wins, and an interruption comes before all others, so every promise
// is then skipped. A host-only promise that was also named with `--skip-promise` gives that as its
// reason, even in a run without `--host`.
std::optional<std::string> skip_reason(const Promise& promise, const Verdicts& verdicts) {
  if (verdicts.interrupted) return "not judged to the end: the run was interrupted";
  const std::vector<std::string>& skipped = verdicts.skipped_promises;
  if (std::find(skipped.begin(), skipped.end(), promise.name) != skipped.end()) {
    return "skipped with --skip-promise";
  }
  if (promise.host_only && !verdicts.host_profile) return "checked only with --host";
  return std::nullopt;
}

std::string document(const std::vector<std::pair<std::string, std::string>>& properties,
                     const Verdicts& verdicts, std::chrono::steady_clock::duration elapsed,
                     const std::string& out) {
  // The testcases are built before the suite's opening tag, because that tag carries the counts
  // gathered on the way.
  std::string cases;
  std::size_t failures = 0;
  std::size_t skipped = 0;
  for (const Promise& promise : promises()) {
    // The tag is left open here. Each branch below must close it, with "/>" for a promise that
    // held or with ">" and a child element.
    cases +=
        "  <testcase classname=\"hook_soak\" name=\"" + harness::xml_attribute(promise.name) + "\"";
    // Tested before the broken promise, so a promise with a reason to skip is never also counted
    // as a failure.
    if (std::optional<std::string> reason = skip_reason(promise, verdicts)) {
      ++skipped;
      cases +=
          ">\n    <skipped message=\"" + harness::xml_attribute(*reason) + "\"/>\n  </testcase>\n";
    } else if (verdicts.broken == promise.name) {
      // An unset `broken` compares unequal to every name, so a run that held all promises never
      // gets here.
      ++failures;
      cases += ">\n    <failure type=\"broken promise\" message=\"" +
               harness::xml_attribute(verdicts.violation) + "\">" +
               harness::xml_content(verdicts.report) + "</failure>\n  </testcase>\n";
    } else {
      cases += "/>\n";
    }
  }
  std::size_t tests = promises().size();
  std::size_t errors = 0;
  // The extra testcase stands for the run, not for a promise. With 10 promises an interrupted run
  // has 11 tests, 10 skipped, 1 error and no failure.
  if (verdicts.interrupted) {
    ++tests;
    ++errors;
    // Being set is what marks an interruption; the text inside may be empty and then gets a
    // sentence of its own.
    cases +=
        "  <testcase classname=\"hook_soak\" name=\"interrupted\">\n    <error "
        "type=\"interrupted\" message=\"" +
        harness::xml_attribute(verdicts.interrupted->empty()
                                   ? "interrupted before any sequence began"
                                   : "interrupted at " + *verdicts.interrupted) +
        "\"/>\n  </testcase>\n";
  }
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  text += "<testsuite name=\"hook_soak\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
          std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
          std::to_string(skipped) + "\" time=\"" + seconds_text(elapsed, 3) + "\">\n";
  text += "  <properties>\n";
  for (const auto& [name, value] : properties) {
    text += "    <property name=\"" + harness::xml_attribute(name) + "\" value=\"" +
            harness::xml_attribute(value) + "\"/>\n";
  }
  text += "  </properties>\n" + cases;
  text += "  <system-out>" + harness::xml_content(out) + "</system-out>\n</testsuite>\n";
  return text;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The settings that shape the sequences, as properties.
std::vector<std::pair<std::string, std::string>> settings_properties(const Options& options) {
  const PlanSettings& plan = options.plan;
  return {
      {"version", std::string(hook_chain::version())},
      {"shard", options.shard ? shard_text(*options.shard) : ""},
      {"host", flag(plan.host_profile)},
      {"steps", std::to_string(plan.steps)},
      {"agents", std::to_string(plan.agents)},
      {"threads", std::to_string(plan.threads)},
      {"kill_percent", std::to_string(plan.kill_percent)},
      {"max_body", std::to_string(plan.max_body)},
      {"run_limit_seconds", std::to_string(options.run_limit.count())},
      {"busy_wait_seconds", std::to_string(options.busy_wait.count())},
      {"skipped_promises", listed(plan.skipped_promises)},
      {"without", listed(left_out_names(plan))},
  };
}

}  // namespace

std::string junit_search(const Options& options, const SearchOutcome& outcome) {
  const PlanSettings& plan = options.plan;
  std::vector<std::pair<std::string, std::string>> properties = {
      {"cli", outcome.cli},
      {"first_seed", std::to_string(outcome.first_seed)},
      {"seeds", std::to_string(outcome.totals.seeds)},
      {"jobs", std::to_string(outcome.jobs)},
  };
  // The returned vector lives until the loop ends, so its strings can be moved out instead of
  // copied.
  for (auto& property : settings_properties(options)) properties.push_back(std::move(property));
  // The members not listed take their defaults: not interrupted, nothing broken.
  Verdicts verdicts{plan.host_profile, plan.skipped_promises};
  std::string out;
  if (outcome.counterexample) {
    const Violation& violation = *outcome.counterexample->execution.violation;
    // Keeps a view, not a copy, so the name must stay alive until `document` has returned.
    verdicts.broken = violation.promise;
    verdicts.violation = violation.text.substr(0, violation.text.find('\n'));
    // `out` stays empty in this branch, so the report is not written twice.
    verdicts.report = failure_text(*outcome.counterexample, outcome.program);
  } else {
    out = search_text(options, outcome);
  }
  // The whole run's, its replays and shrinking included, as the JSON's "seconds".
  return document(properties, verdicts, outcome.elapsed, out);
}

std::string junit_replay(const Options& options, const ReplayOutcome& outcome) {
  std::vector<std::pair<std::string, std::string>> properties = {
      {"cli", outcome.cli},
      {"version", std::string(hook_chain::version())},
      {"plan_file", outcome.plan_file},
      {"recorded_promise", outcome.recorded_promise},
      {"tries", std::to_string(outcome.tries)},
      {"most_tries", std::to_string(outcome.most_tries)},
      {"host", flag(outcome.host_profile)},
      {"skipped_promises", listed(outcome.skipped_promises)},
  };
  // The host profile and the skipped promises come from the replay's outcome, not from `options`,
  // so the testcases match the properties above.
  Verdicts verdicts{outcome.host_profile, outcome.skipped_promises};
  std::string out = replay_text(options, outcome);
  if (const std::optional<Violation>& violation = outcome.execution.violation) {
    verdicts.broken = violation->promise;
    verdicts.violation = violation->text.substr(0, violation->text.find('\n'));
    verdicts.report = std::move(out);
    // A moved-from string is valid but its content is unspecified, so it is cleared to make the
    // suite's output empty for certain.
    out.clear();
  }
  return document(properties, verdicts, outcome.execution.elapsed, out);
}

std::string junit_interrupted(const Options& options, const Interruption& interruption) {
  const std::string& place = interruption.place;
  std::vector<std::pair<std::string, std::string>> properties = {
      {"cli", interruption.cli},
      {"first_seed", std::to_string(options.plan.seed)},
      {"position", place},
  };
  for (auto& property : settings_properties(options)) properties.push_back(std::move(property));
  Verdicts verdicts{options.plan.host_profile, options.plan.skipped_promises};
  // Assigned even when `place` is empty, since an unset value would show every promise not
  // otherwise skipped as held.
  verdicts.interrupted = place;
  return document(properties, verdicts, interruption.elapsed,
                  interrupted_text(options, interruption));
}

}  // namespace soak
