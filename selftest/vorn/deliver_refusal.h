// The recipients, senders and bodies that `vorn deliver` must refuse, as one parameterised check:
// exit status 1, a message on standard error, and nothing stored anywhere in the home. The check is
// defined once (deliver_test.cpp); each platform's test file adds the names only it refuses.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace selftest::vorn {

struct RefusalCase {
  const char* name;
  std::string recipient;
  std::string sender = "sender";
  std::string body = "body";
  // The recipient has a perch, so that only the name's own rule can refuse it.
  bool recipient_registered = false;
};

// The most bytes a message body holds, as vorn documents it.
inline constexpr std::size_t message_body_limit = std::size_t{1} << 20;
void PrintTo(const RefusalCase& test_case, std::ostream* out);

class DeliverRefusal : public testing::TestWithParam<RefusalCase> {};

std::string refusal_case_name(const testing::TestParamInfo<RefusalCase>& info);

}  // namespace selftest::vorn
