#include <gtest/gtest.h>

#include <string_view>

#include "harness/utf8.h"

namespace {

struct BlankCase {
  std::string_view text;
  bool blank;
};

class IsBlank : public testing::TestWithParam<BlankCase> {};

TEST_P(IsBlank, JudgesUnicodeWhiteSpace) {
  EXPECT_EQ(harness::is_blank(GetParam().text), GetParam().blank) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, IsBlank,
                         testing::Values(BlankCase{"", true}, BlankCase{"\n", true},
                                         BlankCase{"\r\n", true}, BlankCase{" \t \v\f", true},
                                         BlankCase{"\xC2\xA0", true},
                                         BlankCase{"\xE3\x80\x80\xE2\x80\xA9\xC2\x85", true},
                                         BlankCase{"{}", false}, BlankCase{"\n{}\n", false},
                                         BlankCase{"\xEF\xBF\xBD", false},
                                         BlankCase{"\xE2\x80\x8B", false}));

}  // namespace
