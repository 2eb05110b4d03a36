/*
 * Pins the fixed NT version numbers TPlatSystem reports, and checks its host, user and process
 * values on the running machine.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "Platform/PlatSystem.h"

TEST(TPlatSystem, ReportsTheNtFamilyAndTheMachine) {
  TPlatOSVersion V = TPlatSystem::OSVersion();
  EXPECT_EQ(V.PlatformId, 2u);
  EXPECT_EQ(V.Major, 10u);
  EXPECT_EQ(V.Minor, 0u);
  EXPECT_FALSE(V.KernelRelease.empty());
  EXPECT_EQ(TPlatSystem::ServerInfoVersion(), "10.0.2");

  std::string Host = TPlatSystem::HostName();
  EXPECT_FALSE(Host.empty());
  EXPECT_EQ(Host.find('.'), std::string::npos) << "cut at the first dot";

  struct passwd* Pw = getpwuid(getuid());
  // An account id without a passwd entry, as in some containers, gives null; the name is then not
  // compared.
  if (Pw) {
    EXPECT_EQ(TPlatSystem::UserName(), Pw->pw_name);
  }
  EXPECT_EQ(TPlatSystem::ProcessId(), uint32_t(getpid()));
}
