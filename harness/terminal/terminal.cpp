#include "harness/terminal/terminal.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/terminal/platform_terminal.h"
#include "harness/terminal/terminfo.h"
#include "harness/terminal/terminfo_parameters.h"
#include "harness/utf8.h"
#include "io/descriptor.h"
#include "io/path_text.h"

namespace harness {
namespace {

namespace fs = std::filesystem;

// ncurses writes no description above 32768 bytes; anything much bigger is not one.
constexpr std::size_t max_description_size = 64 * 1024;

constexpr std::string_view default_terminfo_directory = "/usr/share/terminfo";

// A terminal known by its terminfo description.
class TerminfoTerminal final : public Terminal {
 public:
  explicit TerminfoTerminal(TerminfoDescription description)
      : description_(std::move(description)) {
    // The colour count means nothing unless the terminal can set both colours.
    const auto colors = description_.numbers.find("colors");
    if (colors != description_.numbers.end() && capability("setaf") && capability("setab")) {
      colors_ = colors->second;
    }
  }

  void set_foreground(io::OutputSink& out, Color color) override {
    std::int32_t number = static_cast<std::int32_t>(color);
    if (number >= colors_ && number >= 8 && number < 16) number -= 8;
    if (colors_ <= number) return;
    const std::array<TerminfoValue, 1> parameters{number};
    write_expansion(out, *capability("setaf"), parameters);
  }

  void reset(io::OutputSink& out) override {
    if (const std::string* sgr0 = capability("sgr0")) {
      write_expansion(out, *sgr0, {});
    } else if (const std::string* sgr = capability("sgr")) {
      std::array<TerminfoValue, 9> all_attributes_off;
      all_attributes_off.fill(std::int32_t{0});
      write_expansion(out, *sgr, all_attributes_off);
    } else if (const std::string* op = capability("op")) {
      write_expansion(out, *op, {});
    }
  }

 private:
  const std::string* capability(std::string_view name) const {
    const auto found = description_.strings.find(name);
    return found == description_.strings.end() ? nullptr : &found->second;
  }

  // A capability that does not expand is left out: a missing colour beats a garbled line.
  void write_expansion(io::OutputSink& out, const std::string& capability,
                       std::span<const TerminfoValue> parameters) {
    if (auto text = expand_parameters(capability, parameters, static_variables_)) {
      out.write(remove_delays(*text));
    }
  }

  TerminfoDescription description_;
  std::int32_t colors_ = 0;
  TerminfoStaticVariables static_variables_;
};

// mintty on Windows understands these sequences but usually comes without a terminfo database.
TerminfoDescription mintty_description() {
  TerminfoDescription description;
  description.numbers["colors"] = 8;
  description.strings["setaf"] = "\x1b[3%p1%dm";
  description.strings["setab"] = "\x1b[4%p1%dm";
  description.strings["bold"] = "\x1b[1m";
  description.strings["sgr0"] = "\x1b[0m";
  return description;
}

std::vector<fs::path> search_directories(const EnvironmentReader& environment) {
  std::vector<fs::path> directories;
  if (const auto terminfo = environment("TERMINFO"))
    directories.push_back(io::path_from_utf8(*terminfo));
  if (const auto list = environment("TERMINFO_DIRS")) {
    std::string_view rest = *list;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view element = rest.substr(0, colon);
      directories.push_back(
          io::path_from_utf8(element.empty() ? default_terminfo_directory : element));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return directories;
  }
  if (const auto home = home_directory(environment)) {
    directories.push_back(io::path_from_utf8(*home) / ".terminfo");
  }
  for (const std::string_view directory :
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
    directories.push_back(io::path_from_utf8(directory));
  }
  return directories;
}

// The two names of the directory level of the database: the name's first character, and its
// code point in hexadecimal.
std::optional<std::array<std::string, 2>> directory_levels(std::string_view name) {
  const Utf8Character first = decode_utf8_character(name);
  if (!first.code_point) return std::nullopt;
  std::array<char, 16> hexadecimal{};
  std::snprintf(hexadecimal.data(), hexadecimal.size(), "%02x",
                static_cast<unsigned>(*first.code_point));
  return std::array<std::string, 2>{std::string(name.substr(0, first.length)), hexadecimal.data()};
}

std::optional<fs::path> find_description_file(std::string_view name,
                                              const std::vector<fs::path>& directories) {
  // A name with a slash or backslash could reach outside the database.
  if (name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  const auto levels = directory_levels(name);
  if (!levels) return std::nullopt;
  for (const fs::path& directory : directories) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) continue;
    for (const std::string& level : *levels) {
      fs::path candidate = directory / io::path_from_utf8(level) / io::path_from_utf8(name);
      if (fs::is_regular_file(candidate, error)) return candidate;
    }
  }
  return std::nullopt;
}

// At most max_description_size + 1 bytes, so that an oversized file shows as one.
std::optional<std::string> read_file_start(const fs::path& path) {
  int error = 0;
  io::Descriptor file = io::open_for_reading(path, error);
  if (error != 0) return std::nullopt;
  std::string bytes;
  if (io::read_up_to(file.get(), max_description_size + 1, bytes) != 0) return std::nullopt;
  return bytes;
}

// The file found first is the description; one that cannot be read or parsed counts as no
// description rather than sending the search on to files the terminal's user did not choose.
std::unique_ptr<Terminal> find_described_terminal(const EnvironmentReader& environment) {
  const auto name = environment("TERM");
  if (!name) return nullptr;
  const auto path = find_description_file(*name, search_directories(environment));
  if (!path) return nullptr;
  const auto bytes = read_file_start(*path);
  if (!bytes || bytes->size() > max_description_size) return nullptr;
  auto description = parse_terminfo(*bytes);
  if (!description) return nullptr;
  return std::make_unique<TerminfoTerminal>(std::move(*description));
}

}  // namespace

std::unique_ptr<Terminal> find_terminal(const EnvironmentReader& environment) {
  if (auto terminal = find_described_terminal(environment)) return terminal;
  if (environment("MSYSCON") == "mintty.exe") {
    return std::make_unique<TerminfoTerminal>(mintty_description());
  }
  return find_platform_terminal();
}

}  // namespace harness
