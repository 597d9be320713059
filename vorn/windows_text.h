// Text at the Windows API: vorn keeps UTF-8 everywhere and turns it into UTF-16 only at a call,
// and back on the way in. Built only for Windows.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

std::wstring to_utf16(std::string_view utf8);

// An unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

}  // namespace vorn
