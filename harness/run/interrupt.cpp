/*
 * Runs a watcher thread that answers interrupts while the main thread runs the cases. The first
 * interrupt stops the run and the outside work; after that the watcher waits for a second one, for
 * its release or for the end of the time bound. The program's two functions sit behind one mutex,
 * since different threads set and call them. Teardown keeps one order: restore the dispositions,
 * release the wait, join the watcher, close what it waited on.
 */
#include "harness/run/interrupt.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include "harness/harness.h"
#include "harness/run/platform_interrupt.h"
#include "harness/run/run_loop.h"

namespace harness {
namespace {

struct ProgramStop {
  std::mutex mutex;
  std::function<void()> stop_outside_work;
  std::function<void()> remove_what_cases_hold;
};

ProgramStop& program_stop() {
  static ProgramStop stop;
  return stop;
}

// Calls a copy outside the lock, so a slow function does not block the setters and one that sets a
// new handler does not deadlock. An empty function is skipped.
void stop_outside_work() {
  std::function<void()> stop;
  {
    std::lock_guard lock(program_stop().mutex);
    stop = program_stop().stop_outside_work;
  }
  if (stop) stop();
}

void remove_what_cases_hold() {
  std::function<void()> remove;
  {
    std::lock_guard lock(program_stop().mutex);
    remove = program_stop().remove_what_cases_hold;
  }
  if (remove) remove();
}

}  // namespace

void set_interrupt_handler(std::function<void()> stop_outside_work) {
  std::lock_guard lock(program_stop().mutex);
  program_stop().stop_outside_work = std::move(stop_outside_work);
}

void set_interrupt_cleanup(std::function<void()> remove_what_cases_hold) {
  std::lock_guard lock(program_stop().mutex);
  program_stop().remove_what_cases_hold = std::move(remove_what_cases_hold);
}

InterruptWatch::InterruptWatch(std::function<void()> stop_run,
                               std::optional<std::chrono::nanoseconds> end_within) {
  // Without a catch `watcher_` stays empty, which makes the destructor and stop do nothing.
  if (!catch_interrupts()) return;
  try {
    watcher_.emplace([stop_run = std::move(stop_run), end_within] {
      if (!wait_for_interrupt()) return;
      const auto first = std::chrono::steady_clock::now();
      // What is left of the bound, from the first interrupt.
      auto left = [&]() -> std::optional<std::chrono::nanoseconds> {
        if (!end_within) return std::nullopt;
        // Clamped at zero: with a bound of 10 s, 4 s gone leaves 6 s, and 12 s gone leaves 0
        // instead of -2 s.
        return std::max(std::chrono::nanoseconds(0),
                        *end_within - (std::chrono::steady_clock::now() - first));
      };
      // The end the main thread did not reach in time: the clean-up, then the signal.
      auto end_here = [] {
        remove_what_cases_hold();
        end_as_interrupted(restore_interrupt_dispositions().value_or(0));
      };
      stop_run();
      stop_outside_work();
      // A second interrupt ends the wait for the cases; what they hold is still removed.
      std::optional<int> next = wait_for_interrupt(left());
      // end_here never returns, so past this line `next` is a signal, or empty when the watch was
      // released.
      if (next == interrupt_wait_timed_out) end_here();
      if (!next) return;
      stop_outside_work();
      stop_waiting_for_abandoned_cases();
      if (!end_within) return;
      // Further interrupts only go round again; left() counts from the first one, so they cannot
      // extend the bound.
      for (;;) {
        next = wait_for_interrupt(left());
        if (next == interrupt_wait_timed_out) end_here();
        if (!next) return;
      }
    });
  } catch (const std::system_error&) {
    // The thread did not start, so nobody waits and the wait can be closed without a release or a
    // join.
    restore_interrupt_dispositions();
    close_interrupt_wait();
  }
}

InterruptWatch::~InterruptWatch() {
  if (!watcher_) return;
  restore_interrupt_dispositions();
  // The watcher may be blocked without a limit, so join would hang without this release.
  release_interrupt_wait();
  watcher_->join();
  close_interrupt_wait();
}

void InterruptWatch::end_interrupted(std::chrono::nanoseconds grace) {
  // The interrupts are still caught meanwhile: a second one cuts the wait short, never the
  // removal of what the cases hold.
  wait_for_abandoned_cases(grace);
  remove_what_cases_hold();
  std::optional<int> caught = restore_interrupt_dispositions();
  if (watcher_) {
    release_interrupt_wait();
    watcher_->join();
    watcher_.reset();
    close_interrupt_wait();
  }
  end_as_interrupted(caught.value_or(0));
}

void InterruptWatch::stop(std::chrono::nanoseconds grace) {
  if (!watcher_) return;
  std::optional<int> caught = restore_interrupt_dispositions();
  // Does not return when an interrupt was caught; otherwise the reset below leaves the destructor
  // nothing to do.
  if (caught) end_interrupted(grace);
  release_interrupt_wait();
  watcher_->join();
  watcher_.reset();
  close_interrupt_wait();
}

}  // namespace harness
