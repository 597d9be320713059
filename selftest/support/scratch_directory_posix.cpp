/*
 * Makes the directory with mkdtemp, which writes the unique name over the XXXXXX in `pattern`
 * itself; canonical then resolves symbolic links in the temporary directory's path.
 */
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "selftest/support/scratch_directory.h"

namespace selftest {

ScratchDirectory::ScratchDirectory(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = std::filesystem::canonical(pattern);
}

}  // namespace selftest
