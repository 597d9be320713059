/*
 * Turns a hook's standard input and environment into a session id or a reason for having none. The
 * reader runs first and returns raw text or throws; the resolver then takes that text, or nothing
 * after a failed read, and lets the environment win over it. They share no state, so the caller
 * carries the payload between them.
 */
#include "vorn/hook_input.h"

#include <nlohmann/json.hpp>

#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/system.h"

namespace vorn {

namespace {

// A payload that is one whole JSON value, a host's object, needs nothing more.
bool is_whole_json(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\r\n") != std::string_view::npos &&
         nlohmann::json::accept(bytes);
}

}  // namespace

std::string read_hook_payload(bool session_in_environment) {
  if (standard_input_is_terminal()) return {};
  constexpr std::string_view what = "the hook payload from standard input";
  if (session_in_environment) {
    // The result is dropped, so an oversized or unfinished payload raises no error here.
    read_standard_input_within(what, payload_limit, std::chrono::milliseconds(0));
    return {};
  }
  // A cut-off object such as {"a":1 fails the predicate, so reading goes on.
  InputRead payload = read_standard_input_within(what, payload_limit, payload_wait, is_whole_json);
  switch (payload.end) {
    case InputRead::End::ended:
      break;
    case InputRead::End::over_limit:
      throw VornError("the hook payload on standard input is larger than " +
                      std::to_string(payload_limit >> 20) + " MiB; it is ignored");
    case InputRead::End::timed_out:
      throw VornError("the hook payload on standard input did not end within " +
                      std::to_string(payload_wait.count() / 1000) +
                      " s (the host keeps its pipe open); it is ignored");
  }
  // A member is not moved implicitly on return; without the move the bytes would be copied.
  return std::move(payload.bytes);
}

HookSession hook_session(const std::optional<std::string>& payload) {
  if (auto variable = environment_variable("VORN_SESSION_ID")) return {std::move(variable), {}};
  if (!payload)
    return {std::nullopt, "VORN_SESSION_ID is not set and the payload could not be read"};
  if (payload->find_first_not_of(" \t\r\n") == std::string::npos) {
    return {std::nullopt, "VORN_SESSION_ID is not set and there is no payload"};
  }
  // With exceptions off, malformed text comes back as a discarded value.
  const auto parsed = nlohmann::json::parse(*payload, nullptr, false);
  if (parsed.is_discarded()) {
    return {std::nullopt, "VORN_SESSION_ID is not set and the payload is not valid JSON"};
  }
  constexpr std::string_view no_session_id =
      "VORN_SESSION_ID is not set and the payload names no session_id";
  if (!parsed.is_object()) return {std::nullopt, no_session_id};
  const auto session_id = parsed.find("session_id");
  // The type check comes before get, which would throw on {"session_id":7}.
  if (session_id == parsed.end() || !session_id->is_string()) return {std::nullopt, no_session_id};
  std::string value = session_id->get<std::string>();
  if (value.empty()) return {std::nullopt, no_session_id};
  return {std::move(value), {}};
}

}  // namespace vorn
