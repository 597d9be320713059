/*
 * Builds the isolated home that the CLI runs in, changes it as the host or another program would,
 * and reads back what is in it. make_home comes first and fills the paths and the two session
 * tables that the other functions index by agent or session. An operation then goes through
 * do_own, through make_state and later undo_state, or through hold_for_runs, each of which finds
 * its function in the own_doings table. observe and spool_rows read files and rows without
 * changing the tables, and keep ends the use of a home by moving its folder out. Failures are
 * raised through harness::fail.
 */
#include "soak/run/home.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "fixture/file_system.h"
#include "fixture/files.h"
#include "fixture/perch.h"
#include "harness/case_failure.h"
#include "io/path_text.h"
#include "soak/run/host_files.h"

namespace soak {
namespace {

// A file that cannot be opened gives nullopt, the same as a missing one, while an empty file gives
// an empty string, so callers can tell "absent" from "empty".
std::optional<std::string> read_optional_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Fills the registry with perches that belong to none of the plan's agents: one without its
// record, one whose record breaks off inside a string, one of another session, and an irregular
// one. A CLI that looks up its session has to get past them all.
void add_foreign_perches(const std::filesystem::path& registry) {
  std::filesystem::path bare = fixture::register_agent(registry, "soak-foreign-bare", "none");
  std::error_code error;
  // remove gives false both when it fails and when there was no file, so a record that registering
  // did not write stops the run here too, instead of leaving a perch that was never made bare.
  if (!std::filesystem::remove(bare / "info.json", error)) {
    harness::fail("failed to remove " + io::utf8_text(bare / "info.json") + ": " + error.message());
  }
  std::filesystem::path broken = fixture::register_agent(registry, "soak-foreign-broken", "none");
  fixture::write_file(broken / "info.json", "{\"session_id\": \"soak-ses");
  fixture::register_agent(registry, "soak-foreign-other", "foreign-session");
  add_irregular_foreign_perch(registry);
}

// The folder, under the home, that holds the link the CLI reaches the agents' folder by: so deep
// that a spool's path through it (LLL.../elsewhere-link/.trel/vornery/soak-agent-00/spool.db) is
// as long as SQLite takes, where that is known and the home is not already too deep for it; the
// home itself otherwise. hook_soak's own paths stay short.
std::filesystem::path deep_link_folder(const std::filesystem::path& home) {
  // The length is counted in UTF-8 bytes and measured with agent 0's name. It holds for the other
  // agents as long as their names are no longer than that one.
  std::optional<std::size_t> longest = longest_spool_path();
  std::string spool =
      io::utf8_text(home / "elsewhere-link" / ".trel" / "vornery" / agent_name(0) / "spool.db");
  // The shortest folder that can be added costs two bytes, a separator and one letter, so with
  // less room than that the link stays in the home itself.
  if (!longest || spool.size() + 2 > *longest) return home;
  // Folders of at most 100 letters, each with the separator before it, so that no name passes
  // what a file system allows.
  std::size_t padding = *longest - spool.size();
  std::filesystem::path deep = home;
  // Each round spends take bytes on one separator and take - 1 letters, until the padding is used
  // up exactly. A padding of 205 gives folders of 100, 100 and 2 letters: 101 + 101 + 3.
  while (padding >= 2) {
    std::size_t take = std::min<std::size_t>(101, padding);
    // A single byte left over could not hold a separator and a letter. With a padding of 102,
    // taking 101 would leave 1, so 100 is taken and the last 2 make a folder of one letter.
    if (padding - take == 1) --take;
    deep /= std::string(take - 1, 'L');
    padding -= take;
  }
  fixture::HomeWriting writing;
  std::error_code error;
  std::filesystem::create_directories(deep, error);
  if (error) harness::fail("failed to make " + io::utf8_text(deep) + ": " + error.message());
  return deep;
}

// Takes one perch as it stands: its two marker files and its inbox, sorted by name because a
// directory is listed in no fixed order.
PerchFiles observe_perch(const std::filesystem::path& perch) {
  PerchFiles files;
  files.has_messages = fixture::exists(perch / ".has-messages");
  files.idle_ready = fixture::exists(perch / ".idle-ready");
  std::vector<std::string> names;
  fixture::list_directory(perch / "inbox", names);
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    // A message that cannot be read is still listed, with empty content, so its name is not lost
    // from the record.
    std::string content = read_optional_file(perch / "inbox" / name).value_or("");
    files.inbox.emplace_back(std::move(name), std::move(content));
  }
  return files;
}

// A spool that is missing has no rows.
std::vector<StoredRow> rows_of(const std::filesystem::path& database) {
  std::vector<StoredRow> rows;
  if (!fixture::exists(database)) return rows;
  // Opened for reading, and only after the check above, so that looking at a perch without a spool
  // does not have to create one.
  spool::SpoolConnection connection = spool::open_spool_for_reading(database);
  for (spool::SpoolRow& row : spool::read_rows(connection)) {
    rows.push_back(StoredRow{std::move(row.body), row.delivered});
  }
  return rows;
}

// Goes through trel, so under a host profile this is the path by way of the link, while the
// perches are reached by the registry's own path.
std::filesystem::path session_cache_path(const Home& home) {
  return home.trel / "vornery" / ".session-cache";
}

// The files of a perch that the CLI made, or hook_soak in its place, that others may open.
void add_open_files(const std::filesystem::path& perch,
                    std::vector<std::pair<std::string, std::string>>& open) {
  std::vector<std::string> names;
  fixture::list_directory(perch, names);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // What registering an agent writes is the host's, not the CLI's.
    if (name == "info.json" || name == "ready" || name == "inbox") continue;
    // The perch's own name is put before the file's, as in "soak-agent-00/spool.db", because the
    // entries of all perches end up in one list.
    if (std::optional<std::string> mode = open_to_others(perch / name)) {
      open.emplace_back(io::utf8_text(perch.filename()) + "/" + name, *mode);
    }
  }
}

