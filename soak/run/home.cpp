#include "soak/run/home.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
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

std::optional<std::string> read_optional_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void add_foreign_perches(const std::filesystem::path& registry) {
  std::filesystem::path bare = fixture::register_agent(registry, "soak-foreign-bare", "none");
  std::error_code error;
  if (!std::filesystem::remove(bare / "info.json", error)) {
    harness::fail("failed to remove " + io::utf8_text(bare / "info.json") + ": " + error.message());
  }
  std::filesystem::path broken = fixture::register_agent(registry, "soak-foreign-broken", "none");
  fixture::write_file(broken / "info.json", "{\"session_id\": \"soak-ses");
  fixture::register_agent(registry, "soak-foreign-other", "foreign-session");
  add_irregular_foreign_perch(registry);
}

PerchFiles observe_perch(const std::filesystem::path& perch) {
  PerchFiles files;
  files.has_messages = fixture::exists(perch / ".has-messages");
  files.idle_ready = fixture::exists(perch / ".idle-ready");
  std::vector<std::string> names;
  fixture::list_directory(perch / "inbox", names);
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    std::string content = read_optional_file(perch / "inbox" / name).value_or("");
    files.inbox.emplace_back(std::move(name), std::move(content));
  }
  return files;
}

// A spool that is missing has no rows.
std::vector<SpoolRow> rows_of(const std::filesystem::path& database) {
  std::vector<SpoolRow> rows;
  if (!fixture::exists(database)) return rows;
  spool::SpoolConnection connection = spool::open_spool_for_reading(database);
  for (spool::SpoolRow& row : spool::read_rows(connection)) {
    rows.push_back(SpoolRow{std::move(row.body), row.delivered});
  }
  return rows;
}

}  // namespace

Home make_home(std::size_t agents, bool host) {
  Home made{fixture::setup_home(), {}, {}, {}, {}, {}};
  made.registry = host ? made.home.path() / "elsewhere" : made.home.path();
  made.trel = made.registry / ".trel";
  if (host) {
    add_foreign_perches(made.registry);
    made.trel = reached_through_link(made.registry) / ".trel";
  }
  for (std::size_t agent = 0; agent < agents; ++agent) {
    std::filesystem::path perch =
        fixture::register_agent(made.registry, agent_name(agent), session_id(agent));
    fixture::write_file(perch / "inbox" / ("1700000000000000000-" + agent_name(agent) + ".msg"),
                        "{\"from\":\"poller\",\"body\":\"waiting in the inbox\"}");
    made.perches.push_back(std::move(perch));
    made.owner.push_back(agent);
    made.session_of.push_back(agent);
  }
  return made;
}

HomeFiles observe(const Home& home) {
  HomeFiles files;
  for (const std::filesystem::path& perch : home.perches) {
    files.perches.push_back(observe_perch(perch));
  }
  files.session_cache = read_optional_file(home.trel / "vornery" / ".session-cache");
  return files;
}

std::vector<std::vector<SpoolRow>> spool_rows(const Home& home) {
  std::vector<std::vector<SpoolRow>> spools;
  for (const std::filesystem::path& perch : home.perches) {
    spools.push_back(rows_of(perch / "spool.db"));
  }
  return spools;
}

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
    }
  }
  fixture::write_file(perch / ".has-messages", "");
  return nothing_ran(operation);
}

RunRecord move_session(Home& home, const Operation& operation) {
  std::size_t from = home.owner[operation.session];
  std::size_t swapped = home.session_of[operation.agent];
  if (from != operation.agent) {
    fixture::register_agent(home.registry, agent_name(operation.agent),
                            session_id(operation.session));
    fixture::register_agent(home.registry, agent_name(from), session_id(swapped));
    home.owner[operation.session] = operation.agent;
    home.owner[swapped] = from;
    home.session_of[operation.agent] = operation.session;
    home.session_of[from] = swapped;
  }
  return nothing_ran(operation);
}

RunRecord drop_spool(const Home& home, const Operation& operation) {
  const std::filesystem::path& perch = home.perches[operation.agent];
  for (const char* name :
       {"spool.db", "spool.db-journal", ".has-messages", ".idle-ready", ".check-lock"}) {
    std::error_code error;
    std::filesystem::remove(perch / name, error);
    if (error)
      harness::fail("failed to remove " + io::utf8_text(perch / name) + ": " + error.message());
  }
  return nothing_ran(operation);
}

RunRecord register_afresh(Home& home, const Operation& operation) {
  drop_spool(home, operation);
  fixture::register_agent(home.registry, agent_name(operation.agent),
                          session_id(home.session_of[operation.agent]));
  return nothing_ran(operation);
}

spool::WriteLock hold_spool(const Home& home, std::size_t agent) {
  try {
    return spool::WriteLock(home.perches[agent] / "spool.db");
  } catch (const harness::CaseFailure& failure) {
    harness::fail("failed to lock the spool of " + io::utf8_text(home.perches[agent]) + ": " +
                  failure.message());
  }
}

fixture::TempHome keep(Home&& home) {
  home.home.keep_as("hook_soak-" + home.home.random_letters());
  return std::move(home.home);
}

}  // namespace soak
