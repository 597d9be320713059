// Text at the Windows API: the program keeps UTF-8 everywhere and turns it into UTF-16 only at a
// call, and back on the way in. Built only for Windows.
#pragma once

#include <string>
#include <string_view>

namespace io {

std::wstring to_utf16(std::string_view utf8);

// An unpaired surrogate becomes U+FFFD, as invalid text does everywhere else in the harness.
std::string to_utf8(std::wstring_view utf16);

}  // namespace io
