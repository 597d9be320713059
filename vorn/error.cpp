/*
 * Turns an error number into a VornError with the system's reason.
 */
#include "vorn/error.h"

#include <cstring>

namespace vorn {

void throw_system_error(const std::string& what, int error_number) {
  throw VornError(what + ": " + std::strerror(error_number));
}

}  // namespace vorn
