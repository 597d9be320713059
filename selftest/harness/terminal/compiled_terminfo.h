// Writes compiled terminfo descriptions byte by byte, laid out as tic lays them out (term(5)),
// so that tests can make files holding exactly the capabilities they need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace selftest::terminal {

// Standard capability positions (ncurses' term.h order).
inline constexpr std::size_t colors_index = 13;
inline constexpr std::size_t sgr0_index = 39;
inline constexpr std::size_t sgr_index = 131;
inline constexpr std::size_t op_index = 297;
inline constexpr std::size_t setaf_index = 359;
inline constexpr std::size_t setab_index = 360;

inline constexpr std::int32_t absent = -1;
inline constexpr std::int32_t cancelled = -2;

// A string capability is its value or, for a missing one, the number stored in its place.
using StringEntry = std::variant<std::int32_t, std::string>;

struct CompiledTerminfo {
  bool extended_numbers = false;  // magic 01036 and 32-bit numbers instead of 0432 and 16-bit
  std::string names = "test|terminal made by a test";
  std::vector<bool> booleans;
  std::vector<std::int32_t> numbers;
  std::vector<StringEntry> strings;

  bool has_extended_section = false;
  std::vector<std::string> extended_booleans;
  std::vector<std::pair<std::string, std::int32_t>> extended_numbers_by_name;
  std::vector<std::pair<std::string, StringEntry>> extended_strings;

  // Sets one standard capability; the positions before it that are unset become absent.
  void set_number(std::size_t index, std::int32_t value);
  void set_string(std::size_t index, StringEntry value);
};

std::string compile(const CompiledTerminfo& terminfo);

// A terminal with colour: `colors` colours, setaf and setab as given, sgr0 when not empty.
CompiledTerminfo colour_terminal(std::int32_t colors, std::string setaf,
                                 std::string sgr0 = "\x1b[0m");

}  // namespace selftest::terminal
