#include "io/os_error.h"

namespace io {

std::string os_error_text(int error_number) {
  // The category's message is thread-safe, unlike strerror, and cases run on several threads.
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  // The error's own category words it: the C library's errno and the system's codes differ on
  // Windows.
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace io
