// A case that ends the whole process without unwinding must not take its captured output
// with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "harness/harness.h"

namespace {

void aborting_body() {
  std::cout << "written before the abort" << std::flush;
  std::abort();
}

void terminating_body() {
  std::cout << "written before terminate" << std::flush;
  std::terminate();
}

[[noreturn]] void run_single_case(const harness::TestCase& test) {
  // The death-test matcher reads standard error; the captured output goes to standard output.
  ::dup2(2, 1);
  const harness::TestCase* table[] = {&test};
  char program[] = "abort_test";
  char threads[] = "--test-threads=1";
  char* argv[] = {program, threads, nullptr};
  harness::test_main(2, argv, table);
  std::_Exit(0);
}

harness::TestCase make_aborting_case(std::string_view name, void (*entry)()) {
  harness::TestCase test;
  test.name = name;
  test.entry = entry;
  return test;
}

TEST(AbortingCase, WritesItsCapturedOutputFirst) {
  // Other tests of this binary leave threads behind; re-executing is the safe way to fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_single_case(make_aborting_case("aborts", aborting_body)),
               "test aborts \\.\\.\\. written before the abort");
  EXPECT_DEATH(run_single_case(make_aborting_case("terminates", terminating_body)),
               "test terminates \\.\\.\\. written before terminate");
}

}  // namespace
