// Texts that tests build in bulk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace selftest {

// `text`, `times` times over.
inline std::string repeated(std::string_view text, std::size_t times) {
  std::string joined;
  joined.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) joined += text;
  return joined;
}

}  // namespace selftest
