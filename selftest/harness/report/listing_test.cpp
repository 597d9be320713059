/*
 * Checks the exact text written when cases are listed instead of run, in the plain and JSON forms,
 * along with the optional log and the handling of a failing output. Cases go through write_listing
 * into a sink held in memory, and the whole text is compared, so spacing, field order and line
 * ends count too. A sink that throws after a set number of writes stands in for a closed pipe.
 */
#include "harness/report/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace harness;

// The end column is the start column plus the length of the name: the 28 characters of
// hook_check_clears_idle_ready give 4 + 28 = 32. The backslash in the path makes the JSON form
// show its escaping.
TestCase program_case(std::string_view name, std::uint32_t line) {
  return {.name = name,
          .source_file = "tests\\hook_chain.cpp",
          .start_line = line,
          .start_column = 4,
          .end_line = line,
          .end_column = static_cast<std::uint32_t>(4 + name.size())};
}

// The line numbers do not rise with the names, so a listing sorted by source position would fail
// the comparisons. Tests pick entries by index, so the order matters.
const std::vector<TestCase> seven_cases = {
    program_case("full_hook_chain_deliver_check_idle", 379),
    program_case("hook_check_clears_idle_ready", 252),
    program_case("hook_check_drains_pending_message", 184),
    program_case("hook_check_no_messages_returns_empty", 166),
    program_case("hook_idle_leaves_messages_for_poll", 291),
    program_case("hook_idle_sets_idle_ready", 272),
    program_case("session_cache_populated_on_lookup", 341),
};

Settings in_format(OutputFormat format) {
  Settings settings;
  settings.format = format;
  return settings;
}

// Passes a null log, which means that no log is written.
std::string listing(const harness::CaseList& cases, OutputFormat format) {
  io::StringSink out;
  write_listing(cases, in_format(format), out, nullptr);
  return out.text();
}

TEST(WriteListing, PlainFormNamesEachCaseThenCounts) {
  EXPECT_EQ(listing(seven_cases, OutputFormat::pretty),
            "full_hook_chain_deliver_check_idle: test\n"
            "hook_check_clears_idle_ready: test\n"
            "hook_check_drains_pending_message: test\n"
            "hook_check_no_messages_returns_empty: test\n"
            "hook_idle_leaves_messages_for_poll: test\n"
            "hook_idle_sets_idle_ready: test\n"
            "session_cache_populated_on_lookup: test\n"
            "\n"
            "7 tests, 0 benchmarks\n");
  // A single case checks the singular "1 test".
  std::vector<TestCase> one = {seven_cases[5]};
  EXPECT_EQ(listing(one, OutputFormat::terse),
            "hook_idle_sets_idle_ready: test\n\n1 test, 0 benchmarks\n");
  // With no cases the blank line before the counts is left out as well.
  EXPECT_EQ(listing({}, OutputFormat::pretty), "0 tests, 0 benchmarks\n");
  // junit has no listing of its own.
  EXPECT_EQ(listing({}, OutputFormat::junit), "0 tests, 0 benchmarks\n");
}

TEST(WriteListing, JsonFormDiscoversEachCase) {
  std::vector<TestCase> cases = {seven_cases[1], seven_cases[5]};
  cases.push_back({.name = "odd \"name\"\t",
                   .ignored = true,
                   .ignore_reason = "needs a \"network\"",
                   .source_file = "a\\b\x7f",
                   .start_line = 1,
                   .start_column = 2,
                   .end_line = 3,
                   .end_column = 4});
  // A case without an ignore reason gets an empty ignore_message, not a missing field. The ignored
  // case is part of the total of 3 and is also counted separately.
  EXPECT_EQ(
      listing(cases, OutputFormat::json),
      "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
      "\"hook_check_clears_idle_ready\", "
      "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"tests\\\\hook_chain.cpp\", "
      "\"start_line\": 252, \"start_col\": 4, \"end_line\": 252, \"end_col\": 32 }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"hook_idle_sets_idle_ready\", "
      "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"tests\\\\hook_chain.cpp\", "
      "\"start_line\": 272, \"start_col\": 4, \"end_line\": 272, \"end_col\": 29 }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"odd \\\"name\\\"\\t\", "
      "\"ignore\": true, \"ignore_message\": \"needs a \\\"network\\\"\", \"source_path\": "
      "\"a\\\\b\\u007f\", \"start_line\": 1, \"start_col\": 2, \"end_line\": 3, \"end_col\": 4 }\n"
      "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 3, \"benchmarks\": 0, "
      "\"total\": 3, \"ignored\": 1 }\n");
  // The opening and closing suite events appear even when there is nothing between them.
  EXPECT_EQ(listing({}, OutputFormat::json),
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 0, \"benchmarks\": 0, "
            "\"total\": 0, \"ignored\": 0 }\n");
}

TEST(WriteListing, LogsEachListedCase) {
  // The log has the same lines in both formats, with "test " before the name and no JSON.
  for (OutputFormat format : {OutputFormat::pretty, OutputFormat::json}) {
    io::StringSink out;
    io::StringSink log;
    write_listing({seven_cases[0], seven_cases[6]}, in_format(format), out, &log);
    EXPECT_EQ(log.text(),
              "test full_hook_chain_deliver_check_idle\ntest session_cache_populated_on_lookup\n");
  }
}

// A sink that accepts `budget` writes and then fails, as a closed pipe does.
class FailingSink final : public io::OutputSink {
 public:
  explicit FailingSink(int budget) : budget_(budget) {}
  void write(std::string_view) override {
    // The count drops on each call, so a budget of 3 accepts three writes and throws on the
    // fourth, while 0 throws on the first. Later writes keep failing.
    if (budget_-- <= 0) throw io::IoError("Broken pipe (os error 32)");
  }
  void flush() override {}

 private:
  int budget_;
};

TEST(WriteListing, PassesAFailedWriteOn) {
  // One failure comes at the very first write and one after output has begun; both must reach the
  // caller as IoError.
  for (int budget : {0, 3}) {
    FailingSink out(budget);
    EXPECT_THROW(write_listing(seven_cases, in_format(OutputFormat::pretty), out, nullptr),
                 io::IoError);
  }
}

}  // namespace
