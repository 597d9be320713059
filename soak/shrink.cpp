#include "soak/shrink.h"

#include "fixture/file_system.h"

namespace soak {
namespace {

void discard(const Execution& execution) {
  if (execution.kept_home) fixture::remove_tree(*execution.kept_home);
}

class Shrinker {
 public:
  Shrinker(Plan plan, Execution failing, const std::function<Execution(const Plan&)>& run,
           std::size_t attempt_limit)
      : best_{cut_after_last_run_step(std::move(plan), failing), std::move(failing), 0},
        kind_(best_.execution.violation->kind),
        run_(run),
        attempt_limit_(attempt_limit) {}

  Shrunk result() && {
    bool progress = true;
    while (progress && !exhausted()) {
      progress = drop_steps();
      progress = drop_operations() || progress;
      progress = drop_kills() || progress;
      progress = shorten_bodies() || progress;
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
    if (!execution.violation || execution.violation->kind != kind_) {
      discard(execution);
      return false;
    }
    discard(best_.execution);
    best_.plan = cut_after_last_run_step(std::move(candidate), execution);
    best_.execution = std::move(execution);
    return true;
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

  bool shorten_bodies() {
    return change_each_operation([](Operation& operation) {
      if (!operation.message || operation.body == message_token(*operation.message)) return false;
      operation.body = message_token(*operation.message);
      return true;
    });
  }

  Shrunk best_;
  ViolationKind kind_;
  const std::function<Execution(const Plan&)>& run_;
  std::size_t attempt_limit_;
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
              std::size_t attempt_limit) {
  return Shrinker(std::move(plan), std::move(failing), run, attempt_limit).result();
}

}  // namespace soak
