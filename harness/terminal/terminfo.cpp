/*
 * Turns the bytes of a compiled terminfo file into maps of the few standard capabilities the
 * harness looks up and the named extended ones. parse_terminfo walks the file front to back
 * through one Reader, whose position each step moves on, so sections must be taken in file order
 * even when their contents are skipped. Each section is cut out at its full size first and indexed
 * afterwards. The extended section comes last and overrides standard entries; a size or needed
 * string that does not fit leaves no result.
 */
#include "harness/terminal/terminfo.h"

#include <cstddef>
#include <vector>

namespace harness {
namespace {

constexpr int legacy_magic = 0432;
constexpr int extended_number_magic = 01036;
// Five 16-bit counts; with fewer bytes left than this, the file is taken to have no extended
// section.
constexpr std::size_t extended_header_size = 10;

struct StandardName {
  std::size_t index;
  std::string_view name;
};

// Positions in the standard capability order (the order of ncurses' term.h).
constexpr StandardName standard_numbers[] = {{13, "colors"}};
constexpr StandardName standard_strings[] = {
    {39, "sgr0"}, {131, "sgr"}, {297, "op"}, {359, "setaf"}, {360, "setab"}};

std::int32_t little_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  // Starts at the last byte, the most significant: 1a 01 gives 1, then 0x100 | 0x1a, which is
  // 0x11a or octal 0432.
  for (std::size_t index = bytes.size(); index-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[index]);
  }
  // The sign has to be extended from 16 bits, so that ff ff reads as -1, an absent entry, and not
  // as 65535.
  if (bytes.size() == 2) return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return static_cast<std::int32_t>(value);
}

// Entry `index` of a section of little-endian integers `width` bytes wide.
std::int32_t integer_at(std::string_view section, std::size_t index, std::size_t width) {
  return little_endian(section.substr(index * width, width));
}

std::optional<std::string_view> string_at(std::string_view table, std::int32_t offset) {
  const auto start = static_cast<std::size_t>(offset);
  if (offset < 0 || start >= table.size()) return std::nullopt;
  // A string without its terminating NUL inside the table is refused rather than cut at the
  // table's end.
  const std::size_t end = table.find('\0', start);
  if (end == std::string_view::npos) return std::nullopt;
  return table.substr(start, end - start);
}

// A cursor over the file's bytes. position_ moves only when take succeeds, so it never passes the
// end and remaining cannot wrap below zero.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - position_; }

  std::optional<std::string_view> take(std::size_t size) {
    if (size > remaining()) return std::nullopt;
    const std::string_view part = bytes_.substr(position_, size);
    position_ += size;
    return part;
  }

  // Header fields are sizes and counts: a negative one means the file is damaged.
  std::optional<std::size_t> count() {
    const auto field = take(2);
    if (!field) return std::nullopt;
    const std::int32_t value = little_endian(*field);
    // What passes is 0 to 32767, small enough that the sizes computed from counts cannot overflow.
    if (value < 0) return std::nullopt;
    return static_cast<std::size_t>(value);
  }

  // Integers start on an even offset; the writer puts a pad byte in front when needed.
  bool align_to_even() { return position_ % 2 == 0 || take(1).has_value(); }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// The extended section: its own header, booleans, numbers, string offsets (values, then one name