// Registers the agent for the session as the host does, its record padded with blanks before
// its closing brace when the home has long records, as a program that writes records its own way
// (indented, aligned) leaves them.
std::filesystem::path register_in(const Home& home, std::size_t agent, std::size_t session) {
  // The record is written anew on each call, so padding has to be added again every time an agent
  // is registered; doing it here covers make_home, move_session and register_afresh alike.
  std::filesystem::path perch =
      fixture::register_agent(home.registry, agent_name(agent), session_id(session));
  if (!home.long_records) return perch;
  std::string record = read_optional_file(perch / "info.json").value_or("");
  // The agent's number picks the size, starting over after the last one, so one home holds records
  // of different lengths and an agent keeps its size when its session changes.
  std::size_t size = record_sizes[agent % record_sizes.size()];
  // A missing or empty record, one that does not end in its brace, and one already long enough are
  // left alone. The last test also keeps the subtraction below from wrapping around.
  if (record.empty() || record.back() != '}' || record.size() >= size) return perch;
  // Blanks before the closing brace leave the JSON's meaning as it was. A record of 90 bytes with
  // a size of 500 gets 410 blanks and ends up at exactly 500.
  record.insert(record.size() - 1, size - record.size(), ' ');
  fixture::write_file(perch / "info.json", record);
  return perch;
}

}  // namespace

Home make_home(std::size_t agents, bool host_profile, bool empty_record, bool long_paths,
               bool long_records) {
  // long_records is set at once because register_in reads it while the perches are still being
  // made.
  Home made{fixture::setup_home(), {}, {}, {}, {}, {}, long_records};
  made.registry = host_profile ? made.home.path() / "elsewhere" : made.home.path();
  made.trel = made.registry / ".trel";
  if (host_profile) {
    add_foreign_perches(made.registry);
    // The empty session id sits under a name that sorts before "soak-agent-00", so a search in
    // name order meets it before any of the plan's agents.
    if (empty_record) fixture::register_agent(made.registry, "soak-000-unnamed", "");
    // With a host profile the agents live in a folder of their own, and trel leads there through a
    // link; without one, trel is simply the folder in the home.
    made.trel = reached_through_link(made.registry, long_paths ? deep_link_folder(made.home.path())
                                                               : made.home.path()) /
                ".trel";
  }
  // Agent n starts with session n. From here on owner maps a session to its agent and session_of
  // an agent to its session, and the two must stay each other's inverse.
  for (std::size_t agent = 0; agent < agents; ++agent) {
    const std::filesystem::path& perch = made.perches.emplace_back(register_in(made, agent, agent));
    fixture::write_file(perch / "inbox" / ("1700000000000000000-" + agent_name(agent) + ".msg"),
                        "{\"from\":\"poller\",\"body\":\"waiting in the inbox\"}");
    made.owner.push_back(agent);
    made.session_of.push_back(agent);
  }
  return made;
}

