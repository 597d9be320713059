#include <algorithm>
#include <atomic>
#include <chrono>

#include "harness/run/platform_interrupt.h"
#include "io/descriptor.h"
#include "io/windows_api.h"

namespace harness {
namespace {

// The handler's state: plain globals, since a console control handler takes no context.
// `caught_event` holds the console event plus one, so that 0 means none (CTRL_C_EVENT is 0).
std::atomic<DWORD> caught_event{0};
// Interrupts that came, and those the waiting thread has returned.
std::atomic<int> interrupts_come{0};
int interrupts_returned = 0;
std::atomic<bool> released{false};
HANDLE wake_event = nullptr;
bool handler_installed = false;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The first interrupt is the one the process ends by; a later one hurries the clean-up.
  DWORD none = 0;
  caught_event.compare_exchange_strong(none, event + 1);
  ++interrupts_come;
  ::SetEvent(wake_event);
  // The system ends the process as soon as this returns from a console close; the watch ends it
  // itself once the cases have released what they hold.
  if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool catch_interrupts() {
  wake_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_event == nullptr) return false;
  caught_event = 0;
  interrupts_come = 0;
  interrupts_returned = 0;
  released = false;
  handler_installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  if (!handler_installed) {
    ::CloseHandle(wake_event);
    wake_event = nullptr;
    return false;
  }
  return true;
}

std::optional<int> wait_for_interrupt(std::optional<std::chrono::nanoseconds> limit) {
  const auto give_up =
      std::chrono::steady_clock::now() + limit.value_or(std::chrono::nanoseconds(0));
  // The event resets itself as it wakes the wait, and is set by every interrupt: one that comes
  // between the look and the wait wakes it at once.
  for (;;) {
    if (released) return std::nullopt;
    if (interrupts_come.load() > interrupts_returned) {
      ++interrupts_returned;
      return static_cast<int>(caught_event.load() - 1);
    }
    DWORD timeout = INFINITE;
    if (limit) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      timeout = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    if (::WaitForSingleObject(wake_event, timeout) == WAIT_TIMEOUT) return interrupt_wait_timed_out;
  }
}

void release_interrupt_wait() {
  released = true;
  ::SetEvent(wake_event);
}

std::optional<int> restore_interrupt_dispositions() {
  if (handler_installed) ::SetConsoleCtrlHandler(on_console_event, FALSE);
  handler_installed = false;
  DWORD event = caught_event.load();
  if (event == 0) return std::nullopt;
  return static_cast<int>(event - 1);
}

void close_interrupt_wait() {
  if (wake_event != nullptr) ::CloseHandle(wake_event);
  wake_event = nullptr;
}

void end_as_interrupted(int) {
  io::restore_standard_streams();
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace harness
