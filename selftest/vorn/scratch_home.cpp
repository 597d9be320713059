/*
 * Sets up a throw-away home for vorn and starts vorn inside it. Hook runs and deliveries only
 * build the options of a run; each then goes through run(), the one place that points the home's
 * variables into the scratch directory and starts the child. A test that needs an agent registers
 * it first, which writes the record tying the agent's name to a session id.
 */
#include "selftest/vorn/scratch_home.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "selftest/support/files.h"

namespace selftest::vorn {

ScratchHome::ScratchHome() { std::filesystem::create_directories(path() / ".trel"); }

std::filesystem::path ScratchHome::register_agent(std::string_view agent_name,
                                                  std::string_view session_id) const {
  const std::filesystem::path perch = vornery() / path_from_utf8(agent_name);
  std::filesystem::create_directories(perch / "inbox");
  nlohmann::ordered_json record;
  record["vorn_id"] = agent_name;
  record["started"] = "12:00:00 PDT";
  record["mode"] = "listen";
  // The test's own process id, so the record names a process that is alive for the whole test.
  record["pid"] = ::getpid();
  record["session_id"] = session_id;
  record["state"] = "listener";
  write_file(perch / "info.json", record.dump());
  write_file(perch / "ready", "");
  return perch;
}

ChildResult ScratchHome::run_hook(std::string_view subcommand, std::string_view session_id,
                                  bool output_closed) const {
  ChildOptions options = hook_options(subcommand, session_id);
  if (output_closed) options.close_stdout_after = 0;
  return run(std::move(options));
}

ChildOptions ScratchHome::hook_options(std::string_view subcommand,
                                       std::string_view session_id) const {
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  // For other subcommands the payload holds the session id alone.
  if (subcommand == "hook-idle") payload["hook_event_name"] = "Stop";
  return {.arguments = {std::string(subcommand)},
          .environment = {{"VORN_SESSION_ID", std::string(session_id)}},
          .input = payload.dump()};
}

ChildResult ScratchHome::deliver(std::string_view recipient, std::string_view sender,
                                 std::string_view body) const {
  return run({.arguments = {"deliver", std::string(recipient), std::string(sender)},
              .environment = {{"VORN_SESSION_ID", std::nullopt}},
              .input = std::string(body)});
}

ChildResult ScratchHome::run(ChildOptions options, const std::string& program) const {
  // These go to the front of the list, ahead of the caller's changes: a case that unsets TREL_HOME
  // comes after them and overrides them.
  options.environment.insert(options.environment.begin(),
                             {{"HOME", utf8_text(path())},
                              {"USERPROFILE", utf8_text(path())},
                              {"TREL_HOME", utf8_text(path() / ".trel")}});
  if (!options.input) options.input = "";
  return run_child(program, options);
}

}  // namespace selftest::vorn
