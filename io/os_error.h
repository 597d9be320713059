// Text of an operating-system error as messages show it.
//
// The form is the system's description followed by the error number, for example
// "No such file or directory (os error 2)", so a report names both what went wrong and the
// exact number to look up. Safe to call from any thread, unlike strerror.
#pragma once

#include <string>
#include <system_error>

namespace io {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace io
