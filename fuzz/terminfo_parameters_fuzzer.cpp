// Feeds arbitrary capability strings and parameters to the terminfo parameter expander and the
// delay remover; any input must end quickly without a fault.
//
// Input: the capability, then NUL-separated parameters. A parameter that reads whole as a
// decimal integer is a number (wrapped to 32 bits, as a description's numbers would be),
// anything else a text. The capability is expanded twice with the same static variables, so
// that values stored by the first expansion are read by the second.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/terminal/terminfo_parameters.h"

namespace {

harness::TerminfoValue parameter_from(std::string_view text) {
  long long number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (!text.empty() && error == std::errc() && stop == end) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
  }
  return std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t capability_end = input.find('\0');
  const std::string_view capability = input.substr(0, capability_end);

  std::vector<harness::TerminfoValue> parameters;
  if (capability_end != std::string_view::npos) {
    std::size_t start = capability_end + 1;
    while (true) {
      const std::size_t end = input.find('\0', start);
      parameters.push_back(parameter_from(input.substr(start, end - start)));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  harness::TerminfoStaticVariables static_variables;
  for (int round = 0; round < 2; ++round) {
    if (std::optional<std::string> text =
            harness::expand_parameters(capability, parameters, static_variables)) {
      (void)harness::remove_delays(*text);
    }
  }
  (void)harness::remove_delays(capability);
  return 0;
}
