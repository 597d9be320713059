// One message as it is read from the spool, to be shown to the agent.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

struct SpoolMessage {
  std::int64_t id = 0;
  std::string from_id;
  std::string body;
};

}  // namespace vorn
