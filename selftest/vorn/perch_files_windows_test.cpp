// The files vorn makes for an agent on Windows are the user's alone: an access list of one entry
// for the user that runs vorn, not inherited from the folder, which may let others in.
#include "io/windows_api.h"
// After windows.h, which they need.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "selftest/vorn/scratch_home.h"

namespace selftest::vorn {
namespace {

constexpr const char* private_agent = "private-agent";
constexpr const char* private_session = "private-session";

// The user this test runs as, which is the user of the vorn it starts.
std::vector<unsigned char> current_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool read = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  return read ? user : std::vector<unsigned char>();
}

// wine keeps no access list of a file: it maps one it is given to the file's mode and makes one up
// from the mode when asked, so what this test reads there is not what vorn set.
bool running_under_wine() {
  const HMODULE system_library = ::GetModuleHandleW(L"ntdll.dll");
  return system_library != nullptr &&
         ::GetProcAddress(system_library, "wine_get_version") != nullptr;
}

// Empty when the access list is the user's alone; otherwise what is wrong with it.
std::string access_list_problem(const std::filesystem::path& path, PSID user) {
  PACL access_list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &access_list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "cannot read its access list";
  }
  std::string problem;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  if ((control & SE_DACL_PROTECTED) == 0) problem += "inherits entries from its folder; ";
  if (access_list == nullptr) {
    problem += "has no access list, which lets everyone in";
  } else if (access_list->AceCount != 1) {
    problem += "has " + std::to_string(access_list->AceCount) + " entries";
  } else {
    void* entry = nullptr;
    ::GetAce(access_list, 0, &entry);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !::EqualSid(const_cast<DWORD*>(&allowed->SidStart), user)) {
      problem += "its one entry is not the user's";
    }
  }
  ::LocalFree(descriptor);
  return problem;
}

TEST(PerchFiles, HaveAnAccessListForTheUserAlone) {
  if (running_under_wine()) GTEST_SKIP() << "wine does not keep the access lists of files";
  const std::vector<unsigned char> user = current_user();
  ASSERT_FALSE(user.empty()) << "cannot read the user of the test";
  const PSID user_sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  ScratchHome home;
  const auto perch = home.register_agent(private_agent, private_session);

  ASSERT_EQ(home.deliver(private_agent, "sender", "a private message").exit_status, 0);
  ASSERT_EQ(home.run_hook("hook-idle", private_session).exit_status, 0);
  const ChildResult check = home.run_hook("hook-check", private_session);
  ASSERT_NE(check.stdout_bytes.find("a private message"), std::string::npos) << check.stderr_bytes;

  for (const std::filesystem::path& path :
       {perch / "spool.db", perch / ".check-lock", home.vornery() / ".session-cache"}) {
    EXPECT_EQ(access_list_problem(path, user_sid), "") << path.string();
  }
  ASSERT_EQ(home.deliver(private_agent, "sender", "another").exit_status, 0);
  ASSERT_EQ(home.run_hook("hook-idle", private_session).exit_status, 0);
  for (const std::filesystem::path& path : {perch / ".has-messages", perch / ".idle-ready"}) {
    EXPECT_EQ(access_list_problem(path, user_sid), "") << path.string();
  }
}

}  // namespace
}  // namespace selftest::vorn
