#include <atomic>

#include "harness/run/platform_interrupt.h"
#include "io/descriptor.h"
#include "io/windows_api.h"

namespace harness {
namespace {

// The handler's state: plain globals, since a console control handler takes no context.
// `caught_event` holds the console event plus one, so that 0 means none (CTRL_C_EVENT is 0).
std::atomic<DWORD> caught_event{0};
std::atomic<bool> released{false};
HANDLE wake_event = nullptr;
bool handler_installed = false;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  DWORD none = 0;
  // A second interrupt: whoever sent it does not want to wait for the clean-up.
  if (!caught_event.compare_exchange_strong(none, event + 1)) ::ExitProcess(STATUS_CONTROL_C_EXIT);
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
  released = false;
  handler_installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  if (!handler_installed) {
    ::CloseHandle(wake_event);
    wake_event = nullptr;
    return false;
  }
  return true;
}

std::optional<int> wait_for_interrupt() {
  ::WaitForSingleObject(wake_event, INFINITE);
  DWORD event = caught_event.load();
  if (event == 0 || released) return std::nullopt;
  return static_cast<int>(event - 1);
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
