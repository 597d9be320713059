// The texts of the OS errors that the tests expect, as this platform words them: the POSIX build
// pins the C library's wording, the Windows build takes the system's own. One table for every
// area, so that a platform's wording of a failure is written down once.
#pragma once

#include <string>

namespace selftest {

struct OsErrorTexts {
  // Starting a program whose directory does not exist.
  std::string starting_a_missing_program;
  std::string writing_in_a_missing_directory;
  std::string writing_a_directory;
  std::string reading_a_missing_file;
  std::string reading_a_directory;
  std::string listing_a_missing_directory;
  std::string listing_a_file;
  // A directory to be created where a file stands further up its path.
  std::string creating_below_a_file;
  // A directory to be created right inside a file.
  std::string creating_in_a_file;
  // The directory to create in missing.
  std::string creating_in_a_missing_directory;
};

const OsErrorTexts& os_error_texts();

}  // namespace selftest
