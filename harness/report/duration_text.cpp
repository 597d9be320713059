#include "harness/report/duration_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace harness {

std::string seconds_text(std::chrono::nanoseconds duration, int decimals) {
  std::int64_t unit = 1;  // nanoseconds per unit of the last decimal shown
  for (int place = decimals; place < 9; ++place) unit *= 10;
  std::int64_t count = std::max<std::int64_t>(duration.count(), 0);
  std::int64_t units = count / unit + ((count % unit) * 2 >= unit ? 1 : 0);
  std::string digits = std::to_string(units);
  if (decimals <= 0) return digits;
  auto places = static_cast<std::size_t>(decimals);
  if (digits.size() <= places) digits = std::string(places + 1 - digits.size(), '0') + digits;
  std::size_t point = digits.size() - places;
  return digits.substr(0, point) + "." + digits.substr(point);
}

std::string json_duration(std::chrono::nanoseconds duration) {
  double seconds = static_cast<double>(duration.count()) / 1e9;
  // A nanosecond count gives at most a sign, ten integer digits, a point and nine decimals.
  std::array<char, 32> buffer;
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                    std::chars_format::fixed);
  if (error != std::errc()) throw std::logic_error("duration does not fit its text buffer");
  return std::string(buffer.data(), end);
}

}  // namespace harness
