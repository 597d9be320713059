// The two hooks the host runs for an agent's session. Both always exit 0, so that a problem of
// vorn never blocks the host; what went wrong goes to standard error.
//
// hook-check (before every prompt): shows the waiting spool messages as hook output, then marks
// exactly those rows delivered, and clears `.has-messages` and `.idle-ready` (the agent is busy).
// With nothing waiting it prints nothing. Delivery is at least once: a message is never marked
// without having been printed by a run whose write completed, and a run killed or failing
// between its print and its commit leaves it to be shown again.
// hook-idle (when the host stops): prints nothing and creates `.idle-ready`; the inbox belongs to
// the agent's poller and is not touched.
#pragma once

namespace vorn {

int run_hook_check();
int run_hook_idle();

}  // namespace vorn
