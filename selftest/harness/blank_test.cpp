/*
 * Checks harness::is_blank against a table of UTF-8 texts, one parameterised test for each row.
 * ASCII and other Unicode white space counts as blank, alone or mixed, as does an empty text;
 * braces, the replacement character and the zero width space do not.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "harness/utf8.h"

namespace {

struct BlankCase {
  // The test's name: the bytes themselves would make CTest's names of no use.
  std::string_view label;
  std::string_view text;
  bool blank;
};

void PrintTo(const BlankCase& row, std::ostream* out) { *out << row.label; }

class IsBlank : public testing::TestWithParam<BlankCase> {};

TEST_P(IsBlank, JudgesUnicodeWhiteSpace) {
  EXPECT_EQ(harness::is_blank(GetParam().text), GetParam().blank) << GetParam().text;
}

// The lambda's results become parts of test names, so labels must be unique and use just ASCII
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, IsBlank,
    testing::Values(
        BlankCase{"empty", "", true}, BlankCase{"line_feed", "\n", true},
        BlankCase{"carriage_return_line_feed", "\r\n", true},
        BlankCase{"ascii_spaces", " \t \v\f", true}, BlankCase{"no_break_space", "\xC2\xA0", true},
        BlankCase{"ideographic_paragraph_next_line", "\xE3\x80\x80\xE2\x80\xA9\xC2\x85", true},
        BlankCase{"braces", "{}", false}, BlankCase{"braces_between_lines", "\n{}\n", false},
        BlankCase{"replacement_character", "\xEF\xBF\xBD", false},
        BlankCase{"zero_width_space", "\xE2\x80\x8B", false}),
    [](const testing::TestParamInfo<BlankCase>& info) { return std::string(info.param.label); });

}  // namespace
