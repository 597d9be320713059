/*
 * Takes the expected text for ERROR_PATH_NOT_FOUND from io::os_error_text at run time.
 */
#include "io/os_error.h"
#include "io/windows_api.h"
#include "selftest/driver/os_error_texts.h"

namespace selftest::driver {

std::string missing_directory_error_text() { return io::os_error_text(ERROR_PATH_NOT_FOUND); }

}  // namespace selftest::driver
