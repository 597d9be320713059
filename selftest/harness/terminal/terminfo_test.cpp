/*
 * Builds compiled descriptions in memory, parses them, and compares the complete maps of numbers
 * and strings, so a capability too many fails as surely as one missing. The valid cases cover both
 * number widths, absent and cancelled entries, and an extended section that overrides the standard
 * one. The rest start from a valid file and spoil it: first with single, known faults that must be
 * refused, then by cutting it at each length and overwriting each byte, where it is enough that
 * the parser stays within the data.
 */
#include "harness/terminal/terminfo.h"

#include <gtest/gtest.h>

#include "selftest/harness/terminal/compiled_terminfo.h"

namespace selftest::terminal {
namespace {

using harness::parse_terminfo;
using harness::TerminfoDescription;

// The base for nearly all the tests here. The caller chooses sgr0 because its length shifts
// everything that follows it in the string table.
CompiledTerminfo full_colour_terminal(bool extended_numbers, std::string sgr0) {
  CompiledTerminfo terminfo;
  terminfo.extended_numbers = extended_numbers;
  terminfo.booleans = {true, false, true};  // odd, so the numbers need a pad byte
  terminfo.set_number(0, 80);
  // 0x1000000 does not fit in 16 bits, so the wide form proves that all four bytes are read; the
  // narrow form takes 256, which needs both of its bytes.
  terminfo.set_number(colors_index, extended_numbers ? 0x1000000 : 256);
  // A neighbour of colors with another value, so that reading one position too far shows up as a
  // wrong count.
  terminfo.set_number(colors_index + 1, 0x7fff);
  terminfo.set_string(sgr0_index, std::move(sgr0));
  terminfo.set_string(sgr_index, "\x1b[0%?%p1%t;7%;m");
  terminfo.set_string(op_index, "\x1b[39;49m");
  terminfo.set_string(setaf_index, "\x1b[3%p1%dm");
  terminfo.set_string(setab_index, "\x1b[4%p1%dm");
  // Lies behind the last string that is expected back, and must not turn up in the result.
  terminfo.set_string(setab_index + 5, "unrelated");
  return terminfo;
}

TEST(ParseTerminfo, ReadsTheStandardCapabilitiesInBothNumberWidths) {
  for (const bool extended_numbers : {false, true}) {
    SCOPED_TRACE(extended_numbers ? "magic 01036" : "magic 0432");
    const auto description =
        parse_terminfo(compile(full_colour_terminal(extended_numbers, "\x1b[m")));
    ASSERT_TRUE(description);
    const std::map<std::string, std::int32_t, std::less<>> numbers{
        {"colors", extended_numbers ? 0x1000000 : 256}};
    // The numbers at positions 0 and 14 are in the file too, but the parser keeps only colors
    // among the standard ones.
    EXPECT_EQ(description->numbers, numbers);
    const std::map<std::string, std::string, std::less<>> strings{{"sgr0", "\x1b[m"},
                                                                  {"sgr", "\x1b[0%?%p1%t;7%;m"},
                                                                  {"op", "\x1b[39;49m"},
                                                                  {"setaf", "\x1b[3%p1%dm"},
                                                                  {"setab", "\x1b[4%p1%dm"}};
    EXPECT_EQ(description->strings, strings);
  }
}

TEST(ParseTerminfo, LeavesOutAbsentCancelledAndUnwrittenCapabilities) {
  CompiledTerminfo terminfo;
  // Stored as -2, which must not come back as a colour count.
  terminfo.set_number(colors_index, cancelled);
  terminfo.set_string(sgr0_index, StringEntry{absent});
  terminfo.set_string(sgr_index, StringEntry{cancelled});
  terminfo.set_string(op_index, "\x1b[39;49m");  // setaf and setab lie past the last position
  const auto description = parse_terminfo(compile(terminfo));
  ASSERT_TRUE(description);
  EXPECT_TRUE(description->numbers.empty());
  const std::map<std::string, std::string, std::less<>> strings{{"op", "\x1b[39;49m"}};
  EXPECT_EQ(description->strings, strings);
}

TEST(ParseTerminfo, ReadsExtendedCapabilitiesByName) {
  // Both parities of the string table, since the extended section starts on an even offset.
  for (const bool extended_numbers : {false, true}) {
    // One reset is 3 bytes long and the other 4, which switches the string table between an odd
    // and an even length.
    for (const std::string sgr0 : {"\x1b[m", "\x1b[0m"}) {
      SCOPED_TRACE(testing::Message() << "magic " << (extended_numbers ? "01036" : "0432")
                                      << ", sgr0 of " << sgr0.size() << " bytes");
      CompiledTerminfo terminfo = full_colour_terminal(extended_numbers, sgr0);
      terminfo.has_extended_section = true;
      terminfo.extended_booleans = {"AX"};
      // The extended colors of 88 has to replace the standard count, while the absent U8 leaves no
      // entry.
      terminfo.extended_numbers_by_name = {{"RGB", 8}, {"U8", absent}, {"colors", 88}};
      // The extended setaf replaces the standard one, and the cancelled op takes away the standard
      // op that the base has set. Ms is absent and has no standard value, so it does not appear.
      terminfo.extended_strings = {{"Ms", StringEntry{absent}},
                                   {"setaf", "\x1b[9%p1%dm"},
                                   {"Smulx", "\x1b[4:%p1%dm"},
                                   {"op", StringEntry{cancelled}}};
      const auto description = parse_terminfo(compile(terminfo));
      ASSERT_TRUE(description);
      const std::map<std::string, std::int32_t, std::less<>> numbers{{"RGB", 8}, {"colors", 88}};
      EXPECT_EQ(description->numbers, numbers);
      const std::map<std::string, std::string, std::less<>> strings{{"sgr0", sgr0},
                                                                    {"sgr", "\x1b[0%?%p1%t;7%;m"},
                                                                    {"setaf", "\x1b[9%p1%dm"},
                                                                    {"setab", "\x1b[4%p1%dm"},
                                                                    {"Smulx", "\x1b[4:%p1%dm"}};
      EXPECT_EQ(description->strings, strings);
    }
  }
}

TEST(ParseTerminfo, RejectsFilesThatDoNotHoldTogether) {
  const std::string valid = compile(full_colour_terminal(false, "\x1b[m"));
  // Works on a copy and stores the low byte first, as the format does: 0x7fff becomes ff 7f. In
  // the header, the magic is at byte 0, the size of the names at 2, the string count at 8 and the
  // size of the string table at 10.
  const auto with_short = [](std::string bytes, std::size_t position, std::uint16_t value) {
    bytes[position] = static_cast<char>(value & 0xff);
    bytes[position + 1] = static_cast<char>(value >> 8);
    return bytes;
  };
  CompiledTerminfo wild_offset = full_colour_terminal(false, "\x1b[m");
  // A number that is not negative stands for an offset into the string table, and this one lies
  // far behind its end.
  wild_offset.set_string(setaf_index, StringEntry{30000});
  CompiledTerminfo wild_name = full_colour_terminal(false, "\x1b[m");
  wild_name.has_extended_section = true;
  wild_name.extended_strings = {{"Smulx", StringEntry{30000}}};
  // The string table ends with setab, a capability that is read.
  CompiledTerminfo setab_last = full_colour_terminal(false, "\x1b[m");
  // Drops the unrelated string behind setab, so that the last byte of the file is the null that
  // ends setab.
  setab_last.strings.resize(setab_index + 1);
  std::string unterminated = compile(setab_last);
  unterminated.pop_back();
  // The bytes go through unsigned char because a plain char of 0x80 or more could be negative and
  // would spoil the other half of the number.
  const auto table_size =
      static_cast<std::uint16_t>(static_cast<unsigned char>(unterminated[10]) |
                                 static_cast<unsigned char>(unterminated[11]) << 8);
  // The header is made to agree with the shortened file. Otherwise the table would reach past the
  // end, and the file would be refused for that and not for the missing null.
  unterminated = with_short(unterminated, 10, static_cast<std::uint16_t>(table_size - 1));

  const struct {
    const char* what;
    // The cut header is 11 bytes long, one short of the six 16-bit fields; 0433 is next to the
    // valid magic 0432; and 0xffff reads as -1 in a signed 16-bit field.
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"text file", "xterm-256color|xterm with 256 colors\n"},
      {"header cut short", valid.substr(0, 11)},
      {"unknown magic", with_short(valid, 0, 0433)},
      {"negative names size", with_short(valid, 2, 0xffff)},
      {"string count past the end", with_short(valid, 8, 0x7fff)},
      {"string table past the end", with_short(valid, 10, 0x7fff)},
      {"string offset past the table", compile(wild_offset)},
      {"string without its terminating null", unterminated},
      {"extended string offset past the table", compile(wild_name)},
  };
  for (const auto& bad : cases) {
    EXPECT_FALSE(parse_terminfo(bad.bytes)) << bad.what;
  }
}

// Every cut of a file, and every byte of it replaced by values that make sizes and offsets go
// wild, must be read or refused without going outside the data (the sanitizers watch).
TEST(ParseTerminfo, SurvivesCutAndDamagedFiles) {
  CompiledTerminfo terminfo = full_colour_terminal(true, "\x1b[m");
  terminfo.has_extended_section = true;
  terminfo.extended_booleans = {"AX", "XT", "Su"};
  terminfo.extended_numbers_by_name = {{"RGB", 8}};
  terminfo.extended_strings = {{"Ms", "\x1b]52;%p1%s;%p2%s\x07"}, {"setaf", "\x1b[9%p1%dm"}};
  const std::string valid = compile(terminfo);
  // Shows that the undamaged file parses and that its extended section is read, since the standard
  // setaf has a 3 where this one has a 9.
  ASSERT_EQ(parse_terminfo(valid)->strings.at("setaf"), "\x1b[9%p1%dm");

  for (std::size_t size = 0; size < valid.size(); ++size) {
    const auto description = parse_terminfo(valid.substr(0, size));
    // A cut that leaves only the standard part reads as a file without extended capabilities.
    if (description) {
      // Ms is given only in the extended section, so finding it would mean that a section cut
      // short was accepted.
      EXPECT_EQ(description->strings.count("Ms"), 0u) << "cut at " << size;
    }
  }
  for (std::size_t position = 0; position < valid.size(); ++position) {
    // In the high byte of a 16-bit size, 0x7f gives at least 32512 and 0xff a negative number:
    // 0x0005 becomes 0xff05, which is -251. The small values shift sizes and offsets to others
    // that may still look plausible.
    for (const char value : {'\x00', '\x01', '\x7f', '\x80', '\xfe', '\xff'}) {
      std::string damaged = valid;
      damaged[position] = value;
      // The result is not looked at, because some changes, such as one inside a name, leave a file
      // that can still be read.
      parse_terminfo(damaged);
    }
  }
}

}  // namespace
}  // namespace selftest::terminal
