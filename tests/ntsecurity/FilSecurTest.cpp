/*
 * Runs TNTFileSecurity against a real folder and file and reads the result back with getfacl, so
 * that what counts is the ACL on disk and not the object's own view of it. SetUp makes the scratch
 * files with fixed modes and picks a group that does not own them. Most tests grant or add rights
 * for that group and look for its line in the output. Others cover refused changes, the owner, and
 * facts about the drive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ntsecurity/FilSecur.h"
#include "ntsecurity/NTException.h"
#include "tests/ntsecurity/NTTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder with a file in it, both with plain mode bits; skips the test when the temp
// folder's file system keeps no ACLs or getfacl is missing.
class FilSecurTest : public testing::Test {
 protected:
  void SetUp() override {
    Folder = KfTestEnv::MakeTempDir("acl") / "engine";
    fs::create_directories(Folder);
    File = Folder / "MKDEWE.TRN";
    // What is created here gets its mode from the umask, so both modes are set explicitly
    // afterwards: 0750 for the folder and 0640 for the file. The expected entries are derived from
    // these numbers.
    std::ofstream(File) << "x";
    ::chmod(Folder.c_str(), 0750);
    ::chmod(File.c_str(), 0640);
    // A skip in SetUp leaves it at once and keeps the test body from running, so the bodies may
    // rely on Group being set. TearDown still runs.
    if (!NTTest::TakesAcls(Folder)) GTEST_SKIP() << "the temp folder's file system takes no ACLs";
    if (!NTTest::HasGetFacl()) GTEST_SKIP() << "getfacl (package acl) is not installed";
    struct stat St{};
    ::stat(Folder.c_str(), &St);
    // The tests count lines of the form group:NAME:rwx. The owning group has a line without a name
    // instead, so a group other than the folder's is needed to get a named entry.
    Group = NTTest::OtherGroup(St.st_gid);
    if (Group.empty()) GTEST_SKIP() << "no group besides the folder's";
  }
  void TearDown() override { TSidStore::FreeInstance(); }

  // Uses a new object on each call, so the list is read from the disk again and a repeated grant
  // has to recognise the entry that the previous call left there. The mask comes back from getfacl
  // as rwx. A failed ASSERT returns from this helper only, not from the calling test.
  void Grant(const fs::path& Path, const TAceFlags& Flags) {
    TNTFileSecurity S;
    S.SetFileName(Path.string());
    ASSERT_TRUE(S.FileSystemTakesAcls());
    S.AccessList()->Grant("Unix Group\\" + Group, 0xE01101BF, Flags);
  }

  fs::path Folder, File;
  std::string Group;
};

}  // namespace

TEST_F(FilSecurTest, AFolderGrantIsAlsoItsDefault) {
  const auto Before = NTTest::GetFacl(Folder);
  // The second run repeats the grant on a folder that already has it. Each count must stay 1, so
  // neither the folder's own entry nor the default one may be doubled.
  for (int Run = 1; Run <= 2; ++Run) {
    Grant(Folder, {acfObjInherit, acfContainer});
    const auto After = NTTest::GetFacl(Folder);
    EXPECT_EQ(NTTest::CountLine(After, "group:" + Group + ":rwx"), 1) << "run " << Run;
    EXPECT_EQ(NTTest::CountLine(After, "default:group:" + Group + ":rwx"), 1) << "run " << Run;
    EXPECT_EQ(NTTest::BaseEntries(After), NTTest::BaseEntries(Before))
        << "owner, group and other unchanged, run " << Run;
    EXPECT_EQ(NTTest::CountLine(After, "default:other::---"), 1) << "the default other gets nothing";
  }
  // What is made in the folder inherits the grant.
  std::ofstream(Folder / "new.dat") << "y";
  // The entry still reads rwx although the stream creates its file without execute permission: the
  // creation mode narrows the ACL's mask entry and leaves the named group entry alone.
  EXPECT_EQ(NTTest::CountLine(NTTest::GetFacl(Folder / "new.dat"), "group:" + Group + ":rwx"), 1);
}

TEST_F(FilSecurTest, AFileGrantHasNoDefault) {
  const auto Before = NTTest::GetFacl(File);
  // acfObjInherit has no effect of its own here, since only directories can carry a default ACL.
  // The second, identical grant must leave one line for the group.
  Grant(File, {acfObjInherit});
  Grant(File, {acfObjInherit});
  const auto After = NTTest::GetFacl(File);
  EXPECT_EQ(NTTest::CountLine(After, "group:" + Group + ":rwx"), 1);
  // rfind with position 0 matches at the start of the line only, so this is a test for the prefix.
  for (const std::string& L : After) EXPECT_NE(L.rfind("default:", 0), 0u) << L;
  EXPECT_EQ(NTTest::BaseEntries(After), NTTest::BaseEntries(Before));

  // An entry that only passes rights on gives nothing on a file.
  struct stat St{};
  ::stat(File.c_str(), &St);
  // A third group is wanted, neither the file's own nor the one granted above. A line for it could
  // then come only from the inherit-only entry added below.
  std::string Other;
  setgrent();
  while (group* G = getgrent())
    if (G->gr_gid != St.st_gid && G->gr_name != Group) {
      // Copied into a string because getgrent keeps its record in storage that later calls reuse.
      Other = G->gr_name;
      break;
    }
  endgrent();
  ASSERT_FALSE(Other.empty());
  TNTFileSecurity S;
  S.SetFileName(File.string());
  S.AccessList()->Add("Unix Group\\" + Other, famRead, {acfObjInherit, acfInheritOnly},
                      actAccessAllowed);
  for (const std::string& L : NTTest::GetFacl(File)) EXPECT_NE(L, "group:" + Other + ":r--");
}

TEST_F(FilSecurTest, ModeBitsReadAsOwnerGroupAndOther) {
  TNTFileSecurity S;
  S.SetFileName(File.string());
  TAccessControlList& L = *S.AccessList();
  ASSERT_EQ(L.GetCount(), 3) << "never an empty list";
  struct Want {
    const char* Name;
    uint32_t Mask;
  };
  // The file's mode 0640 digit by digit: 6 is read and write for the owner, 4 is read for the
  // group, and 0 still gives an entry, with an empty mask.
  const Want Wanted[] = {{"CREATOR OWNER", famRead | famWrite},
                         {"CREATOR GROUP", famRead},
                         {"Everyone", 0}};
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(L.GetItem(I)->UserName(), Wanted[I].Name);
    EXPECT_EQ(L.GetItem(I)->Mask(), Wanted[I].Mask) << Wanted[I].Name;
    EXPECT_TRUE(L.GetItem(I)->Flags().Empty());
  }
  // So an added entry locks nobody out: the mode's rights stay.
  L.Add("Unix Group\\" + Group, famRead, {}, actAccessAllowed);
  struct stat St{};
  ::stat(File.c_str(), &St);
  // The group digit is left out because, once a file has a named entry, those bits of st_mode show
  // the ACL's mask entry and not the owning group's rights. For the other two, 0640 & 0707 is
  // 0600.
  EXPECT_EQ(St.st_mode & 0707, 0600u) << "owner rw, other nothing";
}

TEST_F(FilSecurTest, AnAddWhoseWriteFailsLeavesTheList) {
  TNTFileSecurity S;
  S.SetFileName(File.string());
  TAccessControlList& L = *S.AccessList();
  // Removed after the list was read, so the three entries are in memory and it is the write that
  // meets ENOENT.
  fs::remove(File);
  try {
    L.Add("Unix Group\\" + Group, famRead, {}, actAccessAllowed);
    FAIL() << "the file is gone";
  } catch (const ENTException& E) {
    EXPECT_EQ(E.Message(), GetLastErrorString(ENOENT));
  }
  EXPECT_EQ(L.GetCount(), 3) << "the entry is taken out again";
}

TEST_F(FilSecurTest, DenialsAndNullListsAreRefused) {
  const auto Before = NTTest::GetFacl(Folder);
  TNTFileSecurity S;
  S.SetFileName(Folder.string());
  TAccessControlList& L = *S.AccessList();
  try {
    L.Add("Unix Group\\" + Group, famRead, {}, actAccessDenied);
    FAIL() << "POSIX ACLs deny nothing";
  } catch (const ENTException& E) {
    EXPECT_EQ(E.Message(), GetLastErrorString(EOPNOTSUPP));
  }
  EXPECT_THROW(S.InitializeEveryOneSD(), ENTException);
  EXPECT_THROW(S.SetControlAccess(false), ENTException);
  // Comparing the complete getfacl output shows that none of the three refused calls changed the
  // folder halfway.
  EXPECT_EQ(NTTest::GetFacl(Folder), Before);
  EXPECT_EQ(L.GetCount(), 3);
}

TEST_F(FilSecurTest, DriveFacts) {
  TNTFileSecurity S;
  EXPECT_EQ(S.FileSystem(), "") << "no file name, no drive";
  EXPECT_EQ(S.DriveType(), dtUnknown);
  // Without a file name there is nothing to read a descriptor from, so asking for the list raises,
  // while the two drive queries above answer with neutral values.
  EXPECT_THROW(S.AccessList(), ENTException);
  S.SetFileName(File.string());
  EXPECT_FALSE(S.FileSystem().empty());
  EXPECT_NE(S.DriveType(), dtRemote);
  EXPECT_EQ(S.GetMachineName(), "") << "a local disk";
  EXPECT_FALSE(S.Encrypted());
  EXPECT_EQ(S.EncryptionStatus(), -1);
  // The setter raises nothing and the state stays unencrypted.
  S.SetEncrypted(true);
  EXPECT_FALSE(S.Encrypted());
  EXPECT_EQ(S.FileSystemName(0xEF53), "ext2/ext3");
  // A file system number without a known name is given back as hexadecimal text.
  EXPECT_EQ(S.FileSystemName(0x1234), "0x1234");
  struct Case {
    const char *Source, *Server;
  };
  // The host stands before the colon in the first form and between the double slash and the next
  // slash in the second. A device path or a bare name has no host and gives an empty string.
  const Case Cases[] = {{"srv:/export/home", "\\\\srv"},
                        {"//srv/share", "\\\\srv"},
                        {"/dev/sda1", ""},
                        {"tmpfs", ""}};
  for (const Case& C : Cases) EXPECT_EQ(TNTFileSecurity::ServerOfMountSource(C.Source), C.Server) << C.Source;
  EXPECT_EQ(S.FileOwner(), GetLogonUserName());
}

TEST_F(FilSecurTest, AGrantReachesTheFolderWhoseDefaultHadTheGroup) {
  // The group passes read on to new files but has nothing on the folder itself.
  const std::string Command = "setfacl -d -m g:" + Group + ":r '" + Folder.string() + "'";
  ASSERT_EQ(std::system(Command.c_str()), 0);
  ASSERT_EQ(NTTest::CountLine(NTTest::GetFacl(Folder), "group:" + Group + ":rwx"), 0);
  // The list now holds an entry for the group that only passes rights on. The grant must raise
  // that default from r to rwx and also create the entry on the folder, not take the group as
  // already served.
  Grant(Folder, {acfObjInherit, acfContainer});
  const auto After = NTTest::GetFacl(Folder);
  EXPECT_EQ(NTTest::CountLine(After, "group:" + Group + ":rwx"), 1) << "the folder itself";
  EXPECT_EQ(NTTest::CountLine(After, "default:group:" + Group + ":rwx"), 1);
}

TEST_F(FilSecurTest, OwnerIsAUser) {
  TNTFileSecurity S;
  S.SetFileName(File.string());
  const std::string Me = S.FileOwner();
  EXPECT_EQ(Me, GetLogonUserName());
  EXPECT_NO_THROW(S.SetObjectOwner(Me)) << "giving a file to its owner needs no privilege";
  try {
    // The name resolves to a group, which cannot be a file's owner here, so the call fails with
    // EINVAL and the owner read afterwards is the same as before.
    S.SetObjectOwner("Unix Group\\" + Group);
    FAIL() << "a group owns no file";
  } catch (const ENTException& E) {
    EXPECT_EQ(E.ErrorCode(), uint32_t(EINVAL));
  }
  EXPECT_EQ(S.FileOwner(), Me);
}
