/*
 * Turns plan settings and run results into the short strings that the report formats share.
 */
#include "soak/report/common.h"

#include "io/descriptor.h"

namespace soak {

std::vector<std::string> left_out_names(const PlanSettings& plan) {
  std::vector<std::string> names;
  for (InputClass input_class : plan.left_out) names.emplace_back(class_name(input_class));
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  // The text is still empty at the first name, so no comma leads and an empty list gives "".
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string shard_text(const Options::Shard& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

std::string kept_home_text(const Execution& execution) {
  if (!execution.kept_home) return "";
  // `u8string` yields `char8_t` units, which are copied unchanged into a plain string.
  std::u8string home = execution.kept_home->path().u8string();
  return io::with_native_separators(std::string(home.begin(), home.end()));
}

}  // namespace soak
