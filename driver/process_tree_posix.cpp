/*
 * Answers questions about the process tree from Linux's /proc: who runs below whom, and who holds
 * a given pipe. A snapshot is a flat list of entries, gathered by walking down from the calling
 * process or, failing that, by reading the whole of /proc; the search for descendants then works
 * on that list alone. Nothing holds the tree still meanwhile, so a process that vanishes between
 * two reads is simply left out, and a result may be out of date once it is used.
 */
#include "driver/process_tree_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/descriptor.h"

namespace driver::process_tree {
namespace {

// unique_ptr never calls its deleter on null, so a failed opendir needs no special case.
struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, CloseDirectory>;

// The whole name must be a number that fits: "12" passes, while "self", ".", "12a" and an empty
// name give nothing.
std::optional<pid_t> number_named(std::string_view name) {
  pid_t value = 0;
  auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (failure != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// /proc/PID/stat is "PID (NAME) STATE PARENT ...", and NAME may itself hold blanks and
// parentheses: the fields after it start after its last ')'.
std::optional<ProcessEntry> read_entry(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  io::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return std::nullopt;
  // One short read is enough, as the fields used stand at the front of the line.
  char buffer[512];
  ssize_t count;
  do {
    count = ::read(file.get(), buffer, sizeof buffer);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(count));
  std::size_t name_end = text.rfind(')');
  // In "7 (a) b) S 1 ..." the last ')' is followed by a blank, the state at +2 and the parent at
  // +4, so the text must reach beyond +4 for the fixed steps below to stay inside it.
  if (name_end == std::string_view::npos || name_end + 4 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(name_end + 2);
  char state = rest[0];
  rest.remove_prefix(2);
  std::optional<pid_t> parent = number_named(rest.substr(0, rest.find(' ')));
  if (!parent) return std::nullopt;
  return ProcessEntry{pid, *parent, state == 'Z' || state == 'X'};
}

// The processes below this one, found from it by the children lists of its threads and theirs:
// a look at its own tree, not at every process of the machine, whose number a busy machine makes
// large. Nothing when the kernel keeps no such lists (CONFIG_PROC_CHILDREN).
std::optional<std::vector<ProcessEntry>> subtree() {
  std::vector<ProcessEntry> processes;
  std::vector<pid_t> parents = {::getpid()};
  // Tells a process without children (an empty list) from a kernel without the lists (nothing),
  // which sends snapshot to its fallback.
  bool listed = false;
  while (!parents.empty()) {
    pid_t parent = parents.back();
    parents.pop_back();
    std::string tasks_path = "/proc/" + std::to_string(parent) + "/task";
    DirectoryHandle tasks(::opendir(tasks_path.c_str()));
    if (!tasks) continue;
    while (const dirent* task = ::readdir(tasks.get())) {
      // Also skips "." and "..".
      if (!number_named(task->d_name)) continue;
      std::string path = tasks_path + "/" + task->d_name + "/children";
      io::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!file.is_open()) continue;
      listed = true;
      std::string text;
      char buffer[4096];
      ssize_t count;
      while ((count = ::read(file.get(), buffer, sizeof buffer)) > 0 ||
             (count < 0 && errno == EINTR)) {
        if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
      }
      // Parsed only once the file is read to its end, so a number split between two reads is whole
      // again. "12 34 " gives 12, then 34, and the last blank moves start to the end of the text.
      for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::optional<pid_t> child =
            number_named(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (!child) continue;
        if (std::optional<ProcessEntry> process = read_entry(*child)) {
          processes.push_back(*process);
          parents.push_back(*child);
        }
      }
    }
  }
  if (!listed) return std::nullopt;
  return processes;
}

}  // namespace

// Returns 0 or the error number. Once set, orphaned descendants are reparented to this process
// instead of init, and so stay within reach of subtree.
int become_subreaper() {
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0 ? 0 : errno;
}

// The fallback also lists this process and unrelated ones, so a caller must filter by descent.
// Empty when /proc cannot be opened.
std::vector<ProcessEntry> snapshot() {
  if (std::optional<std::vector<ProcessEntry>> below = subtree()) return std::move(*below);
  std::vector<ProcessEntry> processes;
  DirectoryHandle directory(::opendir("/proc"));
  if (!directory) return processes;
  while (const dirent* entry = ::readdir(directory.get())) {
    std::optional<pid_t> pid = number_named(entry->d_name);
    if (!pid) continue;
    if (std::optional<ProcessEntry> process = read_entry(*pid)) processes.push_back(*process);
  }
  return processes;
}

// The roots are not part of the result, and need not be in the list. With root 10 and parents
// 11→10, 12→11, 13→1, the passes find 11, then 12, then nothing.
std::vector<pid_t> descendants(const std::vector<ProcessEntry>& processes,
                               const std::vector<pid_t>& roots) {
  std::vector<pid_t> found;
  std::vector<pid_t> parents = roots;
  // Breadth first, one generation a pass; a parent id never repeats in a tree, so this ends.
  while (!parents.empty()) {
    std::vector<pid_t> children;
    for (const ProcessEntry& process : processes) {
      bool is_root = std::find(roots.begin(), roots.end(), process.pid) != roots.end();
      if (is_root) continue;
      if (std::find(parents.begin(), parents.end(), process.parent) != parents.end() &&
          std::find(found.begin(), found.end(), process.pid) == found.end()) {
        children.push_back(process.pid);
      }
    }
    found.insert(found.end(), children.begin(), children.end());
    parents = std::move(children);
  }
  return found;
}

// False as well when the descriptors cannot be listed, because the process is gone or access is
// denied.
bool holds_pipe(pid_t pid, const std::vector<ino_t>& pipes) {
  std::string directory_path = "/proc/" + std::to_string(pid) + "/fd";
  DirectoryHandle directory(::opendir(directory_path.c_str()));
  if (!directory) return false;
  while (const dirent* entry = ::readdir(directory.get())) {
    if (entry->d_name[0] == '.') continue;
    // readlink cuts a longer target short without an error, but a pipe's link fits with room to
    // spare.
    char target[64];
    std::string link = directory_path + "/" + entry->d_name;
    ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0) continue;
    // A pipe's link reads "pipe:[INODE]".
    std::string_view text(target, static_cast<std::size_t>(length));
    constexpr std::string_view prefix = "pipe:[";
    if (!text.starts_with(prefix) || !text.ends_with(']')) continue;
    // "pipe:[4711]" leaves "4711"; the two checks above ensure at least seven characters, so the
    // length cannot wrap below zero.
    text = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    ino_t inode = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), inode);
    if (failure != std::errc() || end != text.data() + text.size()) continue;
    if (std::find(pipes.begin(), pipes.end(), inode) != pipes.end()) return true;
  }
  return false;
}

}  // namespace driver::process_tree
