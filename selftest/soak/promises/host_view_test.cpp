// What hook_soak takes as a message shown whole: the host's reading of the output (its strings,
// decoded, when it is one JSON value), markup written as entities and broken UTF-8 written as
// U+FFFD allowed, nothing else. Correct CLIs that escape differently must hold; the ways a
// careless one mangles a body must not.
#include "soak/promises/host_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness/utf8.h"

namespace {

// Every row's body carries this token, and it goes to alteration() together with the body;
// tokens() reports such a token by its number, here 7.
const std::string token = "msg000007";

struct Shown {
  std::string label;
  std::string body;
  // The hook's standard output, raw bytes.
  std::string output;
  // True when alteration() must find nothing to report for this body and output.
  bool intact;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown;
// without it a failing row would be printed as its raw bytes.
void PrintTo(const Shown& row, std::ostream* out) { *out << row.label; }

class BodyAsTheHostReadsIt : public testing::TestWithParam<Shown> {};

TEST_P(BodyAsTheHostReadsIt, IsIntactOrAltered) {
  const Shown& row = GetParam();
  // The output is decoded before the view is built, while the row's body is passed on with its raw
  // bytes, broken UTF-8 included.
  soak::HostView view(harness::decode_utf8_lossy(row.output));
  std::optional<soak::Alteration> alteration = view.alteration(row.body, token);
  EXPECT_EQ(!alteration.has_value(), row.intact)
      << (alteration ? soak::alteration_text(*alteration) : "shown intact");
}

// The body is pasted between the quotes as it is, so the caller must already have escaped it for
// JSON. Two results joined are two JSON values, not one.
std::string envelope(const std::string& escaped_body) {
  return R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":")" +
         escaped_body + "\"}}\n";
}

INSTANTIATE_TEST_SUITE_P(
    , BodyAsTheHostReadsIt,
    testing::Values(
        Shown{"plain_text", "hi msg000007 there", "You have mail: hi msg000007 there\n", true},
        Shown{"json_string", "a\nb \"q\" msg000007", envelope(R"(a\nb \"q\" msg000007)"), true},
        Shown{"json_unicode_escapes", "caf\xC3\xA9 \xF0\x9F\xA6\x89 msg000007",
              envelope(R"(caf\u00e9 \ud83e\udd89 msg000007)"), true},
        Shown{"named_entities", "<b>&'\"</b> msg000007",
              envelope("&lt;b&gt;&amp;&apos;&quot;&lt;/b&gt; msg000007"), true},
        Shown{"numeric_entities", "<a> ' msg000007", "&#60;a&#x3E; &#39; msg000007", true},
        Shown{"entity_text_escaped_again", "&amp; msg000007", "&amp;amp; msg000007", true},
        Shown{"entity_text_left_alone", "&amp; msg000007", "&amp; msg000007", true},
        Shown{"invalid_byte_as_replacement", "x\xFF msg000007", "x\xEF\xBF\xBD msg000007", true},
        Shown{"surrogate_as_one_replacement", "x\xED\xA0\x80 msg000007",
              envelope("x\xEF\xBF\xBD msg000007"), true},
        Shown{"emoji_replaced", "owl \xF0\x9F\xA6\x89 msg000007",
              envelope("owl \xEF\xBF\xBD msg000007"), false},
        Shown{"non_ascii_dropped", "caf\xC3\xA9 msg000007", envelope("caf msg000007"), false},
        Shown{"trailing_blanks_trimmed", "msg000007   ", envelope("msg000007"), false},
        Shown{"crlf_made_lf", "a\r\nmsg000007", envelope(R"(a\nmsg000007)"), false},
        Shown{"cut_after_token", "msg000007 and the rest", envelope("msg000007 and the"), false},
        Shown{"escape_shown_raw", "a\tb msg000007", envelope(R"(a\\tb msg000007)"), false},
        Shown{"unescaped_in_text_of_two_values", "a\nb msg000007",
              envelope(R"(a\nb msg000007)") + envelope(""), false}),
    [](const testing::TestParamInfo<Shown>& info) { return info.param.label; });

TEST(HostView, CountsATokenOnceWhenTheOutputIsOneJsonValue) {
  soak::HostView view(envelope("msg000007 and msg000008"));
  EXPECT_TRUE(view.is_json());
  EXPECT_EQ(view.tokens(), (std::vector<std::size_t>{7, 8}));

  // Repeats are kept rather than merged, so a message printed twice gives 7 twice.
  soak::HostView twice(envelope("msg000007") + envelope("msg000007"));
  EXPECT_FALSE(twice.is_json());
  EXPECT_EQ(twice.tokens(), (std::vector<std::size_t>{7, 7}));
}

TEST(HostView, ShowsBothSidesAndMarksTheFirstDifference) {
  soak::HostView view(envelope("hello msg000007 w\xEF\xBF\xBDrld"));
  std::optional<soak::Alteration> alteration =
      view.alteration("hello msg000007 w\xC3\xB6rld", token);
  // Stops the test here, since the lines below dereference the optional.
  ASSERT_TRUE(alteration.has_value());
  // As data, for the JSON report: split at the difference, the text as it is.
  EXPECT_EQ(alteration->expected.before, "hello msg000007 w");
  EXPECT_EQ(alteration->expected.from, "\xC3\xB6rld");
  EXPECT_EQ(alteration->shown.before, "hello msg000007 w");
  EXPECT_EQ(alteration->shown.from, "\xEF\xBF\xBDrld");
  EXPECT_FALSE(alteration->expected.cut_before || alteration->expected.cut_after);
  // Both labels are padded to 13 characters up to the opening quote, and 17 characters agree, so
  // each caret stands under the 31st column.
  EXPECT_EQ(soak::alteration_text(*alteration),
            "  expected: \"hello msg000007 w\xC3\xB6rld\"\n"
            "                              ^\n"
            "  shown:    \"hello msg000007 w\xEF\xBF\xBDrld\"\n"
            "                              ^ first difference");
}

TEST(HostView, EscapesWhatATerminalWouldActOn) {
  // The JSON escapes decode to real control characters: ESC [2J clears a terminal's screen, and
  // U+009B alone does the work of ESC [. The report must spell both out in visible characters.
  soak::HostView view(envelope(R"(msg000007\u001b[2J\u009b)"));
  std::optional<soak::Alteration> alteration = view.alteration("msg000007 plain", token);
  ASSERT_TRUE(alteration.has_value());
  std::string text = soak::alteration_text(*alteration);
  EXPECT_NE(text.find(R"(msg000007\u{1b}[2J\u{9b})"), std::string::npos) << text;
}

}  // namespace
