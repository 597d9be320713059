// The faults of faulty_vorn that hook_soak's tests expect it to find, with what it must report.
// Linux hunts every one of them. Under wine, where a hunt is minutes of process starts, the
// Windows build hunts only the faults found through what the platform changes (an output that
// cannot be written), and a timed run stops at one (hunt_test.cpp); the races, whose windows an
// emulator's slow starts rarely open, and the faults of the POSIX platform's file run on Linux
// only.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace selftest::soak_faults {

struct Fault {
  std::string name;
  std::string broken_promise;
  // Beyond the common ones; a fault that needs runs at once gets threads.
  std::vector<std::string> arguments = {};
  // A race: the replay may miss it, and then there is nothing to shrink.
  bool timing = false;
  // Found through what differs by platform (pipes, devices), so hunted under wine too.
  bool platform_bound = false;
  // A race that the bursts meet; one that only a step of its own meets (a late host, first
  // deliveries to a dropped spool) is not.
  bool met_by_bursts = true;
};

inline void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// A test's name for a fault: its name with underscores for dashes.
inline std::string test_name(const Fault& fault) {
  std::string name = fault.name;
  for (char& character : name) {
    if (character == '-') character = '_';
  }
  return name;
}

// The faults that every platform's build of faulty_vorn has.
std::vector<Fault> common_faults();

// The faults this platform's tests hunt.
std::vector<Fault> hunted_faults();

// One operation at a time and no kills, so that a replay must print the very same sequence. The
// run limit leaves room for a sanitized build on a loaded machine; a fault that hangs sets its own.
// The busy wait is faulty_vorn's.
inline const std::vector<std::string> fault_arguments = {
    "--seed", "8", "--steps",    "10",    "--agents",    "1",  "--threads",   "1",
    "--kill", "0", "--max-body", "65536", "--run-limit", "20", "--busy-wait", "1"};

// The common arguments with a fault's own: a value replaces the option's, a flag is added.
inline std::vector<std::string> with(std::vector<std::string> arguments,
                                     const std::vector<std::string>& changes) {
  for (std::size_t index = 0; index < changes.size(); ++index) {
    const std::string& name = changes[index];
    if (index + 1 == changes.size() || changes[index + 1].starts_with("--")) {
      arguments.push_back(name);
      continue;
    }
    const std::string& value = changes[++index];
    bool replaced = false;
    for (std::size_t at = 0; at + 1 < arguments.size(); at += 2) {
      if (arguments[at] == name) {
        arguments[at + 1] = value;
        replaced = true;
      }
    }
    if (!replaced) arguments.insert(arguments.end(), {name, value});
  }
  return arguments;
}

inline const std::string not_shown =
    "message msg[0-9]{6} for soak-agent-00 was not shown by the next hook-check of its session";
inline const std::string altered = "message msg[0-9]{6} for soak-agent-00 was shown altered";
inline const std::vector<std::string> many_steps = {"--steps", "100"};
inline const std::vector<std::string> host = {"--steps", "300", "--host"};

}  // namespace selftest::soak_faults
