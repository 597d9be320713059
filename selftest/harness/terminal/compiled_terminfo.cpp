/*
 * Builds compiled terminfo data in memory from a description of its capabilities. The compile
 * function writes a header, the names, booleans, numbers, string offsets and string table, then
 * the extended section if there is one. Sizes and offsets come before the table they describe, so
 * each table is put together first and appended last.
 */
#include "selftest/harness/terminal/compiled_terminfo.h"

namespace selftest::terminal {
namespace {

// Writes the low byte first: 300 in width 2 becomes 2c 01, and -1 becomes ff ff. Bits beyond the
// width are dropped, so the value has to fit.
void append_integer(std::string& bytes, std::int32_t value, std::size_t width) {
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t index = 0; index < width; ++index) {
    bytes.push_back(static_cast<char>(bits & 0xff));
    bits >>= 8;
  }
}

void append_short(std::string& bytes, std::size_t value) {
  append_integer(bytes, static_cast<std::int32_t>(value), 2);
}

// Looks at the length of all bytes so far, so it must run just before the numbers that need an
// even position.
void pad_to_even(std::string& bytes) {
  if (bytes.size() % 2 != 0) bytes.push_back('\0');
}

// Appends the value to the table and returns its offset, or the missing-capability number.
std::int32_t add_to_table(std::string& table, const StringEntry& entry) {
  // A missing capability adds nothing to the table; its number is written where an offset would
  // stand.
  if (const auto* missing = std::get_if<std::int32_t>(&entry)) return *missing;
  const auto offset = static_cast<std::int32_t>(table.size());
  table += std::get<std::string>(entry);
  table.push_back('\0');
  return offset;
}

void append_extended_section(std::string& bytes, const CompiledTerminfo& terminfo,
                             std::size_t number_width) {
  std::string table;
  std::vector<std::int32_t> value_offsets;
  std::size_t present_values = 0;
  for (const auto& [name, value] : terminfo.extended_strings) {
    value_offsets.push_back(add_to_table(table, value));
    if (value_offsets.back() >= 0) ++present_values;
  }
  // Names follow the order in which the values are written, booleans, numbers, strings, since
  // position alone links a name to its value.
  std::vector<std::string> names(terminfo.extended_booleans);
  for (const auto& [name, value] : terminfo.extended_numbers_by_name) names.push_back(name);
  for (const auto& [name, value] : terminfo.extended_strings) names.push_back(name);
  std::string names_table;
  std::vector<std::int32_t> name_offsets;
  // These offsets count from the start of the names, not of the joined table, so names get a table
  // of their own before it is appended to the values.
  for (const std::string& name : names) name_offsets.push_back(add_to_table(names_table, name));
  table += names_table;

  pad_to_even(bytes);
  append_short(bytes, terminfo.extended_booleans.size());
  append_short(bytes, terminfo.extended_numbers_by_name.size());
  append_short(bytes, terminfo.extended_strings.size());
  // Missing strings have a name but no text: one boolean and two strings, one of them missing,
  // give 1 + 3 = 4.
  append_short(bytes, present_values + names.size());
  append_short(bytes, table.size());
  bytes.append(terminfo.extended_booleans.size(), '\1');
  pad_to_even(bytes);
  for (const auto& [name, value] : terminfo.extended_numbers_by_name) {
    append_integer(bytes, value, number_width);
  }
  for (const std::int32_t offset : value_offsets) append_integer(bytes, offset, 2);
  for (const std::int32_t offset : name_offsets) append_integer(bytes, offset, 2);
  bytes += table;
}

}  // namespace

void CompiledTerminfo::set_number(std::size_t index, std::int32_t value) {
  // Setting index 3 in an empty list fills 0 to 2 with absent; a list that is long enough is not
  // shortened.
  if (numbers.size() <= index) numbers.resize(index + 1, absent);
  numbers[index] = value;
}

void CompiledTerminfo::set_string(std::size_t index, StringEntry value) {
  if (strings.size() <= index) strings.resize(index + 1, StringEntry{absent});
  strings[index] = std::move(value);
}

std::string compile(const CompiledTerminfo& terminfo) {
  const std::size_t number_width = terminfo.extended_numbers ? 4 : 2;
  std::string table;
  std::vector<std::int32_t> offsets;
  for (const StringEntry& entry : terminfo.strings) offsets.push_back(add_to_table(table, entry));

  std::string bytes;
  append_short(bytes, terminfo.extended_numbers ? 01036 : 0432);
  // The extra one counts the zero byte that ends the names.
  append_short(bytes, terminfo.names.size() + 1);
  append_short(bytes, terminfo.booleans.size());
  append_short(bytes, terminfo.numbers.size());
  append_short(bytes, terminfo.strings.size());
  append_short(bytes, table.size());
  bytes += terminfo.names;
  bytes.push_back('\0');
  for (const bool flag : terminfo.booleans) bytes.push_back(flag ? '\1' : '\0');
  // Six shorts make 12 header bytes; with 3 bytes of names and 2 booleans that is 17, so one zero
  // byte is added.
  pad_to_even(bytes);
  for (const std::int32_t number : terminfo.numbers) append_integer(bytes, number, number_width);
  for (const std::int32_t offset : offsets) append_integer(bytes, offset, 2);
  bytes += table;
  if (terminfo.has_extended_section) append_extended_section(bytes, terminfo, number_width);
  return bytes;
}

CompiledTerminfo colour_terminal(std::int32_t colors, std::string setaf, std::string sgr0) {
  CompiledTerminfo terminfo;
  terminfo.set_number(colors_index, colors);
  terminfo.set_string(setaf_index, std::move(setaf));
  terminfo.set_string(setab_index, "\x1b[4%p1%dm");
  // An empty sgr0 sets no entry at all, which is not the same as an entry with empty text.
  if (!sgr0.empty()) terminfo.set_string(sgr0_index, std::move(sgr0));
  return terminfo;
}

}  // namespace selftest::terminal
