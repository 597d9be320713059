// For the tests of run_cli: the run settings a test sets, and what the runs write to std::cout,
// where a case's trace lines go.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "driver/cli.h"

// The settings every later run takes, and the defaults again at the end of the test.
class ScopedCliRunSettings {
 public:
  explicit ScopedCliRunSettings(const driver::CliRunSettings& settings) {
    driver::use_cli_run_settings(settings);
  }
  ScopedCliRunSettings(const ScopedCliRunSettings&) = delete;
  ScopedCliRunSettings& operator=(const ScopedCliRunSettings&) = delete;
  ~ScopedCliRunSettings() { driver::use_cli_run_settings({}); }
};

// What the code under test writes to std::cout, where a case's trace lines go.
class CoutCapture {
 public:
  CoutCapture() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  ~CoutCapture() { std::cout.rdbuf(previous_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* previous_;
};
