// A hook-check of the build with pauses, held at one of them while a test acts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"
#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"
#include "selftest/vorn/scratch_home.h"

namespace selftest::vorn {

// A hook-check of the build with pauses, held at the pause `at` from the moment it reaches it
// until resume(): what a test does in between happens at that point of the check, for certain.
class PausedCheck {
 public:
  // `adjust` changes how the check is run, before it starts.
  PausedCheck(const ScratchHome& home, std::string_view session_id, const char* at,
              const std::function<void(ChildOptions&)>& adjust = {}) {
    ChildOptions options = home.hook_options("hook-check", session_id);
    if (adjust) adjust(options);
    options.environment.push_back({"VORN_PAUSE_AT", at});
    options.environment.push_back({"VORN_PAUSE_DIR", utf8_text(pause_.path())});
    checking_ = std::thread(
        [this, &home, options] { result_ = home.run(options, build_paths::vorn_with_pauses); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(pause_.path() / "reached") &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reached_ = std::filesystem::exists(pause_.path() / "reached");
  }
  PausedCheck(const PausedCheck&) = delete;
  PausedCheck& operator=(const PausedCheck&) = delete;
  ~PausedCheck() {
    if (checking_.joinable()) resume();
  }

  bool reached() const { return reached_; }

  const ChildResult& resume() {
    write_file(pause_.path() / "resume", "");
    checking_.join();
    return result_;
  }

 private:
  const ScratchDirectory pause_{"vorn-pause-"};
  ChildResult result_;
  bool reached_ = false;
  std::thread checking_;
};

}  // namespace selftest::vorn
