#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiSideDb.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

// Which folder and which message an entry id stands for, when directories and files come and
// go behind a running session: inode reuse, folders made in steps, unique names holding "#".

namespace fs = std::filesystem;

namespace {

class TPlatMaildirIdentityTest : public TMapiEntryTest {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    FSession.reset();
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
  }

  std::shared_ptr<IMsgStore> Logon(const TMapiTestStore& Tree, const std::string& Profile) {
    return LogonMapiTestStore(Tree, Profile, FSession);
  }

  // Display name -> entry id of the folders right below the IPM subtree.
  static std::map<std::string, std::string> TopFolders(IMsgStore& Store) {
    std::map<std::string, std::string> Out;
    auto Subtree = Open<IMAPIFolder>(Store, Get(Store, PR_IPM_SUBTREE_ENTRYID).bin);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Subtree->GetHierarchyTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_W};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (auto& R : Rows.aRow) Out[TPlatMapiValue::ToUtf8(R.lpProps[1].lpszW)] = R.lpProps[0].bin;
    return Out;
  }

  static void SetMtime(const fs::path& Path, const struct timespec& T) {
    struct timespec Times[2] = {T, T};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0) << Path;
  }
  static struct timespec Mtime(const fs::path& Path) {
    struct stat St {};
    EXPECT_EQ(::stat(Path.c_str(), &St), 0) << Path;
    return St.st_mtim;
  }

  std::shared_ptr<IMAPISession> FSession;
};

// The side database's folder records, fed the directories a scan sees: an inode is the same
// folder only while it can be the same directory.
TEST_F(TPlatMaildirIdentityTest, AFreedInodeDoesNotCarryARemovedFoldersUuid) {
  using TDirs = std::vector<TPlatMapiSideDb::TFolderDir>;
  struct TCase {
    const char* What;
    std::vector<TDirs> Scans;  // the first folder of the first and of the last scan are compared
    bool Same;
  };
  const TCase Cases[] = {
      {"renamed: same inode, same birth", {{{".A", 1, 100, 5}}, {{".B", 1, 100, 5}}}, true},
      {"renamed where no birth time is kept", {{{".A", 1, 100, 0}}, {{".B", 1, 100, 0}}}, true},
      {"removed, and its inode given to a new folder (birth tells)", {{{".A", 1, 100, 5}}, {{".B", 1, 100, 9}}}, false},
      {"removed, seen gone, inode given to a new folder (no birth time)",
       {{{".A", 1, 100, 0}}, {}, {{".B", 1, 100, 0}}},
       false},
      {"removed, seen gone, inode given to a folder of the old name (no birth time)",
       {{{".A", 1, 100, 0}, {".C", 1, 300, 0}}, {{".C", 1, 300, 0}}, {{".B", 1, 100, 0}, {".C", 1, 300, 0}}},
       false},
      {"restored from a copy: new inode, same path", {{{".A", 1, 100, 5}}, {{".A", 1, 200, 7}}}, true},
  };
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TPlatMapiSideDb Db((KfTestEnv::MakeTempDir("sidedb") / ("case" + std::to_string(++N) + ".db")).string());
    std::string Error;
    ASSERT_TRUE(Db.Open(Error)) << Error;
    GUID First, Last;
    for (size_t S = 0; S < C.Scans.size(); ++S) {
      std::vector<GUID> Uuids = Db.FolderUuids(C.Scans[S]);
      ASSERT_EQ(Uuids.size(), C.Scans[S].size());
      if (S == 0) First = Uuids[0];
      if (S + 1 == C.Scans.size()) Last = Uuids[0];
    }
    EXPECT_EQ(First == Last, C.Same);
  }
}

