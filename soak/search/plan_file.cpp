#include "soak/search/plan_file.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "harness/utf8.h"
#include "soak/promises/promises.h"

namespace soak {
namespace {

using Json = nlohmann::ordered_json;

constexpr int format_version = 1;
constexpr std::array<std::string_view, 3> output_names{"readable", "closed_reader", "full_device"};
constexpr std::array<std::string_view, 3> ttl_names{"none", "fresh", "expired"};

// The index of `name` among `names`; a name that is not there is refused.
template <std::size_t count>
std::size_t index_of(const std::array<std::string_view, count>& names, const std::string& name,
                     std::string_view field) {
  for (std::size_t index = 0; index < count; ++index) {
    if (names[index] == name) return index;
  }
  throw PlanFileError{"unknown " + std::string(field) + " '" + name + "'"};
}

OperationKind kind_named(const std::string& name) {
  for (const OperationKindRow& row : operation_kinds()) {
    if (row.name == name) return row.kind;
  }
  throw PlanFileError{"unknown operation kind '" + name + "'"};
}

std::string hex_of(std::string_view bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

std::string bytes_of(const std::string& hex) {
  auto value = [](char digit) -> int {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    throw PlanFileError{"body_hex holds a character that is not a hexadecimal digit"};
  };
  if (hex.size() % 2 != 0) throw PlanFileError{"body_hex has an odd number of digits"};
  std::string bytes;
  for (std::size_t index = 0; index < hex.size(); index += 2) {
    bytes += static_cast<char>(value(hex[index]) * 16 + value(hex[index + 1]));
  }
  return bytes;
}

void put_share(Json& json, const char* name, const std::optional<int>& permille) {
  if (permille) json[name] = *permille;
}

std::optional<int> share(const Json& json, const char* name) {
  if (!json.contains(name)) return std::nullopt;
  return json.at(name).get<int>();
}

Json operation_json(const Operation& operation) {
  Json json = {{"kind", kind_row(operation.kind).name},
               {"agent", operation.agent},
               {"session", operation.session}};
  if (operation.by_agent) json["by_agent"] = true;
  if (!operation.sender.empty()) json["sender"] = operation.sender;
  if (!operation.recipient.empty()) json["recipient"] = operation.recipient;
  if (operation.message) json["message"] = *operation.message;
  if (harness::is_valid_utf8(operation.body)) {
    if (!operation.body.empty()) json["body"] = operation.body;
  } else {
    json["body_hex"] = hex_of(operation.body);
  }
  put_share(json, "kill_permille", operation.kill_permille);
  put_share(json, "delay_permille", operation.delay_permille);
  put_share(json, "read_delay_permille", operation.read_delay_permille);
  if (operation.payload_only) json["payload_only"] = true;
  if (operation.terminal_input) json["terminal_input"] = true;
  json["output"] = output_names[static_cast<std::size_t>(operation.output)];
  json["ttl"] = ttl_names[static_cast<std::size_t>(operation.ttl)];
  return json;
}

Operation operation_from(const Json& json) {
  Operation operation;
  operation.kind = kind_named(json.at("kind").get<std::string>());
  operation.agent = json.at("agent").get<std::size_t>();
  operation.session = json.at("session").get<std::size_t>();
  operation.by_agent = json.value("by_agent", false);
  operation.sender = json.value("sender", std::string());
  operation.recipient = json.value("recipient", std::string());
  if (json.contains("message")) operation.message = json.at("message").get<std::size_t>();
  operation.body = json.contains("body_hex") ? bytes_of(json.at("body_hex").get<std::string>())
                                             : json.value("body", std::string());
  operation.kill_permille = share(json, "kill_permille");
  operation.delay_permille = share(json, "delay_permille");
  operation.read_delay_permille = share(json, "read_delay_permille");
  operation.payload_only = json.value("payload_only", false);
  operation.terminal_input = json.value("terminal_input", false);
  operation.output = static_cast<Operation::Output>(
      index_of(output_names, json.value("output", std::string("readable")), "output"));
  operation.ttl = static_cast<Operation::Ttl>(
      index_of(ttl_names, json.value("ttl", std::string("none")), "ttl"));
  return operation;
}

// Agents and sessions that the plan's home does not have would fail in hook_soak, not in the CLI.
void check_agents(const Plan& plan) {
  if (plan.agents == 0 || plan.agents > 99) throw PlanFileError{"agents must be from 1 to 99"};
  for (const Step& step : plan.steps) {
    for (const Operation& operation : step.operations) {
      if (operation.agent >= plan.agents || operation.session >= plan.agents) {
        throw PlanFileError{"an operation names an agent or a session the plan does not have"};
      }
    }
  }
}

std::vector<std::string> skipped_promises(const Json& json) {
  auto skipped = json.value("skipped_promises", std::vector<std::string>());
  for (const std::string& name : skipped) {
    if (promise_named(name) == nullptr) {
      throw PlanFileError{"unknown promise '" + name + "' among skipped_promises"};
    }
  }
  return skipped;
}

// Older files, written before classes could be left out, have none.
std::vector<InputClass> left_out(const Json& json) {
  std::vector<InputClass> classes;
  for (const std::string& name : json.value("without", std::vector<std::string>())) {
    std::optional<InputClass> input_class = input_class_named(name);
    if (!input_class) throw PlanFileError{"unknown class '" + name + "' among without"};
    classes.push_back(*input_class);
  }
  return classes;
}

PlanFile plan_file_from(const Json& json) {
  if (json.at("hook_soak_plan").get<int>() != format_version) {
    throw PlanFileError{"hook_soak_plan must be " + std::to_string(format_version)};
  }
  PlanFile file;
  file.plan.agents = json.at("agents").get<std::size_t>();
  file.plan.host = json.at("host").get<bool>();
  file.run_limit = std::chrono::milliseconds(json.at("run_limit_ms").get<std::uint32_t>());
  file.busy_wait = std::chrono::milliseconds(json.at("busy_wait_ms").get<std::uint32_t>());
  file.typical_run = std::chrono::microseconds(json.at("typical_run_us").get<std::uint32_t>());
  file.promise = json.value("promise", std::string());
  file.violation = json.value("violation", std::string());
  for (const Json& step : json.at("steps")) {
    Step read;
    for (const Json& operation : step.at("operations")) {
      read.operations.push_back(operation_from(operation));
    }
    file.plan.steps.push_back(std::move(read));
  }
  if (file.plan.steps.empty()) throw PlanFileError{"the plan has no steps"};
  file.plan.skipped_promises = skipped_promises(json);
  file.plan.left_out = left_out(json);
  for (auto [name, value] : {std::pair{"check_messages", &file.plan.share.messages},
                             std::pair{"check_bytes", &file.plan.share.bytes}}) {
    if (!json.contains(name)) continue;
    *value = json.at(name).get<std::size_t>();
    if (*value == 0) throw PlanFileError{std::string(name) + " must be 1 or more"};
  }
  check_agents(file.plan);
  return file;
}

}  // namespace

std::string plan_file_text(const PlanFile& file) {
  Json without = Json::array();
  for (InputClass input_class : file.plan.left_out) without.push_back(class_name(input_class));
  Json steps = Json::array();
  for (const Step& step : file.plan.steps) {
    Json operations = Json::array();
    for (const Operation& operation : step.operations) {
      operations.push_back(operation_json(operation));
    }
    steps.push_back({{"operations", operations}});
  }
  Json json = {{"hook_soak_plan", format_version},
               {"promise", file.promise},
               {"violation", file.violation},
               {"agents", file.plan.agents},
               {"host", file.plan.host},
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
    return plan_file_from(Json::parse(text));
  } catch (const PlanFileError& error) {
    return error;
  } catch (const nlohmann::json::exception& error) {
    // The library's own tag ("[json.exception.parse_error.101] ") means nothing to a user.
    std::string message = error.what();
    std::size_t tag_end = message.find("] ");
    return PlanFileError{tag_end == std::string::npos ? message : message.substr(tag_end + 2)};
  }
}

}  // namespace soak