// The perches come in agent order, so an index into them is an agent's number. Rights that are
// open to others are gathered from all perches and the session cache into one list.
HomeFiles observe(const Home& home) {
  HomeFiles files;
  for (const std::filesystem::path& perch : home.perches) {
    files.perches.push_back(observe_perch(perch));
    add_open_files(perch, files.open_to_others);
  }
  files.session_cache = read_optional_file(session_cache_path(home));
  files.linked_file = read_optional_file(linked_file_path(home));
  if (std::optional<std::string> mode = open_to_others(session_cache_path(home))) {
    files.open_to_others.emplace_back(".session-cache", *mode);
  }
  return files;
}

// Gives one entry per agent, an empty one where there is no spool, so that the indexes still match
// the agents.
std::vector<std::vector<StoredRow>> spool_rows(const Home& home) {
  std::vector<std::vector<StoredRow>> spools;
  for (const std::filesystem::path& perch : home.perches) {
    spools.push_back(rows_of(perch / "spool.db"));
  }
  return spools;
}

// Puts a message into the agent's spool without the CLI, then sets the marker that goes with a
// waiting message. The table is created first since the spool may not exist yet.
RunRecord seed_row(const Home& home, const Operation& operation) {
  const std::filesystem::path& perch = home.perches[operation.agent];
  {
    // SQLite makes the file and its journal in the perch: held as the fixture's own writes are,
    // so that an interrupted run's removal of the home never races them.
    fixture::HomeWriting writing;
    spool::SpoolConnection connection = spool::open_spool(perch / "spool.db");
    spool::create_messages_table(connection);
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The last two arguments are a time in seconds and a lifetime. A fresh row has an hour to go;
    // an expired one was made 7200 seconds ago to last 60, so it ran out 7140 seconds ago.
    switch (operation.ttl) {
      case Operation::Ttl::none:
        spool::insert_message(connection, operation.sender, operation.body, 0, 0);
        break;
      case Operation::Ttl::fresh:
        spool::insert_message(connection, operation.sender, operation.body, now, 3600);
        break;
      case Operation::Ttl::expired:
        spool::insert_message(connection, operation.sender, operation.body, now - 7200, 60);
        break;
      case Operation::Ttl::defaults:
        spool::insert_message_with_defaults(connection, operation.sender, operation.body,
                                            now - 3600);
        break;
    }
  }
  make_private(perch / "spool.db");
  // The marker is written after the block above has closed the connection, so it never announces a
  // row that is not stored yet.
  fixture::write_file(perch / ".has-messages", "");
  make_private(perch / ".has-messages");
  return nothing_ran(operation);
}

// Swaps sessions between two agents, so that no session is left without an agent or has two. With
// three agents in their first state, moving session 0 to agent 2 gives agent 0 session 2, and
// agent 1 is untouched.
RunRecord move_session(Home& home, const Operation& operation) {
  // Both values are read before anything is changed, since the assignments below overwrite the
  // very entries they come from.
  std::size_t from = home.owner[operation.session];
  std::size_t swapped = home.session_of[operation.agent];
  // When the agent already has the session there is nothing to swap, and its record is not
  // rewritten.
  if (from != operation.agent) {
    register_in(home, operation.agent, operation.session);
    register_in(home, from, swapped);
    home.owner[operation.session] = operation.agent;
    home.owner[swapped] = from;
    home.session_of[operation.agent] = operation.session;
    home.session_of[from] = swapped;
  }
  return nothing_ran(operation);
}

// Removes the spool with its journal, markers and lock file, but leaves the registration and the
// inbox in place.
RunRecord drop_spool(const Home& home, const Operation& operation) {
  const std::filesystem::path& perch = home.perches[operation.agent];
  for (const char* name :
       {"spool.db", "spool.db-journal", ".has-messages", ".idle-ready", ".check-lock"}) {
    std::error_code error;
    // A file that is not there is no error for remove, so a perch that never had a spool passes
    // through unchanged.
    std::filesystem::remove(perch / name, error);
    if (error)
      harness::fail("failed to remove " + io::utf8_text(perch / name) + ": " + error.message());
  }
  return nothing_ran(operation);
}

