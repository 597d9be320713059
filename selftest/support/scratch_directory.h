// A fresh directory of the test's own in the system's temporary directory (TMPDIR when set; TMP
// or TEMP on Windows), removed with everything in it when the object goes. Its path is canonical,
// as the working directory a program reports is. Throws std::system_error when it cannot be made.
#pragma once

#include <filesystem>
#include <string_view>

namespace selftest {

class ScratchDirectory {
 public:
  // `prefix` starts the directory's name, so that one left behind tells which tests made it.
  explicit ScratchDirectory(std::string_view prefix);
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace selftest
