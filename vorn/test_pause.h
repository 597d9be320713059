// Places in a run where a test can hold vorn still, so that an interleaving with another process
// that is otherwise a matter of luck becomes certain. The vorn that ships makes every pause a call
// that does nothing (test_pause_none.cpp); only the build for the tests, vorn_with_pauses, holds
// (test_pause_files.cpp): at the pause named by VORN_PAUSE_AT it creates the file `reached` in
// the directory VORN_PAUSE_DIR, then waits until a file `resume` appears there (at most a minute,
// so that a test gone wrong cannot hold it for ever). At the pause named by VORN_DIE_AT it ends at
// once instead, with status 137 and nothing cleaned up, as a kill -9 there would end it.
//
// The build for the tests also lets VORN_BUSY_WAIT_SECONDS (a whole number from 1 to 60) shorten
// how long vorn waits for a spool that another process holds: a test whose subject is not that
// wait's length need not wait out the 5 s of the vorn that ships.
#pragma once

#include <chrono>
#include <string_view>

namespace vorn {

void test_pause(std::string_view name);

// How long vorn waits for a lock that another process holds: `shipped`, but for the setting above.
std::chrono::seconds lock_wait_limit(std::chrono::seconds shipped);

}  // namespace vorn
