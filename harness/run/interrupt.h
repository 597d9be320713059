// Interrupted runs. While an InterruptWatch lives, SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C,
// Ctrl-Break and the closing of the console) no longer end the process at once. The first one
// wakes the watch's own thread, which stops the run (the function given to the constructor)
// and then calls the program's stop function (set_interrupt_handler in harness.h), so that the
// cases waiting for work outside the process return and release what they hold. The main thread
// then ends the process with end_interrupted. A second interrupt (a CI's `timeout`, which signals
// the program and then its whole process group) ends the wait for the cases at once, but not the
// clean-up: the stop function runs again, and the program's clean-up (set_interrupt_cleanup)
// removes what cases still hold, before the process ends. Later interrupts change nothing.
//
// A watch made with a bound (`end_within`) does not leave the end to the main thread alone: when
// the process has not ended that long after the first interrupt (its main thread asleep, or
// blocked where no stop function reaches), the watch's own thread runs the program's clean-up and
// ends the process by the signal, whatever the other threads are doing.
//
// On POSIX the signals are blocked in the thread that makes the watch and in every thread it
// starts later (make the watch before any worker), and the watch's own thread reads them: no
// handler runs, and no thread but that one is ever interrupted. Children should be started with
// an empty signal mask, as the driver starts them. A signal ignored when the watch starts (a run
// under nohup) stays ignored. When the platform
// cannot give the watch what it needs (a descriptor, a thread), the watch catches nothing and
// the signals end the process as they always did.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace harness {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> stop_run,
                          std::optional<std::chrono::nanoseconds> end_within = std::nullopt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Ends the process the way the caught interrupt ends a process (the same signal; on Windows
  // the status of a process ended by Ctrl-C), once the stop functions have returned and the cases
  // in flight have returned or `grace` has passed. Writes nothing.
  [[noreturn]] void end_interrupted(std::chrono::nanoseconds grace);

  // Gives the signals back their former disposition; when one was caught meanwhile, ends the
  // process as end_interrupted does instead of returning.
  void stop(std::chrono::nanoseconds grace);

 private:
  std::optional<std::thread> watcher_;
};

}  // namespace harness
