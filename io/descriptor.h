// io/ is the layer beneath the harness, the fixture and the driver (never vorn, which stands
// alone): descriptors (this header), the text of an OS error (os_error.h), and the sinks the
// harness writes its reports to (sink.h).
//
// The checker's one layer over operating-system file descriptors: owning a descriptor, writing
// all of a text, reading a file, asking whether a descriptor is a terminal. The platform's
// side lives in descriptor_posix.cpp (or its Windows counterpart), chosen by the build.
//
// Functions report failure as an error number (0 for success) rather than throwing, so that
// each caller words the failure its own way and write_fully can run where nothing may throw or
// allocate. An error number is errno on POSIX and the system error code (GetLastError) on
// Windows; os_error_text words either.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace io {

inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// Owns one descriptor and closes it when it goes; -1 when it owns none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  int get() const { return descriptor_; }
  bool is_open() const { return descriptor_ >= 0; }
  // Returns 0 or the error number of the close: a write may surface only there (on a network
  // file system, for one).
  int close();

 private:
  int descriptor_ = -1;
};

// Writes every byte of `bytes`, going on after a short write or an interrupted one. Returns 0,
// or the error number of the write that failed. Only write(2) and errno are touched, so it is
// safe inside a signal handler.
int write_fully(int descriptor, std::string_view bytes) noexcept;

// True for the error of a write to a pipe whose reader has closed it (EPIPE; on Windows
// ERROR_NO_DATA or ERROR_BROKEN_PIPE).
bool is_closed_pipe(int error) noexcept;

// Opens `path` for writing: created when missing, truncated when present, never inherited by a
// child. Sets `error` to the error number on failure.
Descriptor open_for_writing(const std::filesystem::path& path, int& error);

// Opens `path` for reading, never inherited by a child.
Descriptor open_for_reading(const std::filesystem::path& path, int& error);

// As open_for_writing and open_for_reading, for a file the user names that must be a regular file
// or the null device (for writing, any character device: a terminal, /dev/full, which take a
// write without waiting for another end): a FIFO, a socket, another device or a folder is
// refused, and is never opened in a way that waits (no open waits for a FIFO's other end, and no
// file is emptied before it is known to be regular). On failure the descriptor is closed and
// `refusal` says why: the OS error's text, or "it is a FIFO, not a regular file" and the like.
Descriptor open_regular_for_writing(const std::filesystem::path& path, std::string& refusal);
Descriptor open_regular_for_reading(const std::filesystem::path& path, std::string& refusal);

// Reads `descriptor` to its end, at most `limit` bytes (so an oversized file shows as `limit`
// bytes read). Returns 0 or the error number of the read that failed.
int read_up_to(int descriptor, std::size_t limit, std::string& bytes);

bool is_terminal(int descriptor);

// Readies the standard streams for the run: a closed reader of the program's output must show
// up as a failed write (EPIPE), not as a death by signal, and a Windows console must show UTF-8.
void prepare_standard_streams();

// Puts back what prepare_standard_streams changed outside the process (the console's code page),
// and runs the action given to at_process_end; called before the process ends, however it ends
// short of a kill.
void restore_standard_streams();

// What must happen at the process's end (the driver lets its guard process go and waits for it):
// restore_standard_streams runs it, once. One action at a time; a later one replaces it.
void at_process_end(void (*action)());

// A path as the platform writes it to the user: with backslashes on Windows.
std::string with_native_separators(std::string_view path);

}  // namespace io
