// What the run loop and the failure report ask of the platform about the calling thread; the
// answers live in thread_posix.cpp (or its Windows counterpart), chosen by the build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harness {

// Gives the calling thread the case's name where the platform keeps thread names (cut to what
// the platform holds; the full name lives in the failure report).
void name_current_thread(std::string_view name);

// The numeric id the failure report shows for the calling thread: the operating system's thread
// id, unique among the threads alive in the process.
std::uint64_t current_thread_id();

// "stack backtrace:\n" and one line per frame of the calling thread.
std::string current_backtrace();

}  // namespace harness