// Clears the perch's spool files and writes the agent's record again for the session it already
// has, so owner and session_of need no change. What is then left at the spool's path depends on
// left_spool.
RunRecord register_afresh(Home& home, const Operation& operation) {
  drop_spool(home, operation);
  const std::filesystem::path& perch = home.perches[operation.agent];
  register_in(home, operation.agent, home.session_of[operation.agent]);
  const std::filesystem::path spool = perch / "spool.db";
  switch (operation.left_spool) {
    case Operation::LeftSpool::none:
      // Without a spool left behind there is no marker either, so this case leaves before both are
      // dealt with.
      return nothing_ran(operation);
    case Operation::LeftSpool::empty_file:
      fixture::write_file(spool, "");
      break;
    // The braces end the connection before the rights are set below, and leave a real database
    // that lacks the messages table.
    case Operation::LeftSpool::no_table: {
      fixture::HomeWriting writing;
      spool::SpoolConnection connection = spool::open_spool(spool);
      spool::create_foreign_table(connection);
      break;
    }
  }
  make_private(spool);
  // Whatever left the spool may have left its marker too; nothing waits behind it, so the first
  // check must take it away.
  fixture::write_file(perch / ".has-messages", "");
  make_private(perch / ".has-messages");
  return nothing_ran(operation);
}

// Leaves the cache as a write broken off midway would: the first half of its bytes, 45 of 90, for
// example. With no cache, or one of a single byte, a started entry for the agent is written
// instead, cut inside the agent's name.
RunRecord tear_session_cache(const Home& home, const Operation& operation) {
  const std::filesystem::path cache = session_cache_path(home);
  std::optional<std::string> text = read_optional_file(cache);
  std::string torn = text && text->size() > 1
                         ? text->substr(0, text->size() / 2)
                         : "{\"" + session_id(home.session_of[operation.agent]) + "\":\"" +
                               agent_name(operation.agent).substr(0, 6);
  fixture::write_file(cache, torn);
  make_private(cache);
  return nothing_ran(operation);
}

RunRecord open_files_to_others(const Home& home, const Operation& operation) {
  const std::filesystem::path& perch = home.perches[operation.agent];
  std::vector<std::string> names;
  fixture::list_directory(perch, names);
  for (const std::string& name : names) {
    // What registering an agent writes is the host's, as add_open_files leaves it.
    if (name == "info.json" || name == "ready" || name == "inbox") continue;
    give_others_rights(perch / name, operation.others_rights);
  }
  give_others_rights(session_cache_path(home), operation.others_rights);
  return nothing_ran(operation);
}

// Puts a folder where the cache file belongs, so the CLI can neither read nor write a file there.
// unblock_session_cache ends this state.
void block_session_cache(const Home& home) {
  const std::filesystem::path cache = session_cache_path(home);
  fixture::HomeWriting writing;
  std::error_code error;
  // Removes a file or an empty folder, and a missing cache is fine. A folder left by an earlier
  // call is not empty, so blocking twice without unblocking fails here.
  std::filesystem::remove(cache, error);
  if (!error) std::filesystem::create_directory(cache, error);
  if (error) {
    harness::fail("failed to put a folder at " + io::utf8_text(cache) + ": " + error.message());
  }
  // Something inside the folder keeps a plain remove from clearing it out of the way.
  fixture::write_file(cache / "another-program", "");
}

// The folder has content, so the whole tree has to go. The cache that stood there before is not
// put back; the home is left without one.
void unblock_session_cache(const Home& home) { fixture::remove_tree(session_cache_path(home)); }

// The spool is opened in a block of its own, so the connection is closed before the file's rights
// are set.
void refuse_inserts(const Home& home, std::size_t agent) {
  const std::filesystem::path spool = home.perches[agent] / "spool.db";
  {
    fixture::HomeWriting writing;
    spool::SpoolConnection connection = spool::open_spool(spool);
    spool::refuse_inserts(connection);
  }
  make_private(spool);
}

void accept_inserts(const Home& home, std::size_t agent) {
  fixture::HomeWriting writing;
  spool::SpoolConnection connection = spool::open_spool(home.perches[agent] / "spool.db");
  spool::accept_inserts(connection);
}

std::filesystem::path linked_file_path(const Home& home) {
  return home.home.path() / "linked-elsewhere";
}

namespace {

// The moved spool stays in the same folder, as "spool.db.soak-aside", so moving it there and back
// is a plain rename within one file system.
std::filesystem::path aside(const std::filesystem::path& spool) {
  std::filesystem::path moved = spool;
  moved += ".soak-aside";
  return moved;
}

bool in_wal_files(Operation::PlantedAt at) {
  return at == Operation::PlantedAt::wal || at == Operation::PlantedAt::shm;
}

}  // namespace

