/*
 * Checks which description a search picks, by giving each candidate file its own marker and
 * reading the marker back from what the terminal writes for red. One table goes through the
 * directories named by TERMINFO, TERMINFO_DIRS and HOME, another test compares the empty list
 * element with a system directory, and the last covers the description used for mintty when no
 * other can be had. Each search sees just the variables its case lists, through an environment
 * reader, so the settings of the machine don't decide the result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "harness/terminal/terminal.h"
#include "harness/terminal/terminfo.h"
#include "selftest/harness/terminal/compiled_terminfo.h"
#include "selftest/harness/terminal/terminal_probe.h"
#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"

namespace selftest::terminal {
namespace {

namespace fs = std::filesystem;
using harness::Color;
using harness::find_terminal;

// A description whose red is the marker followed by the colour number, so that the test can
// tell which file was found.
std::string marked(const std::string& marker) {
  // Red is colour 1, so marker A makes the terminal write A1. The marker goes into setaf unescaped
  // and so must hold no percent sign.
  return compile(colour_terminal(8, marker + "%p1%d"));
}

// Each search resumes behind the text just put in, so a replacement that contains the token is not
// replaced again. The token must not be empty, since an empty one is found at every position and
// the loop would not end.
std::string replace_all(std::string text, std::string_view token, const std::string& by) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + by.size())) {
    text.replace(at, token.size(), by);
  }
  return text;
}

struct File {
  // Relative to the scratch directory of the case. The names are testterm and XTest, and the
  // letter t is 74 in hexadecimal, hence the directories t and 74.
  std::string path;
  std::string bytes;
};

TEST(FindTerminal, SearchesTheDescriptionDirectoriesInOrder) {
  const struct {
    const char* what;
    std::vector<File> files;
    std::map<std::string, std::string> environment;  // "<tmp>" is the scratch directory
    // The marker of the file that should win followed by 1, or "no terminal" when the search
    // should find none.
    std::string red;
  } cases[] = {
      {"TERMINFO before TERMINFO_DIRS",
       {{"a/t/testterm", marked("A")}, {"b/t/testterm", marked("B")}},
       {{"TERM", "testterm"}, {"TERMINFO", "<tmp>/a"}, {"TERMINFO_DIRS", "<tmp>/b"}},
       "A1"},
      {"TERMINFO_DIRS in its order, missing directories passed over",
       {{"b/t/testterm", marked("B")}, {"c/t/testterm", marked("C")}},
       {{"TERM", "testterm"},
        {"TERMINFO", "<tmp>/missing"},
        {"TERMINFO_DIRS", "<tmp>/missing:<tmp>/c:<tmp>/b"}},
       "C1"},
      {"the home's .terminfo when TERMINFO_DIRS is unset",
       {{"home/.terminfo/t/testterm", marked("H")}},
       {{"TERM", "testterm"}, {"HOME", "<tmp>/home"}},
       "H1"},
      {"TERMINFO_DIRS replaces the home's .terminfo",
       {{"home/.terminfo/t/testterm", marked("H")}},
       {{"TERM", "testterm"}, {"HOME", "<tmp>/home"}, {"TERMINFO_DIRS", "<tmp>/b"}},
       "no terminal"},
      {"hexadecimal directory of the first letter",
       {{"a/74/testterm", marked("X")}},
       {{"TERM", "testterm"}, {"TERMINFO", "<tmp>/a"}},
       "X1"},
      {"letter directory before hexadecimal in the same directory",
       {{"a/74/testterm", marked("X")}, {"a/t/testterm", marked("L")}},
       {{"TERM", "testterm"}, {"TERMINFO", "<tmp>/a"}},
       "L1"},
      {"an earlier directory's hexadecimal form before a later one's letter",
       {{"a/74/testterm", marked("X")}, {"b/t/testterm", marked("B")}},
       {{"TERM", "testterm"}, {"TERMINFO", "<tmp>/a"}, {"TERMINFO_DIRS", "<tmp>/b"}},
       "X1"},
      {"upper-case name in its own letter directory",
       {{"a/X/XTest", marked("U")}},
       {{"TERM", "XTest"}, {"TERMINFO", "<tmp>/a"}},
       "U1"},
      {"a directory of that name is not a description",
       {{"a/t/testterm/inside", marked("D")}, {"b/t/testterm", marked("B")}},
       {{"TERM", "testterm"}, {"TERMINFO", "<tmp>/a"}, {"TERMINFO_DIRS", "<tmp>/b"}},
       "B1"},
      {"a found file that is no description ends the search",
       {{"a/t/testterm", "not a terminfo file"}, {"b/t/testterm", marked("B")}},
       {{"TERM", "testterm"}, {"TERMINFO", "<tmp>/a"}, {"TERMINFO_DIRS", "<tmp>/b"}},
       "no terminal"},
      {"a name with a slash reaches no other file",
       {{"a/t/t/testterm", marked("S")}},
       {{"TERM", "t/testterm"}, {"TERMINFO", "<tmp>/a"}},
       "no terminal"},
      {"TERM unset", {{"a/t/testterm", marked("A")}}, {{"TERMINFO", "<tmp>/a"}}, "no terminal"},
      {"TERM empty",
       {{"a/t/testterm", marked("A")}},
       {{"TERM", ""}, {"TERMINFO", "<tmp>/a"}},
       "no terminal"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // A new directory for each case, so that a file laid out for one case cannot be found by the
    // next.
    ScratchDirectory scratch{scratch_prefix};
    // TERMINFO_DIRS separates its directories with colons, so a directory that starts with a
    // drive letter cannot be one of them.
    if (!scratch.path().root_name().empty() && test.environment.count("TERMINFO_DIRS") != 0) {
      continue;
    }
    for (const File& file : test.files) write_file(scratch.path() / file.path, file.bytes);
    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : test.environment) {
      // The scratch path is known only now, so the placeholder is filled in here. Values without
      // it, such as the one of TERM, pass through unchanged.
      environment[name] = replace_all(value, "<tmp>", scratch.path().string());
    }
    const auto terminal = find_terminal(environment_of(environment));
    EXPECT_EQ(foreground_text(terminal.get(), Color::red), test.red);
  }
}

// The empty element cannot be pointed elsewhere, so this uses a description that the system
// has installed there.
TEST(FindTerminal, TakesAnEmptyTerminfoDirsElementForUsrShareTerminfo) {
  const fs::path system_directory = "/usr/share/terminfo";
  std::string name;
  std::error_code error;
  // Stops at the first suitable description or at the first error. A missing directory sets the
  // error at once, which leaves the name empty and skips the test.
  for (fs::recursive_directory_iterator entry(system_directory, error), end;
       !error && entry != end && name.empty(); entry.increment(error)) {
    // Descriptions lie one level down, inside the letter or hexadecimal directories, which are
    // themselves at depth 0.
    if (entry.depth() != 1 || !entry->is_regular_file()) continue;
    const auto description =
        harness::parse_terminfo(read_file_if_readable(entry->path()).value_or(std::string()));
    // Red is colour 1, so it is written only if the count is above 1, and the count is used only
    // when setab is there as well as setaf.
    if (description && description->strings.count("setaf") && description->strings.count("setab") &&
        description->numbers.count("colors") && description->numbers.at("colors") > 1) {
      name = entry->path().filename().string();
    }
  }
  if (name.empty()) GTEST_SKIP() << "no colour terminal described in " << system_directory;

  ScratchDirectory scratch{scratch_prefix};
  if (!scratch.path().root_name().empty()) {
    GTEST_SKIP() << "a directory with a drive letter cannot be an element of the colon list";
  }
  const std::string marker_directory = (scratch.path() / "a").string();
  // A rival under the same name, so that the order of the list alone decides between this file and
  // the installed one.
  write_file(scratch.path() / "a" / name.substr(0, 1) / name, marked("A"));
  // TERMINFO and HOME are left unset here, so neither can supply a description ahead of the list.
  const auto red_with_dirs = [&](const std::string& list) {
    const auto terminal = find_terminal(environment_of({{"TERM", name}, {"TERMINFO_DIRS", list}}));
    return foreground_text(terminal.get(), Color::red);
  };
  // What the installed description writes when its directory is named outright, as the measure for
  // the lists with an empty element.
  const std::string installed = red_with_dirs(system_directory.string());
  // If both files wrote the same red, the comparisons below could not tell which one was found.
  ASSERT_NE(installed, "A1") << name;
  // An empty element counts where it stands. In front it beats the marker directory, at the end it
  // loses to it, and between two colons it is reached once the nonexistent directory before it has
  // been passed over.
  EXPECT_EQ(red_with_dirs(":" + marker_directory), installed) << name;
  EXPECT_EQ(red_with_dirs(marker_directory + ":"), "A1") << name;
  EXPECT_EQ(red_with_dirs("/nonexistent::" + marker_directory), installed) << name;
}

TEST(FindTerminal, FallsBackToTheBuiltInMinttyDescription) {
  ScratchDirectory scratch{scratch_prefix};
  write_file(scratch.path() / "a/t/testterm", marked("A"));
  // This file is found but does not parse. Without MSYSCON that would end in no terminal; here it
  // has to lead to the built-in description.
  write_file(scratch.path() / "a/b/badterm", "not a terminfo file");
  const std::string directory = (scratch.path() / "a").string();
  const struct {
    const char* what;
    std::map<std::string, std::string> environment;
    // ESC[31m shows that the built-in description was used and A1 that the file was. MSYSCON alone
    // must not override a description that can be read.
    std::string red;
  } cases[] = {
      {"TERM unset", {{"MSYSCON", "mintty.exe"}}, "\x1b[31m"},
      {"description not found",
       {{"TERM", "nosuchterm"}, {"TERMINFO", directory}, {"MSYSCON", "mintty.exe"}},
       "\x1b[31m"},
      {"description not readable",
       {{"TERM", "badterm"}, {"TERMINFO", directory}, {"MSYSCON", "mintty.exe"}},
       "\x1b[31m"},
      {"description found",
       {{"TERM", "testterm"}, {"TERMINFO", directory}, {"MSYSCON", "mintty.exe"}},
       "A1"},
      {"another console", {{"MSYSCON", "sh.exe"}}, "no terminal"},
  };
  for (const auto& test : cases) {
    // The terminal is owned by a temporary that lives until the end of the whole expression, so
    // the raw pointer stays valid during the call.
    EXPECT_EQ(foreground_text(find_terminal(environment_of(test.environment)).get(), Color::red),
              test.red)
        << test.what;
  }

  // With TERM unset there is nothing to look up, so the other colours and the reset also come from
  // the built-in description.
  const auto mintty = find_terminal(environment_of({{"MSYSCON", "mintty.exe"}}));
  EXPECT_EQ(foreground_text(mintty.get(), Color::green), "\x1b[32m");
  EXPECT_EQ(foreground_text(mintty.get(), Color::yellow), "\x1b[33m");
  EXPECT_EQ(foreground_text(mintty.get(), Color::cyan), "\x1b[36m");
  EXPECT_EQ(reset_text(mintty.get()), "\x1b[0m");
}

}  // namespace
}  // namespace selftest::terminal
