/*
 * Checks UTF-8 decoding one character at a time, then over a whole text. A table of byte sequences
 * drives the parameterized test, which compares both the code point and the number of bytes it
 * took; empty input has a test of its own. The last test runs the lossy decoder and the validity
 * check over one broken text, which holds them to the same idea of where an invalid sequence ends.
 */
#include "harness/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  // Absent for an invalid sequence.
  std::optional<char32_t> code_point;
  // For an invalid sequence, the length of its maximal subpart: what one U+FFFD replaces.
  std::size_t length;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase; a failing row is then shown by its name.
void PrintTo(const DecodeCase& row, std::ostream* out) { *out << row.name; }

class Utf8Decoder : public testing::TestWithParam<DecodeCase> {};

// Each row decodes the first character of its bytes; what follows the character must not change
// the answer, so every row is also tried with a trailing ASCII byte.
TEST_P(Utf8Decoder, ReadsOneCharacterOrItsMaximalInvalidSubpart) {
  const DecodeCase& row = GetParam();
  // The trailing byte matters most to the rows cut short: E2 82 is tried at the end of the input
  // and again before an "a", and must have length 2 both times.
  for (const std::string& bytes : {std::string(row.bytes), std::string(row.bytes) + "a"}) {
    harness::Utf8Character character = harness::decode_utf8_character(bytes);
    EXPECT_EQ(character.code_point, row.code_point) << row.name;
    EXPECT_EQ(character.length, row.length) << row.name;
  }
}

// Valid rows sit at the edges of each encoded length and of the surrogate gap. An invalid row has
// length 1 when its second byte cannot follow the lead: E0 needs A0 to BF next, so E0 80 AF stops
// after E0. F0 9F 98 is a good start of four bytes, so it counts as 3. The "nul" row gives its
// size because a view made from the bare literal would be empty. Row names become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Decoder,
    testing::Values(DecodeCase{"ascii", "A", U'A', 1},
                    DecodeCase{"nul", std::string_view("\0", 1), U'\0', 1},
                    DecodeCase{"two_bytes_lowest", "\xC2\x80", U'\u0080', 2},
                    DecodeCase{"two_bytes_highest", "\xDF\xBF", U'\u07FF', 2},
                    DecodeCase{"three_bytes_lowest", "\xE0\xA0\x80", U'\u0800', 3},
                    DecodeCase{"below_surrogates", "\xED\x9F\xBF", U'\uD7FF', 3},
                    DecodeCase{"above_surrogates", "\xEE\x80\x80", U'\uE000', 3},
                    DecodeCase{"replacement_character", "\xEF\xBF\xBD", U'\uFFFD', 3},
                    DecodeCase{"four_bytes_lowest", "\xF0\x90\x80\x80", U'\U00010000', 4},
                    DecodeCase{"highest_code_point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
                    DecodeCase{"lone_continuation", "\x80", std::nullopt, 1},
                    DecodeCase{"overlong_two_bytes", "\xC0\xAF", std::nullopt, 1},
                    DecodeCase{"overlong_c1", "\xC1\xBF", std::nullopt, 1},
                    DecodeCase{"overlong_three_bytes", "\xE0\x80\xAF", std::nullopt, 1},
                    DecodeCase{"overlong_four_bytes", "\xF0\x80\x80\xAF", std::nullopt, 1},
                    DecodeCase{"surrogate", "\xED\xA0\x80", std::nullopt, 1},
                    DecodeCase{"above_highest_code_point", "\xF4\x90\x80\x80", std::nullopt, 1},
                    DecodeCase{"lead_beyond_f4", "\xF5\x80\x80\x80", std::nullopt, 1},
                    DecodeCase{"byte_ff", "\xFF", std::nullopt, 1},
                    DecodeCase{"two_bytes_cut_short", "\xC2", std::nullopt, 1},
                    DecodeCase{"three_bytes_cut_after_two", "\xE2\x82", std::nullopt, 2},
                    DecodeCase{"four_bytes_cut_after_three", "\xF0\x9F\x98", std::nullopt, 3},
                    DecodeCase{"three_bytes_broken_by_ascii", "\xE2\x41\x41", std::nullopt, 1}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Utf8Decoder, EmptyInputIsNoCharacter) {
  harness::Utf8Character character = harness::decode_utf8_character("");
  EXPECT_EQ(character.code_point, std::nullopt);
  // Length 0 tells the end of the input from an invalid sequence, which has no code point either
  // but takes at least one byte.
  EXPECT_EQ(character.length, 0u);
}

// The lossy text replaces each maximal subpart once, and validity agrees with it.
TEST(Utf8Decoder, LossyTextReplacesEachMaximalSubpartOnce) {
  // The literal is split because a hex escape takes in every hex digit after it: "\x98b" would be
  // one escape. The three broken parts need one, two and three replacements: F0 9F 98 is a single
  // subpart, while in C0 AF and ED A0 80 each byte stands alone.
  const std::string_view bytes =
      "a\xF0\x9F\x98"
      "b\xC0\xAF"
      "c\xED\xA0\x80";
  EXPECT_EQ(harness::decode_utf8_lossy(bytes),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(harness::is_valid_utf8(bytes));
  // The same sequence with its fourth byte present is valid.
  EXPECT_TRUE(
      harness::is_valid_utf8("a\xF0\x9F\x98\x80"
                             "b"));
}

}  // namespace
