// Seconds as every text of hook_soak writes them: one form, whatever room shows them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace soak {

// With `decimals`, that many digits after the point ("2.5" with one); without, the shortest form
// of up to six digits ("5", "0.25"), as a limit the user gave is shown.
std::string seconds_text(std::chrono::duration<double> seconds,
                         std::optional<int> decimals = std::nullopt);

}  // namespace soak
