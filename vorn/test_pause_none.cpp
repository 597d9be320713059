#include "vorn/test_pause.h"

namespace vorn {

void test_pause(std::string_view) {}

}  // namespace vorn
