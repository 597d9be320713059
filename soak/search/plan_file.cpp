/*
 * Writes a plan with its run settings as JSON text and reads such text back into the same
 * structures. Reading goes from read_plan_file_at through read_plan_file to plan_file_from, which
 * hands each operation to operation_from and then checks the rules that span a step or the whole
 * plan. The helpers throw PlanFileError at the first value they refuse, and read_plan_file turns
 * that, and the JSON library's exceptions, into the returned variant. Writing leaves out many
 * fields that hold their default, so operation_json and operation_from must agree on those
 * defaults.
 */
#include "soak/search/plan_file.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/escaped_bytes.h"
#include "harness/utf8.h"
#include "io/descriptor.h"
#include "io/os_error.h"
#include "soak/promises/promises.h"

namespace soak {
namespace {

using Json = nlohmann::ordered_json;

// Reading accepts this number only, so raising it makes plan files already written unreadable.
constexpr int format_version = 1;

// The generator's ranges and the options' limits: a file beyond them would make hook_soak judge,
// or start, what no sequence of its own ever holds (a run limit of no time, a message number
// past the six digits of its tokens, a step of hundreds of runs at once).
constexpr std::uint64_t least_limit_ms = 1000;
constexpr std::uint64_t most_limit_ms = 3600 * 1000;
constexpr std::uint64_t most_agents = 99;
constexpr std::uint64_t most_steps = 50000;
constexpr std::size_t most_operations = 16;
// Also sizes the table in check_messages, which is indexed by message number.
constexpr std::uint64_t most_message = 999999;
constexpr std::uint64_t most_kill_permille = 999;
constexpr std::uint64_t most_delay_permille = 1499;
constexpr std::uint64_t most_read_delay_permille = 1999;
constexpr std::uint64_t most_pause_permille = 999;
constexpr std::uint64_t most_pause_length_permille = 3999;
// A share of the busy wait: the late host reads past it under --host, never twice its length.
constexpr std::uint64_t most_late_read_permille = 1999;
// A hold let go within the busy wait, or it is a hold for as long as the runs take.
constexpr std::uint64_t most_hold_permille = 999;
// Counted in decoded bytes: a body at the bound takes twice as many digits as body_hex.
constexpr std::size_t most_body_bytes = std::size_t{16} << 20;
constexpr std::size_t most_name_bytes = 255;
constexpr std::uint64_t most_check_messages = 1000000;
constexpr std::uint64_t most_check_bytes = std::uint64_t{1} << 30;

// A value of the file as a message quotes it: cut, and with every byte that would act on a
// terminal escaped.
std::string quoted(const Json& value) {
  // A string is taken as it is, without JSON's quotes and escapes, since escaping follows below.
  // Other values are dumped on one line, and the replace handler keeps invalid UTF-8 from throwing
  // in the middle of a refusal.
  std::string text = value.is_string() ? value.get<std::string>()
                                       : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  constexpr std::size_t most_quoted = 300;
  std::string cut;
  // The cut comes before the escaping, so it counts the value's own bytes: a string of 350 bytes
  // shows its first 300 and "... (50 more bytes)". The note is built first because resize loses
  // the old size.
  if (text.size() > most_quoted) {
    cut = "... (" + std::to_string(text.size() - most_quoted) + " more bytes)";
    text.resize(most_quoted);
  }
  return "'" + driver::escaped(text) + "'" + cut;
}

// Being noreturn lets whole_number, index_of and kind_named end in a refusal without a return
// value.
[[noreturn]] void refuse(const std::string& field, const std::string& requirement,
                         const Json& value) {
  throw PlanFileError{field + " " + requirement + " (was " + quoted(value) + ")"};
}

// The result points into `object`, so it is good only while the parsed document lives. An empty
// `where` stands for the top level of the file.
const Json& field_of(const Json& object, const char* key, const std::string& where) {
  if (!object.is_object()) refuse(where.empty() ? "the file" : where, "must be an object", object);
  auto found = object.find(key);
  if (found == object.end())
    throw PlanFileError{where + (where.empty() ? "" : ".") + key + " is missing"};
  return *found;
}

// Joins as field_of does for a missing key: "steps[0]" and "operations" give
// "steps[0].operations", while a key at the top level stands alone.
std::string path_of(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

// Both bounds are inclusive. The library keeps a parsed integer as unsigned, or as signed when it
// is negative; 5.0 or a number too large for 64 bits is kept as floating point, fits neither
// branch and is refused.
std::uint64_t whole_number(const Json& value, const std::string& field, std::uint64_t least,
                           std::uint64_t most) {
  std::string range =
      "must be a whole number from " + std::to_string(least) + " to " + std::to_string(most);
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number >= least && number <= most) return number;
  } else if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    // The sign is tested before the casts, as -1 cast to unsigned would become a huge number
    // instead of one below the range.
    if (number >= 0 && static_cast<std::uint64_t>(number) >= least &&
        static_cast<std::uint64_t>(number) <= most) {
      return static_cast<std::uint64_t>(number);
    }
  }
  refuse(field, range, value);
}

