#include <utility>

#include "selftest/soak/blackbox/faults.h"

namespace selftest::soak_faults {

std::vector<Fault> hunted_faults() {
  // Two runs of one agent at once, often enough to meet in the window a fault leaves open. Their
  // shrinking, and that of the held spool's, takes the longest, and on a busy machine might pass
  // the default shrink time; what is tested is that it ends 1-minimal, so they get the most a
  // hunt may take.
  const std::vector<std::string> races = {"--steps", "1500",          "--threads",
                                          "2",       "--shrink-time", "600"};
  // The plan's last step holds the spool for as long as vorn waits for it, so a short plan; the
  // runs beside it have the busy wait and the run limit. Both are short, since what is tested is
  // not their length.
  const std::vector<std::string> held_spool = {"--steps",       "10", "--host", "--run-limit", "1",
                                               "--shrink-time", "600"};
  std::vector<Fault> faults = common_faults();
  std::vector<Fault> posix_only = {
      Fault{"non-ascii-dropped", altered, many_steps},
      Fault{"long-body-cut", "(" + altered + "|" + not_shown + ")", many_steps},
      // Only a body one byte past a piece's edge meets it; long bodies are one in ten.
      Fault{"last-byte-of-piece-dropped", altered, {"--steps", "300"}},
      Fault{"empty-envelope",
            "hook-check of soak-agent-00 showed no message but printed something other than "
            "blanks",
            many_steps},
      // A check that acts on the agent the session had shows another's messages, or leaves its
      // own unshown.
      Fault{"stale-session-cache",
            "(message msg[0-9]{6} for soak-agent-0[01] was shown by the session of "
            "soak-agent-0[01]|after a hook of soak-session-0[01], .session-cache does not name "
            "the session and its agent soak-agent-0[01]|message msg[0-9]{6} for soak-agent-0[01] "
            "was not shown by the next hook-check of its session)",
            {"--steps", "300", "--agents", "2"}},
      Fault{"check-reads-unlocked", "message msg[0-9]{6} for soak-agent-00 was shown twice", races,
            true},
      Fault{"mark-all-after-show", not_shown, races, true},
      Fault{"marker-removed-after-show",
            "message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing", races,
            true},
      Fault{"marker-before-row",
            "message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing", races,
            true},
      // A deliver that exits without reading a body longer than a pipe holds: the failed write is
      // the CLI's doing, and hook_soak reports the lost message instead of stopping.
      Fault{"unread-input",
            "message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing|" + not_shown,
            {"--steps", "100", "--max-body", "300000"}},
      // An agent with no spool meets a check only at its first prompts, unless it is registered
      // afresh: two agents, so that a re-registration comes among the session moves.
      Fault{"idle-kept-without-spool",
            "hook-check of soak-agent-0[01] left .idle-ready in place",
            {"--steps", "300", "--agents", "2"}},
      // What only the host profile looks for: each shows in the promise it breaks first.
      // Bodies of the longest a CLI must take, so that two of them pass what one check shows; every
      // candidate then moves megabytes, and its shrinking gets the most a hunt may take.
      Fault{"flood-rest-marked",
            not_shown,
            {"--steps", "300", "--host", "--max-body", "1048576", "--shrink-time", "600"}},
      Fault{"needs-session-variable",
            "hook-(idle|check) of soak-agent-00 did not leave .idle-ready|" + not_shown +
                "|after a hook of soak-session-00, .session-cache does not name the session and "
                "its agent soak-agent-00",
            host},
      Fault{"shows-expired",
            "message msg[0-9]{6} for soak-agent-00 was shown although its time to live had "
            "passed before it was written",
            host},
      // The expired row is what a check finds no more, and what it removes the marker beside.
      Fault{"table-defaults-expire",
            not_shown + "|message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing",
            host},
      Fault{"refuses-linked-home", "deliver to soak-agent-00 exited with 1, not 0|" + not_shown,
            host},
      Fault{"blocks-on-special-file",
            "(deliver to|hook-(check|idle) of) soak-agent-00 did not end within 1 s",
            {"--steps", "300", "--host", "--run-limit", "1"}},
      Fault{"breaks-on-foreign-perch", "hook-(check|idle) of soak-agent-00 exited with 1, not 0",
            host},
      Fault{"ignores-trel-home", "deliver to soak-agent-00 exited with 1, not 0|" + not_shown,
            host},
      Fault{"reads-terminal-input",
            "hook-(check|idle) of soak-agent-00 did not end within 1 s",
            {"--steps", "300", "--host", "--run-limit", "1"}},
      Fault{"deliver-ignores-busy", not_shown, held_spool},
      // Only POSIX's home of --host has spool paths of the longest SQLite takes.
      Fault{"refuses-long-paths", "deliver to soak-agent-00 exited with 1, not 0", host},
      Fault{"spool-open-to-others",
            "soak-agent-00/spool.db has mode 0644: others than the user may open it", host},
      // A tenth of the hook-checks of --host write to a file, a socket, or a socket without reader.
      Fault{"doubles-file-output",
            "(message msg[0-9]{6} for soak-agent-00 was shown twice|hook-check of soak-agent-00 "
            "printed output that begins with \"[{]\" but is not one JSON value)",
            host},
      // A seed whose few checks into a full pipe (3 in 100) find messages to show.
      Fault{"gives-up-on-full-pipe",
            "(" + not_shown + "|hook-check of soak-agent-00 left .idle-ready in place)",
            {"--seed", "3", "--steps", "300", "--host"}},
      // The first agent's record is 16385 bytes long with --host.
      Fault{"record-read-once", not_shown, host},
      Fault{"reads-input-to-end",
            "hook-(check|idle) of soak-agent-00 did not end within 1 s",
            {"--steps", "300", "--host", "--run-limit", "1"}},
      // Each right of group and others alone comes from step 100 of a --host plan.
      Fault{"keeps-others-rights",
            "after deliver to soak-agent-00 exited 0, soak-agent-00/(spool\\.db|\\.has-messages) "
            "has mode 06[0-7]{2}: others than the user may read its messages",
            host},
      Fault{"waits-for-lock-forever", "hook-check of soak-agent-00 did not end within 2 s",
            held_spool},
      // Only a spool held for less than the busy wait tells a wait of a tenth of a second from one
      // of the whole busy wait: held for longer, a delivery may fail.
      Fault{"gives-up-early", "deliver to soak-agent-00 exited with 1, not 0", held_spool},
      // A reader holds the spool past the busy wait: what the check showed it could not mark.
      // A link at a spool's name, and its target written through it.
      Fault{"follows-spool-links",
            "the file that a link at soak-agent-00/spool.db(-journal|-wal|-shm)? points to was "
            "written \\([0-9]+ bytes\\): the link was followed",
            {"--steps", "120", "--host"}},
      // A check of a host that closed its input, with a message waiting for it.
      Fault{"closed-input-check-blind", not_shown, {"--steps", "100", "--host"}},
      Fault{"shows-beside-reader", "message msg[0-9]{6} for soak-agent-00 was shown twice",
            held_spool},
      // A host that reads seconds late meets no other step: a plan of 160 steps has its one late
      // host, which needs two runs at once, and reads 0.6 s late with a busy wait of 2 s, well
      // past the fault's wait for its turn on a loaded machine.
      Fault{.name = "reshows-beside-slow-host",
            .broken_promise = "message msg[0-9]{6} for soak-agent-00 was shown twice",
            // Each candidate of its shrinking waits for the late host: room for two processors.
            .arguments = {"--steps", "160", "--threads", "2", "--busy-wait", "2", "--shrink-time",
                          "240"},
            .timing = true,
            .met_by_bursts = false},
      // Past the busy wait only with --host; without the flood and the held spool, whose megabytes
      // and busy waits every candidate of the shrinking would carry.
      Fault{.name = "writes-under-lock",
            .broken_promise = "deliver to soak-agent-00 exited with 1, not 0",
            // Each candidate of its shrinking waits for the late host: room for two processors.
            .arguments = {"--steps", "160", "--threads", "2", "--host", "--without", "floods",
                          "--without", "held-spool", "--shrink-time", "240"},
            .timing = true,
            .met_by_bursts = false},
      // The first deliveries to a spool-less agent come at once in the 25th step.
      Fault{.name = "half-made-spool-refused",
            .broken_promise = "deliver to soak-agent-0[0-9] exited with 1, not 0",
            // Two of the first deliveries' steps (25 and 75), since a loaded machine may let one
            // pass the window.
            .arguments = {"--steps", "80", "--threads", "2"},
            .timing = true,
            .met_by_bursts = false},
  };
  for (Fault& fault : posix_only) faults.push_back(std::move(fault));
  return faults;
}

}  // namespace selftest::soak_faults
