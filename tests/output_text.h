// Judging the text a hook printed: with the harness's blank test (harness/utf8.h), the same one
// hook_soak judges hook-idle's output with, so the two programs agree on what blanks are.
#pragma once

#include "harness/utf8.h"

namespace hook_chain {

using harness::is_blank;

}  // namespace hook_chain
