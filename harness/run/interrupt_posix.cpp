#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "harness/run/platform_interrupt.h"
#include "io/descriptor.h"

namespace harness {
namespace {

constexpr std::array<int, 3> interrupt_signals = {SIGINT, SIGTERM, SIGHUP};

// The handler's state: plain globals, since a signal handler takes no argument.
std::atomic<int> caught_signal{0};
int wake_pipe[2] = {-1, -1};
std::array<struct sigaction, 3> former_actions{};
std::array<bool, 3> caught_here{};

void on_interrupt(int signal) {
  int none = 0;
  if (caught_signal.compare_exchange_strong(none, signal)) {
    int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    io::write_fully(wake_pipe[1], std::string_view(reinterpret_cast<const char*>(&byte), 1));
    errno = saved_errno;
    return;
  }
  // A second interrupt: whoever sent it does not want to wait for the clean-up. The signal is
  // blocked inside its handler, so it is delivered, with its default action, when this returns.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool catch_interrupts() {
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return false;
  caught_signal = 0;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  // Restarted calls keep the cases' own waits and reads from failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : interrupt_signals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < interrupt_signals.size(); ++i) {
    struct sigaction former {};
    ::sigaction(interrupt_signals[i], nullptr, &former);
    caught_here[i] = former.sa_handler != SIG_IGN;
    if (caught_here[i]) ::sigaction(interrupt_signals[i], &action, &former_actions[i]);
  }
  return true;
}

std::optional<int> wait_for_interrupt() {
  unsigned char byte = 0;
  ssize_t count = 0;
  do {
    count = ::read(wake_pipe[0], &byte, 1);
  } while (count < 0 && errno == EINTR);
  if (count != 1 || byte == 0) return std::nullopt;
  return byte;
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
  int signal = caught_signal.load();
  if (signal == 0) return std::nullopt;
  return signal;
}

void close_interrupt_wait() {
  for (int& end : wake_pipe) {
    if (end >= 0) ::close(end);
    end = -1;
  }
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
