// How a hook finds its agent: the session id from the environment or the payload, the session
// cache when it can be trusted, and a scan of the agent records when it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "selftest/support/files.h"
#include "selftest/vorn/scratch_home.h"

namespace selftest::vorn {
namespace {

// Sorted because a directory iterator gives its entries in no set order. Names that start with a
// dot are listed too, so the result can be compared whole with a literal list.
std::vector<std::string> vornery_entries(const ScratchHome& home) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home.vornery())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SessionLookup, FirstLookupWritesCacheWithSessionAndAgentAndNoLeftovers) {
  ScratchHome home;
  home.register_agent("cache-agent", "test-session-cache-006");
  // A second record, for another session, so that taking just any perch is not enough to pass.
  home.register_agent("bystander", "another-session");

  const ChildResult result = home.run_hook("hook-check", "test-session-cache-006");

  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  const std::string cache = read_file(home.vornery() / ".session-cache");
  EXPECT_NE(cache.find("test-session-cache-006"), std::string::npos) << cache;
  EXPECT_NE(cache.find("cache-agent"), std::string::npos) << cache;
  // The whole listing is compared, so one extra file of any name fails the test. The cache comes
  // first because '.' sorts before the letters.
  EXPECT_EQ(vornery_entries(home),
            (std::vector<std::string>{".session-cache", "bystander", "cache-agent"}))
      << "the temporary file of the atomic write was left behind";
}

// A cache that names the wrong agent for the session must not be acted on: the hook finds the
// right agent by scanning, and the cache is corrected.
struct UntrustedCacheCase {
  const char* name;
  // Written to the cache file as it stands, so a case may hold text that is not JSON.
  std::string cache_text;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name in a failure, not
// the raw bytes of the struct.
void PrintTo(const UntrustedCacheCase& test_case, std::ostream* out) { *out << test_case.name; }

class UntrustedCache : public testing::TestWithParam<UntrustedCacheCase> {};

TEST_P(UntrustedCache, IsNotFollowedAndIsRepaired) {
  ScratchHome home;
  const auto right = home.register_agent("right-agent", "the-session");
  const auto stale = home.register_agent("stale-agent", "a-newer-session");
  write_file(home.vornery() / ".session-cache", GetParam().cache_text);
  // Both perches get the marker and the hook is expected to remove only that of the agent it acts
  // for. The marker that is left therefore tells which agent was chosen.
  write_file(right / ".idle-ready", "");
  write_file(stale / ".idle-ready", "");

  const ChildResult result = home.run_hook("hook-check", "the-session");

  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_FALSE(std::filesystem::exists(right / ".idle-ready")) << "the right agent was not found";
  EXPECT_TRUE(std::filesystem::exists(stale / ".idle-ready")) << "the cached agent was acted on";
  // A cache left as text that is not JSON makes parse() throw, and one left as an array makes
  // value() throw; either fails the test. A missing session gives "", which does not equal the
  // agent's name.
  const auto cache = nlohmann::json::parse(read_file(home.vornery() / ".session-cache"));
  EXPECT_EQ(cache.value("the-session", ""), "right-agent") << cache.dump();
}

// In the first three cases the cache is well formed but its agent is wrong: one whose record has
// another session, one with no perch, and a path in place of a name. Joined to the vornery,
// "../vornery/stale-agent" leads back to a perch that exists, so a check for existence alone would
// accept it. The last two cases cannot be read as a map from session to agent.
INSTANTIATE_TEST_SUITE_P(
    Caches, UntrustedCache,
    testing::Values(
        UntrustedCacheCase{"AgentNowRecordsAnotherSession", R"({"the-session":"stale-agent"})"},
        UntrustedCacheCase{"AgentWithoutPerch", R"({"the-session":"gone-agent"})"},
        UntrustedCacheCase{"NameOutsideVornery", R"({"the-session":"../vornery/stale-agent"})"},
        UntrustedCacheCase{"NotJson", "the-session stale-agent"},
        UntrustedCacheCase{"WrongShape", R"(["the-session","stale-agent"])"}),
    [](const testing::TestParamInfo<UntrustedCacheCase>& info) { return info.param.name; });

TEST(SessionLookup, TrustedCacheIsKeptAsItIs) {
  ScratchHome home;
  home.register_agent("cache-agent", "cached-session");
  // This first run fills the cache that the second run is to find.
  ASSERT_EQ(home.run_hook("hook-check", "cached-session").exit_status, 0);
  const auto cache_path = home.vornery() / ".session-cache";
  // Taken along with the text because a rewrite with the same bytes would show only in the time.
  const auto written = std::filesystem::last_write_time(cache_path);
  const std::string text = read_file(cache_path);

  const ChildResult result = home.run_hook("hook-idle", "cached-session");

  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  // Shows that the second run did find its agent; a lookup that failed could leave the cache
  // unchanged as well.
  EXPECT_TRUE(std::filesystem::exists(home.vornery() / "cache-agent" / ".idle-ready"));
  EXPECT_EQ(read_file(cache_path), text);
  EXPECT_EQ(std::filesystem::last_write_time(cache_path), written) << "a hit rewrote the cache";
}

// Where the session id and the data directory come from when the host sets less.
struct EnvironmentCase {
  const char* name;
  // A value of std::nullopt takes the variable away, while "" sets it to an empty string; the
  // cases need both.
  std::vector<VariableChange> environment;
  // By default the payload names the registered agent's session, so only a case about a conflict
  // has to set it.
  const char* payload_session = "env-session";
};

void PrintTo(const EnvironmentCase& test_case, std::ostream* out) { *out << test_case.name; }

// Stands for the scratch home's path in a case's environment.
constexpr const char* home_directory = "<home>";

class LookupEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(LookupEnvironment, FindsTheAgent) {
  ScratchHome home;
  const auto perch = home.register_agent("env-agent", "env-session");
  nlohmann::ordered_json payload;
  payload["session_id"] = GetParam().payload_session;
  payload["hook_event_name"] = "Stop";
  // The environment is copied because the parameter is const and the scratch path is known only
  // once the home exists.
  ChildOptions run{
      .arguments = {"hook-idle"}, .environment = GetParam().environment, .input = payload.dump()};
  for (auto& [name, value] : run.environment) {
    // A removed variable holds no value and so never equals the placeholder; it stays removed.
    if (value == home_directory) value = utf8_text(home.path());
  }

