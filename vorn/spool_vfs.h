// The SQLite file layer that vorn opens its spools through. vorn refuses a link at a file's own
// name only; a home, TREL_HOME or a temporary folder reached through a link is common. SQLite's
// POSIX layer turns every name into a full path by looking at each of its folders in turn (a
// system call each, at every open), and with SQLITE_OPEN_NOFOLLOW it then refuses a link among
// them too. So on POSIX the spools go through a layer that takes an absolute name as it is and
// leaves the rest to SQLite's own: the open itself still refuses a link at the name (O_NOFOLLOW).
#pragma once

namespace vorn {

// The name to give sqlite3_open_v2 as its file layer; nullptr for SQLite's default. Registered
// at the first call, which must come after SQLite is configured and before any spool is opened.
const char* spool_vfs_name();

}  // namespace vorn
