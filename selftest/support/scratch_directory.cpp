/*
 * Removes the directory tree on destruction and ignores errors, since a destructor must not throw.
 */
#include "selftest/support/scratch_directory.h"

#include <system_error>

namespace selftest {

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace selftest
