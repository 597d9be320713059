// deliver: what it refuses, what it stores and that concurrent senders lose nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "selftest/vorn/deliver_refusal.h"
#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {

// Lets a failure show the case by its name; without it googletest would fall back to dumping the
// bytes of the struct.
void PrintTo(const RefusalCase& test_case, std::ostream* out) { *out << test_case.name; }

// googletest accepts only letters, digits and underscores in these names, and each must be unique
// within its instantiation.
std::string refusal_case_name(const testing::TestParamInfo<RefusalCase>& info) {
  return info.param.name;
}

namespace {

TEST_P(DeliverRefusal, ExitsOneWithMessageAndStoresNothing) {
  ScratchHome home;
  // A valid recipient with a perch: cases that use it can only be refused for their sender or
  // body. It also gives "../vornery/real-agent" a real target to reach if the path were followed.
  home.register_agent("real-agent", "real-session");
  // "a" exists as a directory so that "a/b" would reach a real place if it were followed.
  std::filesystem::create_directories(home.vornery() / "a" / "b");
  if (GetParam().recipient_registered) home.register_agent(GetParam().recipient, "other-session");

  const ChildResult result = home.deliver(GetParam().recipient, GetParam().sender, GetParam().body);

  EXPECT_EQ(result.exit_status, 1);
  // The prefix shows that deliver itself refused, and that the status 1 does not come from some
  // other failure.
  EXPECT_TRUE(result.stderr_bytes.starts_with("vorn: deliver: ")) << result.stderr_bytes;
  // The whole home is searched, not just one perch, because a name wrongly taken as a path could
  // put the spool or the marker in another directory.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    EXPECT_NE(entry.path().filename(), "spool.db") << entry.path();
    EXPECT_NE(entry.path().filename(), ".has-messages") << entry.path();
  }
}

// Some literals are split because a hex escape takes in every hex digit that follows: "\x07b"
// would be a single escape, while "\x07" "b" is a bell and then a letter. "\xaegnp" needs no
// split, as g is not a hex digit. The last body is 1048577 bytes, one more than the longest body
// that DeliverBody expects to be accepted.
INSTANTIATE_TEST_SUITE_P(
    Recipients, DeliverRefusal,
    testing::Values(RefusalCase{"Empty", ""}, RefusalCase{"Dot", "."}, RefusalCase{"DotDot", ".."},
                    RefusalCase{"Slash", "a/b"}, RefusalCase{"Backslash", "a\\b"},
                    RefusalCase{"Traversal", "../vornery/real-agent"},
                    RefusalCase{"NoPerch", "no-such-agent"},
                    RefusalCase{"EmptySender", "real-agent", ""},
                    RefusalCase{"SenderWithEscape", "real-agent", "boss\x1b[31m"},
                    RefusalCase{"SenderWithBell", "real-agent",
                                "a\x07"
                                "b"},
                    RefusalCase{"SenderWithLineFeed", "real-agent", "a\nb"},
                    RefusalCase{"SenderWithDelete", "real-agent", "a\x7f"},
                    RefusalCase{"SenderWithC1", "real-agent", "a\xc2\x9b"},
                    RefusalCase{"SenderWithRightToLeftOverride", "real-agent",
                                "evil\xe2\x80\xaegnp"},
                    RefusalCase{"SenderWithLeftToRightIsolate", "real-agent",
                                "a\xe2\x81\xa6"
                                "b"},
                    RefusalCase{"SenderWithArabicLetterMark", "real-agent", "a\xd8\x9c"},
                    RefusalCase{"RecipientWithC1",
                                "a\xc2\x85"
                                "b",
                                "sender", "body", true},
                    RefusalCase{"RecipientWithRightToLeftOverride",
                                "a\xe2\x80\xae"
                                "b",
                                "sender", "body", true},
                    RefusalCase{"BodyOverTheLimit", "real-agent", "sender",
                                std::string(message_body_limit + 1, 'm')}),
    refusal_case_name);

TEST(Deliver, StoresBodyBytesThenMarksAndCheckShowsIt) {
  ScratchHome home;
  const auto perch = home.register_agent("chain-agent", "test-session-chain-007");

  const ChildResult delivered = home.deliver("chain-agent", "test-sender", "Chain test message\n");

  ASSERT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  EXPECT_EQ(delivered.stdout_bytes, "");
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
  // Read before any hook runs, while the row must still count as undelivered; the hook-check below
  // is what shows the message and clears the marker.
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].from_id, "test-sender");
  EXPECT_EQ(rows[0].body, "Chain test message\n");
  EXPECT_EQ(rows[0].ttl_seconds, 0);
  EXPECT_EQ(rows[0].delivered, 0);

  const ChildResult check = home.run_hook("hook-check", "test-session-chain-007");
  EXPECT_EQ(check.exit_status, 0) << check.stderr_bytes;
  EXPECT_NE(check.stdout_bytes.find("Chain test message"), std::string::npos) << check.stdout_bytes;
  EXPECT_FALSE(std::filesystem::exists(perch / ".has-messages"));

  // The message has been shown once by hook-check, so the next hook must find nothing left to
  // print.
  const ChildResult idle = home.run_hook("hook-idle", "test-session-chain-007");
  EXPECT_EQ(idle.exit_status, 0) << idle.stderr_bytes;
  EXPECT_EQ(idle.stdout_bytes, "");
}

