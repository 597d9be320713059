// A CLI with a fault, for hook_soak's own tests: it runs the reference vorn with its own
// arguments, environment and input, passes on what vorn printed and its exit code, and breaks
// a promise, chosen by SOAK_FAULT. The vorn it runs is the build for the tests with a busy wait
// of 1 s (`busy_wait`), which is all the faults' tests need: every held spool of a hunt and of
// its shrinking would otherwise cost the 5 s of the vorn that ships. The faults:
//   drop-every-third-delivery  every third deliver in a home reports success and stores nothing
//   show-twice                 hook-check prints vorn's output twice
//   idle-prints                hook-idle prints a line after vorn's (empty) output
//   forget-has-messages        deliver removes the recipient's .has-messages after vorn made it
//   emoji-replaced             hook-check writes U+FFFD for every four-byte character
//   non-ascii-dropped          hook-check drops every byte that is not ASCII
//   long-body-cut              deliver stores only the first 16 KiB of a longer body
//   last-byte-of-piece-dropped deliver drops the last byte of a body one byte past a multiple of
//                              16 KiB, as a read loop that takes a read of one byte for the end
//                              does
//   empty-envelope             hook-check with nothing to show prints an empty message list
//   bare-context               hook-check prints the text of its messages without the JSON
//                              around it
//   deletes-shown-rows         hook-check deletes the spool rows it marked delivered
//   stale-session-cache        hooks keep acting on the agent a session had when first seen
//   check-reads-unlocked       hook-check reads the waiting rows before it takes the lock, and
//                              shows what it read even when a check beside it took them
//   mark-all-after-show        hook-check marks every row delivered after vorn's show
//   marker-removed-after-show  hook-check removes .has-messages after vorn's show
//   marker-before-row          deliver makes the recipient's .has-messages a few ms before vorn
//                              stores the message, so a check in between removes it and the row
//                              then waits without it
//   hang-on-invalid-utf8       hook-check never ends when what it shows held invalid UTF-8
//   never-returns              no run ever ends (an hour)
//   unread-input               deliver exits 0 without reading its input or storing anything
//   blocks-on-special-file     every run reads each perch's info.json as it is, a FIFO too
//   idle-kept-without-spool    hook-check leaves .idle-ready in place when the agent has no spool
//   refuses-linked-home        every run fails as SQLite's no-follow open does when a folder on
//                              the way to the perches is a link: deliver exits 1, hooks show
//                              nothing
//   flood-rest-marked          hook-check marks every row delivered after a check that showed
//                              100 messages or 1 MiB, so the rest of a flood is never shown
//   senders-shifted            hook-check shows each message under the sender of the one before
//                              it, the first under the last one's, as a loop off by one would
//   markup-unescaped           hook-check writes the markup of its bodies as it is (&, <, >, ",
//                              '), so that a body's tags and comments are read as markup
//   tableless-spool-refused    every run exits 1 without running vorn when the spool of the
//                              agent it acts on is a file without the messages table
//   torn-cache-fails           hooks exit 1 without running vorn when .session-cache is not one
//                              JSON object
//   reshows-beside-slow-host   hook-check that finds another check of its agent still writing
//                              its output 100 ms after it began looking (a host that reads late)
//                              shows that check's messages too
//   half-made-spool-refused    deliver makes a missing spool a few ms before vorn makes its
//                              table, and exits 1 when it finds a spool without the table, as a
//                              CLI that makes the table only when it made the file
//   refuses-wide-senders       deliver refuses a sender with anything but ASCII letters, digits,
//                              "-" and "_", as a rule written for agent names would
// and what only the host profile (--host) looks for:
//   reads-terminal-input       hooks read their input even from a terminal, and so never end
//   marks-unwritten            hook-check lets vorn write to the wrapper when its own output
//                              cannot be written, so vorn marks what nobody saw
//   unwritable-exits-one       hook-check exits 1 when its output cannot be written, as a CLI
//                              that reports its failed write in its status does
//   swaps-delivered-roles      deliver stores its sender as the body and its body as the sender,
//                              as an insert with its columns the wrong way round does
//   keeps-control-names        deliver stores a sender with a control character as it is, which
//                              hook-check then writes as a JSON escape the host decodes
//   strips-recipient-controls  deliver drops the control characters of its recipient's name, so
//                              that a name with a hidden one reaches the agent it looks like
//   deliver-ignores-busy       deliver exits 0 when vorn could not store the message
//   waits-for-lock-forever     hook-check waits for a held spool however long it is held
//   table-defaults-expire      deliver makes a missing spool with a table whose ttl_seconds is 1
//                              by default, not 0, so that a row another program writes without a
//                              time to live expires a second after it was made
//   gives-up-early             deliver waits a tenth of a second for a held spool, not the busy
//                              wait, and then exits 1 without storing the message
//   json-trailing-garbage      hook-check prints a stray "}" after vorn's JSON
//   json-raw-surrogate         hook-check writes an encoded surrogate (ED A0 80) into its JSON
//   needs-session-variable     hooks without VORN_SESSION_ID print nothing and do nothing
//   shows-expired              hook-check also shows the rows whose time to live has passed
//   breaks-on-foreign-perch    hooks exit 1 when a perch has no readable info.json
//   ignores-trel-home          every run looks in HOME/.trel whatever TREL_HOME says
//   cache-folder-fails         hooks exit 1 after vorn when a folder stands at .session-cache
//   spool-open-to-others       every run leaves the spool of the agent it acted on readable by
//                              all (mode 0644)
//   doubles-file-output        hook-check writes its output twice when it goes to a regular file,
//                              as a CLI that takes a write that cannot wait for one that wrote
//                              nothing, and writes it all again
//   record-read-once           hooks take an agent whose info.json is longer than one read of
//                              16 KiB for no agent of theirs, as a CLI that reads a record with
//                              one read into a fixed buffer: they show nothing and do nothing
//   gives-up-on-full-pipe      hook-check shows nothing and does nothing when its output is a
//                              pipe with no room when it starts, as a CLI that takes a write that
//                              cannot wait and finds no room for a failure
//   reads-input-to-end         hooks read their standard input to its end, as a deliver's body is
//                              read, so that a host that keeps it open holds them up for ever
//   keeps-others-rights        deliver leaves its recipient's spool.db and .has-messages with
//                              the rights group and others had on them before it ran, as a CLI
//                              that makes private only the files it creates
//   unchecked-insert           deliver exits 0 when vorn failed for any reason but a held spool
//   empty-session-matches-first  hooks with an empty session id (variable or payload) act as the
//                              session of the first registered agent, as a prefix match would
//   empty-record-matches-any   hooks act on the perch whose record has an empty session id, when
//                              there is one, as if an empty id matched every session
//   no-home-fails              hooks exit 1 without running vorn when none of TREL_HOME, HOME
//                              and USERPROFILE is set
//   unreadable-body-stored     deliver takes a standard input that fails to be read for an empty
//                              one, and stores an empty body
//   refuses-long-paths         every run whose spool path passes 400 bytes is refused, as a
//                              fixed buffer would: deliver exits 1, hooks show nothing
//   writes-under-lock          hook-check holds its agent's spool locked for writing while its
//                              output goes to the host, so a host that reads late holds up every
//                              delivery to the agent
//   usage-exits-zero           a command line with no subcommand, or one vorn has not, prints the
//                              usage and exits 0, as a dispatcher that falls through does
//   refusals-exit-two          deliver exits 2 wherever vorn refused it with 1, as a CLI that
//                              reports every failure as a usage error does
//   path-names-delivered       deliver exits 0 without storing anything when its recipient is not
//                              one path component (".", "..", a "/" in it), as a CLI that
//                              returns the wrong status from its name check does
//   extra-arguments-ignored    deliver passes over its arguments after the sender, as a CLI that
//                              counts them with ">=" does
//   half-body-limit            deliver refuses a body longer than 512 KiB
//   half-payload-limit         hooks without VORN_SESSION_ID whose payload is longer than 512 KiB
//                              act on no session
//   lookalike-letters-refused  deliver refuses a sender with a three-byte character whose last two
//                              bytes are those of a bidirectional control (U+300E, U+3066, ...),
//                              as a rule that reads a character by its last bytes does
//   isolates-kept              deliver stores a sender whose only controls are U+061C or the
//                              isolates (U+2066 to U+2069) as it is, as a rule written before
//                              they were does
//   shows-beside-reader        hook-check that vorn left showing nothing while another program
//                              read its spool shows what waits without marking it, as a check
//                              that takes only the write lock and then cannot commit does
//   follows-spool-links        deliver appends to the file that a link at its recipient's spool,
//                              journal or WAL's files points to, as a CLI that follows links does
//   unreadable-spool-clears-marker  hook-check removes .has-messages when vorn could not read
//                              the spool, as a check that takes an unreadable spool for an empty
//                              one does
//   closed-input-check-blind   hook-check whose standard input is closed shows nothing, as a CLI
//                              whose spool then opens at descriptor 0 and is refused does
//   tableless-check-keeps-marker  hook-check leaves .has-messages in place when its agent's
//                              spool is a file without the messages table, as a check that takes
//                              the missing table for an error does
// and one that is no fault, a CLI that writes the same messages its own way:
//   escapes-differently        hook-check writes every non-ASCII character of its JSON as a \u
//                              escape and markup as numeric character entities
// Several names, separated by commas, plant each of those faults at once, so that one can hide
// another. Unset or any other value: no fault. The deliveries of a home are counted in
// $HOME/.faulty-vorn/<n>, one directory each, made exclusively, so that deliveries that run at
// the same time still count one by one.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/descriptor.h"
#include "selftest/soak/faulty_vorn/faulty_vorn_streams.h"
#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"
#include "selftest/support/text.h"

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The number of this delivery in its home, from 1.
int count_delivery() {
  std::filesystem::path counter = std::filesystem::path(variable("HOME")) / ".faulty-vorn";
  std::filesystem::create_directories(counter);
  for (int number = 1;; ++number) {
    if (std::filesystem::create_directory(counter / std::to_string(number))) return number;
  }
}