// per capability, booleans first), and a table holding the values followed by the names. Name
// offsets count from the end of the values, whose extent is the sum of the present values' sizes.
bool read_extended_section(Reader& reader, std::size_t number_width,
                           TerminfoDescription& description) {
  const auto boolean_count = reader.count();
  const auto number_count = reader.count();
  const auto string_count = reader.count();
  const auto table_item_count = reader.count();  // values plus names; the offsets already say it
  const auto table_size = reader.count();
  if (!boolean_count || !number_count || !string_count || !table_item_count || !table_size) {
    return false;
  }
  const std::size_t name_count = *boolean_count + *number_count + *string_count;
  if (!reader.take(*boolean_count) || !reader.align_to_even()) return false;
  const auto numbers = reader.take(*number_count * number_width);
  const auto value_offsets = reader.take(*string_count * 2);
  const auto name_offsets = reader.take(name_count * 2);
  const auto table = reader.take(*table_size);
  if (!numbers || !value_offsets || !name_offsets || !table) return false;

  std::vector<std::optional<std::string_view>> values;
  std::size_t values_extent = 0;
  for (std::size_t index = 0; index < *string_count; ++index) {
    const std::int32_t offset = integer_at(*value_offsets, index, 2);
    if (offset < 0) {
      // An empty slot keeps values[index] in step with the names, which also cover absent strings.
      values.emplace_back();
      continue;
    }
    const auto value = string_at(*table, offset);
    if (!value) return false;
    values.push_back(value);
    // The extra byte is the NUL: values "ab" and "c" take 3 + 2 bytes, so the names start at 5.
    values_extent += value->size() + 1;
  }
  // Values that share bytes can add up to more than the table holds, and substr would throw on
  // such a start.
  if (values_extent > table->size()) return false;
  const std::string_view names_table = table->substr(values_extent);

  std::vector<std::string_view> names;
  for (std::size_t index = 0; index < name_count; ++index) {
    const auto name = string_at(names_table, integer_at(*name_offsets, index, 2));
    if (!name) return false;
    names.push_back(*name);
  }

  for (std::size_t index = 0; index < *number_count; ++index) {
    // names lists booleans, then numbers, then strings: with 2 booleans and 3 numbers, the first
    // number is names[2] and the first string names[5].
    const std::string name(names[*boolean_count + index]);
    const std::int32_t value = integer_at(*numbers, index, number_width);
    if (value >= 0) {
      description.numbers[name] = value;
    } else {
      // An absent or cancelled extended entry also removes the standard one of the same name.
      description.numbers.erase(name);
    }
  }
  for (std::size_t index = 0; index < *string_count; ++index) {
    const std::string name(names[*boolean_count + *number_count + index]);
    if (values[index]) {
      description.strings[name] = std::string(*values[index]);
    } else {
      description.strings.erase(name);
    }
  }
  return true;
}

}  // namespace

std::optional<TerminfoDescription> parse_terminfo(std::string_view bytes) {
  Reader reader(bytes);
  const auto magic_field = reader.take(2);
  if (!magic_field) return std::nullopt;
  const std::int32_t magic = little_endian(*magic_field);
  if (magic != legacy_magic && magic != extended_number_magic) return std::nullopt;
  const std::size_t number_width = magic == legacy_magic ? 2 : 4;

  const auto names_size = reader.count();
  const auto boolean_count = reader.count();
  const auto number_count = reader.count();
  const auto string_count = reader.count();
  const auto table_size = reader.count();
  if (!names_size || !boolean_count || !number_count || !string_count || !table_size) {
    return std::nullopt;
  }
  // Names and booleans are only stepped over. The 12 bytes before them are an even number, so a
  // pad byte follows when their sizes add up to an odd one, as 11 + 4 does.
  if (!reader.take(*names_size) || !reader.take(*boolean_count) || !reader.align_to_even()) {
    return std::nullopt;
  }
  const auto numbers = reader.take(*number_count * number_width);
  const auto string_offsets = reader.take(*string_count * 2);
  const auto table = reader.take(*table_size);
  if (!numbers || !string_offsets || !table) return std::nullopt;

  TerminfoDescription description;
  for (const StandardName& standard : standard_numbers) {
    // A file may stop before the later positions; such a capability is absent, and this check
    // keeps integer_at inside the section.
    if (standard.index >= *number_count) continue;
    const std::int32_t value = integer_at(*numbers, standard.index, number_width);
    if (value >= 0) description.numbers.emplace(standard.name, value);
  }
  for (const StandardName& standard : standard_strings) {
    if (standard.index >= *string_count) continue;
    const std::int32_t offset = integer_at(*string_offsets, standard.index, 2);
    if (offset < 0) continue;
    const auto value = string_at(*table, offset);
    if (!value) return std::nullopt;
    // The text is copied into a std::string, so the description does not need the caller's bytes
    // to stay alive.
    description.strings.emplace(standard.name, *value);
  }

  // Older readers stop at the string table; what follows, if anything, is the extended section.
  if (!reader.align_to_even() || reader.remaining() < extended_header_size) return description;
  if (!read_extended_section(reader, number_width, description)) return std::nullopt;
  return description;
}

}  // namespace harness
