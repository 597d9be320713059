#include "soak/search/shrink.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace soak {
namespace {

constexpr std::size_t pieces_per_cut = 16;
// For a failure that depends on timing: the runs that tell how often the plan fails, the share of
// candidates that could fail that may slip through its last round, and the most runs a candidate
// gets there.
constexpr std::size_t rate_runs = 4;
constexpr double missed_share = 0.02;
constexpr std::size_t most_confirming_tries = 12;

// The sender a message is given when any will do: not an agent's name, short, plain.
constexpr std::string_view plainest_sender = "friend";

// Each makes one field of an operation plainer, and says whether it changed anything: the host's
// ways of running a hook back to the plain ones, a sender to the plainest, the agent and session
// it names to the first.
constexpr bool (*field_simplifications[])(Operation&) = {
    [](Operation& operation) { return std::exchange(operation.payload_only, false); },
    [](Operation& operation) { return std::exchange(operation.terminal_input, false); },
    [](Operation& operation) { return std::exchange(operation.input_kept_open, false); },
    [](Operation& operation) {
      return std::exchange(operation.output, Operation::Output::readable) !=
             Operation::Output::readable;
    },
    [](Operation& operation) {
      return std::exchange(operation.ttl, Operation::Ttl::none) != Operation::Ttl::none;
    },
    [](Operation& operation) { return std::exchange(operation.by_agent, false); },
    [](Operation& operation) { return std::exchange(operation.empty_session, false); },
    [](Operation& operation) { return std::exchange(operation.no_home, false); },
    [](Operation& operation) { return std::exchange(operation.long_payload, false); },
    [](Operation& operation) {
      return std::exchange(operation.command_line, Operation::CommandLine::whole) !=
             Operation::CommandLine::whole;
    },
    [](Operation& operation) {
      return std::exchange(operation.left_spool, Operation::LeftSpool::none) !=
             Operation::LeftSpool::none;
    },
    [](Operation& operation) { return !std::exchange(operation.recipient, "").empty(); },
    [](Operation& operation) {
      if (!operation.message || operation.sender == plainest_sender) return false;
      operation.sender = plainest_sender;
      return true;
    },
    [](Operation& operation) { return std::exchange(operation.agent, 0) != 0; },
    [](Operation& operation) {
      if (!is_hook(operation.kind) && operation.kind != OperationKind::move_session) return false;
      return std::exchange(operation.session, 0) != 0;
    },
};

class Shrinker {
 public:
  Shrinker(Plan plan, Execution failing, const std::function<Execution(const Plan&)>& run,
           const ShrinkSettings& settings)
      : best_{cut_after_last_run_step(std::move(plan), failing), std::move(failing), 0},
        promise_(best_.execution.violation->promise),
        run_(run),
        settings_(settings),
        start_(settings.now()) {}

  Shrunk result() && {
    while (!exhausted()) {
      if (reduce()) {
        // A plan that changed is tried cheaply again before it is confirmed.
        tries_ = 1;
        confirming_ = false;
        continue;
      }
      // A round cut short by the limit has not tried every removal.
      if (exhausted()) break;
      // Bodies are cut last, once no operation they belong to can go: each cut costs a run.
      if (tries_ == 1 && trim_bodies()) continue;
      if (exhausted()) break;
      if (confirming_) {
        best_.one_minimal = true;
        break;
      }
      std::size_t tries = confirming_tries();
      if (exhausted()) break;
      best_.confirming_tries = tries;
      confirming_ = true;
      // Each candidate has had the runs it needs already.
      if (tries == 1) {
        best_.one_minimal = true;
        break;
      }
      tries_ = tries;
    }
    best_.out_of_time = !best_.one_minimal && out_of_time();
    best_.elapsed = settings_.now() - start_;
    return std::move(best_);
  }

 private:
  // One round of single removals; says whether any of them kept the failure.
  bool reduce() {
    bool progress = drop_steps();
    progress = drop_operations() || progress;
    progress = drop_kills() || progress;
    progress = drop_delays() || progress;
    progress = shorten_bodies() || progress;
    progress = plainer_fields() || progress;
    progress = fewer_agents() || progress;
    return progress;
  }

  // Runs the plan a few times to see how often it fails, and returns the runs a candidate needs
  // for a failure that often to show with odds of 49 to 1: one for a failure that came back on
  // every run, the replay's included. The rate is taken a little below what was seen, since a
  // few runs tell it only roughly.
  std::size_t confirming_tries() {
    std::size_t failures = 0;
    for (std::size_t run = 0; run < rate_runs && !exhausted();) {
      std::size_t batch = batch_size(rate_runs - run);
      run += batch;
      for (const Execution& execution : run_at_once(best_.plan, batch)) {
        if (breaks_the_promise(execution)) ++failures;
      }
    }
    if (failures == rate_runs && !settings_.depends_on_timing) return 1;
    double rate = static_cast<double>(failures) / static_cast<double>(rate_runs + 1);
    if (rate <= 0.0) return most_confirming_tries;
    double tries = std::ceil(std::log(missed_share) / std::log(1.0 - rate));
    return std::clamp<std::size_t>(static_cast<std::size_t>(tries), 2, most_confirming_tries);
  }

