/*
 * Builds the expected texts from Windows error codes through io::os_error_text, once, on the first
 * call, and hands out a reference to that table. The codes depend on the operation as well as on
 * the failure: a missing directory is ERROR_PATH_NOT_FOUND when writing in it but
 * ERROR_FILE_NOT_FOUND when listing it.
 */
#include <system_error>

#include "io/os_error.h"
#include "io/windows_api.h"
#include "selftest/support/os_error_texts.h"

namespace selftest {

const OsErrorTexts& os_error_texts() {
  static const OsErrorTexts texts{
      .starting_a_missing_program = io::os_error_text(ERROR_PATH_NOT_FOUND),
      .writing_in_a_missing_directory = io::os_error_text(ERROR_PATH_NOT_FOUND),
      .writing_a_directory = io::os_error_text(ERROR_ACCESS_DENIED),
      .reading_a_missing_file = io::os_error_text(ERROR_FILE_NOT_FOUND),
      .reading_a_directory = io::os_error_text(ERROR_ACCESS_DENIED),
      .listing_a_missing_directory = io::os_error_text(ERROR_FILE_NOT_FOUND),
      .listing_a_file = io::os_error_text(ERROR_DIRECTORY),
      // The standard library finds the file in the way itself and says so in its own terms.
      .creating_below_a_file = io::os_error_text(std::make_error_code(std::errc::not_a_directory)),
      .creating_in_a_file = io::os_error_text(ERROR_PATH_NOT_FOUND),
      .creating_in_a_missing_directory = io::os_error_text(ERROR_PATH_NOT_FOUND),
  };
  return texts;
}

}  // namespace selftest