TEST(Deliver, KeepsBytesThatAreNotTextAndCheckStillPrintsValidJson) {
  ScratchHome home;
  const auto perch = home.register_agent("bytes-agent", "bytes-session");
  // The length is given because the constructor would otherwise stop at the NUL: 19 bytes stand
  // before it and 7 after it, which makes 27. The bytes 0xff and 0xfe never occur in valid UTF-8.
  const std::string body("caf\xc3\xa9 \xff\xfe and a NUL \0 inside", 27);

  ASSERT_EQ(home.deliver("bytes-agent", "sender", body).exit_status, 0);

  EXPECT_EQ(read_spool(perch / "spool.db")[0].body, body);
  const ChildResult check = home.run_hook("hook-check", "bytes-session");
  EXPECT_EQ(check.exit_status, 0) << check.stderr_bytes;
  // Only the valid UTF-8 part is looked for, since JSON text cannot carry the bytes 0xff and 0xfe
  // as they are. The spool, checked above, must hold them unchanged.
  EXPECT_NE(check.stdout_bytes.find("caf\xc3\xa9"), std::string::npos) << check.stdout_bytes;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
}

// The body travels as bytes from standard input to the spool and on to the hook output: no line
// end is translated and no byte ends the input early (a Ctrl-Z would in a Windows text stream),
// whatever its size. The hook output is one line, ended by a single line feed.
struct BodyCase {
  // Also serves as the test's name, so it is limited to letters, digits and underscores.
  const char* name;
  std::string body;
};
void PrintTo(const BodyCase& test_case, std::ostream* out) { *out << test_case.name; }

class DeliverBody : public testing::TestWithParam<BodyCase> {};

TEST_P(DeliverBody, IsStoredAsGivenAndShownAsOneLine) {
  ScratchHome home;
  const auto perch = home.register_agent("body-agent", "body-session");

  const ChildResult delivered = home.deliver("body-agent", "sender", GetParam().body);

  ASSERT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes; EXPECT_EQ would print
  // both bodies, which can be 1 MiB each.
  EXPECT_TRUE(rows[0].body == GetParam().body) << "stored " << rows[0].body.size() << " of "
                                               << GetParam().body.size() << " bytes, or others";
  const ChildResult check = home.run_hook("hook-check", "body-session");
  EXPECT_EQ(check.exit_status, 0) << check.stderr_bytes;
  const std::string& out = check.stdout_bytes;
  // Line feeds of the body must appear as JSON escapes, so the only raw one is the end of the
  // output. With "first line\nsecond line\n", an unescaped body would bring the count to 3.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "not one line";
  EXPECT_TRUE(out.ends_with("}\n")) << "line end translated";
  EXPECT_EQ(out.find('\r'), std::string::npos) << "a carriage return came out raw";
  // Parsing undoes the JSON escapes, so the body must come back byte for byte, its carriage
  // returns and control characters included. It is searched for rather than compared, which leaves
  // room for other text around it. Output that is not JSON makes parse throw, and that fails the
  // test.
  const auto context = nlohmann::json::parse(out)["hookSpecificOutput"]["additionalContext"];
  EXPECT_NE(context.get<std::string>().find(GetParam().body), std::string::npos);
}

// The last body is exactly 1048576 bytes, the largest that is accepted; one byte more is the
// BodyOverTheLimit refusal.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DeliverBody,
    testing::Values(BodyCase{"LineFeeds", "first line\nsecond line\n"},
                    BodyCase{"CarriageReturnLineFeeds", "first line\r\nsecond line\r\n"},
                    BodyCase{"ControlZ", "before \x1a after"},
                    BodyCase{"AtTheLimit", std::string(message_body_limit, 'm')}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// Names outside ASCII reach vorn through its command line and the file system unchanged (on
// Windows neither passes through the ANSI code page).
TEST(Deliver, RecipientAndSenderOutsideAsciiArriveIntact) {
  // Written as UTF-8 bytes so that the names do not depend on how the compiler reads the source
  // file. They mix two-byte and three-byte sequences.
  const std::string agent = "\xd0\xb0\xd0\xb3\xd0\xb5\xd0\xbd\xd1\x82-\xe3\x82\xa8";
  const std::string sender = "\xce\xb1\xce\xb2-\xc3\xbc";
  ScratchHome home;
  const auto perch = home.register_agent(agent, "unicode-session");

  const ChildResult delivered = home.deliver(agent, sender, "body");

  ASSERT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].from_id, sender);
  const ChildResult check = home.run_hook("hook-check", "unicode-session");
  EXPECT_EQ(check.exit_status, 0) << check.stderr_bytes;
  EXPECT_NE(check.stdout_bytes.find(sender), std::string::npos) << check.stdout_bytes;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
}

