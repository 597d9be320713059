/*
 * Formats a duration as text: fixed decimals when a count is given, else `%g`; snprintf cuts at 47
 * characters.
 */
#include "soak/plan/seconds.h"

#include <cstdio>

namespace soak {

std::string seconds_text(std::chrono::duration<double> seconds, std::optional<int> decimals) {
  char text[48];
  if (decimals) {
    std::snprintf(text, sizeof text, "%.*f", *decimals, seconds.count());
  } else {
    std::snprintf(text, sizeof text, "%g", seconds.count());
  }
  return text;
}

}  // namespace soak
