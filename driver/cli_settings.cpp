#include "driver/cli_settings.h"

#include <cstdint>

#include "driver/escaped_bytes.h"

namespace driver {
namespace {

// About 31 years: far beyond any run, and far from overflowing a deadline on the steady clock.
constexpr std::int64_t largest_limit_seconds = 1'000'000'000;
constexpr int largest_fraction_digits = 3;

bool is_digit(char character) { return character >= '0' && character <= '9'; }

// "SECONDS" or "SECONDS.FRACTION", digits only; nothing for any other text, zero or a value
// above the largest.
std::optional<std::chrono::milliseconds> parse_limit(std::string_view text) {
  std::string_view whole = text.substr(0, text.find('.'));
  std::string_view fraction =
      whole.size() < text.size() ? text.substr(whole.size() + 1) : std::string_view();
  bool has_point = whole.size() < text.size();
  if (whole.empty() || whole.size() > 10 || (has_point && fraction.empty()) ||
      fraction.size() > largest_fraction_digits) {
    return std::nullopt;
  }
  std::int64_t milliseconds = 0;
  for (char digit : whole) {
    if (!is_digit(digit)) return std::nullopt;
    milliseconds = milliseconds * 10 + (digit - '0');
  }
  if (milliseconds > largest_limit_seconds) return std::nullopt;
  std::int64_t scale = 100;
  milliseconds *= 1000;
  for (char digit : fraction) {
    if (!is_digit(digit)) return std::nullopt;
    milliseconds += (digit - '0') * scale;
    scale /= 10;
  }
  if (milliseconds == 0 || milliseconds > largest_limit_seconds * 1000) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

// The value as the trace shows a CLI's bytes: a terminal must not obey what a variable holds.
SettingsError refusal(std::string_view variable, const std::string& value,
                      std::string_view expected) {
  return {std::string(variable) + " is `" + escaped(value) + "`, should be " +
          std::string(expected) + "."};
}

}  // namespace

std::variant<CliRunSettings, SettingsError> read_cli_run_settings(
    const io::EnvironmentReader& environment) {
  CliRunSettings settings;
  if (std::optional<std::string> trace = environment(trace_variable)) {
    if (*trace != "0" && *trace != "1") return refusal(trace_variable, *trace, "0 or 1");
    settings.trace = *trace == "1";
  }
  if (std::optional<std::string> limit = environment(time_limit_variable)) {
    settings.time_limit = parse_limit(*limit);
    if (!settings.time_limit) {
      return refusal(time_limit_variable, *limit,
                     "a number of seconds greater than 0, with at most three decimals, at most "
                     "1000000000");
    }
  }
  return settings;
}

}  // namespace driver
