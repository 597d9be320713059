// The SQLite file layer that vorn opens its spools through. vorn refuses a link at a file's own
// name only; a home, TREL_HOME or a temporary folder reached through a link is common. SQLite's
// POSIX layer turns every name into a full path by looking at each of its folders in turn (a
// system call each, at every open), and with SQLITE_OPEN_NOFOLLOW it then refuses a link among
// them too. So on POSIX the spools go through a layer that takes an absolute name as it is and
// leaves the rest to SQLite's own: the open itself still refuses a link at the name (O_NOFOLLOW).
//
// On POSIX the layer's opens never wait, and a file beside a spool (its journal, a WAL's files)
// that is a link, a FIFO, a socket, a device or a folder is refused: SQLite then fails with no
// more than that it cannot open the file, and take_refused_spool_file says what was found.
#pragma once

#include <string>

namespace vorn {

// The refusal of the last file the layer would not open ("cannot open NAME: it is a FIFO, not a
// regular file"), once; empty when it refused none since. Always empty where the layer refuses
// nothing (Windows: no FIFO has a name in a folder, and vorn looks at the journal before an open).
std::string take_refused_spool_file();

// The name to give sqlite3_open_v2 as its file layer; nullptr for SQLite's default. Registered
// at the first call, which must come after SQLite is configured and before any spool is opened.
const char* spool_vfs_name();

}  // namespace vorn