std::uint64_t number_field(const Json& object, const char* key, const std::string& where,
                           std::uint64_t least, std::uint64_t most) {
  return whole_number(field_of(object, key, where), path_of(where, key), least, most);
}

std::optional<std::uint64_t> optional_number(const Json& object, const char* key,
                                             const std::string& where, std::uint64_t most) {
  // Only a missing key counts as absent: a key set to null goes on to number_field and is refused.
  if (!object.contains(key)) return std::nullopt;
  return number_field(object, key, where, 0, most);
}

bool flag_field(const Json& object, const char* key, const std::string& where,
                std::optional<bool> fallback) {
  // With no fallback the flag is mandatory, and field_of reports it when it is missing.
  if (fallback && !object.contains(key)) return *fallback;
  const Json& value = field_of(object, key, where);
  if (!value.is_boolean()) refuse(path_of(where, key), "must be true or false", value);
  return value.get<bool>();
}

std::string text_field(const Json& object, const char* key, const std::string& where,
                       const std::string& fallback) {
  // The fallback is for a missing key only; an empty string in the file is returned as empty, not
  // replaced.
  if (!object.contains(key)) return fallback;
  const Json& value = object.at(key);
  if (!value.is_string()) refuse(path_of(where, key), "must be a string", value);
  return value.get<std::string>();
}

// A name reaches the user's terminal in reports: it may hold nothing that acts on it.
void check_name(const std::string& name, const std::string& field) {
  // What a sequence of hook_soak's own gives a name: at most one control character
  // (control-names), never one a body holds (tab, line ends, bell, escape) nor a NUL, which no
  // argument holds. Reports show it escaped.
  bool clean = name.size() <= most_name_bytes && harness::is_valid_utf8(name) &&
               name.find_first_of(std::string_view("\0\t\n\r\x07\x1b", 6)) == std::string::npos &&
               name_controls(name).size() <= 1;
  // An empty name passes, which lets operation_from check a sender or recipient the file leaves
  // out. The set of refused bytes is built with its length, 6, because it begins with a NUL, where
  // a plain C string would end.
  if (!clean) {
    refuse(field,
           "must be a name of at most " + std::to_string(most_name_bytes) +
               " bytes of UTF-8 with one control character at most, and none of a body's",
           Json(name));
  }
}

// The index of `name` among `names`; a name that is not there is refused.
template <std::size_t count>
std::size_t index_of(const std::array<std::string_view, count>& names, const std::string& name,
                     const std::string& field) {
  // The position found is what operation_from casts to an enum, so each array of names must list
  // them in the order of the enumerators' values.
  for (std::size_t index = 0; index < count; ++index) {
    if (names[index] == name) return index;
  }
  refuse(field, "must be a known name", Json(name));
}

// Takes the kind from the matching row, so unlike index_of it does not depend on the order of the
// table.
OperationKind kind_named(const std::string& name, const std::string& field) {
  for (const OperationKindRow& row : operation_kinds()) {
    if (row.name == name) return row.kind;
  }
  refuse(field, "must be a known operation kind", Json(name));
}

