// What the run loop and the failure report ask about the calling thread. Naming a thread and
// the backtrace are the platform's (thread_posix.cpp or its Windows counterpart, chosen by the
// build); the ids are thread.cpp's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harness {

// Gives the calling thread the case's name where the platform keeps thread names (cut to what
// the platform holds; the full name lives in the failure report).
void name_current_thread(std::string_view name);

// Gives the calling thread, about to run a case, a new id: a worker runs many cases, and each
// case's failure report must show an id that no other case or thread of the process shows.
void take_new_thread_id();

// The numeric id the failure report shows for the calling thread; a thread that never took one
// takes one now.
std::uint64_t current_thread_id();

// "stack backtrace:\n" and one line per frame of the calling thread.
std::string current_backtrace();

}  // namespace harness
