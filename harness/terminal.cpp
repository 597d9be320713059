/*
 * Chooses the terminal object through which coloured text is written. find_terminal takes TERM,
 * looks for its description file in the search directories, reads and parses it, and wraps the
 * result in a TerminfoTerminal; if one of these steps fails, it goes on to the built-in mintty
 * description and then to the Windows console or null. The terminal object owns its description,
 * and set_foreground and reset expand that description's strings into the caller's sink.
 */
#include "harness/terminal.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/terminfo.h"
#include "harness/terminfo_parameters.h"
#include "harness/utf8.h"
#include "harness/windows_console.h"

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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

  void set_foreground(OutputSink& out, Color color) override {
    std::int32_t number = static_cast<std::int32_t>(color);
    // Numbers 8 to 15 fall back to their plain counterparts when the terminal lacks them: with 8
    // colours, 12 becomes 4, while with 16 it stays 12.
    if (number >= colors_ && number >= 8 && number < 16) number -= 8;
    // colors_ stays 0 unless the constructor found setaf, so this return also guards the
    // dereference of capability("setaf") below.
    if (colors_ <= number) return;
    const std::array<TerminfoValue, 1> parameters{number};
    write_expansion(out, *capability("setaf"), parameters);
  }

  void reset(OutputSink& out) override {
    // Tries the widest reset first: sgr0 and sgr end all attributes, op restores only the default
    // colours. With none of the three, nothing is written.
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
  void write_expansion(OutputSink& out, const std::string& capability,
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
  // The parameter is printed in decimal after the 3, so number 1 gives ESC [31m.
  description.strings["setaf"] = "\x1b[3%p1%dm";
  // Needed even though only foregrounds are set: the constructor ignores the colour count without
  // setab.
  description.strings["setab"] = "\x1b[4%p1%dm";
  description.strings["bold"] = "\x1b[1m";
  description.strings["sgr0"] = "\x1b[0m";
  return description;
}

fs::path utf8_path(std::string_view text) {
  // A char8_t string makes the path read the bytes as UTF-8 instead of in the platform's narrow
  // encoding.
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::string> home_directory(const EnvironmentReader& environment) {
  auto home = environment("HOME");
#ifdef _WIN32
  if (!home) home = environment("USERPROFILE");
#endif
  return home;
}

std::vector<fs::path> search_directories(const EnvironmentReader& environment) {
  std::vector<fs::path> directories;
  // Order is priority, as the lookup stops at the first matching file.
  if (const auto terminfo = environment("TERMINFO")) directories.push_back(utf8_path(*terminfo));
  if (const auto list = environment("TERMINFO_DIRS")) {
    std::string_view rest = *list;
    while (true) {
      const std::size_t colon = rest.find(':');
      // At the last element colon is npos, and substr takes all that is left. "a::b" gives a, the
      // default directory and b; an empty list gives the default directory alone.
      const std::string_view element = rest.substr(0, colon);
      directories.push_back(utf8_path(element.empty() ? default_terminfo_directory : element));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A set TERMINFO_DIRS replaces the home and system directories below rather than adding to
    // them.
    return directories;
  }
  if (const auto home = home_directory(environment)) {
    directories.push_back(utf8_path(*home) / ".terminfo");
  }
  for (const std::string_view directory :
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
    directories.push_back(utf8_path(directory));
  }
  return directories;
}

// The first character of the name, which names the directory level of the database.
std::optional<std::string_view> first_character(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(name.front());
  // Length promised by the lead byte. A stray continuation byte such as 0x80 gets 2 here and is
  // left to the validity check; a name that ends too early gives a shorter substr, which the size
  // comparison catches.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  const std::string_view character = name.substr(0, length);
  if (!is_valid_utf8(character) || character.size() != length) return std::nullopt;
  return character;
}

std::string hexadecimal_code(std::string_view character) {
  std::uint32_t code = static_cast<unsigned char>(character.front());
  if (character.size() > 1) {
    // Strips the length bits of the lead byte: the mask is 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes.
    // For c3 a9, c3 leaves 3, and 3 << 6 joined with 0x29 gives 0xe9, hence "e9".
    code &= 0x7fu >> character.size();
    for (const char continuation : character.substr(1)) {
      code = (code << 6) | (static_cast<unsigned char>(continuation) & 0x3fu);
    }
  }
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%02x", static_cast<unsigned>(code));
  return text.data();
}

std::optional<fs::path> find_description_file(std::string_view name,
                                              const std::vector<fs::path>& directories) {
  // A name with a slash or backslash could reach outside the database.
  if (name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  const auto character = first_character(name);
  if (!character) return std::nullopt;
  // Databases name this level by the character or by its hexadecimal code, so xterm is sought
  // under x and then under 78 in each directory before the next one is tried.
  const std::array<std::string, 2> levels{std::string(*character), hexadecimal_code(*character)};
  for (const fs::path& directory : directories) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) continue;
    for (const std::string& level : levels) {
      fs::path candidate = directory / utf8_path(level) / utf8_path(name);
      if (fs::is_regular_file(candidate, error)) return candidate;
    }
  }
  return std::nullopt;
}

// At most max_description_size + 1 bytes, so that an oversized file shows as one.
std::optional<std::string> read_file_start(const fs::path& path) {
  std::string bytes(max_description_size + 1, '\0');
#ifdef _WIN32
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(file.gcount()));
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t filled = 0;
  bool failed = false;
  // read may deliver less than asked, so it is repeated until the buffer is full, the file ends
  // (0) or an error other than EINTR comes; an interrupted call is tried again.
  while (filled < bytes.size()) {
    const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
    } else if (count == 0 || errno != EINTR) {
      failed = count < 0;
      break;
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;
  bytes.resize(filled);
#endif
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
  // An oversized file arrives as one byte more than the limit, which tells it from a file of
  // exactly the limit.
  if (!bytes || bytes->size() > max_description_size) return nullptr;
  auto description = parse_terminfo(*bytes);
  if (!description) return nullptr;
  return std::make_unique<TerminfoTerminal>(std::move(*description));
}

}  // namespace

std::unique_ptr<Terminal> find_terminal(const EnvironmentReader& environment) {
  if (auto terminal = find_described_terminal(environment)) return terminal;
  // An unset MSYSCON compares unequal, so it needs no check of its own.
  if (environment("MSYSCON") == "mintty.exe") {
    return std::make_unique<TerminfoTerminal>(mintty_description());
  }
#ifdef _WIN32
  return find_windows_console();
#else
  return nullptr;
#endif
}

}  // namespace harness
