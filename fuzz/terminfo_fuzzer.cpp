// Feeds arbitrary bytes to the terminfo reader as the contents of a description file, and
// expands what a description yields the way the harness's terminal does when it colours a
// report: setaf and setab for the colours it uses, then sgr0, sgr with every attribute off, op.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "harness/terminal/terminfo.h"
#include "harness/terminal/terminfo_parameters.h"

namespace {

void expand(const harness::TerminfoDescription& description, std::string_view name,
            std::span<const harness::TerminfoValue> parameters,
            harness::TerminfoStaticVariables& static_variables) {
  const auto found = description.strings.find(name);
  if (found == description.strings.end()) return;
  if (std::optional<std::string> text =
          harness::expand_parameters(found->second, parameters, static_variables)) {
    (void)harness::remove_delays(*text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<harness::TerminfoDescription> description =
      harness::parse_terminfo(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!description) return 0;

  // Red, green, yellow and cyan, their bright forms, and the last colour the terminal claims.
  std::array<std::int32_t, 9> colours{1, 2, 3, 6, 9, 10, 11, 14, 0};
  const auto count = description->numbers.find("colors");
  colours.back() = count == description->numbers.end() ? 7 : count->second - 1;

  harness::TerminfoStaticVariables static_variables;
  for (const std::int32_t colour : colours) {
    const std::array<harness::TerminfoValue, 1> parameters{colour};
    expand(*description, "setaf", parameters, static_variables);
    expand(*description, "setab", parameters, static_variables);
  }
  expand(*description, "sgr0", {}, static_variables);
  std::array<harness::TerminfoValue, 9> all_attributes_off;
  all_attributes_off.fill(std::int32_t{0});
  expand(*description, "sgr", all_attributes_off, static_variables);
  expand(*description, "op", {}, static_variables);
  return 0;
}