// Puts something else at the path of the spool or of one of the files beside it. The real spool is
// made first, so there is one to return to, and its connection is closed before any file is moved
// or replaced. take_planted_away must follow with the same operation.
void plant_at_spool(const Home& home, const Operation& operation) {
  const std::filesystem::path& perch = home.perches[operation.agent];
  const std::filesystem::path spool = perch / "spool.db";
  const std::filesystem::path at = perch / planted_file_name(operation.planted_at);
  fixture::HomeWriting writing;
  // Written even where nothing gets planted, so observe finds the linked file there, empty, and
  // any content in it later was written after this point.
  fixture::write_file(linked_file_path(home), "");
  if (!plants_files()) return;
  {
    spool::SpoolConnection connection = spool::open_spool(spool);
    spool::create_messages_table(connection);
    // The files of WAL mode matter to SQLite only while the spool is in that mode, so it is
    // switched on when one of them is the target.
    if (in_wal_files(operation.planted_at)) spool::use_wal_mode(connection, true);
  }
  make_private(spool);
  std::error_code error;
  if (operation.planted_at == Operation::PlantedAt::spool) {
    std::filesystem::rename(spool, aside(spool), error);
    if (error) {
      harness::fail("failed to move " + io::utf8_text(spool) + " aside: " + error.message());
    }
  } else {
    // The last connection to a spool in WAL mode takes its files away; whatever is left goes.
    std::filesystem::remove(at, error);
  }
  plant_file(at, operation.planted, linked_file_path(home));
}

// Undoes plant_at_spool in reverse order: the planted thing goes first, then the spool returns to
// its name, and last it leaves WAL mode. Opening the spool any earlier would meet what was
// planted.
void take_planted_away(const Home& home, const Operation& operation) {
  const std::filesystem::path& perch = home.perches[operation.agent];
  const std::filesystem::path spool = perch / "spool.db";
  const std::filesystem::path at = perch / planted_file_name(operation.planted_at);
  if (!plants_files()) return;
  fixture::HomeWriting writing;
  std::error_code error;
  // remove_all takes a folder with its content, removes a link without touching its target, and
  // accepts that nothing is there any more.
  std::filesystem::remove_all(at, error);
  if (error) harness::fail("failed to remove " + io::utf8_text(at) + ": " + error.message());
  if (operation.planted_at == Operation::PlantedAt::spool) {
    std::filesystem::rename(aside(spool), spool, error);
    if (error) {
      harness::fail("failed to put " + io::utf8_text(spool) + " back: " + error.message());
    }
  }
  if (in_wal_files(operation.planted_at)) {
    spool::SpoolConnection connection = spool::open_spool(spool);
    spool::use_wal_mode(connection, false);
  }
  make_private(spool);
}

// Renames the column, or with back set restores its name. The table is made only on the way there,
// so that there is a column to rename; on the way back it already exists.
void rename_ttl_column(const Home& home, std::size_t agent, bool back) {
  const std::filesystem::path spool = home.perches[agent] / "spool.db";
  {
    fixture::HomeWriting writing;
    spool::SpoolConnection connection = spool::open_spool(spool);
    if (!back) spool::create_messages_table(connection);
    spool::rename_ttl_column(connection, back);
  }
  make_private(spool);
}

