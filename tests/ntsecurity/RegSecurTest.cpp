/*
 * Exercises the registry side of the access-control code: how a security object names a key, how
 * key rights map to ACL bits, how a key's access list reaches the file behind it, and how a
 * browser walks the keys. The tests write values through the static TPlatRegistry calls and then
 * look at them through TNTRegSecurity or TBrowseRegistry. The ACL test also reads the result back
 * with getfacl, so it checks the file itself and not just the object's own view.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"
#include "ntsecurity/BrowsReg.h"
#include "ntsecurity/NTException.h"
#include "ntsecurity/RegSecur.h"
#include "tests/ntsecurity/NTTestSupport.h"

namespace {

// Both hooks drop the registry cache, which is static and would otherwise carry over between
// tests. The SID store is freed in TearDown, when the objects local to the test body are already
// destroyed.
class RegSecurTest : public testing::Test {
 protected:
  void SetUp() override { TPlatRegistry::ResetCache(); }
  void TearDown() override {
    TSidStore::FreeInstance();
    TPlatRegistry::ResetCache();
  }
};

}  // namespace

// One object goes through all the steps, so each expectation builds on the state left by the
// earlier setters. The machine name has to be cleared before the switch to the users root, or its
// prefix would stay in the name.
TEST_F(RegSecurTest, ObjectNameFollowsRootPathAndMachine) {
  TNTRegSecurity S;
  EXPECT_EQ(S.ObjectName(), "MACHINE\\") << "a new object names the root itself";
  S.SetCurrentPath("Software\\Btrieve Technologies");
  EXPECT_EQ(S.ObjectName(), "MACHINE\\Software\\Btrieve Technologies");
  S.SetMachineName("\\\\SRV");
  EXPECT_EQ(S.ObjectName(), "\\\\SRV\\MACHINE\\Software\\Btrieve Technologies")
      << "a machine change rebuilds the name at once";
  EXPECT_THROW(S.AccessList(), ENTException) << "no remote registry";
  S.SetMachineName("");
  S.SetRootKey(HKEY_USERS_);
  S.SetCurrentPath(".DEFAULT");
  EXPECT_EQ(S.ObjectName(), "USERS\\.DEFAULT");
  S.SetRootKey(0x80000042u);
  EXPECT_EQ(S.ObjectName(), ".DEFAULT") << "an unknown root has no hive word";
  EXPECT_EQ(S.GetObjectType(), 4u);
}

// The mapping loses detail in both directions: many key rights fold into read and write, and the
// way back yields just full control, C_KeyRead or 0 for the masks tried here.
TEST_F(RegSecurTest, KeyRightsAreReadWrite) {
  TNTRegSecurity S;
  struct Case {
    uint32_t Key, Acl;
  };
  const Case Cases[] = {{kamFullControl, C_AclRead | C_AclWrite},
                        {KEY_FULL_CONTROL, C_AclRead | C_AclWrite},
                        {C_KeyRead, C_AclRead},
                        {kamSetValue, C_AclWrite},
                        {kamWriteDAC | kamWriteOwner, 0},  // no ACL bit changes permissions
                        {0x80000000u, C_AclRead}};
  for (const Case& C : Cases) EXPECT_EQ(S.AllowedAccessMasksToDWORD(C.Key), C.Acl) << std::hex << C.Key;
  EXPECT_EQ(S.DWORDToAccessAllowedMasks(C_AclRead | C_AclWrite), kamFullControl);
  EXPECT_EQ(S.DWORDToAccessAllowedMasks(C_AclRead), C_KeyRead);
  EXPECT_EQ(S.DWORDToAccessAllowedMasks(C_AclRead | C_AclExecute), C_KeyRead) << "x means nothing";
  EXPECT_EQ(S.DWORDToAccessAllowedMasks(0), 0u);
}

// Keys have no file of their own: the path of Software\Engine is the root file of the local
// machine hive, so a grant made through one key lands on that shared file.
TEST_F(RegSecurTest, AKeysDescriptorIsItsRootFile) {
  TNTRegSecurity S;
  S.SetCurrentPath("Software\\Missing");
  try {
    S.AccessList();
    FAIL() << "a missing key";
  } catch (const ENTException& E) {
    EXPECT_EQ(E.Message(), GetLastErrorString(2));
    EXPECT_EQ(E.ErrorCode(), 2u);
  }
  // Writing a value in Sub also brings its parent Engine into being, which is the key opened next.
  TPlatRegistry::WriteValue(prrLocalMachine, "Software\\Engine\\Sub", "v", TPlatRegValue::Integer(1));
  S.SetCurrentPath("Software\\Engine");
  EXPECT_EQ(S.ObjectPath(), TPlatRegistry::RootFileName(prrLocalMachine));
  // The entries follow the file's mode: owner first, others last. Index 2 with mask 0 is the same
  // fact as the "other::---" line checked at the end.
  TAccessControlList& L = *S.AccessList();
  ASSERT_EQ(L.GetCount(), 3);
  EXPECT_EQ(L.GetItem(0)->UserName(), "CREATOR OWNER");
  EXPECT_EQ(L.GetItem(0)->Mask(), kamFullControl) << "the owner's rw";
  EXPECT_EQ(L.GetItem(2)->Mask(), 0u) << "the root file is private";
  EXPECT_EQ(S.SubKeys(), (std::vector<std::string>{"Sub"}));
  EXPECT_FALSE(S.KeyOwner().empty());

  if (!NTTest::TakesAcls(S.ObjectPath())) GTEST_SKIP() << "the temp folder's file system takes no ACLs";
  struct stat St{};
  ::stat(S.ObjectPath().c_str(), &St);
  // The group must differ from the file's owning group, so that the grant shows up as a named
  // "group:NAME:rw-" line and not as the unnamed "group::" one.
  const std::string Group = NTTest::OtherGroup(St.st_gid);
  // Granted twice on purpose: the second call must merge with the first entry. No save call
  // follows, so Grant itself has to write the file before getfacl reads it.
  L.Grant("Unix Group\\" + Group, kamFullControl, {acfObjInherit, acfContainer});
  L.Grant("Unix Group\\" + Group, kamFullControl, {acfObjInherit, acfContainer});
  const auto Facl = NTTest::GetFacl(S.ObjectPath());
  EXPECT_EQ(NTTest::CountLine(Facl, "group:" + Group + ":rw-"), 1) << "full control is rw, once";
  EXPECT_EQ(NTTest::CountLine(Facl, "other::---"), 1);
}

// OpenKey returns 0 or an error code, while ReadString throws for a missing value.
TEST_F(RegSecurTest, BrowserOpensOneKeyAtATime) {
  TPlatRegistry::WriteValue(prrLocalMachine, "Software\\Sub\\Deeper", "", TPlatRegValue::String("x"));
  TPlatRegistry::WriteValue(prrLocalMachine, "Software\\Sub", "Count", TPlatRegValue::Integer(42));
  TPlatRegistry::WriteValue(prrLocalMachine, "Software\\Sub", "Blob", TPlatRegValue::Binary({1, 2}));
  TPlatRegistry::WriteValue(prrLocalMachine, "Software\\Sub", "Name", TPlatRegValue::String("n"));
  TBrowseRegistry B;
  EXPECT_EQ(B.RootKey(), HKEY_LOCAL_MACHINE_);
  EXPECT_EQ(B.AccessMask(), KEY_BROWSE_ACCESS);
  ASSERT_EQ(B.OpenKey("Software"), 0);
  ASSERT_EQ(B.OpenKey("Sub"), 0) << "relative to the open key";
  EXPECT_EQ(B.CurrentPath(), "Software\\Sub");
  // Integers are read as decimal text, whereas binary data gives an empty string without an error.
  EXPECT_EQ(B.ReadString("Count"), "42");
  EXPECT_EQ(B.ReadString("Blob"), "");
  EXPECT_EQ(B.ReadString("Name"), "n");
  EXPECT_THROW(B.ReadString("Missing"), ENTException);
  std::vector<std::string> Names;
  B.GetValueNames(Names);
  // Names come back in the order written, not sorted.
  EXPECT_EQ(Names, (std::vector<std::string>{"Count", "Blob", "Name"}));
  TBrowseRegistry::TKeyInfo Info;
  ASSERT_TRUE(B.GetKeyInfo(Info));
  EXPECT_EQ(Info.SubKeys, 1u);
  EXPECT_EQ(Info.Values, 3u);
  ASSERT_EQ(B.OpenKey("\\Software"), 0) << "absolute even with a key open";
  EXPECT_EQ(B.CurrentPath(), "Software");
  EXPECT_EQ(B.OpenKey("Nope"), 2);
  EXPECT_EQ(B.CurrentPath(), "Software") << "a failed open keeps the open key";
  ASSERT_EQ(B.OpenKey("\\Software\\Sub\\Deeper"), 0);
  // Names still holds the three value names from above, so an empty result also shows that the
  // call replaces the list's old content.
  B.GetKeyNames(Names);
  EXPECT_TRUE(Names.empty()) << "no sub-keys, no error";
  EXPECT_THROW(B.RegistryConnect("\\\\SRV"), ENTException);
  B.SetRootKey(HKEY_USERS_);
  EXPECT_EQ(B.OpenKey("Software"), 2) << "a root the stand-in does not keep";
}
