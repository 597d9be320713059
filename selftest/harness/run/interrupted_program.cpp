// A program for interrupt_test: its first case sends the process the signal named by
// INTERRUPT_SIGNAL and waits until the program's stop function has run; its second must never
// start. What each step does goes straight to standard error, past the capture, so that the
// test sees the order of the stop function, the clean-up of the case and the program's clean-up.
// With INTERRUPT_SECOND_SIGNAL set, the stop function sends that signal too and lets the case
// wait on, as a case that does not return in time would; a second after the stop the case says
// that it still waits, which it can only say if the program waited for it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "harness/harness.h"
#include "io/descriptor.h"

namespace {

std::mutex mutex;
std::condition_variable stopped_signal;
bool stopped = false;

int signal_named_by(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? 0 : std::atoi(value);
}

void say(std::string_view text) { io::write_fully(io::standard_error, text); }

struct CleanUp {
  ~CleanUp() { say("clean-up ran\n"); }
};

void waits_for_the_stop() {
  CleanUp clean_up;
  ::kill(::getpid(), signal_named_by("INTERRUPT_SIGNAL"));
  std::unique_lock lock(mutex);
  if (signal_named_by("INTERRUPT_SECOND_SIGNAL") != 0) {
    stopped_signal.wait_for(lock, std::chrono::seconds(1));
    say("the case still waits\n");
  }
  if (!stopped_signal.wait_for(lock, std::chrono::seconds(20), [] { return stopped; })) {
    say("the stop function never ran\n");
  }
}

void never_starts() { say("the second case started\n"); }

void stop_outside_work() {
  say("stop ran\n");
  static bool sent = false;
  if (int second = signal_named_by("INTERRUPT_SECOND_SIGNAL")) {
    if (!sent) ::kill(::getpid(), second);
    sent = true;
    return;
  }
  std::lock_guard lock(mutex);
  stopped = true;
  stopped_signal.notify_all();
}

void remove_what_cases_hold() { say("program clean-up ran\n"); }

harness::TestCase make(std::string_view name, void (*entry)()) {
  harness::TestCase test;
  test.name = name;
  test.entry = entry;
  return test;
}

}  // namespace

int main(int argc, char** argv) {
  static const harness::TestCase first = make("a_waits_for_the_stop", waits_for_the_stop);
  static const harness::TestCase second = make("b_never_starts", never_starts);
  const harness::TestCase* table[] = {&first, &second};
  harness::set_interrupt_handler(stop_outside_work);
  harness::set_interrupt_cleanup(remove_what_cases_hold);
  return harness::test_main(argc, argv, table);
}
