// The home a soak sequence runs in, and what hook_soak itself does to it.
//
// The home holds one registered agent per agent of the plan, each with one message file in its
// inbox, so that a hook that touches an inbox shows. With the host profile TREL_HOME lies away
// from HOME/.trel, as a user may set it, beside perches that are no agent of the plan: one
// without info.json, one whose info.json is cut short, one registered with a session of its own.
// hook_soak writes spool rows, moves sessions between agents and holds a spool locked through the
// fixture and the spool, and leaves the states other programs leave (a spool without its table, a
// torn or blocked session cache, a spool that refuses inserts, an agent's files opened to others,
// records padded); every file it makes in a perch is the user's alone, as the CLI's must be, but
// for those it opens to others on purpose. Their failures are case failures, which the caller
// turns into its own.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "fixture/temp_home.h"
#include "soak/plan/plan.h"
#include "soak/promises/facts.h"
#include "spool/spool.h"

namespace soak {

struct Home {
  fixture::TempHome home;
  // What the agents are registered under, and TREL_HOME as the CLI is told of it: its ".trel",
  // or with --host on POSIX the same folder reached through a link.
  std::filesystem::path registry;
  std::filesystem::path trel;
  std::vector<std::filesystem::path> perches;
  // The agent each session is registered with, and the session of each agent.
  std::vector<std::size_t> owner;
  std::vector<std::size_t> session_of;
  // Every record hook_soak writes for an agent is padded to one of record_sizes.
  bool long_records = false;
};

// The sizes an agent's info.json is padded to with blanks, agent after agent, with `long_records`:
// one byte past, exactly at and one byte short of the sizes a reader's buffer has, the sides where
// a read loop's last read is short or a byte long.
inline constexpr std::array<std::size_t, 9> record_sizes{16385, 4097,  65537, 16384, 4096,
                                                         65536, 16383, 4095,  65535};

// `empty_record`: with the host profile, a foreign perch too whose record has an empty session
// id, named to come before every agent's ("soak-000-unnamed"), as a tool that registered nobody
// leaves it.
// `long_paths`: with the host profile, the link the CLI reaches the agents' folder by so deep that
// the path of every spool, as the CLI is told it, is the longest this platform's SQLite opens
// (host_files.h), where there is such a length.
// `long_records`: every agent's record padded, as Home::long_records says.
Home make_home(std::size_t agents, bool host_profile, bool empty_record = false,
               bool long_paths = false, bool long_records = false);

// The files of the home that the promises are about.
HomeFiles observe(const Home& home);

// Every row of each agent's spool, as it is; none for a spool that is missing or has no table
// (what a CLI left behind is judged, not refused).
std::vector<std::vector<StoredRow>> spool_rows(const Home& home);

// The operation's row written into its agent's spool, then `.has-messages` beside it.
RunRecord seed_row(const Home& home, const Operation& operation);

// The session moves to the operation's agent, and the session that agent had to the session's
// old agent: both records rewritten, so every agent keeps exactly one session.
RunRecord move_session(Home& home, const Operation& operation);

// The agent registered afresh for the session it has: no markers, no check lock, and no spool or
// the one the operation leaves (an empty file, a database without the messages table), with a
// .has-messages beside it that no message stands behind.
RunRecord register_afresh(Home& home, const Operation& operation);

// The session cache cut to half its bytes, or, when there is none, the start of one that names
// the session of the operation's agent: what a write killed midway leaves.
RunRecord tear_session_cache(const Home& home, const Operation& operation);

// The operation's rights for group and others on every regular file of its agent's perch but
// what registering writes (info.json, ready, the inbox), and on the session cache.
RunRecord open_files_to_others(const Home& home, const Operation& operation);

// A folder, with a file of another program's in it, at the session cache's name; and its
// removal, with whatever it holds by then.
void block_session_cache(const Home& home);
void unblock_session_cache(const Home& home);

// Another program's trigger on an agent's spool that fails every insert (spool.h), made with the
// spool and its table when they are missing; and its removal.
void refuse_inserts(const Home& home, std::size_t agent);
void accept_inserts(const Home& home, std::size_t agent);
// The agent's spool's column ttl_seconds renamed (spool.h), the spool and its table made first when
// they are missing; and named back.
void rename_ttl_column(const Home& home, std::size_t agent, bool back);
// The agent's spool, its journal, its markers and its check lock removed; its record stays.
RunRecord drop_spool(const Home& home, const Operation& operation);

// What the operation names put at its agent's spool's name (the spool moved aside first; for the
// WAL's files, the spool switched to WAL mode), a link pointing to linked_file_path, made empty;
// and taken away again, the spool put back and in rollback mode. Where nothing can be planted
// (host_files.h), only the empty file is made.
void plant_at_spool(const Home& home, const Operation& operation);
void take_planted_away(const Home& home, const Operation& operation);
std::filesystem::path linked_file_path(const Home& home);

// hook_soak's own doing of a kind that is not a run of the CLI, as its placement in a step asks
// (plan.h): `do_own` for one among the runs or alone in its step, its record; `make_state` and
// `undo_state` for one before the runs; `hold_for_runs` for a lock before the runs, which goes
// with the last copy of what it returns. Which function each kind is done by is this room's
// table, so a new kind of hook_soak's own is one row here beside its function.
RunRecord do_own(Home& home, const Operation& operation);
void make_state(const Home& home, const Operation& operation);
void undo_state(const Home& home, const Operation& operation);
std::shared_ptr<void> hold_for_runs(const Home& home, const Operation& operation);

// The write lock of an agent's spool (spool.h), held until it goes.
spool::WriteLock hold_spool(const Home& home, std::size_t agent);

// A read transaction on an agent's spool (spool.h), and with it SQLite's shared lock, held until
// it goes; the spool and its table are made first when they are missing.
spool::ReadLock hold_spool_for_reading(const Home& home, std::size_t agent);

// The home moved out of the way of its removal, beside it: "hook_soak-" and the home's random
// letters. It is still owned: whoever names it to the user lets it be.
fixture::TempHome keep(Home&& home);

}  // namespace soak
