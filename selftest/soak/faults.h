// The faults of faulty_vorn that hook_soak's tests expect it to find, with what it must report.
// Every platform runs the common ones; the rest, each a minute or more of CLI runs under an
// emulator, and the races, whose windows an emulator's slow starts rarely open, run where the
// platform's file lists them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace selftest::soak_faults {

struct Fault {
  std::string name;
  std::string broken_promise;
  // Beyond the common ones; a fault that needs runs at once gets threads.
  std::vector<std::string> arguments = {};
  // A race: the replay may miss it, and then there is nothing to shrink; and since a candidate
  // may miss it too, shrinking can spend its whole budget and stop a few steps longer.
  bool timing = false;
};

inline void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// The faults this platform's tests look for beyond the common ones.
std::vector<Fault> platform_faults();

inline const std::string not_shown =
    "message msg[0-9]{6} for soak-agent-00 was not shown by the next hook-check of its session";
inline const std::string altered = "message msg[0-9]{6} for soak-agent-00 was shown altered";
inline const std::vector<std::string> many_steps = {"--steps", "100"};
inline const std::vector<std::string> host = {"--steps", "300", "--host"};

}  // namespace selftest::soak_faults
