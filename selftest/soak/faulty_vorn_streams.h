// What faulty_vorn was handed as its standard streams, so that vorn behind it is handed the same.
#pragma once

namespace faulty_vorn {

// A terminal: there is no payload to read, and reading would wait for a user.
bool standard_input_is_terminal();

// A pipe whose reader is gone, or a device that takes nothing: vorn must meet the same failure
// instead of writing to the wrapper, which would lose what it printed.
bool standard_output_is_unwritable();

}  // namespace faulty_vorn