  // Calls run() directly because run_hook() would set VORN_SESSION_ID itself and hide what the
  // case sets.
  const ChildResult result = home.run(run);

  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_TRUE(std::filesystem::exists(perch / ".idle-ready")) << result.stderr_bytes;
}

// The data directory cases take away what run() sets by default. Without TREL_HOME, HOME still
// leads to the same .trel; without both, only USERPROFILE does. In the last case the payload's
// session belongs to no agent, so the marker appears only if the variable is used.
INSTANTIATE_TEST_SUITE_P(
    Variables, LookupEnvironment,
    testing::Values(
        EnvironmentCase{"SessionFromPayload", {{"VORN_SESSION_ID", std::nullopt}}},
        EnvironmentCase{"EmptySessionVariableFallsBackToPayload", {{"VORN_SESSION_ID", ""}}},
        EnvironmentCase{"DataDirectoryFromHome",
                        {{"VORN_SESSION_ID", "env-session"}, {"TREL_HOME", std::nullopt}}},
        EnvironmentCase{"DataDirectoryFromUserProfile",
                        {{"VORN_SESSION_ID", "env-session"},
                         {"TREL_HOME", std::nullopt},
                         {"HOME", std::nullopt},
                         {"USERPROFILE", home_directory}}},
        EnvironmentCase{"SessionVariableWinsOverPayload",
                        {{"VORN_SESSION_ID", "env-session"}},
                        "a-session-nobody-has"}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// The data directory is found through a HOME whose name is outside ASCII, and the agent's name
// comes back from the directory listing into the cache unchanged (on Windows, paths and the
// environment are read in UTF-16, never through the ANSI code page).
TEST(SessionLookup, HomeAndAgentNamesOutsideAsciiAreFollowed) {
  // Written as UTF-8 bytes in escapes, so the test does not depend on the encoding the compiler
  // assumes for the source.
  const std::string agent = "\xd0\xb0\xd0\xb3\xd0\xb5\xd0\xbd\xd1\x82-\xe3\x82\xa8";
  ScratchHome home;
  home.register_agent(agent, "unicode-session");
  const auto unicode_home = home.path() / path_from_utf8("\xd0\xb4\xd0\xbe\xd0\xbc-\xc3\xbc");
  std::filesystem::create_directory(unicode_home);
  // Moves the whole data directory, with the perch registered above. From here on home.vornery()
  // names a place that is gone, so the paths are built anew from the new home.
  std::filesystem::rename(home.path() / ".trel", unicode_home / ".trel");
  const auto vornery = unicode_home / ".trel" / "vornery";
  nlohmann::ordered_json payload;
  payload["session_id"] = "unicode-session";
  payload["hook_event_name"] = "Stop";

  // TREL_HOME has to go, since run() would point it at the old place of .trel and HOME would not
  // be put to the test.
  const ChildResult result = home.run({.arguments = {"hook-idle"},
                                       .environment = {{"TREL_HOME", std::nullopt},
                                                       {"HOME", utf8_text(unicode_home)},
                                                       {"VORN_SESSION_ID", std::nullopt}},
                                       .input = payload.dump()});

  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_TRUE(std::filesystem::exists(vornery / path_from_utf8(agent) / ".idle-ready"));
  const auto cache = nlohmann::json::parse(read_file(vornery / ".session-cache"));
  // Compares the parsed name, so it does not matter whether the cache holds the characters raw or
  // as JSON escapes.
  EXPECT_EQ(cache.value("unicode-session", ""), agent) << cache.dump();
}

}  // namespace
}  // namespace selftest::vorn
