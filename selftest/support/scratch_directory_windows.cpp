#include <random>
#include <string>
#include <system_error>

#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"

namespace selftest {

// Windows has no mkdtemp: a random name is tried until the directory is made anew, which
// CreateDirectoryW does only for a name nobody has taken.
ScratchDirectory::ScratchDirectory(std::string_view prefix) {
  constexpr std::string_view name_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int attempt_limit = 100;
  std::random_device random;
  std::uniform_int_distribution<std::size_t> letter(0, name_letters.size() - 1);
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < attempt_limit; ++attempt) {
    std::string name(prefix);
    for (int count = 0; count < 8; ++count) name += name_letters[letter(random)];
    const std::filesystem::path candidate = base / path_from_utf8(name);
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = std::filesystem::canonical(candidate);
      return;
    }
    if (error) throw std::system_error(error, "cannot create " + utf8_text(candidate));
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists),
                          "no free scratch directory name in " + utf8_text(base));
}

}  // namespace selftest
