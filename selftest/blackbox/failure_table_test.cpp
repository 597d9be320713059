// Every failure message of every case, each provoked by a scripted fake_vorn (or by a CLI that
// cannot be started) and checked as the whole report of a one-case run: the message byte for
// byte, at the line and column of the failing step in tests/hook_chain.cpp. Rows with no step are
// runs the case must pass. Every row also checks that the run leaves nothing behind. The rows of
// one platform alone are in failure_table_*_test.cpp (see failure_table.h).

#include "selftest/blackbox/failure_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "selftest/blackbox/fake_script.h"
#include "selftest/blackbox/passing_scripts.h"
#include "selftest/blackbox/platform.h"
#include "selftest/blackbox/run_support.h"
#include "selftest/blackbox/source_locator.h"
#include "selftest/support/files.h"
#include "selftest/support/os_error_texts.h"
#include "selftest/support/text.h"

namespace selftest::blackbox {
namespace {

using fake_vorn::print_stderr;
using fake_vorn::print_stdout;
using fake_vorn::run_sql;
using fake_vorn::script;
using fake_vorn::write_file;

// first_runs() is also called from failure_table_posix_test.cpp. These strings are ready by then,
// because googletest evaluates ValuesIn(...) when InitGoogleTest registers the tests, not during
// static initialization.
const std::string drain_case = "hook_check_drains_pending_message";
const std::string clear_case = "hook_check_clears_idle_ready";
const std::string set_case = "hook_idle_sets_idle_ready";
const std::string idle_drain_case = "hook_idle_leaves_messages_for_poll";
const std::string cache_case = "session_cache_populated_on_lookup";

// Keys under which a row hands fake_vorn the script of one subcommand. A subcommand without a key
// prints nothing, leaves the perch alone and exits 0, so an empty list stands for a CLI that does
// nothing.
const std::string idle_script = fake_vorn::script_variable("hook-idle");
const std::string deliver_script = fake_vorn::script_variable("deliver");

// The bytes go into the script once, in hex, so it stays short however much is printed. The count
// is of repetitions, not bytes: three bytes 349525 times make 1048575, one short of a mebibyte.
std::string repeat_action(std::string_view stream, std::string_view bytes, std::size_t count) {
  return std::string(stream) + "_repeat=" + fake_vorn::to_hex(bytes) + "*" + std::to_string(count);
}

// The step texts in this file are the opening of a call as tests/hook_chain.cpp spells it.
// step_position finds the expected line and column from them, so rewording such a call there means
// changing its text here too.
const std::string empty_blank = "check(harness::is_blank(";
const std::string empty_got = "hook-check with no messages should produce empty stdout, got: ";

std::vector<Row> empty_check_rows() {
  std::vector<Row> rows = {
      fails("empty_exit_1", empty_case, {{check_script, "exit=1"}}, empty_exit,
            equality("hook-check should always exit 0", "1", "0")),
      fails("empty_exit_1_judged_by_exit_code_alone", empty_case,
            {{check_script, script({print_stdout("{}"), "exit=1"})}}, empty_exit,
            equality("hook-check should always exit 0", "1", "0")),
      fails("empty_exit_255", empty_case, {{check_script, "exit=255"}}, empty_exit,
            equality("hook-check should always exit 0", "255", "0")),
      fails("empty_killed", empty_case, {{check_script, abrupt_end().action}}, empty_exit,
            equality("hook-check should always exit 0", abrupt_end().reported_exit_code, "0")),
      fails("empty_braces", empty_case, {{check_script, print_stdout("{}")}}, empty_blank,
            empty_got + "{}"),
      fails("empty_text_between_line_feeds", empty_case,
            {{check_script, print_stdout("\nhello\n")}}, empty_blank, empty_got + "\nhello\n"),
      fails("empty_text_inside_blanks", empty_case, {{check_script, print_stdout(" \t x \r\n")}},
            empty_blank, empty_got + " \t x \r\n"),
      fails("empty_zero_width_space_is_not_white_space", empty_case,
            {{check_script, print_stdout("\u200b")}}, empty_blank, empty_got + "\u200b"),
      fails("empty_invalid_bytes", empty_case, {{check_script, print_stdout("\xff\xfe")}},
            empty_blank, empty_got + "\uFFFD\uFFFD"),
      fails("empty_truncated_sequence", empty_case,
            {{check_script, print_stdout(std::string("a\xe2\x82") + "b")}}, empty_blank,
            empty_got + "a\uFFFDb"),
      fails("empty_encoded_surrogate", empty_case, {{check_script, print_stdout("\xed\xa0\x80")}},
            empty_blank, empty_got + "\uFFFD\uFFFD\uFFFD"),
      fails("empty_overlong_encoding", empty_case, {{check_script, print_stdout("\xc0\xaf")}},
            empty_blank, empty_got + "\uFFFD\uFFFD"),
      fails("empty_a_megabyte_shown_whole", empty_case,
            {{check_script, repeat_action("stdout", "ab\n", 349525)}}, empty_blank,
            empty_got + repeated("ab\n", 349525)),
      passes("empty_nothing_printed", empty_case, {}),
      passes("empty_line_feed", empty_case, {{check_script, print_stdout("\n")}}),
      passes("empty_carriage_return_line_feed", empty_case, {{check_script, print_stdout("\r\n")}}),
      passes("empty_blanks_and_tabs", empty_case, {{check_script, print_stdout(" \t")}}),
      passes("empty_vertical_tab_form_feed", empty_case, {{check_script, print_stdout("\v\f")}}),
      passes("empty_no_break_space", empty_case, {{check_script, print_stdout("\u00a0")}}),
      passes("empty_next_line", empty_case, {{check_script, print_stdout("\u0085")}}),
      passes("empty_wide_spaces", empty_case,
             {{check_script, print_stdout("\u2003\u3000\u2028\u2029\u202f")}}),
      passes("empty_stderr_not_examined", empty_case, {{check_script, print_stderr("warning\n")}}),
      passes("empty_megabytes_on_both_streams", empty_case,
             {{check_script,
               script({repeat_action("stderr", "e", 1 << 20), repeat_action("stdout", " ", 1 << 20),
                       repeat_action("stderr", "e", 1 << 20)})}}),
  };
  return rows;
}

const std::string drain_exit = "check_eq(output.exit_code, 0";
const std::string drain_key = "check(contains(out, \"hookSpecificOutput\")";
const std::string drain_body = "check(contains(out, \"Hello from integration test\")";
const std::string drain_wrapper = "check(contains(out, \"vorn_messages\")";
const std::string drain_marker = "check(!fixture::exists(perch / \".has-messages\")";
// Counts rows whose delivered column is exactly 1: a row marked 2 gives 0 and two marked rows give
// 2, so both too few and too many fail.
const std::string drain_delivered = "check_eq(delivered, 1";
// To fail this count and not the delivered one, the row inserts a second message after the UPDATE:
// delivered stays 1 and pending becomes 1.
const std::string drain_pending = "check_eq(pending, 0";

std::vector<Row> drain_rows() {
  const std::string shows = print_stdout(drain_output);
  const std::string clears = "remove=.has-messages";
  const std::string marks = run_sql("UPDATE messages SET delivered = 1;");
  const std::string key_got = "hook-check should output hookSpecificOutput JSON, got: ";
  const std::string capitalised =
      R"({"Hookspecificoutput":"<vorn_messages>Hello from integration test</vorn_messages>"})";
  const std::string no_body =
      "{\"hookSpecificOutput\":{\"additionalContext\":"
      "\"<vorn_messages></vorn_messages>\"}}\n";
  const std::string no_wrapper = "hookSpecificOutput: Hello from integration test\n";
  const std::string delivered = "spool message should be marked delivered after hook-check";
  const std::string pending = "no pending messages should remain after hook-check";
  return {
      fails("drain_exit_1", drain_case, {{check_script, script({shows, clears, marks, "exit=1"})}},
            drain_exit, equality("hook-check should always exit 0", "1", "0")),
      fails("drain_nothing_printed", drain_case, {{check_script, script({clears, marks})}},
            drain_key, key_got),
      fails("drain_key_with_capital_first_letter", drain_case,
            {{check_script, script({print_stdout(capitalised), clears, marks})}}, drain_key,
            key_got + capitalised),
      fails("drain_no_body", drain_case,
            {{check_script, script({print_stdout(no_body), clears, marks})}}, drain_body,
            "hook-check should include message body in output, got: " + no_body),
      fails("drain_no_wrapper", drain_case,
            {{check_script, script({print_stdout(no_wrapper), clears, marks})}}, drain_wrapper,
            "hook-check should wrap messages in vorn_messages XML, got: " + no_wrapper),
      fails("drain_keeps_marker", drain_case, {{check_script, script({shows, marks})}},
            drain_marker, ".has-messages sentinel should be cleared after hook-check drain"),
      fails("drain_row_not_marked", drain_case, {{check_script, script({shows, clears})}},
            drain_delivered, equality(delivered, "0", "1")),
      fails("drain_row_deleted", drain_case,
            {{check_script, script({shows, clears, run_sql("DELETE FROM messages;")})}},
            drain_delivered, equality(delivered, "0", "1")),
      fails(
          "drain_row_marked_with_2", drain_case,
          {{check_script, script({shows, clears, run_sql("UPDATE messages SET delivered = 2;")})}},
          drain_delivered, equality(delivered, "0", "1")),
      fails(
          "drain_extra_delivered_row", drain_case,
          {{check_script,
            script({shows, clears,
                    run_sql("INSERT INTO messages (from_id, body, created_at) VALUES ('x', 'y', 0);"
                            "UPDATE messages SET delivered = 1;")})}},
          drain_delivered, equality(delivered, "2", "1")),
      fails(
          "drain_second_row_left_pending", drain_case,
          {{check_script,
            script(
                {shows, clears, marks,
                 run_sql(
                     "INSERT INTO messages (from_id, body, created_at) VALUES ('x', 'y', 0);")})}},
          drain_pending, equality(pending, "1", "0")),
      fails("drain_spool_replaced_by_directory", drain_case,
            {{check_script, script({shows, clears, "remove=spool.db", "mkdir=spool.db"})}},
            {"spool::open_spool(", 2}, opening_a_directory_as_spool_error()),
      fails("drain_table_dropped", drain_case,
            {{check_script, script({shows, clears, run_sql("DROP TABLE messages;")})}},
            "spool::query_count(", "no such table: messages (SQLite error 1)"),
      fails("drain_spool_not_a_database", drain_case,
            {{check_script,
              script({shows, clears, write_file("spool.db", repeated("not a database. ", 64))})}},
            "spool::query_count(", "file is not a database (SQLite error 26)"),
      passes("drain_passes", drain_case, {{check_script, script({shows, clears, marks})}}),
      passes(
          "drain_texts_in_any_order", drain_case,
          {{check_script,
            script({print_stdout("vorn_messages\nHello from integration test\nhookSpecificOutput"),
                    clears, marks})}}),
  };
}

// assert_eq steps report the bare comparison, so their rows expect plain_equality; check_eq steps
// carry a message of their own, so theirs expect equality with that message.
const std::string clear_exit = "assert_eq(output.exit_code, 0";
// Anything at the path counts as the marker, a directory included, so replacing the file by a
// directory does not clear it.
const std::string clear_marker = "check(!fixture::exists(perch / \".idle-ready\")";

// Two mirrored cases share this table. The clearing case starts with .idle-ready in place and the
// setting case without it, so a fake that has no script fails both, each for the opposite reason.
std::vector<Row> idle_marker_rows() {
  const std::string set_exit = "check_eq(output.exit_code, 0";
  const std::string set_marker = "check(fixture::exists(perch / \".idle-ready\")";
  const std::string cleared = ".idle-ready should be cleared by hook-check (agent is busy)";
  // The killed rows leave the marker's work undone and are still reported for the exit code, so
  // that is checked before the marker. Instructions run left to right: remove must precede mkdir
  // for the directory to take the marker's place.
  return {
      fails("clear_marker_left", clear_case, {}, clear_marker, cleared),
      fails("clear_marker_replaced_by_directory", clear_case,
            {{check_script, "remove=.idle-ready;mkdir=.idle-ready"}}, clear_marker, cleared),
      fails("clear_exit_1_after_clearing", clear_case,
            {{check_script, "remove=.idle-ready;exit=1"}}, clear_exit, plain_equality("1", "0")),
      fails("clear_killed", clear_case, {{check_script, abrupt_end().action}}, clear_exit,
            plain_equality(abrupt_end().reported_exit_code, "0")),
      passes("clear_passes", clear_case, {{check_script, "remove=.idle-ready"}}),
      fails("set_no_marker", set_case, {}, set_marker, ".idle-ready should be set by hook-idle"),
      fails("set_marker_in_inbox", set_case, {{idle_script, "touch=inbox/.idle-ready"}}, set_marker,
            ".idle-ready should be set by hook-idle"),
      fails("set_exit_3", set_case, {{idle_script, "touch=.idle-ready;exit=3"}}, set_exit,
            equality("hook-idle should always exit 0", "3", "0")),
      fails("set_killed", set_case, {{idle_script, abrupt_end().action}}, set_exit,
            equality("hook-idle should always exit 0", abrupt_end().reported_exit_code, "0")),
      passes("set_passes", set_case, {{idle_script, "touch=.idle-ready"}}),
      passes("set_directory_marker", set_case, {{idle_script, "mkdir=.idle-ready"}}),
      passes("set_marker_with_content", set_case,
             {{idle_script, write_file(".idle-ready", "idle\n")}}),
  };
}

// The inbox holds one .msg file when hook-idle starts, and the case wants it still there
// afterwards. Every row with a script sets the marker, so a missing marker cannot be what fails
// there.
std::vector<Row> idle_drain_rows() {
  const std::string marks = "touch=.idle-ready";
  const std::string exit = "assert_eq(output.exit_code, 0";
  // Asks for no bytes at all, which is stricter than the blank test of the empty case: a lone line
  // feed passes there and fails here.
  const std::string quiet = "check(output.stdout_text.empty()";
  const std::string count = "check_eq(messages, 1";
  // The extension is what follows the last dot, compared with case: .MSG and reply.msg.receipt do
  // not count. A file named just .msg has no extension, as in std::filesystem, while the directory
  // batch.msg counts. If inbox is missing or is a file, the listing itself fails before any count
  // is compared.
  const std::string listing = "fixture::count_entries_with_extension(";
  const std::string marker = "check(fixture::exists(perch / \".idle-ready\")";
  const std::string got =
      "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: ";
  const std::string remains = "inbox message should remain for poll to deliver";
  return {
      fails("idle_drain_no_marker", idle_drain_case, {}, marker,
            ".idle-ready should be set after hook-idle completes"),
      fails("idle_drain_exit_1", idle_drain_case, {{idle_script, script({marks, "exit=1"})}}, exit,
            plain_equality("1", "0")),
      fails("idle_drain_line_feed", idle_drain_case,
            {{idle_script, script({print_stdout("\n"), marks})}}, quiet, got + "\n"),
      fails("idle_drain_blanks", idle_drain_case,
            {{idle_script, script({print_stdout("  \t"), marks})}}, quiet, got + "  \t"),
      fails("idle_drain_shows_message", idle_drain_case,
            {{idle_script, script({print_stdout("Late message for idle drain\n"), marks})}}, quiet,
            got + "Late message for idle drain\n"),
      fails("idle_drain_message_removed", idle_drain_case,
            {{idle_script, script({marks, "remove=inbox/*.msg"})}}, count,
            equality(remains, "0", "1")),
      fails("idle_drain_message_moved_out", idle_drain_case,
            {{idle_script, script({marks, "move=inbox/*.msg:."})}}, count,
            equality(remains, "0", "1")),
      fails("idle_drain_message_renamed", idle_drain_case,
            {{idle_script, script({marks, "rename=inbox/*.msg:.done"})}}, count,
            equality(remains, "0", "1")),
      fails("idle_drain_upper_case_extension", idle_drain_case,
            {{idle_script, script({marks, "rename=inbox/*.msg:.MSG"})}}, count,
            equality(remains, "0", "1")),
      fails("idle_drain_second_message", idle_drain_case,
            {{idle_script, script({marks, "touch=inbox/reply.msg"})}}, count,
            equality(remains, "2", "1")),
      fails("idle_drain_directory_counts", idle_drain_case,
            {{idle_script, script({marks, "mkdir=inbox/batch.msg"})}}, count,
            equality(remains, "2", "1")),
      fails("idle_drain_inbox_removed", idle_drain_case,
            {{idle_script, script({marks, "remove=inbox"})}}, listing,
            os_error_texts().listing_a_missing_directory),
      fails("idle_drain_inbox_is_a_file", idle_drain_case,
            {{idle_script, script({marks, "remove=inbox", "touch=inbox"})}}, listing,
            os_error_texts().listing_a_file),
      passes("idle_drain_passes", idle_drain_case, {{idle_script, marks}}),
      passes("idle_drain_lock_file_not_counted", idle_drain_case,
             {{idle_script, script({marks, "touch=inbox/lock"})}}),
      passes("idle_drain_dot_msg_not_counted", idle_drain_case,
             {{idle_script, script({marks, "touch=inbox/.msg"})}}),
      passes("idle_drain_receipt_not_counted", idle_drain_case,
             {{idle_script, script({marks, "touch=inbox/reply.msg.receipt"})}}),
      passes("idle_drain_message_rewritten", idle_drain_case,
             {{idle_script, script({marks, "rename=inbox/*.msg:.read.msg"})}}),
  };
}

// The steps go from the exit code to the file's presence, its reading, the session id and the
// agent's name. A killed fake leaves no cache and is still reported for its exit code; an empty
// cache lacks both texts and is reported for the session id.
std::vector<Row> session_cache_rows() {
  const std::string exit = "assert_eq(output.exit_code, 0";
  const std::string populated = "check(fixture::exists(cache)";
  // Unlike standard output, the file must be valid UTF-8. The row for this holds both expected
  // texts ahead of the byte ff, so only the decoding can fail.
  const std::string read = "fixture::read_text_file(";
  const std::string session = "check(contains(content, agent.session_id)";
  const std::string agent = "check(contains(content, agent.name)";
  const std::string session_got = "session cache should contain the session_id, got: ";
  const std::string agent_got = "session cache should map session_id to vorn_id, got: ";
  // One level above the perch; the row that writes .session-cache in the perch itself fails as if
  // nothing had been written.
  const std::string cache = "../.session-cache";
  // The agent's name is right, but the session id ends in 999 where the case expects 006, so the
  // session check alone can catch it.
  const std::string other_session = "{\"test-session-cache-999\":\"cache-agent\"}\n";
  return {
      fails("cache_absent", cache_case, {}, populated,
            "session cache should be populated after hook-check lookup"),
      fails("cache_in_perch_instead", cache_case,
            {{check_script, write_file(".session-cache", "x")}}, populated,
            "session cache should be populated after hook-check lookup"),
      fails("cache_exit_1", cache_case, {{check_script, script({write_file(cache, ""), "exit=1"})}},
            exit, plain_equality("1", "0")),
      fails("cache_killed", cache_case, {{check_script, abrupt_end().action}}, exit,
            plain_equality(abrupt_end().reported_exit_code, "0")),
      fails("cache_is_a_directory", cache_case, {{check_script, "mkdir=" + cache}}, read,
            os_error_texts().reading_a_directory),
      fails("cache_invalid_utf8", cache_case,
            {{check_script, write_file(cache, "test-session-cache-006 cache-agent \xff")}}, read,
            "stream did not contain valid UTF-8"),
      fails("cache_empty", cache_case, {{check_script, write_file(cache, "")}}, session,
            session_got),
      fails("cache_other_session", cache_case, {{check_script, write_file(cache, other_session)}},
            session, session_got + other_session),
      fails("cache_without_agent", cache_case,
            {{check_script, write_file(cache, "\ntest-session-cache-006\n")}}, agent,
            agent_got + "\ntest-session-cache-006\n"),
      passes("cache_passes", cache_case,
             {{check_script, write_file(cache, R"({"test-session-cache-006":"cache-agent"})")}}),
      passes("cache_plain_line", cache_case,
             {{check_script, write_file(cache, "test-session-cache-006 cache-agent\n")}}),
  };
}

// One home goes through deliver, hook-check and hook-idle, and each run finds what the one before
// left. A row that fails at a later step therefore scripts the earlier runs to succeed; runs after
// the failing step need no script, because the case stops there.
std::vector<Row> full_chain_rows() {
  const std::string delivers = "touch=.has-messages";
  const std::string shows = script({print_stdout(chain_output), "remove=.has-messages"});
  const std::string idles = "touch=.idle-ready";
  const std::string deliver_exit = "check_eq(delivery.exit_code, 0";
  const std::string delivered_marker = "check(fixture::exists(perch / \".has-messages\")";
  const std::string check_exit = "assert_eq(checked.exit_code, 0";
  const std::string check_shows = "check(contains(checked.stdout_text,";
  // check_that steps have no message of their own: the report is "assertion failed: " and a fixed
  // wording of the condition, which the rows spell out and which is not the C++ text here.
  const std::string check_marker = "check_that(!fixture::exists(perch / \".has-messages\")";
  const std::string check_idle = "check_that(!fixture::exists(perch / \".idle-ready\")";
  const std::string idle_exit = "assert_eq(idled.exit_code, 0";
  const std::string idle_repeat = "check(!contains(idled.stdout_text,";
  const std::string idle_marker = "check(fixture::exists(perch / \".idle-ready\")";
  const std::string shows_got = "hook-check should output the delivered message, got: ";
  // Has the hook's key but no message. This case looks for the message text and, as the row
  // without a line feed shows, does not ask for the key.
  const std::string bare_key = "{\"hookSpecificOutput\":{}}\n";
  // deliver's standard error is quoted when its exit code is wrong, with ff shown as U+FFFD, and
  // ignored when the code is 0. The search for the message respects case, so "chain test message"
  // does not stand for "Chain test message".
  return {
      fails(
          "chain_deliver_exit_1", chain_case,
          {{deliver_script, script({print_stderr("vorn: no perch for chain-agent\n"), "exit=1"})}},
          deliver_exit,
          equality("deliver should exit 0, stderr: vorn: no perch for chain-agent\n", "1", "0")),
      fails("chain_deliver_invalid_stderr", chain_case,
            {{deliver_script, script({print_stderr("bad \xff\n"), "exit=2"})}}, deliver_exit,
            equality("deliver should exit 0, stderr: bad \uFFFD\n", "2", "0")),
      fails("chain_deliver_killed", chain_case, {{deliver_script, abrupt_end().action}},
            deliver_exit,
            equality("deliver should exit 0, stderr: ", abrupt_end().reported_exit_code, "0")),
      fails("chain_deliver_leaves_no_marker", chain_case, {}, delivered_marker,
            ".has-messages should be set after deliver"),
      fails("chain_check_exit_1", chain_case,
            {{deliver_script, delivers}, {check_script, script({shows, "exit=1"})}}, check_exit,
            plain_equality("1", "0")),
      fails("chain_check_silent", chain_case, {{deliver_script, delivers}}, check_shows, shows_got),
      fails("chain_check_other_text", chain_case,
            {{deliver_script, delivers}, {check_script, print_stdout(bare_key)}}, check_shows,
            shows_got + bare_key),
      fails("chain_check_wrong_letter_case", chain_case,
            {{deliver_script, delivers}, {check_script, print_stdout("chain test message")}},
            check_shows, shows_got + "chain test message"),
      fails("chain_check_keeps_marker", chain_case,
            {{deliver_script, delivers}, {check_script, print_stdout(chain_output)}}, check_marker,
            "assertion failed: !perch.join(\".has-messages\").exists()"),
      fails("chain_check_leaves_idle_marker", chain_case,
            {{deliver_script, script({delivers, "touch=.idle-ready"})}, {check_script, shows}},
            check_idle, "assertion failed: !perch.join(\".idle-ready\").exists()"),
      fails("chain_idle_exit_1", chain_case,
            {{deliver_script, delivers},
             {check_script, shows},
             {idle_script, script({idles, "exit=1"})}},
            idle_exit, plain_equality("1", "0")),
      fails("chain_idle_repeats_message", chain_case,
            {{deliver_script, delivers},
             {check_script, shows},
             {idle_script, script({print_stdout(chain_output), idles})}},
            idle_repeat, "hook-idle should NOT re-output already drained messages"),
      fails("chain_idle_leaves_no_marker", chain_case,
            {{deliver_script, delivers},
             {check_script, shows},
             {idle_script, print_stdout("idle\n")}},
            idle_marker, ".idle-ready should be set after hook-idle"),
      passes("chain_passes", chain_case,
             {{deliver_script, delivers}, {check_script, shows}, {idle_script, idles}}),
      passes(
          "chain_deliver_output_not_examined", chain_case,
          {{deliver_script, script({print_stdout("queued\n"), print_stderr("note\n"), delivers})},
           {check_script, shows},
           {idle_script, script({print_stdout("something else"), idles})}}),
      passes("chain_message_without_line_feed", chain_case,
             {{deliver_script, delivers},
              {check_script, script({print_stdout("Chain test message"), "remove=.has-messages"})},
              {idle_script, idles}}),
  };
}

}  // namespace

// Outside the unnamed namespace because failure_table_posix_test.cpp calls it too. Each entry
// gives a case, the call that first runs the CLI in it, and how the error begins when the CLI
// cannot be started or waited for. A case without an entry gets neither row.
std::vector<FirstRun> first_runs() {
  const std::string check = "driver::run_hook_check(";
  const std::string idle = "driver::run_hook_idle(";
  // The chain begins with deliver, which goes through run_cli. Its two failures share one text, so
  // only the system's error after the colon tells them apart.
  return {
      {empty_case, check, "failed to spawn hook-check", "failed to wait on hook-check"},
      {drain_case, check, "failed to spawn hook-check", "failed to wait on hook-check"},
      {clear_case, check, "failed to spawn hook-check", "failed to wait on hook-check"},
      {set_case, idle, "failed to spawn hook-idle", "failed to wait on hook-idle"},
      {idle_drain_case, idle, "failed to spawn hook-idle", "failed to wait on hook-idle"},
      {cache_case, check, "failed to spawn hook-check", "failed to wait on hook-check"},
      {chain_case, "driver::run_cli(", "deliver failed", "deliver failed"},
  };
}

namespace {

// Each case's first run of the CLI, when the CLI cannot be started.
std::vector<Row> missing_cli_rows() {
  std::vector<Row> rows;
  for (const FirstRun& run : first_runs()) {
    // For cache_case the label is session_cache_populated_on_lookup_cli_missing and the message is
    // "failed to spawn hook-check: " followed by the system's text. The script list is empty
    // because no CLI starts that could read one.
    rows.push_back(fails(run.case_name + "_cli_missing", run.case_name, {}, run.call,
                         run.spawn_text + ": " + os_error_texts().starting_a_missing_program,
                         Cli::missing));
  }
  return rows;
}

// Labels become test names within one instantiation, so they must be unique across all the parts,
// not just within one, and hold only letters, digits and underscores; googletest aborts on a
// duplicate or invalid name.
std::vector<Row> all_rows() {
  std::vector<Row> rows;
  // The functions are listed by pointer and so must share one signature. A new table of rows runs
  // only once it is named here.
  for (auto part : {empty_check_rows, drain_rows, idle_marker_rows, idle_drain_rows,
                    session_cache_rows, full_chain_rows, missing_cli_rows}) {
    std::vector<Row> more = part();
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

// The whole report is compared, so an extra or missing line fails as much as a wrong message. The
// rows instantiated in failure_table_posix_test.cpp run through this body too.
TEST_P(FailureTable, ReportsTheFailureOfTheStepThatFailed) {
  const Row& row = GetParam();
  Scratch scratch;
  // Any row.cli other than missing runs the scripted fake; fake_with_child_exits_ignored differs
  // only in the last argument below, which has the program start with SIGCHLD ignored.
  const std::string& program = row.cli == Cli::missing ? missing_cli_program : fake_program;
  ChildResult result = run_one_case(program, row.case_name, scratch, row.scripts,
                                    row.cli == Cli::fake_with_child_exits_ignored);

  if (!row.step) {
    EXPECT_EQ(normalized(result.stdout_bytes), passing_report(row.case_name));
    EXPECT_EQ(result.exit_status, 0);
  } else {
    // The position is looked up by text, so rows hold no line numbers to keep up to date. The
    // occurrence matters where a case makes the same call twice, as the drain case does with
    // open_spool.
    SourcePosition step = step_position(row.case_name, row.step->call, row.step->occurrence);
    EXPECT_EQ(normalized(result.stdout_bytes),
              failing_report(row.case_name, step.line, step.column, row.message));
    EXPECT_EQ(result.exit_status, 101);
  }
  // From here on the checks hold for passing and failing rows alike. This signal is the test
  // program's own: a killed fake must turn up in the report as an exit code, not bring the program
  // down with it.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{})
      << "the case's home outlived the run";
  // The fake records the pid of each run, so a process left behind can be found. With the missing
  // CLI nothing is recorded and the loop does nothing.
  for (const Invocation& invocation : recorded_invocations(scratch.record())) {
    EXPECT_TRUE(process_is_gone(invocation.pid))
        << "fake_vorn " << invocation.pid << " outlived the run";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureTable, testing::ValuesIn(all_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.label; });

// setup_home cannot create the home: the case stops at its first step, with the path concerned.
TEST(HomeCreation, FailureNamesThePathConcerned) {
  struct TemporaryBase {
    std::string name;
    bool is_file;
    std::string error;
  };
  const TemporaryBase bases[] = {
      {"missing", false, os_error_texts().creating_in_a_missing_directory},
      {"a-file", true, os_error_texts().creating_in_a_file},
  };
  for (const TemporaryBase& base : bases) {
    SCOPED_TRACE(base.name);
    Scratch scratch;
    // For "missing" nothing is created at this path, so the home's parent does not exist; for
    // "a-file" the parent exists but is no directory.
    std::filesystem::path temporary = scratch.root() / base.name;
    if (base.is_file) {
      std::ofstream(temporary) << "not a directory";
    }
    ChildResult result = run_one_case(fake_program, empty_case, scratch,
                                      {{temporary_directory_variable, utf8_text(temporary)}});
    SourcePosition step = step_position(empty_case, "fixture::setup_home(");
    // The path named is that of the home to be made, not of the base: for a-file it is the
    // .tmpXXXXXX entry inside a-file.
    std::string message = base.error + " at path \"" + utf8_text(temporary / ".tmpXXXXXX") + "\"";
    EXPECT_EQ(normalized(result.stdout_bytes),
              failing_report(empty_case, step.line, step.column, message));
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.stderr_bytes, "");
    EXPECT_TRUE(recorded_invocations(scratch.record()).empty()) << "the CLI ran without a home";
  }
}

}  // namespace
}  // namespace selftest::blackbox
