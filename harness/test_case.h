// One entry of a program's constant case table, and the table itself.
//
// Entries are constant data fixed at build time; the harness copies what it needs and never
// writes them. A case passes when its entry returns and fails when it throws (normally a
// CaseFailure, see case_failure.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace harness {

enum class ShouldPanic { no, yes, yes_with_message };

// Selects the time thresholds that apply to a case.
enum class CaseKind { unit, integration, documentation, unknown };

struct TestCase {
  std::string_view name;
  bool ignored = false;
  // Absent when the case has no reason (an empty reason is still a reason).
  std::optional<std::string_view> ignore_reason{};
  ShouldPanic should_panic = ShouldPanic::no;
  std::string_view expected_message{};
  bool compile_fail = false;
  bool no_run = false;
  CaseKind kind = CaseKind::integration;
  // The span of the case's name in its source file; the end column is just past the name.
  std::string_view source_file{};
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
  void (*entry)() = nullptr;
};

using CaseTable = std::span<const TestCase* const>;

}  // namespace harness