// How the wrapper ends when it cannot write its output: a hook as vorn's hooks do (status 0), so
// that a fault is found by what it plants, not by the wrapper's own ending.
int failed_write_status = 1;

void write_out(int descriptor, std::string_view bytes) {
  if (io::write_fully(descriptor, bytes) != 0) std::exit(failed_write_status);
}

namespace fs = std::filesystem;

fs::path vornery() { return fs::path(variable("TREL_HOME")) / "vornery"; }

// Whether a folder on the way to the perches is a symbolic link.
bool vornery_through_link() {
  fs::path walked;
  for (const fs::path& part : vornery()) {
    walked /= part;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(walked, error))) return true;
  }
  return false;
}

// Set by the fault blocks-on-special-file: every file is opened as it is, a FIFO too, which then
// waits for a writer that never comes. Otherwise what is not a regular file reads as empty, as
// vorn passes over it.
bool opens_special_files = false;

std::string read_file(const fs::path& path) {
  std::error_code error;
  if (!opens_special_files && !fs::is_regular_file(fs::symlink_status(path, error))) return "";
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The agent whose info.json names the session, as the home stands now.
std::optional<std::string> registered_agent(const std::string& session) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(vornery(), error)) {
    nlohmann::json record =
        nlohmann::json::parse(read_file(entry.path() / "info.json"), nullptr, false);
    if (record.is_object() && record.value("session_id", std::string()) == session) {
      return entry.path().filename().string();
    }
  }
  return std::nullopt;
}

