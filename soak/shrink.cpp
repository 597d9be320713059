/*
 * Searches greedily for a smaller failing plan by running candidates. `best_` holds the smallest
 * plan that has failed so far, with its execution and the runs spent. Each pass alters a copy of
 * that plan and hands it to `try_plan`, the one place where a run is spent and `best_` is
 * replaced. An accepted candidate may also lose trailing steps, so passes read `best_` afresh and
 * check their indexes again after a run.
 */
#include "soak/shrink.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "fixture/file_system.h"

namespace soak {
namespace {

// The most pieces of the current chunk size that the remaining text may hold before `trim_side`
// stops refining. For 100 bytes of filler in which no cut succeeds, chunks of 50, 25, 12 and 6 are
// tried (100 / 6 = 16), but 3 is not (33 pieces).
constexpr std::size_t pieces_per_cut = 16;

// Removes the home from disk but leaves `kept_home` set, so the execution must be dropped or
// overwritten afterwards.
void discard(const Execution& execution) {
  if (execution.kept_home) fixture::remove_tree(*execution.kept_home);
}

class Shrinker {
 public:
  // `failing` must hold a violation, since its kind is what every candidate is compared with. The
  // braced list is evaluated left to right, so the plan is cut while `failing` is still whole, and
  // `kind_` is read from `best_`, which is declared, and so initialised, before it.
  Shrinker(Plan plan, Execution failing, const std::function<Execution(const Plan&)>& run,
           std::size_t attempt_limit)
      : best_{cut_after_last_run_step(std::move(plan), failing), std::move(failing), 0},
        kind_(best_.execution.violation->kind),
        run_(run),
        attempt_limit_(attempt_limit) {}

  // Each pass is called on the left of `||`; the other way round, progress in an earlier pass
  // would skip the later ones. Moving `best_` out ends the object's use, hence the rvalue
  // qualifier.
  Shrunk result() && {
    bool progress = true;
    while (progress && !exhausted()) {
      progress = drop_steps();
      progress = drop_operations() || progress;
      progress = drop_kills() || progress;
      progress = drop_delays() || progress;
      progress = shorten_bodies() || progress;
      progress = trim_bodies() || progress;
    }
    return std::move(best_);
  }

 private:
  bool exhausted() const { return best_.attempts >= attempt_limit_; }

  // Runs the candidate; takes it when it fails the same way.
  bool try_plan(Plan candidate) {
    if (exhausted()) return false;
    ++best_.attempts;
    Execution execution = run_(candidate);
    // A candidate that breaks another promise counts as a miss, otherwise shrinking could drift to
    // a different failure.
    if (!execution.violation || execution.violation->kind != kind_) {
      discard(execution);
      return false;
    }
    // The superseded home must go before its execution is overwritten, because the path to it is
    // lost then.
    discard(best_.execution);
    best_.plan = cut_after_last_run_step(std::move(candidate), execution);
    best_.execution = std::move(execution);
    return true;
  }

  // With five steps the runs are 2 and then 1 long. Every candidate loses at least one step, so
  // the inner loop ends, and a plan of one step is tried empty as well.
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
          // Moves on only after a miss: after a success the following steps have slid down to
          // `start`.
          start += chunk;
        }
      }
    }
    return progress;
  }

  // Leaves at least one operation in each step, as removing the whole step is the work of
  // `drop_steps`.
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
    // With a single change, the one-at-a-time candidate would equal the plan that has just been
    // tried.
    if (changed == 1) return false;
    bool progress = false;
    for (std::size_t step = 0; step < best_.plan.steps.size(); ++step) {
      for (std::size_t operation = 0;
           step < best_.plan.steps.size() && operation < best_.plan.steps[step].operations.size();
           ++operation) {
        Plan candidate = best_.plan;
        // An operation that has nothing to change costs no run. This also passes over those
        // already changed, so `change` must return false when applied a second time.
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

  // Both delays of an operation go together, so when the failure needs one of them, both stay.
  bool drop_delays() {
    return change_each_operation([](Operation& operation) {
      if (!operation.delay_permille && !operation.read_delay_permille) return false;
      operation.delay_permille.reset();
      operation.read_delay_permille.reset();
      return true;
    });
  }

  // Cuts pieces out of the text around each body's token, halves first, down to single
  // characters, keeping every cut after which the plan still fails: what is left is what the
  // failure needs.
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
    // Rounds up, so that a single byte still gets a chunk of 1, while an empty span gives 0 and
    // skips the loop.
    for (std::size_t chunk = (initial->second - initial->first + 1) / 2; chunk >= 1; chunk /= 2) {
      auto current = span();
      if (!current) return progress;
      // A body whose length is what matters would cost a try for every character; finer cuts
      // are worth it only once few pieces are left.
      if ((current->second - current->first) / chunk > pieces_per_cut) break;
      std::size_t start = current->first;
      while (!exhausted()) {
        // The token moves when text before it is cut, so the span is measured again before each
        // try.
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
        } else {
          start = end;
        }
      }
      if (exhausted()) break;
    }
    return progress;
  }

  bool shorten_bodies() {
    return change_each_operation([](Operation& operation) {
      if (!operation.message || operation.body == message_token(*operation.message)) return false;
      operation.body = message_token(*operation.message);
      return true;
    });
  }

  Shrunk best_;
  ViolationKind kind_;
  // A reference, so the caller's function must outlive the shrinker.
  const std::function<Execution(const Plan&)>& run_;
  std::size_t attempt_limit_;
};

}  // namespace

// Records marked final are not counted as steps of the plan: four ordinary records and a final one
// cut a plan of six steps to four. A plan that is already that short is left as it is.
Plan cut_after_last_run_step(Plan plan, const Execution& execution) {
  std::size_t ran = 0;
  for (const StepRecord& step : execution.steps) {
    if (!step.final) ++ran;
  }
  if (ran < plan.steps.size()) plan.steps.resize(ran);
  return plan;
}

Shrunk shrink(Plan plan, Execution failing, const std::function<Execution(const Plan&)>& run,
              std::size_t attempt_limit) {
  return Shrinker(std::move(plan), std::move(failing), run, attempt_limit).result();
}

}  // namespace soak
