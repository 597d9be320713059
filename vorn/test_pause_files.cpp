/*
 * Reads its settings from the environment at each call, to end the process at a named point, to
 * hold it there through a handshake of two files, or to shorten a lock wait.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "vorn/files.h"
#include "vorn/system.h"
#include "vorn/test_pause.h"
#include "vorn/utf8_path.h"

namespace vorn {

void test_pause(std::string_view name) {
  if (const auto die_at = environment_variable("VORN_DIE_AT"); die_at && *die_at == name) {
    // Runs no destructors and no `atexit` handlers, unlike `std::exit`.
    std::_Exit(137);
  }
  const auto pause_at = environment_variable("VORN_PAUSE_AT");
  const auto pause_directory = environment_variable("VORN_PAUSE_DIR");
  if (!pause_at || *pause_at != name || !pause_directory) return;
  const std::filesystem::path directory = path_from_utf8(*pause_directory);
  create_marker(directory / "reached");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!path_exists(directory / "resume") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::chrono::seconds lock_wait_limit(std::chrono::seconds shipped) {
  const auto setting = environment_variable("VORN_BUSY_WAIT_SECONDS");
  // At most two digits, so the sum below cannot overflow: "07" gives 7, while "61" and "5s" fall
  // back to `shipped`.
  if (!setting || setting->empty() || setting->size() > 2) return shipped;
  int seconds = 0;
  for (char digit : *setting) {
    if (digit < '0' || digit > '9') return shipped;
    seconds = seconds * 10 + (digit - '0');
  }
  if (seconds < 1 || seconds > 60) return shipped;
  return std::chrono::seconds(seconds);
}

}  // namespace vorn
