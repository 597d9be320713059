#include <execinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "harness/run/thread.h"

namespace harness {

void name_current_thread(std::string_view name) {
  // The kernel keeps 15 bytes, and each change is a system call: cases whose names begin alike
  // leave the name as it is.
  thread_local std::string current;
  std::string_view short_name = name.substr(0, 15);
  if (!current.empty() && current == short_name) return;
  current = short_name;
  pthread_setname_np(pthread_self(), current.c_str());
}

std::string current_backtrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // The array and its strings are one malloc block, so a single free releases both.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string out = "stack backtrace:\n";
  for (int i = 0; i < count; ++i) {
    out += "  ";
    out += std::to_string(i);
    out += ": ";
    out += symbols ? symbols.get()[i] : "<unknown>";
    out += '\n';
  }
  return out;
}

}  // namespace harness
