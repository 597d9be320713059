#include "scratch_home.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vorn_test {

ScratchHome::ScratchHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorn-selftest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory from " + pattern);
  }
  path_ = pattern;
  std::filesystem::create_directories(path_ / ".trel");
}

ScratchHome::~ScratchHome() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchHome::register_agent(std::string_view agent_name,
                                                  std::string_view session_id) const {
  const std::filesystem::path perch = vornery() / agent_name;
  std::filesystem::create_directories(perch / "inbox");
  nlohmann::ordered_json record;
  record["vorn_id"] = agent_name;
  record["started"] = "12:00:00 PDT";
  record["mode"] = "listen";
  record["pid"] = ::getpid();
  record["session_id"] = session_id;
  record["state"] = "listener";
  write_file(perch / "info.json", record.dump());
  write_file(perch / "ready", "");
  return perch;
}

VornResult ScratchHome::run_hook(std::string_view subcommand, std::string_view session_id,
                                 bool output_closed) const {
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  if (subcommand == "hook-idle") payload["hook_event_name"] = "Stop";
  return run({.arguments = {std::string(subcommand)},
              .environment = {{"VORN_SESSION_ID", std::string(session_id)}},
              .input = payload.dump(),
              .output_closed = output_closed});
}

VornResult ScratchHome::deliver(std::string_view recipient, std::string_view sender,
                                std::string_view body) const {
  return run({.arguments = {"deliver", std::string(recipient), std::string(sender)},
              .environment = {{"VORN_SESSION_ID", std::nullopt}},
              .input = std::string(body)});
}

VornResult ScratchHome::run(VornRun run) const {
  run.environment.insert(run.environment.begin(), {{"HOME", path_.string()},
                                                   {"USERPROFILE", path_.string()},
                                                   {"TREL_HOME", (path_ / ".trel").string()}});
  return run_vorn(run);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace vorn_test