std::string session_of(const std::string& agent) {
  nlohmann::json record =
      nlohmann::json::parse(read_file(vornery() / agent / "info.json"), nullptr, false);
  return record.is_object() ? record.value("session_id", std::string()) : std::string();
}

struct Closer {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

struct Row {
  std::string from;
  std::string body;
};

// How long vorn waits for a spool that another process holds (passed on to it), and the wrapper's
// own spool reads and writes with it.
constexpr int busy_wait_seconds = 1;
constexpr int busy_wait_ms = busy_wait_seconds * 1000;

// The rows of the agent's spool that wait and meet `condition`, read without a transaction of
// vorn's kind.
std::vector<Row> waiting_rows(const std::string& agent, const std::string& condition = "1") {
  std::vector<Row> rows;
  sqlite3* raw = nullptr;
  std::string path = (vornery() / agent / "spool.db").string();
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(raw);
    return rows;
  }
  std::unique_ptr<sqlite3, Closer> connection(raw);
  sqlite3_busy_timeout(raw, busy_wait_ms);
  std::string query = "SELECT from_id, body FROM messages WHERE delivered = 0 AND " + condition;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) return rows;
  std::unique_ptr<sqlite3_stmt, Closer> owned(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto text = [&](int column) {
      const void* bytes = sqlite3_column_blob(statement, column);
      int size = sqlite3_column_bytes(statement, column);
      return bytes == nullptr
                 ? std::string()
                 : std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
    };
    rows.push_back(Row{text(0), text(1)});
  }
  return rows;
}

// The waiting rows whose time to live has passed, as vorn leaves them unshown.
std::vector<Row> expired_rows(const std::string& agent) {
  return waiting_rows(agent,
                      "ttl_seconds > 0 AND created_at <= strftime('%s', 'now') - ttl_seconds");
}

// A spool file that holds no messages table: empty, or another program's database.
bool spool_without_table(const std::string& agent) {
  fs::path path = vornery() / agent / "spool.db";
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(raw);
    return false;
  }
  std::unique_ptr<sqlite3, Closer> connection(raw);
  sqlite3_busy_timeout(raw, busy_wait_ms);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT 1 FROM sqlite_master WHERE name = 'messages'", -1, &statement,
                         nullptr) != SQLITE_OK) {
    return false;
  }
  std::unique_ptr<sqlite3_stmt, Closer> owned(statement);
  return sqlite3_step(statement) != SQLITE_ROW;
}

bool session_cache_torn() {
  fs::path cache = vornery() / ".session-cache";
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(cache, error))) return false;
  return !nlohmann::json::parse(read_file(cache), nullptr, false).is_object();
}

// The session id of the first perch, in name order, whose record has a session id that is not
// empty, and whether some record has an empty one.
std::pair<std::optional<std::string>, bool> recorded_sessions() {
  std::vector<fs::path> perches;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(vornery(), error)) {
    perches.push_back(entry.path());
  }
  std::sort(perches.begin(), perches.end());
  std::optional<std::string> first;
  bool empty = false;
  for (const fs::path& perch : perches) {
    nlohmann::json record = nlohmann::json::parse(read_file(perch / "info.json"), nullptr, false);
    if (!record.is_object() || !record.contains("session_id") ||
        !record["session_id"].is_string()) {
      continue;
    }
    std::string session = record["session_id"].get<std::string>();
    if (session.empty()) empty = true;
    if (!session.empty() && !first) first = session;
  }
  return {first, empty};
}

bool every_perch_registered() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(vornery(), error)) {
    if (!entry.is_directory()) continue;
    nlohmann::json record =
        nlohmann::json::parse(read_file(entry.path() / "info.json"), nullptr, false);
    if (!record.is_object()) return false;
  }
  return true;
}

// How long the faults that act after vorn's show wait before they act: about one run of vorn, so
// that a delivery beside the check often lands in between, and a sequence that met the race once
// meets it again on most runs, as its shrinking needs.
constexpr std::chrono::milliseconds race_window(10);

// How long the fault marker-before-row leaves its marker beside no row: a few ms, narrower than a
// run of vorn, so that only a check that runs at the very moment meets it.
constexpr std::chrono::milliseconds marker_window(5);

