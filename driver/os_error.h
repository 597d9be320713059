// Text of an operating-system error as failure messages show it.
//
// The form is the system's description followed by the error number, for example
// "No such file or directory (os error 2)", so a report names both what went wrong and the
// exact errno to look up.
#pragma once

#include <string>
#include <system_error>

namespace driver {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace driver
