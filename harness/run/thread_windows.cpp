#include <cstdio>
#include <string>

#include "harness/run/thread.h"
#include "io/windows_api.h"
#include "io/windows_text.h"

namespace harness {
namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription came with Windows 10 1607; looked up so that older systems still run.
SetThreadDescriptionFunction thread_description_setter() {
  // Looked up once, on first use; a null result is kept too, and the caller then skips naming.
  static const SetThreadDescriptionFunction setter = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(found));
  }();
  return setter;
}

}  // namespace

void name_current_thread(std::string_view name) {
  // Each change is a call into the system; a worker given a case of the same name keeps it.
  thread_local std::string current;
  if (!current.empty() && current == name) return;
  current = name;
  if (SetThreadDescriptionFunction setter = thread_description_setter()) {
    setter(::GetCurrentThread(), io::to_utf16(name).c_str());
  }
}

std::string current_backtrace() {
  void* frames[64];
  // Skips 0 frames, so this function's own frame counts towards the 64.
  USHORT count = ::CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out = "stack backtrace:\n";
  for (USHORT i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "  %u: %p\n", static_cast<unsigned>(i), frames[i]);
    out += line;
  }
  return out;
}

}  // namespace harness
