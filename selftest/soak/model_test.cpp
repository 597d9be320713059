// hook_soak's model judges hook-idle's output with the program's own blank test: what hook_chain
// accepts as "nothing or blanks only", hook_soak accepts too, Unicode blanks included.
#include "soak/model.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One row: what hook-idle printed, and whether the model must report idle_printed for it.
struct IdleOutput {
  std::string label;
  std::string stdout_text;
  bool broken_promise;
};

// Found by argument-dependent lookup, so it stays in the row's namespace; failures then show the
// label instead of raw bytes.
void PrintTo(const IdleOutput& row, std::ostream* out) { *out << row.label; }

class IdleOutputJudged : public testing::TestWithParam<IdleOutput> {};

TEST_P(IdleOutputJudged, AsTheProgramJudgesBlanks) {
  const IdleOutput& row = GetParam();
  soak::Model model(1, soak::HomeFiles{{soak::PerchFiles{}}, std::nullopt});
  soak::Operation idle;
  idle.kind = soak::OperationKind::hook_idle;
  std::vector<soak::RunRecord> runs = {soak::RunRecord{idle, 0, row.stdout_text, "", false, std::nullopt}};
  soak::HomeFiles after{{soak::PerchFiles{false, true, {}}}, std::nullopt};

  std::optional<soak::Violation> violation = model.after_step(runs, after);
  // Only idle_printed counts: a violation of another kind leaves this false, and its text appears
  // if the comparison fails.
  bool printed = violation && violation->kind == soak::ViolationKind::idle_printed;
  EXPECT_EQ(printed, row.broken_promise) << (violation ? violation->text : "no violation");
}

// C2 A0 is U+00A0 and E3 80 80 is U+3000, both Unicode blanks. E2 80 8B is U+200B, which Unicode
// does not class as white space despite its name, and FF never occurs in UTF-8, so both count as
// output.
INSTANTIATE_TEST_SUITE_P(, IdleOutputJudged,
                         testing::Values(IdleOutput{"nothing", "", false},
                                         IdleOutput{"ascii_blanks", " \t\r\n", false},
                                         IdleOutput{"no_break_space", "\xC2\xA0\n", false},
                                         IdleOutput{"ideographic_space", "\xE3\x80\x80", false},
                                         IdleOutput{"braces", "{}", true},
                                         IdleOutput{"zero_width_space", "\xE2\x80\x8B", true},
                                         IdleOutput{"invalid_byte", "\xFF", true}),
                         [](const testing::TestParamInfo<IdleOutput>& info) {
                           // The label becomes part of the test's name, so it must be unique and
                           // hold only ASCII letters, digits and underscores.
                           return info.param.label;
                         });

}  // namespace