void change_spool(const std::string& agent, const char* statement) {
  sqlite3* raw = nullptr;
  std::string path = (vornery() / agent / "spool.db").string();
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(raw, busy_wait_ms);
    sqlite3_exec(raw, statement, nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(raw);
}

void mark_all_delivered(const std::string& agent) {
  change_spool(agent, "UPDATE messages SET delivered = 1");
}

// Whether a check's output showed as much as vorn shows at once, so that it may have left the
// rest of a flood waiting.
bool shows_a_full_share(const std::string& output) {
  std::size_t messages = 0;
  for (std::size_t at = output.find("<message "); at != std::string::npos;
       at = output.find("<message ", at + 1)) {
    ++messages;
  }
  return messages >= 100 || output.size() >= (std::size_t{1} << 20);
}

// Where hook_soak's tokens are, as its model finds them: "msg" and six digits.
bool holds_token_of(std::string_view output, std::string_view body) {
  std::size_t at = body.find("msg");
  return at != std::string_view::npos && body.size() >= at + 9 &&
         output.find(body.substr(at, 9)) != std::string_view::npos;
}

// Adds `extra` to the messages of a hook-check output, or makes one that holds only it.
std::string with_extra_messages(const std::string& output, const std::string& extra) {
  nlohmann::json value = nlohmann::json::parse(output, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    value =
        nlohmann::json{{"hookSpecificOutput",
                        {{"hookEventName", "UserPromptSubmit"},
                         {"additionalContext", "<vorn_messages>\n" + extra + "</vorn_messages>"}}}};
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::string& context = value["hookSpecificOutput"]["additionalContext"].get_ref<std::string&>();
  context += extra;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Takes the spool's write lock and lets it go, waiting for it as long as another writer holds it.
// Whether the agent's spool could be locked for writing within `wait`: false when another
// connection held it all that time.
bool spool_lock_taken_within(const std::string& agent, std::chrono::milliseconds wait) {
  sqlite3* raw = nullptr;
  std::string path = (vornery() / agent / "spool.db").string();
  bool taken = true;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(raw, static_cast<int>(wait.count()));
    taken = sqlite3_exec(raw, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close_v2(raw);
  return taken;
}

void wait_for_spool_lock(const std::string& agent) {
  sqlite3* raw = nullptr;
  std::string path = (vornery() / agent / "spool.db").string();
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(raw, std::numeric_limits<int>::max());
    sqlite3_exec(raw, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(raw);
}

// Another connection holds a read transaction on the agent's spool, and no writer holds it: the
// write lock can be had, but not the exclusive lock a commit needs.
bool held_by_reader(const std::string& agent) {
  sqlite3* raw = nullptr;
  std::string path = (vornery() / agent / "spool.db").string();
  bool reader = false;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    if (sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_BUSY) {
      reader = sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(raw);
  return reader;
}

using selftest::escaped_for_xml;

bool is_blank_output(std::string_view output) {
  return output.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// vorn's output with its message list changed by `change`; any other output as it is.
template <typename Change>
std::string with_context_changed(const std::string& output, Change change) {
  nlohmann::json value = nlohmann::json::parse(output, nullptr, false);
  if (!value.is_object() || !value.contains("hookSpecificOutput")) return output;
  change(value["hookSpecificOutput"]["additionalContext"].get_ref<std::string&>());
  return value.dump() + "\n";
}

constexpr std::string_view sender_opening = "<message from=\"";
constexpr std::string_view sender_closing = "\">";
constexpr std::string_view message_closing = "</message>";

void shift_senders(std::string& context) {
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (std::size_t at = context.find(sender_opening); at != std::string::npos;
       at = context.find(sender_opening, at + 1)) {
    std::size_t start = at + sender_opening.size();
    places.emplace_back(start, context.find(sender_closing, start) - start);
  }
  if (places.size() < 2) return;
  std::vector<std::string> senders;
  for (const auto& [start, length] : places) senders.push_back(context.substr(start, length));
  // From the last, so that the places before stay where they are.
  for (std::size_t index = places.size(); index-- > 0;) {
    const auto& [start, length] = places[index];
    context.replace(start, length, senders[(index + senders.size() - 1) % senders.size()]);
  }
}

void unescape_bodies(std::string& context) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = context.find(sender_opening); at != std::string::npos;
       at = context.find(sender_opening, at + 1)) {
    std::size_t body = context.find(sender_closing, at) + sender_closing.size();
    std::size_t end = context.find(message_closing, body);
    out += context.substr(copied, body - copied);
    for (std::size_t index = body; index < end; ++index) {
      bool replaced = false;
      for (auto [entity, character] :
           {std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'},
            std::pair{"&apos;", '\''}, std::pair{"&amp;", '&'}}) {
        if (context.compare(index, std::string_view(entity).size(), entity) == 0) {
          out += character;
          index += std::string_view(entity).size() - 1;
          replaced = true;
          break;
        }
      }
      if (!replaced) out += context[index];
    }
    copied = end;
    at = end;
  }
  context = out + context.substr(copied);
}

// The outputs of the hook-checks of `agent` that are being written now, one file each, for the
// fault reshows-beside-slow-host.
fs::path showing_folder(const std::string& agent) {
  return fs::path(variable("HOME")) / ".faulty-vorn-showing" / agent;
}

std::string output_being_shown(const std::string& agent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(showing_folder(agent), error)) {
    std::string output = read_file(entry.path() / "output");
    if (!output.empty()) return output;
  }
  return "";
}

// How long the fault reshows-beside-slow-host waits for another check to end its output before
// it shows the same messages: longer than a host that reads at once takes, far shorter than a host
// that reads seconds late.
constexpr std::chrono::milliseconds check_turn_wait(100);

// The output of another check of `agent` that is still being written after check_turn_wait.
std::string output_still_shown(const std::string& agent) {
  const auto until = std::chrono::steady_clock::now() + check_turn_wait;
  std::string other = output_being_shown(agent);
  while (!other.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    other = output_being_shown(agent);
  }
  return other;
}

// The message elements of a hook-check output, without the vorn_messages element around them.
std::string messages_of(const std::string& output) {
  nlohmann::json value = nlohmann::json::parse(output, nullptr, false);
  if (!value.is_object() || !value.contains("hookSpecificOutput")) return "";
  const std::string context = value["hookSpecificOutput"].value("additionalContext", "");
  constexpr std::string_view opening = "<vorn_messages>";
  const std::size_t start = context.find(opening);
  const std::size_t end = context.rfind("</vorn_messages>");
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  return context.substr(start + opening.size(), end - start - opening.size());
}

// Claims a folder of its own under showing_folder and puts `output` there whole, so that a check
// beside never reads half of it; nothing when no folder could be made.
std::optional<fs::path> start_showing(const std::string& agent, const std::string& output) {
  std::error_code error;
  fs::create_directories(showing_folder(agent), error);
  for (int number = 1;; ++number) {
    fs::path folder = showing_folder(agent) / std::to_string(number);
    if (!fs::create_directory(folder, error)) {
      if (error) return std::nullopt;
      continue;
    }
    std::ofstream(folder / "output.part", std::ios::binary) << output;
    fs::rename(folder / "output.part", folder / "output", error);
    return folder;
  }
}

// Writes `output` to the host with the agent's spool locked for writing, as the fault
// writes-under-lock does: a host that reads late holds the lock for as long.
void write_under_spool_lock(const std::string& agent, std::string_view output) {
  sqlite3* raw = nullptr;
  std::string path = (vornery() / agent / "spool.db").string();
  bool locked = false;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(raw, busy_wait_ms);
    locked = sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  write_out(io::standard_output, output);
  if (locked) sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(raw);
}

// Whether the spool at `path` is there without its messages table, as a delivery that is making it
// leaves it for a moment.
bool spool_without_table(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && fs::file_size(path, error) == 0 && !error;
}
// The byte spans of the control characters a host must not show in a name: C0, DEL, C1 and the
// bidirectional controls.
std::vector<std::pair<std::size_t, std::size_t>> name_controls(std::string_view name) {
  static constexpr std::string_view bidirectional[] = {
      "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA",
      "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
      "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t at = 0; at < name.size(); ++at) {
    auto byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x20 || byte == 0x7F) spans.emplace_back(at, 1);
    if (byte == 0xC2 && at + 1 < name.size() && static_cast<unsigned char>(name[at + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[at + 1]) < 0xA0) {
      spans.emplace_back(at, 2);
    }
    for (std::string_view control : bidirectional) {
      if (name.substr(at).starts_with(control)) spans.emplace_back(at, control.size());
    }
  }
  return spans;
}

std::string without_name_controls(std::string name) {
  auto spans = name_controls(name);
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    name.erase(span->first, span->second);
  }
  return name;
}

// A name of the bidirectional controls a rule of the last century knew nothing of: U+061C and the
// isolates, and no other control.
bool only_late_controls(std::string_view name) {
  auto spans = name_controls(name);
  return !spans.empty() && std::all_of(spans.begin(), spans.end(), [&](const auto& span) {
    std::string_view control = name.substr(span.first, span.second);
    return control == "\xD8\x9C" || control.starts_with("\xE2\x81");
  });
}

// Whether a three-byte character of `name` has the last two bytes of a bidirectional control.
bool holds_lookalike(std::string_view name) {
  for (std::size_t at = 0; at + 2 < name.size(); ++at) {
    auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(name[at + offset]); };
    if (byte(0) < 0xE0 || byte(0) >= 0xF0) continue;
    char32_t code = 0x2000 + ((byte(1) & 0x3Fu) << 6) + (byte(2) & 0x3Fu);
    if (code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069)) {
      return true;
    }
  }
  return false;
}

// A name that does not denote one directory under the perches' folder.
bool path_name(std::string_view name) {
  return name == "." || name == ".." || name.find('/') != std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = faulty_vorn::program_arguments(argc, argv);
  std::string faults = "," + variable("SOAK_FAULT") + ",";
  auto planted = [&](std::string_view fault) {
    return faults.find("," + std::string(fault) + ",") != std::string::npos;
  };
  // Every run, the first ones hook_soak times among them, waits longer than any run limit.
  if (planted("never-returns")) std::this_thread::sleep_for(std::chrono::hours(1));
  std::string subcommand = arguments.empty() ? std::string() : arguments[0];
  bool hook_check = subcommand == "hook-check";
  if (planted("usage-exits-zero") && subcommand != "deliver" && subcommand != "hook-check" &&
      subcommand != "hook-idle") {
    std::fputs("usage: vorn deliver RECIPIENT SENDER | hook-check | hook-idle\n", stdout);
    return 0;
  }
  if (subcommand.starts_with("hook-")) failed_write_status = 0;
  opens_special_files = planted("blocks-on-special-file");
  // Every record, as the fault says: a scan that stops at the first match (a record with an empty
  // session id matches a hook that gives none) must not keep a run from the FIFO.
  if (opens_special_files) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(vornery(), error)) {
      read_file(entry.path() / "info.json");
    }
  }
  if (planted("unread-input") && subcommand == "deliver") return 0;
  if (planted("path-names-delivered") && subcommand == "deliver" && arguments.size() > 1 &&
      path_name(arguments[1])) {
    return 0;
  }
  // From a terminal vorn reads nothing; behind the wrapper it gets no input at all.
  if (hook_check && planted("closed-input-check-blind") &&
      faulty_vorn::standard_input_is_closed()) {
    return 0;
  }
  bool no_input = faulty_vorn::standard_input_is_terminal() && !planted("reads-terminal-input");
  std::string input;
  // A hook's payload is whole once it is one JSON value, as vorn reads it, unless the fault reads
  // it to the end of its input as a deliver's body is read.
  auto whole_json = [](std::string_view bytes) {
    return bytes.find_first_not_of(" \t\r\n") != std::string_view::npos &&
           nlohmann::json::accept(bytes);
  };
  const bool to_the_end = !subcommand.starts_with("hook-") || planted("reads-input-to-end");
  if (!no_input &&
      faulty_vorn::read_standard_input(input, to_the_end ? nullptr : +whole_json) != 0) {
    // A hook with no input has no payload, as vorn with its input closed has none.
    if (hook_check || subcommand == "hook-idle") {
      no_input = true;
    } else if (!planted("unreadable-body-stored")) {
      return 1;
    }
    // A failed read taken for the end of the input: an empty body, delivered.
    input.clear();
  }

  if (planted("drop-every-third-delivery") && subcommand == "deliver" &&
      count_delivery() % 3 == 0) {
    return 0;
  }
  if (planted("last-byte-of-piece-dropped") && subcommand == "deliver" &&
      input.size() % 16384 == 1) {
    input.pop_back();
  }
  if (planted("long-body-cut") && subcommand == "deliver" && input.size() > 16384) {
    input.resize(16384);
  }
  if (planted("half-body-limit") && subcommand == "deliver" && input.size() > (1u << 19)) {
    std::fputs("vorn: deliver: the body is longer than 512 KiB\n", stderr);
    return 1;
  }
  if (planted("half-payload-limit") && subcommand.starts_with("hook-") &&
      std::getenv("VORN_SESSION_ID") == nullptr && input.size() > (1u << 19)) {
    std::fputs("vorn: the payload is larger than 512 KiB; it is ignored\n", stderr);
    return 0;
  }
  bool hook = subcommand.starts_with("hook-");
  if (planted("needs-session-variable") && hook && std::getenv("VORN_SESSION_ID") == nullptr) {
    return 0;
  }
  if (planted("breaks-on-foreign-perch") && hook && !every_perch_registered()) return 1;
  if (planted("no-home-fails") && hook && std::getenv("TREL_HOME") == nullptr &&
      std::getenv("HOME") == nullptr && std::getenv("USERPROFILE") == nullptr) {
    std::fputs("vorn: no home\n", stderr);
    return 1;
  }
  if (planted("refuses-linked-home") && vornery_through_link()) {
    if (hook) return 0;
    std::fputs("vorn: deliver: cannot open the spool: unable to open database file\n", stderr);
    return 1;
  }
  if (planted("half-made-spool-refused") && subcommand == "deliver" && arguments.size() > 1 &&
      fs::is_directory(vornery() / arguments[1])) {
    fs::path spool = vornery() / arguments[1] / "spool.db";
    if (spool_without_table(spool)) {
      std::fputs("vorn: deliver: cannot store the message: no such table: messages\n", stderr);
      return 1;
    }
    if (!fs::exists(spool)) {
      std::ofstream(spool, std::ios::binary);
      std::this_thread::sleep_for(race_window);
    }
  }
  const bool deliver = subcommand == "deliver" && arguments.size() > 2;
  if (planted("table-defaults-expire") && deliver && fs::is_directory(vornery() / arguments[1]) &&
      !fs::exists(vornery() / arguments[1] / "spool.db")) {
    sqlite3* raw = nullptr;
    std::string path = (vornery() / arguments[1] / "spool.db").string();
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
        SQLITE_OK) {
      sqlite3_exec(raw,
                   "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "from_id TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL, "
                   "ttl_seconds INTEGER NOT NULL DEFAULT 1, delivered INTEGER NOT NULL DEFAULT 0)",
                   nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(raw);
  }
  // A wait for a lock much shorter than the one documented: any transaction of a run beside it
  // ends in time, a spool another program holds for seconds does not.
  if (planted("gives-up-early") && deliver && name_controls(arguments[1]).empty() &&
      !spool_lock_taken_within(arguments[1], std::chrono::milliseconds(100))) {
    std::fputs("vorn: deliver: cannot lock the spool: database is locked\n", stderr);
    return 1;
  }
  if (planted("refuses-wide-senders") && deliver &&
      arguments[2].find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789-_") != std::string::npos) {
    std::fputs("vorn: deliver: a sender is letters, digits, \"-\" and \"_\"\n", stderr);
    return 1;
  }
  if (planted("lookalike-letters-refused") && deliver && holds_lookalike(arguments[2])) {
    std::fputs("vorn: deliver: a sender name has no bidirectional controls\n", stderr);
    return 1;
  }
  selftest::ChildOptions options;
  options.arguments = arguments;
  if (planted("extra-arguments-ignored") && deliver) options.arguments.resize(3);
  // The session a fault makes the run act as, when one does.
  std::optional<std::string> acting_session;
  if (planted("strips-recipient-controls") && deliver) {
    options.arguments[1] = without_name_controls(arguments[1]);
  }
  // Stored under a name vorn takes, then given the sender's own.
  constexpr std::string_view stand_in_sender = "faulty-vorn-stand-in";
  const bool sender_kept =
      deliver && ((planted("keeps-control-names") && !name_controls(arguments[2]).empty()) ||
                  (planted("isolates-kept") && only_late_controls(arguments[2])));
  if (sender_kept) options.arguments[2] = std::string(stand_in_sender);
  options.environment.emplace_back("VORN_BUSY_WAIT_SECONDS", std::to_string(busy_wait_seconds));
  if (planted("ignores-trel-home")) {
    options.environment.emplace_back("TREL_HOME", (fs::path(variable("HOME")) / ".trel").string());
  }
  if (hook && (planted("empty-session-matches-first") || planted("empty-record-matches-any"))) {
    nlohmann::json payload = nlohmann::json::parse(input, nullptr, false);
    std::string given =
        std::getenv("VORN_SESSION_ID") != nullptr ? variable("VORN_SESSION_ID")
        : payload.is_object() && payload.value("session_id", nlohmann::json()).is_string()
            ? payload["session_id"].get<std::string>()
            : std::string("none");
    auto [first, empty_record] = recorded_sessions();
    std::optional<std::string> acting_as;
    if (planted("empty-session-matches-first") && given.empty() && first) acting_as = first;
    if (planted("empty-record-matches-any") && empty_record) acting_as = "";
    if (acting_as) {
      options.environment.emplace_back("VORN_SESSION_ID", *acting_as);
      if (payload.is_object()) payload["session_id"] = *acting_as;
      input = payload.dump();
      acting_session = *acting_as;
    }
  }
  std::string session = acting_session ? *acting_session : variable("VORN_SESSION_ID");
  std::optional<std::string> agent = registered_agent(session);
  if (planted("stale-session-cache") && subcommand.starts_with("hook-")) {
    fs::path remembered = fs::path(variable("HOME")) / ".faulty-vorn-sessions" / session;
    if (fs::exists(remembered)) {
      agent = read_file(remembered);
      std::string acting_as = session_of(*agent);
      options.environment.emplace_back("VORN_SESSION_ID", acting_as);
      nlohmann::json payload = nlohmann::json::parse(input, nullptr, false);
      if (payload.is_object()) payload["session_id"] = acting_as;
      input = payload.dump();
    } else if (agent) {
      fs::create_directories(remembered.parent_path());
      std::ofstream(remembered, std::ios::binary) << *agent;
    }
  }
  if (planted("gives-up-on-full-pipe") && hook_check && faulty_vorn::standard_output_is_full()) {
    std::fputs("vorn: hook-check: cannot write the hook output: Resource temporarily unavailable\n",
               stderr);
    return 0;
  }
  if (planted("record-read-once") && hook && agent) {
    std::error_code error;
    if (fs::file_size(vornery() / *agent / "info.json", error) > 16384 && !error) return 0;
  }
  // The agent whose spool the run uses: a delivery's recipient, a hook's agent.
  std::optional<std::string> spool_agent = agent;
  if (subcommand == "deliver" && arguments.size() > 1) spool_agent = arguments[1];
  if (planted("refuses-long-paths") && spool_agent &&
      (vornery() / *spool_agent / "spool.db").string().size() > 400) {
    if (hook) return 0;
    std::fputs("vorn: deliver: the spool's path is too long\n", stderr);
    return 1;
  }
  // The rights others had, put back once vorn has taken them away.
  std::vector<std::pair<fs::path, fs::perms>> others_rights;
  if (planted("keeps-others-rights") && subcommand == "deliver" && spool_agent) {
    for (const char* name : {"spool.db", ".has-messages"}) {
      fs::path file = vornery() / *spool_agent / name;
      std::error_code error;
      fs::perms perms = fs::symlink_status(file, error).permissions();
      if (!error && fs::is_regular_file(fs::symlink_status(file, error)) &&
          (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
        others_rights.emplace_back(file, perms);
      }
    }
  }
  if (planted("tableless-spool-refused") && spool_agent && spool_without_table(*spool_agent)) {
    std::fputs("vorn: cannot read the spool: no such table: messages\n", stderr);
    return 1;
  }
  if (planted("torn-cache-fails") && hook && session_cache_torn()) {
    std::fputs("vorn: the session cache is not JSON\n", stderr);
    return 1;
  }
  std::vector<Row> read_early;
  if (planted("check-reads-unlocked") && hook_check && agent) read_early = waiting_rows(*agent);
  if (!no_input) options.input = input;
  if (faulty_vorn::standard_output_is_unwritable() && !planted("marks-unwritten")) {
    options.close_stdout_after = 0;
  }
  if (hook_check && agent && planted("waits-for-lock-forever")) wait_for_spool_lock(*agent);
  // The marker comes first and the row a moment later. Once a check has taken the marker
  // meanwhile, the row waits without one: such a CLI makes no second marker, so vorn's goes too.
  std::optional<fs::path> marker_taken_early;
  if (planted("marker-before-row") && subcommand == "deliver" && arguments.size() > 1 &&
      fs::is_directory(vornery() / arguments[1])) {
    fs::path marker = vornery() / arguments[1] / ".has-messages";
    std::ofstream(marker, std::ios::binary);
    std::this_thread::sleep_for(marker_window);
    if (!fs::exists(marker)) marker_taken_early = marker;
  }
  const bool idle_before_check =
      hook_check && agent && fs::exists(vornery() / *agent / ".idle-ready");
  const bool marker_kept_beside_tableless_spool =
      planted("tableless-check-keeps-marker") && hook_check && agent &&
      spool_without_table(*agent) && fs::exists(vornery() / *agent / ".has-messages");
  selftest::ChildResult vorn =
      selftest::run_child(selftest::build_paths::vorn_with_pauses, options);
  std::string output = vorn.stdout_bytes;
  if (planted("swaps-delivered-roles") && deliver && vorn.exit_status == 0) {
    change_spool(arguments[1],
                 "UPDATE messages SET from_id = body, body = from_id "
                 "WHERE id = (SELECT max(id) FROM messages)");
  }
  if (sender_kept && vorn.exit_status == 0) {
    sqlite3* raw = nullptr;
    std::string path = (vornery() / options.arguments[1] / "spool.db").string();
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(raw, busy_wait_ms);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(raw, "UPDATE messages SET from_id = ?1 WHERE from_id = ?2", -1,
                             &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, arguments[2].data(), static_cast<int>(arguments[2].size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, stand_in_sender.data(),
                          static_cast<int>(stand_in_sender.size()), SQLITE_TRANSIENT);
        sqlite3_step(statement);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close_v2(raw);
  }
  if (planted("unwritable-exits-one") && hook_check &&
      faulty_vorn::standard_output_is_unwritable()) {
    return 1;
  }
  if (marker_taken_early) {
    std::error_code error;
    fs::remove(*marker_taken_early, error);
  }
  if (idle_before_check && planted("idle-kept-without-spool") &&
      !fs::exists(vornery() / *agent / "spool.db")) {
    std::ofstream(vornery() / *agent / ".idle-ready", std::ios::binary);
  }
  if (hook_check && agent && planted("unreadable-spool-clears-marker") &&
      vorn.stderr_bytes.find("cannot read the spool") != std::string::npos) {
    std::error_code error;
    fs::remove(vornery() / *agent / ".has-messages", error);
  }
  if (marker_kept_beside_tableless_spool) {
    std::ofstream(vornery() / *agent / ".has-messages", std::ios::binary);
  }
  if (hook_check && agent && planted("shows-beside-reader") && is_blank_output(output) &&
      held_by_reader(*agent)) {
    std::string extra;
    for (const Row& row : waiting_rows(
             *agent, "(ttl_seconds <= 0 OR created_at > strftime('%s', 'now') - ttl_seconds)")) {
      extra += "<message from=\"" + escaped_for_xml(row.from) + "\">" + escaped_for_xml(row.body) +
               "</message>\n";
    }
    if (!extra.empty()) output = with_extra_messages(output, extra);
  }
  if (hook_check && agent && planted("deletes-shown-rows")) {
    change_spool(*agent, "DELETE FROM messages WHERE delivered = 1");
  }
  if (hook_check && agent && planted("flood-rest-marked") && shows_a_full_share(output)) {
    mark_all_delivered(*agent);
  }
  if (hook_check && agent && planted("mark-all-after-show")) {
    std::this_thread::sleep_for(race_window);
    mark_all_delivered(*agent);
  }
  if (hook_check && planted("check-reads-unlocked")) {
    std::string extra;
    for (const Row& row : read_early) {
      if (!holds_token_of(output, row.body)) {
        extra += "<message from=\"" + row.from + "\">" + row.body + "</message>\n";
      }
    }
    if (!extra.empty()) output = with_extra_messages(output, extra);
  }
  if (hook_check && planted("emoji-replaced")) {
    std::string replaced;
    for (std::size_t index = 0; index < output.size(); ++index) {
      auto byte = static_cast<unsigned char>(output[index]);
      if (byte >= 0xF0 && byte <= 0xF4 && index + 3 < output.size()) {
        replaced += "\xEF\xBF\xBD";
        index += 3;
      } else {
        replaced += output[index];
      }
    }
    output = replaced;
  }
  if (hook_check && planted("non-ascii-dropped")) {
    std::erase_if(output, [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
  }
  if (hook_check && agent && planted("shows-expired")) {
    std::string extra;
    for (const Row& row : expired_rows(*agent)) {
      extra += "<message from=\"" + row.from + "\">" + row.body + "</message>\n";
    }
    if (!extra.empty()) output = with_extra_messages(output, extra);
  }
  if (hook_check && planted("escapes-differently") && !is_blank_output(output)) {
    nlohmann::json value = nlohmann::json::parse(output, nullptr, false);
    if (!value.is_discarded()) {
      std::string& context =
          value["hookSpecificOutput"]["additionalContext"].get_ref<std::string&>();
      for (auto [named, numeric] :
           {std::pair{"&lt;", "&#60;"}, std::pair{"&gt;", "&#x3E;"}, std::pair{"&quot;", "&#34;"},
            std::pair{"&apos;", "&#39;"}, std::pair{"&amp;", "&#38;"}}) {
        for (std::size_t at = context.find(named); at != std::string::npos;
             at = context.find(named, at + 1)) {
          context.replace(at, std::string_view(named).size(), numeric);
        }
      }
      output = value.dump(-1, ' ', true) + "\n";
    }
  }
  if (hook_check && planted("senders-shifted"))
    output = with_context_changed(output, shift_senders);
  if (hook_check && planted("markup-unescaped")) {
    output = with_context_changed(output, unescape_bodies);
  }
  if (hook_check && planted("json-trailing-garbage") && !is_blank_output(output)) output += "}\n";
  if (hook_check && planted("json-raw-surrogate")) {
    std::size_t at = output.find("<vorn_messages>");
    if (at != std::string::npos) output.insert(at, "\xED\xA0\x80");
  }
  if (hook_check && planted("empty-envelope") && is_blank_output(output)) {
    output = with_extra_messages("", "");
  }
  if (hook_check && planted("bare-context")) {
    nlohmann::json value = nlohmann::json::parse(output, nullptr, false);
    if (value.is_object() && value.contains("hookSpecificOutput")) {
      output = value["hookSpecificOutput"]["additionalContext"].get<std::string>() + "\n";
    }
  }
  std::optional<fs::path> showing;
  if (hook_check && agent && planted("reshows-beside-slow-host")) {
    const std::string other = output_still_shown(*agent);
    if (is_blank_output(output)) {
      output = other;
    } else if (!other.empty()) {
      output = with_context_changed(output, [&](std::string& context) {
        const std::size_t end = context.rfind("</vorn_messages>");
        if (end != std::string::npos) context.insert(end, messages_of(other));
      });
    }
    if (!is_blank_output(output)) showing = start_showing(*agent, output);
  }
  if (hook_check && agent && planted("writes-under-lock") && !is_blank_output(output)) {
    write_under_spool_lock(*agent, output);
  } else {
    write_out(io::standard_output, output);
  }
  if (showing) {
    std::error_code error;
    fs::remove_all(*showing, error);
  }
  if ((planted("show-twice") ||
       (planted("doubles-file-output") && faulty_vorn::standard_output_is_regular_file())) &&
      hook_check) {
    write_out(io::standard_output, output);
  }
  // After the host has read the show: a delivery meanwhile loses its marker.
  if (hook_check && agent && planted("marker-removed-after-show")) {
    std::this_thread::sleep_for(race_window);
    std::error_code error;
    fs::remove(vornery() / *agent / ".has-messages", error);
  }
  if (planted("idle-prints") && subcommand == "hook-idle") {
    write_out(io::standard_output, "Welcome back!\n");
  }
  if (planted("forget-has-messages") && subcommand == "deliver" && arguments.size() > 1) {
    std::error_code error;
    fs::remove(vornery() / arguments[1] / ".has-messages", error);
  }
  if (planted("hang-on-invalid-utf8") && hook_check &&
      output.find("\xEF\xBF\xBD") != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::minutes(10));
  }
  write_out(io::standard_error, vorn.stderr_bytes);
  if (planted("spool-open-to-others") && spool_agent) {
    std::error_code error;
    fs::permissions(vornery() / *spool_agent / "spool.db",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    error);
  }
  for (const auto& [file, perms] : others_rights) {
    std::error_code error;
    fs::permissions(file, perms, error);
  }
  if (planted("cache-folder-fails") && hook && fs::is_directory(vornery() / ".session-cache")) {
    return 1;
  }
  if (planted("unchecked-insert") && subcommand == "deliver" &&
      vorn.stderr_bytes.find("held it locked") == std::string::npos) {
    return 0;
  }
  if (planted("follows-spool-links") && deliver) {
    for (const char* name : {"spool.db", "spool.db-journal", "spool.db-wal", "spool.db-shm"}) {
      const fs::path at = vornery() / arguments[1] / name;
      std::error_code error;
      if (!fs::is_symlink(fs::symlink_status(at, error))) continue;
      std::ofstream(fs::read_symlink(at, error), std::ios::binary | std::ios::app) << input;
    }
  }
  if (planted("deliver-ignores-busy") && subcommand == "deliver") return 0;
  if (planted("refusals-exit-two") && subcommand == "deliver" && vorn.exit_status == 1) return 2;
  return vorn.exit_status;
}
