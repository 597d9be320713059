/*
 * Hands out thread ids from one process-wide counter; a zero in the thread-local copy means none
 * was taken yet.
 */
#include "harness/run/thread.h"

#include <atomic>

namespace harness {
namespace {

std::atomic<std::uint64_t> last_thread_id{0};
thread_local std::uint64_t thread_id = 0;

}  // namespace

void take_new_thread_id() {
  thread_id = last_thread_id.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t current_thread_id() {
  if (thread_id == 0) take_new_thread_id();
  return thread_id;
}

}  // namespace harness
