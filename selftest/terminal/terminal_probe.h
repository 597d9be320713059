// Finds a terminal the way the harness does, from a made-up environment, and shows what it
// writes, so that tests can tell which description was found and how it colours.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "harness/terminal/terminal.h"

namespace terminal_test {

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

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace terminal_test
