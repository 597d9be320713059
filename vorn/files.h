// The file and standard-stream operations vorn needs, on the platform's own handles so that
// nothing is inherited by other processes and no byte is translated on the way (no line-end or
// end-of-file conversion on Windows). Every failure throws VornError carrying the path or the
// stream and the system's reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

// A read of standard input that never waits longer than it is told to: its bytes, and how it
// ended.
struct InputRead {
  enum class End {
    // The input ended, or `complete` found what had come whole.
    ended,
    // It held more than the limit; nothing of it is kept, and the rest is never read.
    over_limit,
    // The time given ran out with the input still open and nothing more in it.
    timed_out,
  };
  std::string bytes;
  End end = End::ended;
};

// Standard input until its end, at most `limit` bytes of it (one byte more is over the limit), for
// no longer than `wait`: whatever has come by then is returned, as timed out, and a `wait` of 0
// reads only what has already come. Whenever the input has nothing more at the moment,
// `complete` (when given) is asked whether what came is whole, and reading stops when it is, so
// that a writer that keeps its end open does not hold the reader up. Interrupted reads are
// retried; a pipe in non-blocking mode reads alike.
InputRead read_standard_input_within(std::string_view what, std::size_t limit,
                                     std::chrono::milliseconds wait,
                                     bool (*complete)(std::string_view bytes) = nullptr);

// The first `count` bytes of standard input, fewer only when it ends before them; what follows
// them is never read, so that an endless or enormous input costs no more than `count` bytes.
std::string read_standard_input_prefix(std::string_view what, std::size_t count);

// True when standard input is a terminal (a console on Windows), where no payload is coming.
bool standard_input_is_terminal();

// Write every byte, retrying partial and interrupted writes. A pipe or a socket in non-blocking
// mode (the host's choice, shared with it) that is full is waited on until it takes more, as a
// blocking one waits. A reader that went away is a failure of the write, never the end of the
// process.
void write_standard_output(std::string_view bytes, std::string_view what);

// Writes a first part of `bytes` to standard output, as much as one write takes without waiting
// for the reader, and returns how many bytes went: all of them to a file or the null device, as
// many as a pipe or a socket has room for at the moment, none where no write is sure not to wait
// (a terminal or another device, a kernel or platform without such writes to a pipe). A reader
// that went away is a failure, as for write_standard_output.
std::size_t write_standard_output_without_waiting(std::string_view bytes, std::string_view what);
void write_standard_error(std::string_view bytes);

// The whole content of a regular file; a link at the name is refused, never followed, and so is
// anything else but a regular file, without waiting for it.
std::string read_file(const std::filesystem::path& path);

bool path_exists(const std::filesystem::path& path);
bool directory_exists(const std::filesystem::path& path);

// What stands at a file's name, seen once and without following a link: nothing, a regular file,
// a link (a symbolic link; on Windows any reparse point), or something else, which vorn never
// opens as one of its files since an open or a read of it could wait for ever.
struct FileAtName {
  enum class Kind { missing, regular, link, special } kind = Kind::missing;
  // A regular file that others than its owner have rights to (POSIX group or world bits).
  bool shared = false;
  // A special file as a refusal names it: "a FIFO", "a socket", "a device" or "a folder".
  std::string special = {};
};
FileAtName look_at_name(const std::filesystem::path& path);

// An existing file of the perch made the user's alone, as a marker is on every open: whatever
// rights others had are taken away, the owner's own left as they are (a file made read-only stays
// so). Nothing when the file is missing; a link or a special file at the name is refused.
// Where a file keeps the access list it was made with (Windows), nothing is changed.
void withdraw_others_rights(const std::filesystem::path& path);

// Files that vorn makes in a perch are the user's alone (mode 0600 whatever the umask) and are
// never made or opened through a link: one planted at the name is refused, so that nothing is
// created or written outside the perch.

// Creates the file, empty, if nothing has the name yet, and tells whether it did.
bool create_private_file(const std::filesystem::path& path);

// Creates the file if it is missing; an existing marker is left as it is, made private.
void create_marker(const std::filesystem::path& path);

// Removes the file and tells whether there was one; a marker that is already gone is not an
// error.
bool remove_marker(const std::filesystem::path& path);

// An exclusive lock that this process holds on a file of its own until the FileLock goes, or the
// process ends however it ends (the system releases it with the process's last handle).
class FileLock {
 public:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  static constexpr std::intptr_t no_handle = -1;

 private:
  std::intptr_t handle_;
};

// Locks the file, creating it (private, never through a link, as above) when it is missing,
// and waits up to `wait` while another process holds it. Nothing when the other still does.
std::optional<FileLock> lock_file(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait);

// Replaces the file so that a concurrent reader sees either the old or the new content, never a
// part: the text goes to a temporary file in the same directory, which is then renamed over it.
// The temporary file is never written through a link planted at its name.
void replace_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace vorn
