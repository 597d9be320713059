// The texts of the OS errors that the driver's tests expect, as this platform words them: the
// POSIX build pins the C library's wording, the Windows build takes the system's own.
#pragma once

#include <string>

namespace selftest::driver {

// Starting a program whose directory does not exist.
std::string missing_directory_error_text();

}  // namespace selftest::driver