  bool out_of_time() const {
    return settings_.time_limit && settings_.now() - start_ >= *settings_.time_limit;
  }

  bool exhausted() const { return best_.attempts >= settings_.attempt_limit || out_of_time(); }

  bool breaks_the_promise(const Execution& execution) const {
    return execution.violation && execution.violation->promise == promise_;
  }

  // How many of `wanted` runs go at once: no more than the jobs and the attempts left.
  std::size_t batch_size(std::size_t wanted) const {
    return std::min({wanted, std::max<std::size_t>(settings_.jobs, 1),
                     settings_.attempt_limit - best_.attempts});
  }

  // `count` runs of `plan` at once, in the order they were started.
  std::vector<Execution> run_at_once(const Plan& plan, std::size_t count) {
    best_.attempts += count;
    std::vector<Execution> executions(count);
    if (count == 1) {
      executions[0] = run_(plan);
      return executions;
    }
    std::vector<std::exception_ptr> errors(count);
    {
      std::vector<std::jthread> threads;
      for (std::size_t index = 0; index < count; ++index) {
        threads.emplace_back([&, index] {
          try {
            executions[index] = run_(plan);
          } catch (...) {
            errors[index] = std::current_exception();
          }
        });
      }
    }
    for (const std::exception_ptr& error : errors) {
      if (error) std::rethrow_exception(error);
    }
    return executions;
  }

  // Runs the candidate up to the round's tries, several at once when it gets several; takes it
  // once it fails the same way.
  bool try_plan(Plan candidate) {
    for (std::size_t run = 0; run < tries_ && !exhausted();) {
      std::size_t batch = batch_size(tries_ - run);
      run += batch;
      for (Execution& execution : run_at_once(candidate, batch)) {
        if (!breaks_the_promise(execution)) continue;
        best_.plan = cut_after_last_run_step(std::move(candidate), execution);
        best_.execution = std::move(execution);
        return true;
      }
    }
    return false;
  }

  bool drop_steps() {
    bool progress = false;
    std::size_t size = best_.plan.steps.size();
    for (std::size_t chunk = size > 1 ? size / 2 : size; chunk >= 1; chunk /= 2) {
      std::size_t start = 0;
      while (start < best_.plan.steps.size() && !exhausted()) {
        Plan candidate = best_.plan;
        auto first = candidate.steps.begin() + static_cast<std::ptrdiff_t>(start);
        auto last =
            first + static_cast<std::ptrdiff_t>(std::min(chunk, candidate.steps.size() - start));
        candidate.steps.erase(first, last);
        if (try_plan(std::move(candidate))) {
          progress = true;
        } else {
          start += chunk;
        }
      }
    }
    return progress;
  }

  bool drop_operations() {
    bool progress = false;
    for (std::size_t step = 0; step < best_.plan.steps.size(); ++step) {
      std::size_t operation = 0;
      while (step < best_.plan.steps.size() &&
             operation < best_.plan.steps[step].operations.size() &&
             best_.plan.steps[step].operations.size() > 1) {
        Plan candidate = best_.plan;
        auto& operations = candidate.steps[step].operations;
        operations.erase(operations.begin() + static_cast<std::ptrdiff_t>(operation));
        if (try_plan(std::move(candidate))) {
          progress = true;
        } else {
          ++operation;
        }
        if (exhausted()) return progress;
      }
    }
    return progress;
  }

  // Applies `change` to every operation at once, and when that no longer fails, to one operation
  // at a time; `change` says whether it changed anything.
  template <typename Change>
  bool change_each_operation(Change change) {
    Plan all = best_.plan;
    std::size_t changed = 0;
    for (Step& step : all.steps) {
      for (Operation& operation : step.operations) changed += change(operation) ? 1 : 0;
    }
    if (changed == 0) return false;
    if (try_plan(std::move(all))) return true;
    if (changed == 1) return false;
    bool progress = false;
    for (std::size_t step = 0; step < best_.plan.steps.size(); ++step) {
      for (std::size_t operation = 0;
           step < best_.plan.steps.size() && operation < best_.plan.steps[step].operations.size();
           ++operation) {
        Plan candidate = best_.plan;
        if (!change(candidate.steps[step].operations[operation])) continue;
        progress = try_plan(std::move(candidate)) || progress;
        if (exhausted()) return progress;
      }
    }
    return progress;
  }

  bool drop_kills() {
    return change_each_operation([](Operation& operation) {
      if (!operation.kill_permille) return false;
      operation.kill_permille.reset();
      return true;
    });
  }

  bool drop_delays() {
    return change_each_operation([](Operation& operation) {
      if (!operation.delay_permille && !operation.read_delay_permille &&
          !operation.late_read_permille && !operation.pause_permille) {
        return false;
      }
      operation.delay_permille.reset();
      operation.read_delay_permille.reset();
      operation.late_read_permille.reset();
      operation.pause_permille.reset();
      operation.pause_length_permille.reset();
      return true;
    });
  }

