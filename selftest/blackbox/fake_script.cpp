/*
 * Turns test actions into script text and back. The writers build name=argument strings with their
 * bytes in hex, and script joins them with ';'. The fake finds the text under the name
 * script_variable gives, splits it with parse_script and takes arguments apart with split_pair and
 * from_hex. Hex digits include neither ';' nor ':', so encoded bytes can't upset the splitting.
 */
#include "selftest/blackbox/fake_script.h"

namespace selftest::fake_vorn {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Works byte by byte on ASCII ranges, whatever the locale, so a two-byte UTF-8 character becomes
// two '_'.
void append_variable_part(std::string& name, std::string_view part) {
  for (char c : part) {
    if (c >= 'a' && c <= 'z') {
      name += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else {
      name += '_';
    }
  }
}

}  // namespace

std::string script_variable(std::string_view subcommand, std::string_view agent) {
  std::string name = "FAKE_VORN_";
  append_variable_part(name, subcommand);
  if (!agent.empty()) {
    name += '_';
    append_variable_part(name, agent);
  }
  return name;
}

std::string to_hex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would give a bad index after the shift. The byte 0xE9 gives
  // 14 and 9, written e9.
  for (unsigned char byte : bytes) {
    hex += hex_digits[byte >> 4];
    hex += hex_digits[byte & 0xf];
  }
  return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = hex_value(hex[i]);
    int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::vector<Action> parse_script(std::string_view script) {
  std::vector<Action> actions;
  while (!script.empty()) {
    std::size_t end = script.find(';');
    std::string_view text = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view{} : script.substr(end + 1);
    if (text.empty()) continue;
    // Only the first '=' splits, so a=b=c has the argument b=c. Empty pieces, as in a;;b, never
    // get this far.
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      actions.push_back({std::string(text), {}});
    } else {
      actions.push_back(
          {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
    }
  }
  return actions;
}

// A path that holds ':' can't be written in a pair, since everything after that first colon lands
// in the second part.
std::pair<std::string, std::string> split_pair(std::string_view argument) {
  std::size_t colon = argument.find(':');
  if (colon == std::string_view::npos) return {std::string(argument), {}};
  return {std::string(argument.substr(0, colon)), std::string(argument.substr(colon + 1))};
}

std::string print_stdout(std::string_view bytes) { return "stdout=" + to_hex(bytes); }

std::string print_stderr(std::string_view bytes) { return "stderr=" + to_hex(bytes); }

std::string write_file(std::string_view path, std::string_view bytes) {
  return "write=" + std::string(path) + ":" + to_hex(bytes);
}

std::string run_sql(std::string_view statements) { return "sql=" + to_hex(statements); }

std::string script(std::initializer_list<std::string_view> actions) {
  std::string joined;
  for (std::string_view action : actions) {
    if (!joined.empty()) joined += ';';
    joined += action;
  }
  return joined;
}

}  // namespace selftest::fake_vorn
