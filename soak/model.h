// The promises a CLI under test makes to a hook author, kept as a model and checked against every
// step of a soak run.
//
// Promises checked after each step, from the runs' results and the files of the home:
// - every run that was not killed exits 0, except a hook-check whose output could not be written
//   and a delivery that met a spool held locked for longer than it may wait;
// - every run ends within the run limit;
// - hook-idle prints nothing or blanks only and leaves `.idle-ready` in its perch;
// - a hook-check that shows no message prints nothing or blanks only;
// - hook-check leaves neither `.has-messages` nor `.idle-ready` in its perch;
// - a message that waits (promised, not yet shown) has `.has-messages` beside it;
// - after a hook, the session cache names its session and its agent;
// - a hook never touches an inbox;
// - a message is shown only by a hook-check of its recipient's session, and never twice;
// - a message that is shown is shown whole, as the host reads it (host_view.h), in an output that
//   holds "hookSpecificOutput" and "vorn_messages";
// - a message that was promised before a step is shown at the latest by a hook-check of its
//   recipient's session that completes in that step.
// And at the end, once every agent's session has had a last hook-check: every promised message
// was shown exactly once, and every row seeded into a spool that was shown is still there, marked
// delivered (1). With the host profile also: a hook output that begins with "{" is one
// valid JSON value, and a row whose time to live had passed is never shown.
//
// A hook-check whose output cannot be written, or that meets its agent's spool held locked, shows
// nothing and is not expected to: every message that waited must still wait after it, with its
// marker, and be shown by a later check.
//
// A message is promised when its `deliver` exited 0 or when its row was seeded. A killed run
// promises nothing about itself: a killed `deliver` may or may not have left its message, and a
// killed hook-check may have taken the messages that waited for its agent without anyone seeing
// them, so those may be shown once or not at all. A check whose outcome a run of the same step
// could have changed (an idle run beside a check of the same agent, say) is not made for that
// step: the runs of a step have no order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "soak/plan.h"

namespace soak {

enum class ViolationKind {
  hook_exit,
  deliver_exit,
  idle_printed,
  idle_ready_missing,
  has_messages_left,
  idle_ready_left,
  waiting_without_marker,
  session_cache_wrong,
  inbox_touched,
  shown_to_wrong_agent,
  shown_twice,
  not_shown,
  shown_altered,
  printed_without_message,
  envelope_missing,
  shown_row_not_kept,
  run_overran,
  // The host profile's:
  invalid_json,
  shown_expired,
};

struct Violation {
  ViolationKind kind;
  std::string text;
};

// One operation of a step, done. A seeded row has exit code 0 and no output.
struct RunRecord {
  Operation operation;
  std::int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  // Its planned kill ended it: it promises nothing about itself.
  bool killed = false;
  // Set: it was still running at hook_soak's limit for any run, this long, and was ended.
  std::optional<std::chrono::milliseconds> overran;
  // From the CLI's start to its end, its output all read.
  std::chrono::steady_clock::duration run_time{};
};

// The files of one perch that the promises are about. Inbox entries are name and content,
// sorted by name.
struct PerchFiles {
  bool has_messages = false;
  bool idle_ready = false;
  std::vector<std::pair<std::string, std::string>> inbox;
};

// A row of an agent's spool.
struct SpoolRow {
  std::string body;
  std::int64_t delivered = 0;
};

struct HomeFiles {
  std::vector<PerchFiles> perches;
  // Absent when there is no session cache.
  std::optional<std::string> session_cache;
};

class Model {
 public:
  // `host`: the stricter profile's promises too (see PlanSettings::host).
  Model(std::size_t agents, HomeFiles initial, bool host = false);

  // The first promise the step broke, if any.
  std::optional<Violation> after_step(const std::vector<RunRecord>& runs, const HomeFiles& files);

  // Once every agent has had its last hook-check, with the rows of each agent's spool (none for a
  // spool that cannot be read): a promised message that was never shown, or a seeded row that
  // was shown and is gone or not marked delivered.
  std::optional<Violation> at_end(const std::vector<std::vector<SpoolRow>>& spools) const;

  std::size_t messages() const { return messages_.size(); }

 private:
  struct Message {
    std::size_t recipient = 0;
    std::string body;
    bool promised = false;
    // Written into the spool by hook_soak, where it must stay once shown.
    bool seeded = false;
    // A row whose time to live had passed when it was written: never to be shown.
    bool expired = false;
    // A killed run may have taken it: once or never are both right.
    bool excused = false;
    int shown = 0;
    // The step whose run sent it.
    std::size_t step = 0;
  };

  std::optional<Violation> check_outputs(const std::vector<RunRecord>& runs);
  std::optional<Violation> check_shown(const std::vector<RunRecord>& runs) const;
  std::optional<Violation> check_files(const std::vector<RunRecord>& runs,
                                       const HomeFiles& files) const;

  std::size_t agents_;
  bool host_;
  HomeFiles previous_;
  std::map<std::size_t, Message> messages_;
  std::size_t steps_ = 0;
};

}  // namespace soak
