/*
 * Keeps broken promises' plans as files in a folder and runs them again. save_example writes a
 * plan under a name made from its content; replay_examples later takes the plans in name order,
 * moves each that holds into fixed/ and stops at the first that still breaks a promise. The folder
 * must exist before either is called, which examples_folder_refusal sees to, since listing a
 * missing folder throws.
 */
#include "soak/search/examples.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "io/descriptor.h"
#include "io/path_text.h"
#include "soak/error.h"
#include "soak/options.h"
#include "soak/search/replay.h"

namespace soak {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view suffix = ".plan.json";

std::string shown(const fs::path& path) { return io::with_native_separators(io::utf8_text(path)); }

// FNV-1a: stable from run to run and platform to platform, which std::hash is not.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037u;
  // The bytes are taken as unsigned: where char is signed, one above 127 would be sign-extended
  // and change the hash. The product wraps modulo 2^64, which is well defined for unsigned
  // numbers.
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211u;
  }
  return hash;
}

std::string hex16(std::uint64_t value) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text(16, '0');
  // Filled from the last digit backwards, so leading zeros stay and the width is fixed: 0x2f
  // becomes fourteen zeros and "2f".
  for (std::size_t index = 16; index-- > 0; value >>= 4) text[index] = digits[value & 0xf];
  return text;
}

// The plan files of the folder, by name; what is not a regular file named *.plan.json is not one.
std::vector<fs::path> saved_plans(const fs::path& folder) {
  std::vector<fs::path> plans;
  // The list is complete before any plan is replayed, so moving files does not disturb the
  // iteration. Subfolders are not entered, so plans in fixed/ are not run again.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = io::utf8_text(entry.path().filename());
    if (name.size() <= suffix.size() || !name.ends_with(suffix) || name.starts_with(".")) continue;
    std::error_code error;
    if (!entry.is_regular_file(error)) continue;
    plans.push_back(entry.path());
  }
  std::sort(plans.begin(), plans.end());
  return plans;
}

}  // namespace

std::optional<std::string> examples_folder_refusal(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // An error does not count if the folder is there after all, as when another process made it
  // meanwhile.
  if (error && !fs::is_directory(folder)) return "cannot be made a folder: " + error.message();
  return usable_folder_refusal(folder);
}

std::string stable_plan_name(const PlanFile& file) {
  // Named by what makes the sequence, not by what varies from run to run.
  PlanFile identity = file;
  // Cleared in the copy only; the saved file keeps both. Left in, they would give one sequence a
  // new name whenever its time or its violation's wording differed.
  identity.typical_run = {};
  identity.violation.clear();
  return file.promise + "-" + hex16(stable_hash(plan_file_text(identity)));
}

ExamplesOutcome replay_examples(const fs::path& folder,
                                const std::vector<std::string>& skipped_promises,
                                const SearchSettings& settings) {
  ExamplesOutcome outcome;
  for (const fs::path& path : saved_plans(folder)) {
    auto read = read_plan_file_at(path);
    if (const auto* why = std::get_if<PlanFileError>(&read)) {
      outcome.warnings.push_back(shown(path) + ": " + why->message + "; passed over");
      continue;
    }
    PlanFile& file = std::get<PlanFile>(read);
    std::vector<std::string>& skipped = file.plan.skipped_promises;
    // The promises skipped are those of the plan and of this run together, without doubles: a plan
    // that skips A, in a run that skips A and B, skips both. Only the plan in memory changes, not
    // its file.
    for (const std::string& name : skipped_promises) {
      if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.push_back(name);
    }
    settings.progress("hook_soak: replaying the saved plan " + shown(path));
    ReplayOutcome replayed = replay(file, shown(path), settings);
    ++outcome.replayed;
    // Returned before the move, so the failing plan stays in the folder for the next run; the
    // plans after it are not replayed.
    if (replayed.execution.violation) {
      outcome.still_failing = std::move(replayed);
      return outcome;
    }
    std::error_code error;
    // This error is not checked by itself: without fixed/ the rename fails too, and its error is
    // the one reported. The plan then stays where it is, counted as replayed but not as fixed.
    fs::create_directories(folder / "fixed", error);
    fs::rename(path, folder / "fixed" / path.filename(), error);
    if (error) {
      outcome.warnings.push_back(shown(path) +
                                 ": held, but could not be moved to fixed/: " + error.message());
      continue;
    }
    ++outcome.fixed;
  }
  return outcome;
}

fs::path save_example(const fs::path& folder, const PlanFile& file) {
  std::string name = stable_plan_name(file) + std::string(suffix);
  fs::path final_path = folder / io::path_from_utf8(name);
  // The random ending keeps two runners saving the same plan from writing into one file. The
  // leading dot, and an ending that is not the suffix, keep saved_plans from taking an unfinished
  // file for a plan.
  fs::path writing = folder / io::path_from_utf8("." + name + "." + hex16(std::random_device{}()));
  {
    // The inner block closes the stream before the rename, which Windows may refuse for an open
    // file.
    std::ofstream out(writing, std::ios::binary);
    out << plan_file_text(file);
    // Flushing brings out a failure of buffered writes, such as a full disk, and an earlier
    // failure to open the file shows here too.
    if (!out.flush()) {
      std::error_code ignored;
      fs::remove(writing, ignored);
      throw SoakError("could not save the plan in " + shown(folder));
    }
  }
  std::error_code error;
  fs::rename(writing, final_path, error);
  if (error) {
    fs::remove(writing, error);
    throw SoakError("could not save the plan as " + shown(final_path));
  }
  return final_path;
}

}  // namespace soak