// The same on disk, in one running session: a folder removed, another made (ext4 and tmpfs
// often hand the freed inode straight on; tried until they do, a few times at most), and
// neither this session nor the next one gives the new folder the old one's entry id. The
// root's stamp is set at each step, so that coarse stamps never hide a step.
TEST_F(TPlatMaildirIdentityTest, ANewFolderNeverTakesARemovedFoldersEntryId) {
  TMapiTestStore S("reuse");
  auto Store = Logon(S, "Reuse");
  int Stamp = 0;
  auto Touch = [&] { SetMtime(S.Root(), {1700000000 + ++Stamp, 0}); };
  std::set<std::string> Gone;
  bool Reused = false;
  for (int Try = 0; Try < 10 && !Reused; ++Try) {
    const std::string Old = "Old" + std::to_string(Try), New = "New" + std::to_string(Try);
    S.MakeFolder("." + Old);
    Touch();
    const std::string OldId = TopFolders(*Store)[Old];
    ASSERT_FALSE(OldId.empty());
    Gone.insert(OldId);
    struct stat Before {}, After {};
    ASSERT_EQ(::stat((S.Root() / ("." + Old)).c_str(), &Before), 0);
    fs::remove_all(S.Root() / ("." + Old));
    // A bare directory first, so that it is the one most likely to get the freed inode.
    fs::create_directory(S.Root() / ("." + New));
    S.MakeFolder("." + New);
    Touch();
    ASSERT_EQ(::stat((S.Root() / ("." + New)).c_str(), &After), 0);
    Reused = After.st_ino == Before.st_ino;
    auto Now = TopFolders(*Store);
    EXPECT_EQ(Now.count(Old), 0u);
    ASSERT_EQ(Now.count(New), 1u);
    EXPECT_EQ(Gone.count(Now[New]), 0u) << New << (Reused ? " took the freed inode" : "");
  }
  if (!Reused) std::printf("note: the file system never reused a freed inode here\n");
  auto Again = Logon(S, "Reuse2");
  for (const auto& [Name, Id] : TopFolders(*Again)) EXPECT_EQ(Gone.count(Id), 0u) << Name;
}

// Another program makes a folder as "mkdir .X" and later "mkdir .X/cur": only the first step
// moves the root's time stamp. Both stamps are held still here (coarse stamps do that too),
// so the session can only see the new cur/ by looking at .X itself.
TEST_F(TPlatMaildirIdentityTest, AFolderMadeInTwoStepsShowsUpInARunningSession) {
  TMapiTestStore S("steps");
  auto Store = Logon(S, "Steps");
  ASSERT_EQ(TopFolders(*Store).count("Later"), 0u);

  fs::create_directory(S.Root() / ".Later");
  SetMtime(S.Root(), {1700000000, 0});
  EXPECT_EQ(TopFolders(*Store).count("Later"), 0u) << "a directory without cur/ nor new/ is no folder yet";

  const struct timespec LaterStamp = Mtime(S.Root() / ".Later");
  S.MakeFolder(".Later");
  S.AddMessage(".Later", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("filed later"));
  SetMtime(S.Root() / ".Later", LaterStamp);
  SetMtime(S.Root(), {1700000000, 0});
  auto Now = TopFolders(*Store);
  ASSERT_EQ(Now.count("Later"), 1u);
  auto Listed = Messages(*Store, Now["Later"]);
  ASSERT_EQ(Listed.count("filed later"), 1u);
  EXPECT_EQ(Get(*Open<IMessage>(*Store, Listed["filed later"]), PR_SUBJECT_A).lpszA(), "filed later");
}

// Unique names are file names: they may hold "#". Each file opens by the id its folder lists,
// ids never clash with a duplicate's, a plain unique name keeps its id, and the earlier form of
// a duplicate's id ("name#N") still finds its file where no file has that whole name.
TEST_F(TPlatMaildirIdentityTest, UniqueNamesHoldingHashOpenAndKeepDuplicatesApart) {
  TMapiTestStore S("hash");
  const std::string Twin = "1700000010.M10P1.test";          // two files in the Inbox
  const std::string TwinLike = Twin + "#1";                   // a file named as the old id of the second
  const std::string Hashed = "1700000011.M11P1.a#b.test";     // "#" inside the name
  const std::string Trailing = "1700000012.M12P1.test#";      // "#" at its end
  const std::string Older = "1700000013.M13P1.test";          // two files, opened by the old form
  S.AddMessage("", Twin, TMapiTestStore::Message("twin in cur"));
  S.AddMessage("", Twin, TMapiTestStore::Message("twin in new"), "", true);
  S.AddMessage("", TwinLike, TMapiTestStore::Message("twin-like"));
  S.AddMessage("", Hashed, TMapiTestStore::Message("hashed"));
  S.AddMessage("", Trailing, TMapiTestStore::Message("trailing"));
  S.AddMessage("", Older, TMapiTestStore::Message("older first"));
  S.AddMessage("", Older, TMapiTestStore::Message("older second"), "", true);
  auto Store = Logon(S, "Hash");
  const std::string Inbox = TopFolders(*Store)["Inbox"];
  auto Listed = Messages(*Store, Inbox);
  ASSERT_EQ(Listed.size(), 7u);
  std::set<std::string> Ids;
  for (const auto& [Subject, Id] : Listed) {
    SCOPED_TRACE(Subject);
    Ids.insert(Id);
    auto Message = Open<IMessage>(*Store, Id);
    ASSERT_TRUE(Message);
    EXPECT_EQ(Get(*Message, PR_SUBJECT_A).lpszA(), Subject);
    EXPECT_EQ(Get(*Message, PR_ENTRYID).bin, Id);
  }
  EXPECT_EQ(Ids.size(), 7u);

  char Kind = 0;
  GUID StoreGuid;
  std::string Key;
  ASSERT_TRUE(TPlatMapiEntryId::Parse(Listed["hashed"], Kind, StoreGuid, Key));
  EXPECT_EQ(Key, Hashed);
  ASSERT_TRUE(TPlatMapiEntryId::Parse(Listed["twin-like"], Kind, StoreGuid, Key));
  EXPECT_EQ(Key, TwinLike);
  // Plain unique names keep the ids they always had: the name itself.
  std::set<std::string> Plain{TPlatMapiEntryId::Message(StoreGuid, Twin), TPlatMapiEntryId::Message(StoreGuid, Older)};
  int PlainListed = 0;
  for (const auto& [Subject, Id] : Listed) PlainListed += Plain.count(Id) ? 1 : 0;
  EXPECT_EQ(PlainListed, 2);

  // An id of the earlier form for the second file of Older opens that file.
  auto Old = Open<IMessage>(*Store, TPlatMapiEntryId::Message(StoreGuid, Older + "#1"));
  ASSERT_TRUE(Old);
  const std::string OldSubject = Get(*Old, PR_SUBJECT_A).lpszA();
  EXPECT_TRUE(OldSubject == "older first" || OldSubject == "older second") << OldSubject;
  EXPECT_NE(Listed[OldSubject], TPlatMapiEntryId::Message(StoreGuid, Older));
  // Where a file has that whole name, the name wins.
  EXPECT_EQ(Get(*Open<IMessage>(*Store, TPlatMapiEntryId::Message(StoreGuid, TwinLike)), PR_SUBJECT_A).lpszA(),
            "twin-like");
}