namespace {

// Ties a kind of operation to the ways it can be done: done acts once and returns a record, made
// and undone bracket a state, held returns something to hold on to. A null pointer means the kind
// cannot be done that way.
struct OwnDoing {
  OperationKind kind;
  RunRecord (*done)(Home&, const Operation&) = nullptr;
  void (*made)(const Home&, const Operation&) = nullptr;
  void (*undone)(const Home&, const Operation&) = nullptr;
  std::shared_ptr<void> (*held)(const Home&, const Operation&) = nullptr;
};

// Functions with a fitting signature stand here directly. The others are wrapped in lambdas that
// capture nothing, since only those turn into plain function pointers. A new kind needs a row here
// and a larger array size.
constexpr std::array<OwnDoing, 12> own_doings{{
    {.kind = OperationKind::seed_row,
     .done = [](Home& home, const Operation& operation) { return seed_row(home, operation); }},
    {.kind = OperationKind::move_session, .done = move_session},
    {.kind = OperationKind::register_afresh, .done = register_afresh},
    {.kind = OperationKind::tear_session_cache,
     .done = [](Home& home,
                const Operation& operation) { return tear_session_cache(home, operation); }},
    {.kind = OperationKind::drop_spool,
     .done = [](Home& home, const Operation& operation) { return drop_spool(home, operation); }},
    {.kind = OperationKind::block_session_cache,
     .made = [](const Home& home, const Operation&) { block_session_cache(home); },
     .undone = [](const Home& home, const Operation&) { unblock_session_cache(home); }},
    {.kind = OperationKind::refuse_inserts,
     .made = [](const Home& home,
                const Operation& operation) { refuse_inserts(home, operation.agent); },
     .undone = [](const Home& home,
                  const Operation& operation) { accept_inserts(home, operation.agent); }},
    {.kind = OperationKind::open_to_others,
     .done = [](Home& home,
                const Operation& operation) { return open_files_to_others(home, operation); }},
    {.kind = OperationKind::plant_at_spool, .made = plant_at_spool, .undone = take_planted_away},
    {.kind = OperationKind::rename_column,
     .made = [](const Home& home,
                const Operation& operation) { rename_ttl_column(home, operation.agent, false); },
     .undone = [](const Home& home,
                  const Operation& operation) { rename_ttl_column(home, operation.agent, true); }},
    // Let go by the step itself, which knows how long its runs may take (execution.cpp).
    {.kind = OperationKind::hold_spool_lock,
     .held = [](const Home& home, const Operation& operation) -> std::shared_ptr<void> {
       // shared_ptr<void> hides the lock's type but still destroys it as what it is, so dropping
       // the last copy lets the lock go.
       return std::make_shared<spool::WriteLock>(hold_spool(home, operation.agent));
     }},
    {.kind = OperationKind::hold_spool_read,
     .held = [](const Home& home, const Operation& operation) -> std::shared_ptr<void> {
       return std::make_shared<spool::ReadLock>(hold_spool_for_reading(home, operation.agent));
     }},
}};

// The member pointer picks the column, and the return type follows from it. A row whose entry in
// that column is null does not count, so asking for undone on a seed_row throws instead of calling
// a null pointer.
template <typename Doing>
Doing own_doing(OperationKind kind, Doing OwnDoing::*way) {
  for (const OwnDoing& doing : own_doings) {
    if (doing.kind == kind && doing.*way) return doing.*way;
  }
  throw std::logic_error("hook_soak has no way to do " + std::string(kind_row(kind).name) +
                         " there");
}

}  // namespace

RunRecord do_own(Home& home, const Operation& operation) {
  return own_doing(operation.kind, &OwnDoing::done)(home, operation);
}

void make_state(const Home& home, const Operation& operation) {
  own_doing(operation.kind, &OwnDoing::made)(home, operation);
}

// Needs the operation that make_state was given, since the agent and the planted place are read
// from it again.
void undo_state(const Home& home, const Operation& operation) {
  own_doing(operation.kind, &OwnDoing::undone)(home, operation);
}

std::shared_ptr<void> hold_for_runs(const Home& home, const Operation& operation) {
  return own_doing(operation.kind, &OwnDoing::held)(home, operation);
}

// Returns the lock to its caller, who holds the spool for as long as the object lives. A failure
// is raised again with the agent's perch named in it.
spool::WriteLock hold_spool(const Home& home, std::size_t agent) {
  try {
    spool::WriteLock lock(home.perches[agent] / "spool.db");
    make_private(home.perches[agent] / "spool.db");
    return lock;
  } catch (const harness::CaseFailure& failure) {
    harness::fail("failed to lock the spool of " + io::utf8_text(home.perches[agent]) + ": " +
                  failure.message());
  }
}

spool::ReadLock hold_spool_for_reading(const Home& home, std::size_t agent) {
  try {
    // Taken and let go at once, it makes what a reader needs to find.
    static_cast<void>(spool::WriteLock(home.perches[agent] / "spool.db"));
    make_private(home.perches[agent] / "spool.db");
    return spool::ReadLock(home.perches[agent] / "spool.db");
  } catch (const harness::CaseFailure& failure) {
    harness::fail("failed to hold the spool of " + io::utf8_text(home.perches[agent]) +
                  " for reading: " + failure.message());
  }
}

// Names the folder while the home still owns it, then hands it over. The rest of the Home has lost
// its folder by then, so nothing else here may be called with it.
fixture::TempHome keep(Home&& home) {
  home.home.keep_as("hook_soak-" + home.home.random_letters());
  return std::move(home.home);
}

}  // namespace soak
