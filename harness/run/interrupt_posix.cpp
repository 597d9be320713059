#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "harness/run/platform_interrupt.h"
#include "io/descriptor.h"

namespace harness {
namespace {

constexpr std::array<int, 3> interrupt_signals = {SIGINT, SIGTERM, SIGHUP};

// The interrupts are blocked in every thread and read, as data, by the one thread that waits for
// them: no handler runs, so no thread busy elsewhere (blocked outside the C library's or a
// sanitizer's wrappers) can take a signal and hold it back.
std::atomic<int> caught_signal{0};
int signal_descriptor = -1;
int wake_pipe[2] = {-1, -1};
// The signals caught here: those not ignored when the catch started (a run under nohup).
sigset_t caught_set;
std::array<struct sigaction, 3> former_actions{};
std::array<bool, 3> caught_here{};
// The signal mask of the thread that started the catch, before it blocked the interrupts.
sigset_t former_mask;
bool mask_changed = false;

void close_descriptor(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

}  // namespace

bool catch_interrupts() {
  caught_signal = 0;
  sigemptyset(&caught_set);
  for (std::size_t i = 0; i < interrupt_signals.size(); ++i) {
    ::sigaction(interrupt_signals[i], nullptr, &former_actions[i]);
    caught_here[i] = former_actions[i].sa_handler != SIG_IGN;
    if (caught_here[i]) sigaddset(&caught_set, interrupt_signals[i]);
  }
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return false;
  signal_descriptor = ::signalfd(-1, &caught_set, SFD_CLOEXEC);
  if (signal_descriptor < 0) {
    close_descriptor(wake_pipe[0]);
    close_descriptor(wake_pipe[1]);
    return false;
  }
  // Blocked here, and so in every thread started from here on, the waiting one and the workers
  // among them; a blocked signal waits in the signal descriptor until it is read.
  ::pthread_sigmask(SIG_BLOCK, &caught_set, &former_mask);
  mask_changed = true;
  return true;
}

std::optional<int> wait_for_interrupt(std::optional<std::chrono::nanoseconds> limit) {
  std::array<pollfd, 2> watched{{{signal_descriptor, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}}};
  const auto give_up =
      std::chrono::steady_clock::now() + limit.value_or(std::chrono::nanoseconds(0));
  for (;;) {
    int timeout = -1;
    if (limit) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (ready == 0) return interrupt_wait_timed_out;
    if (watched[1].revents != 0) return std::nullopt;
    signalfd_siginfo info{};
    ssize_t count = ::read(signal_descriptor, &info, sizeof info);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count != static_cast<ssize_t>(sizeof info)) return std::nullopt;
    int signal = static_cast<int>(info.ssi_signo);
    // The first interrupt is the one the process ends by.
    int none = 0;
    caught_signal.compare_exchange_strong(none, signal);
    return signal;
  }
}

void release_interrupt_wait() {
  constexpr char nothing = 0;
  io::write_fully(wake_pipe[1], std::string_view(&nothing, 1));
}

std::optional<int> restore_interrupt_dispositions() {
  for (std::size_t i = 0; i < interrupt_signals.size(); ++i) {
    if (caught_here[i]) ::sigaction(interrupt_signals[i], &former_actions[i], nullptr);
    caught_here[i] = false;
  }
  // A signal that comes from here on meets its former disposition on this thread too.
  if (mask_changed) ::pthread_sigmask(SIG_SETMASK, &former_mask, nullptr);
  mask_changed = false;
  int signal = caught_signal.load();
  if (signal == 0) return std::nullopt;
  return signal;
}

void close_interrupt_wait() {
  close_descriptor(signal_descriptor);
  close_descriptor(wake_pipe[0]);
  close_descriptor(wake_pipe[1]);
}

void end_as_interrupted(int signal) {
  io::restore_standard_streams();
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  // Not reached while the signal's default action ends the process.
  std::_Exit(128 + signal);
}

}  // namespace harness
