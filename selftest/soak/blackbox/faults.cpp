#include "selftest/soak/blackbox/faults.h"

namespace selftest::soak_faults {

std::vector<Fault> common_faults() {
  return {
      Fault{"drop-every-third-delivery", not_shown},
      // Hunted on Windows by the timed runs, which stop at it, replay and shrink it.
      Fault{"show-twice", "message msg[0-9]{6} for soak-agent-00 was shown twice"},
      Fault{"idle-prints", "hook-idle of soak-agent-00 printed something other than blanks"},
      Fault{"forget-has-messages",
            "message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing"},
      Fault{"emoji-replaced", altered, many_steps},
      Fault{"deletes-shown-rows",
            "message msg[0-9]{6} for soak-agent-00 was shown, but its row in spool.db is gone",
            many_steps},
      Fault{"bare-context",
            "hook-check of soak-agent-00 showed message msg[0-9]{6} without "
            "\"hookSpecificOutput\" in its output"},
      // A run ended at its limit is what the Windows build's reference soak does to a quarter of
      // its runs; under a loaded wine a 1 s limit also ends runs that were only slow.
      Fault{"hang-on-invalid-utf8",
            "hook-check of soak-agent-00 did not end within 1 s",
            {"--steps", "100", "--run-limit", "1"}},
      // The host's JSON reader refuses it, though every character but the surrogate reads back.
      Fault{"json-raw-surrogate",
            "hook-check of soak-agent-00 printed output that begins with \"\\{\" but is not "
            "valid UTF-8, which JSON text must be",
            host},
      // Read as XML, the element of each message holds another's sender; only a check that shows
      // messages of two senders at once tells it.
      Fault{"senders-shifted",
            "message msg[0-9]{6} for soak-agent-00 stands in an element under \"[^\"]*\", not "
            "under its sender \"[^\"]*\"",
            host},
      // Every body's tags are read as tags, so the vorn_messages element is broken up, or a body
      // is cut by a comment or a reference.
      Fault{"markup-unescaped",
            "hook-check of soak-agent-00 showed message msg[0-9]{6} in a vorn_messages element "
            "that is not well-formed XML: .*|message msg[0-9]{6} for soak-agent-00 does not stand "
            "whole in one text of its element as XML reads it: markup of its body was read as "
            "markup",
            host},
      Fault{"json-trailing-garbage",
            "hook-check of soak-agent-00 printed output that begins with \"\\{\" but is not one "
            "JSON value",
            host},
      // An agent registered afresh beside an empty or table-less spool: its first prompt fails.
      Fault{"tableless-spool-refused",
            "(hook-(check|idle)|deliver) (of|to) soak-agent-00 exited with 1, not 0", many_steps},
      // The leftover spool's stale marker outlives the first check, which has nothing to show.
      Fault{"tableless-check-keeps-marker",
            "hook-check of soak-agent-00 left .has-messages in place", many_steps},
      // The spool's table another program changed: what waits there loses its marker.
      Fault{"unreadable-spool-clears-marker",
            "message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing",
            {"--steps", "100", "--host"}},
      Fault{"torn-cache-fails", "hook-check of soak-agent-00 exited with 1, not 0", many_steps},
      Fault{"cache-folder-fails",
            "hook-check of soak-agent-00 exited with 1, not 0",
            {"--steps", "100", "--host"}},
      // A delivery that met a spool refusing its insert says it stored what it did not.
      Fault{"unchecked-insert",
            "(message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing|" +
                not_shown + ")",
            {"--steps", "100", "--host"}},
      // A hook of an empty session id shows the first agent's messages; a record with an empty
      // session id takes every hook away from its agent.
      Fault{"empty-session-matches-first",
            "message msg[0-9]{6} for soak-agent-00 was shown by hook-check of an empty session id",
            {"--steps", "100", "--host"}},
      Fault{"empty-record-matches-any",
            "(hook-idle of soak-agent-00 did not leave .idle-ready|" + not_shown +
                "|after a hook of soak-session-00, .session-cache does not name the session and "
                "its agent soak-agent-00)",
            host},
      Fault{"unreadable-body-stored",
            "deliver to soak-agent-00 exited 0, though its standard input was (closed|unreadable) "
            "and no body could be read",
            {"--steps", "100", "--host"}},
      Fault{"no-home-fails",
            "hook-(check|idle) without TREL_HOME, HOME or USERPROFILE exited with 1, not 0",
            {"--steps", "100", "--host"}},
      // A check whose output cannot be written must leave what waits waiting, marker and all.
      Fault{.name = "marks-unwritten",
            .broken_promise =
                "message msg[0-9]{6} waits for soak-agent-00 but .has-messages is missing|" +
                not_shown,
            // A seed whose first unwritable checks come early, on both platforms' outputs.
            .arguments = {"--seed", "1", "--steps", "300", "--host"},
            .platform_bound = true},
      // Read one by one, each message has a sender and a body; only beside the rows hook_soak
      // seeds, whose columns are right, do the delivered ones stand in each other's places.
      Fault{"swaps-delivered-roles",
            "message msg[0-9]{6} for soak-agent-00 has its (sender|body) in .*, where every "
            "message before it had its (sender|body) in .*",
            host},
      // A person's name, or one with an apostrophe, is a sender too. How a name beyond ASCII
      // reaches the CLI's arguments is the platform's: hunted under wine too.
      Fault{.name = "refuses-wide-senders",
            .broken_promise = "deliver to soak-agent-00 exited with 1, not 0",
            .arguments = many_steps,
            .platform_bound = true},
      // The host decodes the JSON escape of the control character, and shows it as it is.
      Fault{"keeps-control-names",
            "hook-check of soak-agent-00 showed message msg[0-9]{6} from \"[^\"]*\" with .* of "
            "the name as it is in its output",
            host},
      // Said delivered, to a name of no agent: delivery-status tells it at once, before the
      // check shows it to the agent the name looks like.
      Fault{"strips-recipient-controls",
            "(message msg[0-9]{6} for \"soak-.*agent-00\", which is no agent's name, was shown by "
            "the session of soak-agent-00|deliver to soak-agent-00 exited 0, though "
            "\"soak-.*agent-00.*\" names no agent: it had to be refused)",
            {"--steps", "600", "--host"}},
      // A sender that learns nothing from a status, or the wrong thing, sends again or gives up.
      Fault{"usage-exits-zero",
            "deliver to soak-agent-00 exited with 0, not 2, though its command line (named a "
            "subcommand the CLI does not have|had no subcommand)",
            {"--steps", "100", "--host"}},
      Fault{"refusals-exit-two",
            "deliver to soak-agent-00 exited with 2, neither 0 \\(stored\\) nor 1 \\(refused\\)",
            {"--steps", "100", "--host"}},
      Fault{"path-names-delivered",
            "deliver to soak-agent-00 exited 0, though \"[^\"]*\" names no agent: it had to be "
            "refused",
            {"--steps", "100", "--host"}},
      Fault{"extra-arguments-ignored",
            "deliver to soak-agent-00 exited with 0, not 2, though its command line had an "
            "argument after the sender",
            {"--steps", "100", "--host"}},
      // Both sides of the longest body, and the longest payload, are met once a plan.
      Fault{"half-body-limit",
            "deliver to soak-agent-00 exited with 1, not 0",
            {"--steps", "100", "--host"}},
      Fault{"half-payload-limit",
            "(" + not_shown + "|hook-idle of soak-agent-00 did not leave .idle-ready)",
            {"--steps", "100", "--host"}},
      // A letter is no control because its last bytes are a control's.
      Fault{"lookalike-letters-refused",
            "deliver to soak-agent-00 exited with 1, not 0",
            {"--steps", "300"}},
      // The sweep of every control meets the ones a rule forgot.
      Fault{"isolates-kept",
            "hook-check of soak-agent-00 showed message msg[0-9]{6} from \"[^\"]*\" with .* of "
            "the name as it is in its output",
            {"--steps", "100", "--host"}},
      // Nothing waits on its exit code but the host, which a failed write must not block.
      Fault{.name = "unwritable-exits-one",
            .broken_promise = "hook-check of soak-agent-00 exited with 1, not 0",
            .arguments = host,
            .platform_bound = true},
  };
}

}  // namespace selftest::soak_faults
