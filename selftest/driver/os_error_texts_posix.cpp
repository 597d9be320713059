/*
 * Gives the expected text as a literal; 2 is ENOENT.
 */
#include "selftest/driver/os_error_texts.h"

namespace selftest::driver {

std::string missing_directory_error_text() { return "No such file or directory (os error 2)"; }

}  // namespace selftest::driver