TEST(Deliver, AppendsToSpoolCreatedByOthers) {
  ScratchHome home;
  const auto perch = home.register_agent("busy-agent", "busy-session");
  // The spool already exists with a row in it before vorn first opens it, so deliver has to add to
  // the database and not start a new one.
  seed_spool(perch / "spool.db", {{"friend", "first", 0, 0, 1}});

  ASSERT_EQ(home.deliver("busy-agent", "sender", "second").exit_status, 0);

  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].body, "second");
}

// A stored message is a delivered one, marker or not: a sender told otherwise sends it again.
TEST(Deliver, StoredMessageWhoseMarkerCannotBeMadeIsDeliveredAndShown) {
  ScratchHome home;
  const auto perch = home.register_agent("marker-agent", "marker-session");
  // A directory with something in it stands where the marker file belongs: it can neither be
  // opened for writing as a file nor be removed by a plain, non-recursive remove.
  std::filesystem::create_directories(perch / ".has-messages" / "in the way");

  const ChildResult delivered = home.deliver("marker-agent", "sender", "stored all the same");

  EXPECT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  // Success and a message on standard error go together here: the exit status speaks for the
  // stored message, the text for the marker.
  EXPECT_TRUE(delivered.stderr_bytes.starts_with("vorn: deliver: "));
  EXPECT_NE(delivered.stderr_bytes.find("marker could not be made"), std::string::npos)
      << delivered.stderr_bytes;
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body, "stored all the same");

  // The hook must get the message from the spool although no marker file could be made.
  const ChildResult check = home.run_hook("hook-check", "marker-session");
  EXPECT_EQ(check.exit_status, 0);
  EXPECT_NE(check.stdout_bytes.find("stored all the same"), std::string::npos)
      << check.stderr_bytes;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
}

// A refused name is shown to the user as text, never as commands to the terminal.
TEST(Deliver, RefusedRecipientIsEchoedWithControlCharactersEscaped) {
  ScratchHome home;
  // Covers the different kinds of control character: escape and bell, a line feed, and a C1
  // control (U+009B), which takes two bytes in UTF-8.
  const std::string recipient = "ghost\x1b[31m\x07\nline\xc2\x9b";

  const ChildResult result = home.deliver(recipient, "sender", "body");

  EXPECT_EQ(result.exit_status, 1);
  const std::string& error = result.stderr_bytes;
  EXPECT_NE(error.find("\"ghost\\x1b[31m\\x07\\nline\\u{9b}\""), std::string::npos) << error;
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
  EXPECT_EQ(error.find('\x07'), std::string::npos);
  EXPECT_EQ(error.find("\xc2\x9b"), std::string::npos);
  // The first line feed must be the very last byte, so the one inside the name cannot have come
  // out raw.
  EXPECT_EQ(error.find('\n'), error.size() - 1) << "the message is not one line: " << error;
}

TEST(Deliver, ConcurrentSendersLoseNothing) {
  constexpr int sender_count = 8;
  constexpr int messages_per_sender = 25;
  ScratchHome home;
  const auto perch = home.register_agent("popular-agent", "popular-session");

  // Sized in full before the threads start, and each thread appends only to its own inner vector,
  // so the results need no lock. They are read only after all the threads have been joined.
  std::vector<std::vector<ChildResult>> results(sender_count);
  std::vector<std::thread> senders;
  for (int sender = 0; sender < sender_count; ++sender) {
    senders.emplace_back([&home, &results, sender] {
      for (int message = 0; message < messages_per_sender; ++message) {
        // Each sender waits for one deliver to end before it starts the next, so up to 8 vorn
        // processes at a time compete for the same spool.
        results[sender].push_back(home.deliver(
            "popular-agent", "sender-" + std::to_string(sender),
            "message " + std::to_string(message) + " of sender " + std::to_string(sender)));
      }
    });
  }
  for (std::thread& thread : senders) thread.join();

  for (const auto& of_sender : results) {
    for (const ChildResult& result : of_sender)
      EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  }
  // Each body names its message and its sender, so all 8 * 25 = 200 are different, and a single
  // lost message leaves the set at 199.
  std::set<std::string> bodies;
  for (const SpoolRow& row : read_spool(perch / "spool.db")) bodies.insert(row.body);
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(sender_count * messages_per_sender));
}

}  // namespace
}  // namespace selftest::vorn
