/*
 * Holds the expected error texts as fixed strings, so that tests compare a program's wording with
 * literals rather than with what the system says at run time. The table is built on the first
 * call, and callers share that one object by reference until the process ends.
 */
#include "selftest/support/os_error_texts.h"

namespace selftest {

const OsErrorTexts& os_error_texts() {
  static const OsErrorTexts texts{
      .starting_a_missing_program = "No such file or directory (os error 2)",
      .writing_in_a_missing_directory = "No such file or directory (os error 2)",
      .writing_a_directory = "Is a directory (os error 21)",
      .reading_a_missing_file = "No such file or directory (os error 2)",
      .reading_a_directory = "Is a directory (os error 21)",
      .listing_a_missing_directory = "No such file or directory (os error 2)",
      .listing_a_file = "Not a directory (os error 20)",
      .creating_below_a_file = "Not a directory (os error 20)",
      .creating_in_a_file = "Not a directory (os error 20)",
      .creating_in_a_missing_directory = "No such file or directory (os error 2)",
  };
  return texts;
}

}  // namespace selftest