// A reader that comes back to a message after a question to the user compares PR_CHANGE_KEY:
// opened again, a message whose file is the one read answers the key it had (a flag change
// renames the file), and another one once the file is written anew or another file is put in
// its place, also one of the same size and time.
TEST_F(TPlatMaildirIdentityTest, AMessagesChangeKeyFollowsItsFileNotItsName) {
  const std::string Unique = "1700000020.M20P1.test";
  const std::string Text = "From: Ann <ann@example.org>\nSubject: keyed\nMessage-ID: <k1@example.org>\n\nBody A\n";
  const std::string Other = "From: Ann <ann@example.org>\nSubject: keyed\nMessage-ID: <k1@example.org>\n\nBody B\n";
  struct TCase {
    const char* What;
    std::function<void(const fs::path& File)> Change;
    bool Same;
  };
  const auto Later = [](const fs::path& File) {
    struct timespec T = Mtime(File);
    ++T.tv_sec;
    SetMtime(File, T);
  };
  const TCase Cases[] = {
      {"opened again", [](const fs::path&) {}, true},
      {"flagged: renamed", [](const fs::path& File) { fs::rename(File, File.string() + "F"); }, true},
      {"written anew in place, the same size",
       [&](const fs::path& File) {
         std::ofstream(File, std::ios::binary | std::ios::trunc) << Other;
         Later(File);
       },
       false},
      {"another file put in its place, the same size and time",
       [&](const fs::path& File) {
         const fs::path Tmp = File.parent_path().parent_path() / "tmp" / "other";
         std::ofstream(Tmp, std::ios::binary) << Other;
         SetMtime(Tmp, Mtime(File));
         fs::rename(Tmp, File);
       },
       false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TMapiTestStore S(std::string("key") + std::to_string(&C - Cases));
    const fs::path File = S.AddMessage("", Unique, Text);
    fs::create_directories(S.Root() / "tmp");
    auto Store = Logon(S, "Key");
    const std::string Id = Messages(*Store, TopFolders(*Store)["Inbox"])["keyed"];
    ASSERT_FALSE(Id.empty());
    const SPropValue Before = Get(*Open<IMessage>(*Store, Id), PR_CHANGE_KEY);
    ASSERT_EQ(Before.ulPropTag, PR_CHANGE_KEY);
    EXPECT_EQ(Before.bin.size(), 40u);
    C.Change(File);
    auto Again = Open<IMessage>(*Store, Id);
    ASSERT_TRUE(Again);
    const SPropValue After = Get(*Again, PR_CHANGE_KEY);
    ASSERT_EQ(After.ulPropTag, PR_CHANGE_KEY);
    EXPECT_EQ(After.bin == Before.bin, C.Same);
    FSession.reset();
  }
}

}  // namespace
