// GoogleTest running 10,000 trivial tests, the yardstick for synthetic_cases: one
// value-parameterised test instantiated over a range, each instance doing nothing.
#include <gtest/gtest.h>

namespace {

class Trivial : public testing::TestWithParam<int> {};

TEST_P(Trivial, Passes) {}

INSTANTIATE_TEST_SUITE_P(Synthetic, Trivial, testing::Range(0, 10000));

}  // namespace
