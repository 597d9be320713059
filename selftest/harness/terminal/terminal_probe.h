// Finds a terminal the way the harness does, from a made-up environment, and shows what it
// writes, so that tests can tell which description was found and how it colours. Also names the
// scratch directories in which the terminal tests lay out their descriptions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "harness/terminal/terminal.h"

namespace selftest::terminal {

inline harness::EnvironmentReader environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// What the terminal writes to set the colour; "no terminal" when there is none.
inline std::string foreground_text(harness::Terminal* terminal, harness::Color color) {
  if (terminal == nullptr) return "no terminal";
  io::StringSink sink;
  terminal->set_foreground(sink, color);
  return sink.text();
}

inline std::string reset_text(harness::Terminal* terminal) {
  if (terminal == nullptr) return "no terminal";
  io::StringSink sink;
  terminal->reset(sink);
  return sink.text();
}

// Starts the name of every scratch directory the terminal tests make.
inline constexpr std::string_view scratch_prefix = "terminal-test-";

}  // namespace selftest::terminal