std::string hex_of(std::string_view bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  // The byte is read as unsigned so that the shift gives 0 to 15 even for bytes above 0x7f: 0xc3
  // gives 12 and 3, written "c3".
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

// The inverse of hex_of, and as strict: it takes lower-case digits only, and an empty string gives
// no bytes.
std::string bytes_of(const std::string& hex, const std::string& field) {
  auto value = [&](char digit) -> int {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    throw PlanFileError{field + " holds a character that is not a hexadecimal digit"};
  };
  // Tested before the loop, which reads digits in pairs and would otherwise reach past the last
  // one.
  if (hex.size() % 2 != 0) throw PlanFileError{field + " has an odd number of digits"};
  std::string bytes;
  for (std::size_t index = 0; index < hex.size(); index += 2) {
    // For "c3" this is 12 * 16 + 3 = 195, the byte 0xc3.
    bytes += static_cast<char>(value(hex[index]) * 16 + value(hex[index + 1]));
  }
  return bytes;
}

// A share of 0 is written, since it is a value of its own; only an unset one is left out, and
// share reads it back as unset.
void put_share(Json& json, const char* name, const std::optional<int>& permille) {
  if (permille) json[name] = *permille;
}

std::optional<int> share(const Json& json, const char* name, const std::string& where,
                         std::uint64_t most) {
  std::optional<std::uint64_t> value = optional_number(json, name, where, most);
  if (!value) return std::nullopt;
  // The bounds passed in are all below 4000, so the value fits an int.
  return static_cast<int>(*value);
}

// A field may be left out only when operation_from falls back to the same value on reading.
// Changing a default on one side alone would change the meaning of files already written.
Json operation_json(const Operation& operation) {
  Json json = {{"kind", kind_row(operation.kind).name},
               {"agent", operation.agent},
               {"session", operation.session}};
  if (operation.by_agent) json["by_agent"] = true;
  if (!operation.sender.empty()) json["sender"] = operation.sender;
  if (!operation.recipient.empty()) json["recipient"] = operation.recipient;
  if (operation.message) json["message"] = *operation.message;
  // A JSON string holds UTF-8 only, and the replace handler in plan_file_text would quietly change
  // other bytes, so such a body goes out as hexadecimal. An empty body is left out and read back
  // as empty.
  if (harness::is_valid_utf8(operation.body)) {
    if (!operation.body.empty()) json["body"] = operation.body;
  } else {
    json["body_hex"] = hex_of(operation.body);
  }
  put_share(json, "kill_permille", operation.kill_permille);
  put_share(json, "delay_permille", operation.delay_permille);
  put_share(json, "read_delay_permille", operation.read_delay_permille);
  put_share(json, "late_read_permille", operation.late_read_permille);
  put_share(json, "hold_permille", operation.hold_permille);
  put_share(json, "pause_permille", operation.pause_permille);
  put_share(json, "pause_length_permille", operation.pause_length_permille);
  if (operation.payload_only) json["payload_only"] = true;
  if (operation.terminal_input) json["terminal_input"] = true;
  if (operation.input_kept_open) json["input_kept_open"] = true;
  if (operation.empty_session) json["empty_session"] = true;
  if (operation.no_home) json["no_home"] = true;
  if (operation.long_payload) json["long_payload"] = true;
  if (operation.over_limit) json["over_limit"] = true;
  if (operation.command_line != Operation::CommandLine::whole) {
    json["command_line"] = command_line_name(operation.command_line);
  }
  json["output"] = output_name(operation.output);
  json["ttl"] = ttl_name(operation.ttl);
  if (operation.input != Operation::Input::given) json["input"] = input_name(operation.input);
  if (operation.left_spool != Operation::LeftSpool::none) {
    json["left_spool"] = left_spool_name(operation.left_spool);
  }
  // Other kinds leave these two out, and reading gives them the fallbacks "link" and "spool".
  if (operation.kind == OperationKind::plant_at_spool) {
    json["planted"] = planted_name(operation.planted);
    json["planted_at"] = planted_at_name(operation.planted_at);
  }
  // Written as a decimal number, as JSON has no octal: rights of 055 appear as 45, and the largest
  // value read back, 077, as 63.
  if (operation.others_rights != 0) json["others_rights"] = operation.others_rights;
  return json;
}

// `where` names the operation for the messages: "steps[3].operations[1]".
Operation operation_from(const Json& json, std::size_t agents, const std::string& where) {
  // The order of reading matters: the kind comes first because the rules for the message and the
  // hold depend on it, and the input comes before the message for the same reason.
  Operation operation;
  const Json& kind = field_of(json, "kind", where);
  if (!kind.is_string()) refuse(where + ".kind", "must be a string", kind);
  operation.kind = kind_named(kind.get<std::string>(), where + ".kind");
  // Agents and sessions that the plan's home does not have would fail in hook_soak, not in the
  // CLI.
  operation.agent = number_field(json, "agent", where, 0, agents - 1);
  // `agents` is at least 1, as plan_file_from has checked, so the subtraction cannot wrap. A plan
  // of 3 agents takes sessions 0 to 2.
  operation.session = number_field(json, "session", where, 0, agents - 1);
  operation.by_agent = flag_field(json, "by_agent", where, false);
  operation.sender = text_field(json, "sender", where, "");
  check_name(operation.sender, where + ".sender");
  operation.recipient = text_field(json, "recipient", where, "");
  check_name(operation.recipient, where + ".recipient");
  operation.input = static_cast<Operation::Input>(
      index_of(input_names, text_field(json, "input", where, "given"), where + ".input"));
  // A delivery whose body cannot be read carries no message.
  bool message_kind =
      (operation.kind == OperationKind::deliver && operation.input == Operation::Input::given) ||
      operation.kind == OperationKind::seed_row;
  if (message_kind) {
    // Mandatory here: a delivery with a given input or a seeded row without a number is refused as
    // missing.
    operation.message = number_field(json, "message", where, 0, most_message);
  } else if (json.contains("message")) {
    // Refused rather than ignored, so a number in the wrong place does not vanish without a word.
    refuse(where + ".message", "belongs to a delivery or a seeded row only", json.at("message"));
  }
  // The key's presence decides: with body_hex in the file, "body" is not looked at.
  operation.body = json.contains("body_hex")
                       ? bytes_of(text_field(json, "body_hex", where, ""), where + ".body_hex")
                       : text_field(json, "body", where, "");
  // Thrown directly instead of through refuse, so that the message gives the body's size and not
  // its bytes.
  if (operation.body.size() > most_body_bytes) {
    throw PlanFileError{where + ".body must hold at most " + std::to_string(most_body_bytes) +
                        " bytes (was " + std::to_string(operation.body.size()) + " bytes)"};
  }
  // Shares that are absent stay unset, which is not the same as 0.
  operation.kill_permille = share(json, "kill_permille", where, most_kill_permille);
  operation.delay_permille = share(json, "delay_permille", where, most_delay_permille);
  operation.read_delay_permille =
      share(json, "read_delay_permille", where, most_read_delay_permille);
  operation.late_read_permille = share(json, "late_read_permille", where, most_late_read_permille);
  operation.hold_permille = share(json, "hold_permille", where, most_hold_permille);
  // The reverse is allowed: holding a spool without this share is a hold for as long as the runs
  // take.
  if (operation.hold_permille && operation.kind != OperationKind::hold_spool_lock) {
    refuse(where + ".hold_permille", "belongs to holding a spool only",
           Json(*operation.hold_permille));
  }
  operation.pause_permille = share(json, "pause_permille", where, most_pause_permille);
  operation.pause_length_permille =
      share(json, "pause_length_permille", where, most_pause_length_permille);
  // A pause is a moment and a length, or nothing.
  if (operation.pause_permille.has_value() != operation.pause_length_permille.has_value()) {
    // Names the half that is absent: with pause_permille alone in the file, the message says
    // pause_length_permille is missing.
    throw PlanFileError{where +
                        (operation.pause_permille ? ".pause_length_permille" : ".pause_permille") +
                        " is missing"};
  }
  // These flags fall back to false, the value operation_json leaves out.
  operation.payload_only = flag_field(json, "payload_only", where, false);
  operation.terminal_input = flag_field(json, "terminal_input", where, false);
  operation.input_kept_open = flag_field(json, "input_kept_open", where, false);
  operation.empty_session = flag_field(json, "empty_session", where, false);
  operation.no_home = flag_field(json, "no_home", where, false);
  operation.long_payload = flag_field(json, "long_payload", where, false);
  operation.over_limit = flag_field(json, "over_limit", where, false);
  // The cast is good because index_of returns only positions of known names; the fallback is
  // looked up like any other name, so it must stay in the array.
  operation.command_line = static_cast<Operation::CommandLine>(
      index_of(command_line_names, text_field(json, "command_line", where, "whole"),
               where + ".command_line"));
  operation.output = static_cast<Operation::Output>(
      index_of(output_names, text_field(json, "output", where, "readable"), where + ".output"));
  operation.ttl = static_cast<Operation::Ttl>(
      index_of(ttl_names, text_field(json, "ttl", where, "none"), where + ".ttl"));
  operation.left_spool = static_cast<Operation::LeftSpool>(index_of(
      left_spool_names, text_field(json, "left_spool", where, "none"), where + ".left_spool"));
  // Read for every kind, although operation_json writes them for plant_at_spool only.
  operation.planted = static_cast<Operation::Planted>(
      index_of(planted_names, text_field(json, "planted", where, "link"), where + ".planted"));
  operation.planted_at = static_cast<Operation::PlantedAt>(index_of(
      planted_at_names, text_field(json, "planted_at", where, "spool"), where + ".planted_at"));
  // The bits of group and others only (077): the owner's own are the CLI's to keep.
  operation.others_rights =
      static_cast<unsigned>(optional_number(json, "others_rights", where, 077).value_or(0));
  return operation;
}

// A step runs as its first operation's kind asks (plan.h): a kind done alone must be its step's
// only operation, and one that makes a state for the runs must come before them.
void check_placement(OperationKind kind, std::size_t at, std::size_t count,
                     const std::string& field) {
  const OperationKindRow& row = kind_row(kind);
  // `count` is the size of the whole step, so such a kind is refused even as the first of two
  // operations, before the second is read.
  if (row.placement == Placement::alone && count != 1) {
    refuse(field + ".kind", "must be the only operation of its step", Json(row.name));
  }
  // As only position 0 is allowed, a step can hold no more than one operation of these placements:
  // a second one would stand at 1 or later.
  if ((row.placement == Placement::before_runs || row.placement == Placement::lock_before_runs) &&
      at != 0) {
    refuse(field + ".kind", "must be the first operation of its step", Json(row.name));
  }
}

// Each message's token stands for that message alone in the model.
void check_messages(const Plan& plan) {
  // One flag for each number from 0 to most_message. operation_from has kept every message within
  // that range, so indexing needs no further check.
  std::vector<bool> seen(most_message + 1, false);
  for (std::size_t step = 0; step < plan.steps.size(); ++step) {
    const std::vector<Operation>& operations = plan.steps[step].operations;
    for (std::size_t index = 0; index < operations.size(); ++index) {
      if (!operations[index].message) continue;
      std::size_t message = *operations[index].message;
      // The operation named is the later one in plan order; the first to use the number stands.
      if (seen[message]) {
        refuse(
            "steps[" + std::to_string(step) + "].operations[" + std::to_string(index) + "].message",
            "must be a number no other message of the plan has", Json(message));
      }
      seen[message] = true;
    }
  }
}

const Json& array_field(const Json& object, const char* key, const std::string& where) {
  const Json& value = field_of(object, key, where);
  if (!value.is_array()) refuse(path_of(where, key), "must be an array", value);
  return value;
}

std::vector<std::string> names_field(const Json& json, const char* key) {
  std::vector<std::string> names;
  // A missing list means an empty one, while a key that holds something other than an array is
  // refused.
  if (!json.contains(key)) return names;
  const Json& values = array_field(json, key, "");
  for (std::size_t index = 0; index < values.size(); ++index) {
    std::string field = std::string(key) + "[" + std::to_string(index) + "]";
    if (!values[index].is_string()) refuse(field, "must be a string", values[index]);
    names.push_back(values[index].get<std::string>());
  }
  return names;
}

std::vector<std::string> skipped_promises(const Json& json) {
  std::vector<std::string> skipped = names_field(json, "skipped_promises");
  // Checked in a second pass over the names, whose positions match the file's, so the index in the
  // message points at the right entry.
  for (std::size_t index = 0; index < skipped.size(); ++index) {
    if (promise_named(skipped[index]) == nullptr) {
      refuse("skipped_promises[" + std::to_string(index) + "]", "must be the name of a promise",
             Json(skipped[index]));
    }
  }
  return skipped;
}

// Older files, written before classes could be left out, have none.
std::vector<InputClass> left_out(const Json& json) {
  std::vector<InputClass> classes;
  std::vector<std::string> names = names_field(json, "without");
  for (std::size_t index = 0; index < names.size(); ++index) {
    // An unknown name is refused and not skipped, as dropping it would replay the plan with a
    // different set of classes left out.
    std::optional<InputClass> input_class = input_class_named(names[index]);
    if (!input_class) {
      refuse("without[" + std::to_string(index) + "]", "must be the name of a class of input",
             Json(names[index]));
    }
    classes.push_back(*input_class);
  }
  return classes;
}

PlanFile plan_file_from(const Json& json) {
  // Checked before anything else, so that a file of another format is refused for its version and
  // not for some field it lacks.
  const Json& version = field_of(json, "hook_soak_plan", "");
  if (!version.is_number_integer() || version.get<std::int64_t>() != format_version) {
    refuse("hook_soak_plan", "must be " + std::to_string(format_version), version);
  }
  PlanFile file;
  // Read before the steps, because each operation's agent and session are checked against it.
  file.plan.agents = number_field(json, "agents", "", 1, most_agents);
  // No fallback: the file must say which profile the plan is for.
  file.plan.host_profile = flag_field(json, "host", "", std::nullopt);
  // Read before the typical run, whose upper bound comes from it: a limit of 5000 ms allows a
  // typical run of up to 5,000,000 us.
  file.run_limit = std::chrono::milliseconds(
      number_field(json, "run_limit_ms", "", least_limit_ms, most_limit_ms));
  file.busy_wait = std::chrono::milliseconds(
      number_field(json, "busy_wait_ms", "", least_limit_ms, most_limit_ms));
  // Kills and delays are shares of it, so past the run limit they would outlast every run.
  file.typical_run = std::chrono::microseconds(number_field(
      json, "typical_run_us", "", 1, static_cast<std::uint64_t>(file.run_limit.count()) * 1000));
  file.promise = text_field(json, "promise", "", "");
  // Empty is allowed and means that no promise is recorded; any other text must name one.
  if (!file.promise.empty() && promise_named(file.promise) == nullptr) {
    refuse("promise", "must be the name of a promise", Json(file.promise));
  }
  // Text for the reader, kept as it stands; no other field is checked against it.
  file.violation = text_field(json, "violation", "", "");
  file.plan.skipped_promises = skipped_promises(json);
  file.plan.left_out = left_out(json);
  const Json& steps = array_field(json, "steps", "");
  if (steps.empty()) throw PlanFileError{"the plan has no steps"};
  // The count is handed to refuse in place of the array, so the message quotes a number and not
  // the start of the steps.
  if (steps.size() > most_steps) {
    refuse("steps", "must hold at most " + std::to_string(most_steps) + " steps",
           Json(steps.size()));
  }
  for (std::size_t index = 0; index < steps.size(); ++index) {
    std::string where = "steps[" + std::to_string(index) + "]";
    const Json& operations = array_field(steps[index], "operations", where);
    if (operations.size() > most_operations) {
      refuse(where + ".operations",
             "must hold at most " + std::to_string(most_operations) + " operations",
             Json(operations.size()));
    }
    Step read;
    for (std::size_t at = 0; at < operations.size(); ++at) {
      std::string field = where + ".operations[" + std::to_string(at) + "]";
      // The operation is read before its placement is checked, since the check needs its kind. The
      // size passed on is that of the JSON array, known before the later operations are read.
      read.operations.push_back(operation_from(operations[at], file.plan.agents, field));
      check_placement(read.operations.back().kind, at, operations.size(), field);
    }
    file.plan.steps.push_back(std::move(read));
  }
  // Numbers must differ across the whole plan, not just within a step, so this waits until every
  // step is read.
  check_messages(file.plan);
  // The share of a check a CLI documents, as --check-messages and --check-bytes allow it.
  if (json.contains("check_messages")) {
    file.plan.share.messages = number_field(json, "check_messages", "", 1, most_check_messages);
  }
  // Without the key the share stays unset, just as plan_file_text leaves the key out for an unset
  // one.
  if (json.contains("check_bytes")) {
    file.plan.share.bytes = number_field(json, "check_bytes", "", 1, most_check_bytes);
  }
  return file;
}

}  // namespace

