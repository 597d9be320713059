/*
 * Runs capability strings through the parameter expander and compares the whole output, or the
 * refusal when a string is malformed. Most tests go through a helper that starts with empty static
 * variables; the test of variables that outlive an expansion calls the expander directly and
 * shares them between two calls. Removing delays is a separate step on text that is already
 * expanded, and is tested apart from it.
 */
#include "harness/terminal/terminfo_parameters.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using harness::expand_parameters;
using harness::TerminfoStaticVariables;
using harness::TerminfoValue;

// The static variables are made anew for each call, so a value stored by one case cannot change
// the outcome of another.
std::optional<std::string> expand(std::string_view capability,
                                  std::vector<TerminfoValue> parameters = {}) {
  TerminfoStaticVariables static_variables;
  return expand_parameters(capability, parameters, static_variables);
}

// Splits the colours into three ranges. Colour 1 is below 8 and gives 31; colour 9 is below 16, so
// 9 - 8 = 1 follows the 9 and gives 91; colour 100 takes the last branch and gives 38;5;100.
constexpr std::string_view xterm_setaf =
    "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";

TEST(ExpandParameters, ExpandsWellFormedCapabilities) {
  // Some results are choices at the edges: division and remainder by zero give 0, INT32_MAX + 1
  // wraps to INT32_MIN, and a parameter that was not passed reads as 0. %i adds one to the first
  // two parameters, so 4 and 9 come out as 5 and 10.
  const struct {
    std::string_view capability;
    std::vector<TerminfoValue> parameters;
    std::string_view expected;
  } cases[] = {
      {xterm_setaf, {1}, "\x1b[31m"},
      {xterm_setaf, {9}, "\x1b[91m"},
      {xterm_setaf, {100}, "\x1b[38;5;100m"},
      {"\x1b[0m", {}, "\x1b[0m"},
      {"100%%", {}, "100%"},
      {"\x1b[%i%p1%d;%p2%dH", {4, 9}, "\x1b[5;10H"},
      {"\x1b=%p1%' '%+%c%p2%{32}%+%c", {1, 2}, "\x1b=!\""},
      {"%p1%d|%p1%2d|%p1%02d|%p1%:-3d|%p1%.3d|%p1%5.3d", {7}, "7| 7|07|7  |007|  007"},
      {"%p1%x|%p1%X|%p1%03x|%p1%#x|%p1%o|%p1%#o", {10}, "a|A|00a|0xa|12|012"},
      {"%p1%:+d|%p1% d|%p2%:+d", {5, -5}, "+5| 5|-5"},
      {"%p1%d|%p1%x", {INT32_MIN}, "-2147483648|80000000"},
      {"%p1%s|%p1%l%d|%p1%.2s|%p1%5s|%p1%:-5s.", {std::string("abc")}, "abc|3|ab|  abc|abc  ."},
      {"%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d", {17, 5}, "22 12 85 3 2"},
      {"%p1%{0}%/%d %p1%{0}%m%d", {17}, "0 0"},
      {"%p1%{1}%+%d", {INT32_MAX}, "-2147483648"},
      {"%p1%p2%/%d", {INT32_MIN, -1}, "-2147483648"},
      {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%~%d", {12, 10}, "8 14 6 -13"},
      {"%p1%p2%>%d%p1%p2%<%d%p1%p2%=%d%p1%p1%=%d", {3, 2}, "1001"},
      {"%p1%p2%A%d%p1%{0}%A%d%p1%{0}%O%d%{0}%{0}%O%d%p1%!%d%{0}%!%d", {3, 2}, "101001"},
      {"%p1%Pa%ga%ga%+%d%gb%d", {4}, "80"},
      {"%p9%d", {}, "0"},
      {"%'%'%c", {}, "%"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(expand(test.capability, test.parameters), test.expected) << test.capability;
  }
}

TEST(ExpandParameters, TakesOnlyTheChosenBranchOfNestedConditionals) {
  // Skipping has to count inner conditionals. With parameters 0 and 1 the inner %e before B must
  // not be taken for the outer one, and the result is CD followed by the dot.
  constexpr std::string_view nested = "%?%p1%t%?%p2%tA%eB%;%eC%?%p2%tD%;%;.";
  // An else-if chain closed by a single %;. The value 3 fails both comparisons and reaches the
  // last branch.
  constexpr std::string_view chain = "%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;";
  // A character constant in a skipped part may look like a conditional code.
  constexpr std::string_view constants = "%?%p1%t%';'%c%e%'e'%c%;";
  const struct {
    std::string_view capability;
    std::vector<TerminfoValue> parameters;
    // The last two cases leave the conditional open at the end of the string, which is accepted.
    std::string_view expected;
  } cases[] = {
      {nested, {1, 1}, "A."},  {nested, {1, 0}, "B."},        {nested, {0, 1}, "CD."},
      {nested, {0, 0}, "C."},  {chain, {1}, "one"},           {chain, {2}, "two"},
      {chain, {3}, "other"},   {constants, {1}, ";"},         {constants, {0}, "e"},
      {"%?%p1%tyes", {0}, ""}, {"%?%p1%tyes%eno", {0}, "no"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(expand(test.capability, test.parameters), test.expected) << test.capability;
  }
}

TEST(ExpandParameters, RefusesMalformedCapabilities) {
  std::string deep_stack;
  // Pushes 65 values and pops none, to overrun the stack.
  for (int push = 0; push < 65; ++push) deep_stack += "%p1";
  std::string huge_output;
  // Twenty fields of 4000 characters would make 80,000 bytes of output from a short capability.
  for (int field = 0; field < 20; ++field) huge_output += "%p1%4000d";
  const struct {
    std::string_view capability;
    std::vector<TerminfoValue> parameters;
  } cases[] = {
      {"%", {}},
      {"%Q", {}},
      {"%p0", {}},
      {"%p", {}},
      {"%P1", {1}},
      {"%g", {}},
      {"%{12", {}},
      {"%{}", {}},
      {"%{99999999999}%d", {}},
      {"%'a", {}},
      {"%d", {}},
      {"%p1%+%d", {1}},
      {"%t", {}},
      {"%p1%s", {1}},
      {"%p1%d", {std::string("text")}},
      {"%p1%c", {std::string("text")}},
      {"%p1%l", {1}},
      {"%p1%5q", {1}},
      {"%p1%99999d", {1}},
      {deep_stack, {1}},
      {huge_output, {1}},
  };
  for (const auto& test : cases) {
    // Comparing with nullopt keeps a refusal apart from an expansion that is merely empty.
    EXPECT_EQ(expand(test.capability, test.parameters), std::nullopt) << test.capability;
  }
}

TEST(ExpandParameters, KeepsStaticVariablesAcrossExpansionsButNotDynamicOnes) {
  TerminfoStaticVariables static_variables;
  const std::vector<TerminfoValue> seven{7};
  // Upper-case Z names a static variable and lower-case z a dynamic one. Storing writes nothing,
  // and in the next call Z is still 7 while z is back to 0.
  ASSERT_EQ(expand_parameters("%p1%PZ%p1%Pz", seven, static_variables), "");
  EXPECT_EQ(expand_parameters("%gZ%d,%gz%d", {}, static_variables), "7,0");
}

TEST(RemoveDelays, RemovesWellFormedDelaysOnly) {
  // A delay needs a number, so empty, lettered and unclosed forms stay as they are. In the last
  // case only the inner $<3> goes, and the $ and > left around it are kept.
  const struct {
    std::string_view expanded;
    std::string_view expected;
  } cases[] = {
      {"\x1b[m\x0f$<2>", "\x1b[m\x0f"},
      {"$<20>\x1b[0m$<1.5*/>", "\x1b[0m"},
      {"a$<.5>b$<5/*>c", "abc"},
      {"$<>$<x>$<5$<$", "$<>$<x>$<5$<$"},
      {"$$<3>>", "$>"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(harness::remove_delays(test.expanded), test.expected) << test.expanded;
  }
}

}  // namespace
