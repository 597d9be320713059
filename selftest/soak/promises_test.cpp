// The table of promises is the one place a promise is stated: its names are fit to type and to
// show, and the help text and the README list every sentence of it, in its order.
#include "soak/promises.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "selftest/support/build_paths.h"
#include "soak/options.h"

namespace {

// Every run of blanks and line ends as one space, so that a text filled to any width matches.
std::string one_line(std::string_view text) {
  std::string line;
  for (char character : text) {
    bool blank = character == ' ' || character == '\n' || character == '\r';
    // A blank is skipped at the start and after another blank, so leading blanks vanish and each
    // run keeps one space. A run at the end also leaves one: "a \n  b\n" becomes "a b ".
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : character;
  }
  return line;
}

TEST(Promises, HaveUniqueNamesInLowerCaseWithHyphens) {
  std::set<std::string_view> names;
  for (const soak::Promise& promise : soak::promises()) {
    // The set's insert reports false in second when the name was already there, which is how a
    // duplicate row shows up.
    EXPECT_TRUE(names.insert(promise.name).second) << promise.name << " is in the table twice";
    // A hyphen may only stand between two words: "shown-once" passes, while "-shown", "shown-" and
    // "shown--once" fail. The test for an empty name comes first because front() and back() need a
    // character.
    EXPECT_FALSE(promise.name.empty() || promise.name.front() == '-' ||
                 promise.name.back() == '-' || promise.name.find("--") != std::string_view::npos)
        << promise.name;
    for (char character : promise.name) {
      EXPECT_TRUE((character >= 'a' && character <= 'z') || character == '-') << promise.name;
    }
    // A row needs at least one of the two checks, after a step or at the end; with neither,
    // nothing could find its promise broken.
    EXPECT_TRUE(promise.after_step != nullptr || promise.at_end != nullptr) << promise.name;
    EXPECT_TRUE(promise.sentence.ends_with('.')) << promise.name;
  }
}

TEST(Promises, TheHelpTextListsEverySentenceInTheTablesOrder) {
  std::string help = one_line(soak::help_text("hook_soak"));
  std::size_t from = 0;
  for (const soak::Promise& promise : soak::promises()) {
    std::string entry = std::string(promise.name) + (promise.host_only ? " (--host) " : " ") +
                        std::string(promise.sentence);
    // The search starts where the last entry ended, so an entry that stands earlier than the table
    // has it is not found. The ASSERT must stop the test on a miss, since adding to npos would
    // wrap around and give a false start.
    std::size_t at = help.find(entry, from);
    ASSERT_NE(at, std::string::npos) << entry;
    from = at + entry.size();
  }
}

TEST(Promises, TheReadmeListsEverySentenceInTheTablesOrder) {
  // Read as raw bytes; one_line takes a carriage return as a blank, so either style of line end
  // matches.
  std::ifstream file(selftest::build_paths::readme, std::ios::binary);
  ASSERT_TRUE(file) << selftest::build_paths::readme;
  std::string readme =
      one_line(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  std::size_t from = 0;
  for (const soak::Promise& promise : soak::promises()) {
    // A list item as the README writes it: the name in backquotes, the --host note for a host-only
    // promise, a colon, then the sentence.
    std::string entry = "- `" + std::string(promise.name) + "`" +
                        (promise.host_only ? " (with `--host`)" : "") + ": " +
                        std::string(promise.sentence);
    std::size_t at = readme.find(entry, from);
    ASSERT_NE(at, std::string::npos) << entry;
    from = at + entry.size();
  }
}

}  // namespace