std::string plan_file_text(const PlanFile& file) {
  // The ordered JSON type keeps keys as they are inserted, so the settings stand ahead of the long
  // list of steps.
  Json without = Json::array();
  for (InputClass input_class : file.plan.left_out) without.push_back(class_name(input_class));
  Json steps = Json::array();
  for (const Step& step : file.plan.steps) {
    Json operations = Json::array();
    for (const Operation& operation : step.operations) {
      operations.push_back(operation_json(operation));
    }
    // The double braces make an object with one key; single ones would make an array of two
    // elements.
    steps.push_back({{"operations", operations}});
  }
  Json json = {{"hook_soak_plan", format_version},
               {"promise", file.promise},
               {"violation", file.violation},
               {"agents", file.plan.agents},
               {"host", file.plan.host_profile},
               {"skipped_promises", file.plan.skipped_promises},
               {"without", without},
               {"run_limit_ms", file.run_limit.count()},
               {"busy_wait_ms", file.busy_wait.count()},
               {"typical_run_us", file.typical_run.count()},
               {"steps", steps}};
  if (file.plan.share.messages) json["check_messages"] = *file.plan.share.messages;
  if (file.plan.share.bytes) json["check_bytes"] = *file.plan.share.bytes;
  // The violation may quote invalid UTF-8 from the CLI, decoded lossily already; replace guards it.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::variant<PlanFile, PlanFileError> read_plan_file(const std::string& text) {
  try {
    // The parsed document is a temporary that lives to the end of this statement, long enough for
    // the references the helpers take into it. The PlanFile returned holds copies.
    return plan_file_from(Json::parse(text));
  } catch (const PlanFileError& error) {
    // Passed on as it is: refuse has already escaped the value it quotes, and escaping again would
    // garble it.
    return error;
  } catch (const nlohmann::json::exception& error) {
    // The library's own tag ("[json.exception.parse_error.101] ") means nothing to a user.
    std::string message = error.what();
    // The text kept starts two characters past the bracket: with the tag above, the bracket is at
    // 31 and the message starts at 33. Without a tag the whole message is kept.
    std::size_t tag_end = message.find("] ");
    // It may quote the file, bytes that would act on a terminal among them.
    return PlanFileError{
        driver::escaped(tag_end == std::string::npos ? message : message.substr(tag_end + 2))};
  }
}

std::variant<PlanFile, PlanFileError> read_plan_file_at(const std::filesystem::path& path) {
  std::string refusal;
  io::Descriptor file = io::open_regular_for_reading(path, refusal);
  if (!file.is_open()) return PlanFileError{"cannot be read: " + refusal};
  std::string text;
  // One byte past the bound tells a file that is too long from one at the bound.
  if (int error = io::read_up_to(file.get(), most_plan_file_bytes + 1, text)) {
    return PlanFileError{"cannot be read: " + io::os_error_text(error)};
  }
  // Reading stops at the bound plus one byte, so a larger size here means only that the file is
  // too long, not how long it is.
  if (text.size() > most_plan_file_bytes) {
    return PlanFileError{"not a plan file hook_soak can run: it is longer than " +
                         std::to_string(most_plan_file_bytes >> 20) + " MiB"};
  }
  auto outcome = read_plan_file(text);
  // The prefix is added here only, so a caller of read_plan_file gets the bare reason.
  if (auto* error = std::get_if<PlanFileError>(&outcome)) {
    error->message = "not a plan file hook_soak can run: " + error->message;
  }
  return outcome;
}

}  // namespace soak
