/*
 * Compiles a made-up description for each case, lays it out where TERMINFO points, and checks the
 * exact bytes written for red, for cyan and for a reset. The cases start from a small description
 * and change a few capabilities through helpers that take it by value, so the shared base stays
 * the same for the next case. Together they fix when colour is used at all and which capability
 * supplies the reset.
 */
#include <gtest/gtest.h>

#include "harness/terminal/terminal.h"
#include "selftest/harness/terminal/compiled_terminfo.h"
#include "selftest/harness/terminal/terminal_probe.h"
#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"

namespace selftest::terminal {
namespace {

using harness::Color;

CompiledTerminfo without_string(CompiledTerminfo terminfo, std::size_t index) {
  terminfo.set_string(index, StringEntry{absent});
  return terminfo;
}

CompiledTerminfo with_string(CompiledTerminfo terminfo, std::size_t index, std::string value) {
  terminfo.set_string(index, std::move(value));
  return terminfo;
}

// The standard count stays at its own position, so the description carries both: 8 and, in the
// case below, 2.
CompiledTerminfo with_extended_colors(CompiledTerminfo terminfo, std::int32_t colors) {
  terminfo.has_extended_section = true;
  terminfo.extended_numbers_by_name = {{"colors", colors}};
  return terminfo;
}

TEST(TerminfoTerminal, ColoursAndResetsAsTheDescriptionSays) {
  const std::string setaf = "\x1b[3%p1%dm";
  const CompiledTerminfo eight = colour_terminal(8, setaf);
  // A reset through this sgr passes zero for each attribute, so both conditionals drop out and
  // ESC[0m is left.
  const CompiledTerminfo sgr_only = with_string(without_string(eight, sgr0_index), sgr_index,
                                                "\x1b[0%?%p1%p3%|%t;7%;%?%p9%t;9%;m");
  const struct {
    const char* what;
    CompiledTerminfo terminfo;
    std::string red;
    // Red is colour 1 and cyan colour 6: a count of 4 or of 2 keeps red and leaves cyan empty.
    std::string cyan;
    std::string reset;
  } cases[] = {
      {"eight colours", eight, "\x1b[31m", "\x1b[36m", "\x1b[0m"},
      {"colour numbers from the count up are left out", colour_terminal(4, setaf), "\x1b[31m", "",
       "\x1b[0m"},
      {"no colour count", colour_terminal(absent, setaf), "", "", "\x1b[0m"},
      {"the count counts only with setab too", without_string(eight, setab_index), "", "",
       "\x1b[0m"},
      {"no setaf", without_string(eight, setaf_index), "", "", "\x1b[0m"},
      {"an extended colour count replaces the standard one", with_extended_colors(eight, 2),
       "\x1b[31m", "", "\x1b[0m"},
      {"setaf that does not expand", colour_terminal(8, "\x1b[3%p1%Qm"), "", "", "\x1b[0m"},
      {"sgr0 before sgr and op", with_string(with_string(eight, sgr_index, "sgr"), op_index, "op"),
       "\x1b[31m", "\x1b[36m", "\x1b[0m"},
      {"sgr with every attribute off when sgr0 is missing",
       with_string(sgr_only, op_index, "\x1b[39;49m"), "\x1b[31m", "\x1b[36m", "\x1b[0m"},
      {"op when sgr0 and sgr are missing",
       with_string(without_string(eight, sgr0_index), op_index, "\x1b[39;49m"), "\x1b[31m",
       "\x1b[36m", "\x1b[39;49m"},
      {"no way to reset", without_string(eight, sgr0_index), "\x1b[31m", "\x1b[36m", ""},
      {"delays left out",
       with_string(colour_terminal(8, "\x1b[3%p1%dm$<5>"), sgr0_index, "\x1b[m$<2>"), "\x1b[31m",
       "\x1b[36m", "\x1b[m"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    ScratchDirectory scratch{scratch_prefix};
    // The directory is named after the first letter of testterm, one of the places the search
    // looks in.
    write_file(scratch.path() / "t" / "testterm", compile(test.terminfo));
    const auto terminal = harness::find_terminal(
        environment_of({{"TERM", "testterm"}, {"TERMINFO", scratch.path().string()}}));
    // Even a description without colour or reset must give a terminal, so a null one means that
    // the search or the parsing failed.
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(foreground_text(terminal.get(), Color::red), test.red);
    EXPECT_EQ(foreground_text(terminal.get(), Color::cyan), test.cyan);
    EXPECT_EQ(reset_text(terminal.get()), test.reset);
  }
}

}  // namespace
}  // namespace selftest::terminal
