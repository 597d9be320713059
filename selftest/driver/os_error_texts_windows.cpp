#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "io/os_error.h"
#include "selftest/driver/os_error_texts.h"

namespace selftest::driver {

std::string missing_directory_error_text() { return io::os_error_text(ERROR_PATH_NOT_FOUND); }

}  // namespace selftest::driver
