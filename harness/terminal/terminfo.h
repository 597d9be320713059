// A compiled terminfo description, read from the bytes of its file (term(5)): the legacy format
// (magic 0432, 16-bit numbers) and the extended-number format (magic 01036, 32-bit numbers), each
// with the optional extended-capability section that carries its own capability names.
//
// Standard capabilities have no names in the file, only positions; they are kept under their
// terminfo names for the few the harness uses (colors, setaf, setab, sgr0, sgr, op). Extended
// capabilities are all kept by name and replace a standard one of the same name. Absent and
// cancelled capabilities are simply missing. Booleans are skipped: nothing here needs one.
//
// Any bytes may come in: every size and offset is checked against the data, and a file that does
// not hold together (bad magic, negative counts, sections or strings running past the end) gives
// no description at all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace harness {

struct TerminfoDescription {
  std::map<std::string, std::int32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;
};

std::optional<TerminfoDescription> parse_terminfo(std::string_view bytes);

}  // namespace harness
