// The platform's side of interrupt.h, for interrupt.cpp alone: catching the interrupting signals,
// waking one thread when the first arrives, and ending the process as the signal would have. A
// signal is its number on POSIX and the console event on Windows. One catch at a time in a
// process.
#pragma once

#include <chrono>
#include <optional>

namespace harness {

// Starts catching; false, with nothing caught, when the platform cannot (no descriptor to wake a
// thread with). Every interrupt wakes wait_for_interrupt, until the dispositions are restored.
// On POSIX the interrupts are blocked in the calling thread from here on, and so in the threads
// it starts, until restore_interrupt_dispositions, called by the same thread.
bool catch_interrupts();

// What wait_for_interrupt returns when its limit passed first.
inline constexpr int interrupt_wait_timed_out = -1;

// Blocks until the next interrupt (its signal), release_interrupt_wait (nothing) or, with a
// limit, until that much time has passed (interrupt_wait_timed_out).
std::optional<int> wait_for_interrupt(std::optional<std::chrono::nanoseconds> limit = std::nullopt);
void release_interrupt_wait();

// Gives the signals back their former disposition; returns the first interrupt caught, if one
// was.
std::optional<int> restore_interrupt_dispositions();

// Frees what catching held, once no thread waits any more.
void close_interrupt_wait();

// Ends the process as `signal` ends it by default.
[[noreturn]] void end_as_interrupted(int signal);

}  // namespace harness
