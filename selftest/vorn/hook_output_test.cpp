// The hook output is written by hand in one pass. Hosts and the black-box checks compare its
// bytes, so it must stay byte for byte what the JSON library wrote before: the context built
// with XML escapes, then dumped compactly with every byte sequence that is not UTF-8 replaced
// by U+FFFD.
#include "vorn/hook_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "selftest/support/text.h"

namespace selftest::vorn {
namespace {

using ::vorn::SpoolMessage;

// The output as the JSON library writes it.
std::string library_output(const std::vector<SpoolMessage>& messages) {
  std::string context = "<vorn_messages>\n";
  for (const SpoolMessage& message : messages) {
    context += "<message from=\"" + escaped_for_xml(message.from_id) + "\">" +
               escaped_for_xml(message.body) + "</message>\n";
  }
  context += "</vorn_messages>";
  // ordered_json keeps insertion order; the plain json type sorts its keys and would put
  // additionalContext before hookEventName.
  nlohmann::ordered_json output;
  output["hookSpecificOutput"]["hookEventName"] = "UserPromptSubmit";
  output["hookSpecificOutput"]["additionalContext"] = std::move(context);
  // An indent of -1 gives compact output, and false leaves valid non-ASCII text as raw UTF-8.
  // Without the replace handler, dump would throw on invalid UTF-8.
  return output.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

struct TrickyText {
  const char* name;
  std::string text;
};
void PrintTo(const TrickyText& text, std::ostream* out) { *out << text.name; }

const std::vector<TrickyText>& tricky_texts() {
  // Texts with a NUL inside need an explicit length, since a bare literal would end there: 33 is
  // the 32 bytes 0x00 to 0x1f plus 0x7f.
  static const std::vector<TrickyText> texts = {
      {"Empty", ""},
      {"Plain", "Hello from integration test"},
      {"Quotes", "say \"hi\" and 'bye'"},
      {"Backslashes", "C:\\path\\ and \\\\server and a trailing \\"},
      {"XmlSpecials", "<b>bold</b> & <i>x < y > z</i> &amp;"},
      {"LineEnds", "one\ntwo\r\nthree\r"},
      {"EveryControlCharacter",
       std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                   "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f",
                   33)},
      {"MultiByte",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe3\x82\xa8 \xef\xbf\xbf \xf4\x8f\xbf\xbf"},
      {"C1Controls", "\xc2\x80\xc2\x9b\xc2\x9f"},
      {"LoneContinuationBytes", "a\x80 b\xbf c\x80\x80\x80"},
      {"InvalidLeadBytes", "\xc0\xc1\xf5\xf8\xfc\xfe\xff"},
      {"OverlongForms", "\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf \xe0\x9f\xbf"},
      {"Surrogates", "\xed\xa0\x80 \xed\xbf\xbf \xed\x9f\xbf"},
      {"PastLastCodePoint", "\xf4\x90\x80\x80 \xf7\xbf\xbf\xbf"},
      {"TruncatedAtEnd", "ok \xe2\x82"},
      {"TruncatedBeforeSpecial", "\xe2\x82<\xf0\x9f\x98\"\xc3&\xe2'\xf0>"},
      {"TruncatedBeforeControl", "\xe2\x82\n\xf0\x9f\x98\x01"},
      {"TruncatedBeforeLead", "\xe2\x82\xe2\x82\xac\xc3\xc3\xa9"},
      {"NulInside", std::string("a\0b", 3)},
      {"LongRun", std::string(100000, 'x') + "\xff" + std::string(100000, 'y')},
  };
  return texts;
}

class HookOutputMatchesLibrary : public testing::TestWithParam<TrickyText> {};

TEST_P(HookOutputMatchesLibrary, AsBodyAndAsSender) {
  const std::string& text = GetParam().text;
  // The text is tried as body, as sender and as both; the second message in the last shape shows
  // whether a sequence cut short earlier disturbs what follows.
  const std::vector<std::vector<SpoolMessage>> shapes = {
      {{1, "friend", text}},
      {{1, text, "body"}},
      {{1, text, text}, {2, "second", "after " + text}},
  };
  for (const auto& messages : shapes) {
    EXPECT_EQ(::vorn::hook_check_output(messages), library_output(messages));
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, HookOutputMatchesLibrary, testing::ValuesIn(tricky_texts()),
                         [](const testing::TestParamInfo<TrickyText>& info) {
                           // Googletest accepts only letters, digits and underscores here, and no
                           // name twice.
                           return std::string(info.param.name);
                         });

// Short texts from an alphabet rich in the bytes that change state (quote, backslash, XML
// specials, controls, lead and continuation bytes of every length), in every mix.
TEST(HookOutput, MatchesLibraryOnManyShortByteMixes) {
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // the letter a included.
  static constexpr char alphabet_bytes[] =
      "\"\\<>&'\n\x01\x7f"
      "a\x80\x8f\x90\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
  const std::string_view alphabet(alphabet_bytes, sizeof alphabet_bytes - 1);
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 generator(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 8);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t count = length(generator); count > 0; --count)
      text += alphabet[pick(generator)];
    const std::vector<SpoolMessage> messages = {{1, text, text}};
    ASSERT_EQ(::vorn::hook_check_output(messages), library_output(messages))
        << "text bytes: " << testing::PrintToString(text);
  }
}

// Senders repeat every seven messages (index 0 and 7 are both sender-0), so grouping by sender
// would change the bytes.
TEST(HookOutput, ManyMessagesKeepTheirOrder) {
  std::vector<SpoolMessage> messages;
  for (int index = 0; index < 1000; ++index) {
    messages.push_back({index + 1, "sender-" + std::to_string(index % 7),
                        "message " + std::to_string(index) + ": <ping> & \"pong\""});
  }
  EXPECT_EQ(::vorn::hook_check_output(messages), library_output(messages));
}

}  // namespace
}  // namespace selftest::vorn
