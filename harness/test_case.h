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

enum class ShouldPanic : std::uint8_t { no, yes, yes_with_message };

// Selects the time thresholds that apply to a case.
enum class CaseKind : std::uint8_t { unit, integration, documentation, unknown };

// The marks of a case lie together after its name, in the one word they fill: a program holds
// its table for the whole run, and a mark between two texts pads a word of its own (an entry of
// 104 bytes becomes 120).
struct TestCase {
  std::string_view name;
  bool ignored = false;
  ShouldPanic should_panic = ShouldPanic::no;
  bool compile_fail = false;
  bool no_run = false;
  CaseKind kind = CaseKind::integration;
  // Absent when the case has no reason (an empty reason is still a reason).
  std::optional<std::string_view> ignore_reason{};
  std::string_view expected_message{};
  // The span of the case's name in its source file; the end column is just past the name.
  std::string_view source_file{};
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
  void (*entry)() = nullptr;
};
static_assert(sizeof(TestCase) <= 6 * sizeof(std::string_view) + sizeof(void (*)()),
              "a mark placed between the texts pads the entry of every case");

using CaseTable = std::span<const TestCase* const>;

}  // namespace harness