  // Cuts pieces out of the text around each body's token, halves first, down to single
  // characters, keeping every cut after which the plan still fails: what is left is what the
  // failure needs. A size at which no cut kept the failure ends the cuts of that side: what the
  // failure needs there is most likely the length itself (a body past a limit), and every finer
  // cut would cost a run for nothing.
  bool trim_bodies() {
    bool progress = false;
    for (std::size_t step = 0; step < best_.plan.steps.size(); ++step) {
      for (std::size_t index = 0; index < best_.plan.steps[step].operations.size(); ++index) {
        for (bool after_token : {false, true}) {
          progress = trim_side(step, index, after_token) || progress;
          if (exhausted()) return progress;
        }
      }
    }
    return progress;
  }

  bool trim_side(std::size_t step, std::size_t index, bool after_token) {
    // The span of the body on the chosen side of its token, in the best plan as it stands; none
    // once a cut plan no longer holds the operation.
    auto span = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
      if (step >= best_.plan.steps.size() || index >= best_.plan.steps[step].operations.size()) {
        return std::nullopt;
      }
      const Operation& operation = best_.plan.steps[step].operations[index];
      if (!operation.message) return std::nullopt;
      std::string token = message_token(*operation.message);
      std::size_t token_at = operation.body.find(token);
      if (token_at == std::string::npos) return std::nullopt;
      if (after_token) return std::pair(token_at + token.size(), operation.body.size());
      return std::pair(std::size_t{0}, token_at);
    };
    bool progress = false;
    auto initial = span();
    if (!initial) return false;
    for (std::size_t chunk = (initial->second - initial->first + 1) / 2; chunk >= 1; chunk /= 2) {
      auto current = span();
      if (!current) return progress;
      // A body whose length is what matters would cost a try for every character; finer cuts
      // are worth it only once few pieces are left.
      if ((current->second - current->first) / chunk > pieces_per_cut) break;
      std::size_t start = current->first;
      bool kept_a_cut = false;
      while (!exhausted()) {
        current = span();
        if (!current || start >= current->second) break;
        Plan candidate = best_.plan;
        std::string& body = candidate.steps[step].operations[index].body;
        std::size_t end = std::min(start + chunk, current->second);
        // Whole characters only, so that a cut never makes a broken sequence of its own.
        while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) ++end;
        body.erase(start, end - start);
        if (try_plan(std::move(candidate))) {
          progress = true;
          kept_a_cut = true;
        } else {
          start = end;
        }
      }
      if (exhausted() || !kept_a_cut) break;
    }
    return progress;
  }

  // Each field of an operation made as plain as it can be, one field at a time, so that a
  // counterexample keeps only the host's ways, the senders, recipients and sessions it needs.
  bool plainer_fields() {
    // Every field plainer at once first: a failure that needs none of them costs one run, not one
    // a field, which counts where each run waits seconds for a late host.
    bool all_plain = change_each_operation([](Operation& operation) {
      bool changed = false;
      for (bool (*plainer)(Operation&) : field_simplifications)
        changed = plainer(operation) || changed;
      return changed;
    });
    if (all_plain || exhausted()) return all_plain;
    bool progress = false;
    for (bool (*plainer)(Operation&) : field_simplifications) {
      progress = change_each_operation(plainer) || progress;
      if (exhausted()) break;
    }
    return progress;
  }

  // The agents past the last one an operation names go, their perches with them.
  bool fewer_agents() {
    std::size_t needed = 1;
    for (const Step& step : best_.plan.steps) {
      for (const Operation& operation : step.operations) {
        needed = std::max({needed, operation.agent + 1, operation.session + 1});
      }
    }
    if (needed >= best_.plan.agents) return false;
    Plan candidate = best_.plan;
    candidate.agents = needed;
    return try_plan(std::move(candidate));
  }

  bool shorten_bodies() {
    return change_each_operation([](Operation& operation) {
      if (!operation.message || operation.body == message_token(*operation.message)) return false;
      operation.body = message_token(*operation.message);
      return true;
    });
  }

  Shrunk best_;
  std::string_view promise_;
  const std::function<Execution(const Plan&)>& run_;
  ShrinkSettings settings_;
  std::chrono::steady_clock::time_point start_;
  std::size_t tries_ = 1;
  // The round under way gives each candidate the runs that confirm it.
  bool confirming_ = false;
};

}  // namespace

Plan cut_after_last_run_step(Plan plan, const Execution& execution) {
  std::size_t ran = 0;
  for (const StepRecord& step : execution.steps) {
    if (!step.final) ++ran;
  }
  if (ran < plan.steps.size()) plan.steps.resize(ran);
  return plan;
}

Shrunk shrink(Plan plan, Execution failing, const std::function<Execution(const Plan&)>& run,
              const ShrinkSettings& settings) {
  return Shrinker(std::move(plan), std::move(failing), run, settings).result();
}

}  // namespace soak
