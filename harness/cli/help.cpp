/*
 * Builds the usage text in one string: a usage line with the program path, one entry for each
 * option that is not hidden, then a fixed explanation. Each entry has the option's names on the
 * left and its description on the right, cut into words and refilled to a fixed width. Widths are
 * counted in characters rather than bytes, so that non-ASCII text still lines up.
 */
#include "harness/cli/help.h"

#include <vector>

#include "harness/cli/option_table.h"
#include "harness/utf8.h"

namespace harness {
namespace {

constexpr std::size_t description_column = 24;
// With the 24 columns before it, a full row ends at column 78.
constexpr std::size_t description_width = 54;

// Wrapped by hand and appended as it stands; description_rows never sees it.
constexpr std::string_view explanation =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `TestCase{.name = \"NAME\", .entry = FUNCTION}` - An ordinary test: FUNCTION\n"
    "        takes no arguments, and the test passes when it returns.\n"
    "    benchmark - The case table has no mark for benchmarks; they live in the\n"
    "        programs under bench/, so --bench finds none here.\n"
    "    `.should_panic = ShouldPanic::yes` - The test passes only if it fails. With\n"
    "        `ShouldPanic::yes_with_message` and `.expected_message = \"TEXT\"`, its\n"
    "        failure message must also contain TEXT.\n"
    "    `.ignored = true` - The test is skipped in normal runs; run it with\n"
    "        --ignored or --include-ignored.\n"
    "\n";

bool is_white_space(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r' ||
         character == '\v' || character == '\f';
}

// Runs of separators count as one and empty pieces are dropped, so "a  b " gives "a" and "b". The
// pieces are views into the given text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, bool (*is_separator)(char)) {
  std::vector<std::string_view> pieces;
  std::size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() && is_separator(text[position])) ++position;
    std::size_t start = position;
    while (position < text.size() && !is_separator(text[position])) ++position;
    if (position > start) pieces.push_back(text.substr(start, position - start));
  }
  return pieces;
}

// Columns a word occupies: one per character, whatever its UTF-8 length.
std::size_t columns(std::string_view word) {
  std::size_t count = 0;
  while (!word.empty()) {
    // The loop ends only if every decoded length is at least 1, for malformed bytes too.
    word.remove_prefix(decode_utf8_character(word).length);
    ++count;
  }
  return count;
}

// Every line of the description is its own paragraph; a line without words gives no row.
std::vector<std::string> description_rows(std::string_view description) {
  std::vector<std::string> rows;
  for (std::string_view line : split(description, [](char c) { return c == '\n'; })) {
    std::string row;
    std::size_t row_columns = 0;
    for (std::string_view word : split(line, is_white_space)) {
      std::size_t word_columns = columns(word);
      // The 1 is the joining space: after 50 columns a word of 3 still fits (54), a word of 4
      // starts a new row. A word wider than the limit is not split but gets a row of its own.
      if (!row.empty() && row_columns + 1 + word_columns > description_width) {
        rows.push_back(std::move(row));
        // A moved-from string has no guaranteed content, so it is emptied before it is filled
        // again.
        row.clear();
        row_columns = 0;
      }
      if (!row.empty()) {
        row += ' ';
        ++row_columns;
      }
      row += word;
      row_columns += word_columns;
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

std::string option_row(const OptionSpec& option) {
  std::string row = "    ";
  if (option.letter != '\0') {
    row += '-';
    row += option.letter;
    row += option.long_name.empty() ? " " : ", ";
  } else {
    // As wide as "-x, ", so that long names line up whether or not there is a letter.
    row += "    ";
  }
  if (!option.long_name.empty()) {
    row += "--";
    row += option.long_name;
    row += ' ';
  }
  row += option.placeholder;
  // Letter h with long name help and no placeholder takes 4 + 4 + 7 = 15 columns and gets 9
  // spaces. A left part of 24 or more would touch the description, which then starts on the next
  // line at the same column.
  if (columns(row) < description_column) {
    row.append(description_column - columns(row), ' ');
  } else {
    row += '\n';
    row.append(description_column, ' ');
  }
  const std::string indent = "\n" + std::string(description_column, ' ');
  std::vector<std::string> rows = description_rows(option.description);
  for (std::size_t index = 0; index < rows.size(); ++index) {
    // The first row continues the line already padded above; only later rows need a line break and
    // indent.
    if (index > 0) row += indent;
    row += rows[index];
  }
  return row;
}

}  // namespace

std::string help_text(std::string_view program_path) {
  std::string text = "Usage: ";
  text += program_path;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& option : option_table()) {
    if (option.hidden) continue;
    text += option_row(option);
    text += '\n';
  }
  // The last entry has already ended its line, so these leave two blank lines before the
  // explanation.
  text += "\n\n";
  text += explanation;
  return text;
}

}  // namespace harness
