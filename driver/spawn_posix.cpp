#include "driver/spawn_posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

extern char** environ;

namespace driver::spawning {

using io::Descriptor;

namespace {

// Keeps a descriptor clear of 0, 1 and 2: when the program runs with a standard stream closed, a
// new pipe can land there, and the child's dup2 onto that number would clobber another pipe end.
int move_above_standard_streams(Descriptor& descriptor) {
  if (descriptor.get() > STDERR_FILENO) return 0;
  int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return errno;
  descriptor = Descriptor(moved);
  return 0;
}

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// Both ends are close-on-exec, so a child started by another thread meanwhile inherits neither.
int open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  pipe.read_end = Descriptor(ends[0]);
  pipe.write_end = Descriptor(ends[1]);
  if (int error = move_above_standard_streams(pipe.read_end)) return error;
  return move_above_standard_streams(pipe.write_end);
}

// A terminal that nobody types on: the child reads its end; the program keeps the other one open
// and never writes to it. Neither end becomes a controlling terminal.
int open_terminal(Descriptor& controller, Descriptor& terminal) {
  controller = Descriptor(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!controller.is_open()) return errno;
  if (::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) return errno;
  std::array<char, 128> name{};
  if (int failure = ::ptsname_r(controller.get(), name.data(), name.size())) return failure;
  terminal = Descriptor(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.is_open()) return errno;
  if (int error = move_above_standard_streams(controller)) return error;
  return move_above_standard_streams(terminal);
}

// Opened for reading, and every read of it fails (EISDIR).
int open_unreadable(Descriptor& input) {
  input = Descriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!input.is_open()) return errno;
  return move_above_standard_streams(input);
}

int open_full_device(Descriptor& device) {
  device = Descriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!device.is_open()) return errno;
  return move_above_standard_streams(device);
}

int open_unnamed_file(Descriptor& file) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return error.value();
  file = Descriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!file.is_open() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, its name removed at once.
    std::string name = (folder / "hook_chain-output-XXXXXX").string();
    file = Descriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (file.is_open()) ::unlink(name.c_str());
  }
  if (!file.is_open()) return errno;
  return move_above_standard_streams(file);
}

int fill_pipe(Pipe& pipe, std::size_t& filled) {
  const int descriptor = pipe.write_end.get();
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  const std::string filling(4096, '.');
  filled = 0;
  for (;;) {
    ssize_t written = ::write(descriptor, filling.data(), filling.size());
    if (written > 0) {
      filled += static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EINTR) {
      break;
    }
  }
  if (errno != EAGAIN) return errno;
  // The mode belongs to the open file, which the child shares.
  if (::fcntl(descriptor, F_SETFL, flags) != 0) return errno;
  return 0;
}

int open_socket_pair(Pipe& pipe) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  pipe.read_end = Descriptor(ends[0]);
  pipe.write_end = Descriptor(ends[1]);
  if (int error = move_above_standard_streams(pipe.read_end)) return error;
  return move_above_standard_streams(pipe.write_end);
}

std::vector<std::string> child_environment(const Command& command) {
  const auto& overrides = command.environment;
  auto is_removed = [&](std::string_view name) {
    return std::find(command.removed_variables.begin(), command.removed_variables.end(), name) !=
           command.removed_variables.end();
  };
  auto is_overridden = [&](std::string_view name) {
    return is_removed(name) ||
           std::any_of(overrides.begin(), overrides.end(),
                       [&](const auto& variable) { return variable.first == name; });
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!is_overridden(variable_name(*entry))) entries.emplace_back(*entry);
  }
  for (auto variable = overrides.begin(); variable != overrides.end(); ++variable) {
    bool set_again_later =
        std::any_of(std::next(variable), overrides.end(),
                    [&](const auto& later) { return later.first == variable->first; });
    if (!set_again_later && !is_removed(variable->first)) {
      entries.push_back(variable->first + "=" + variable->second);
    }
  }
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace driver::spawning
