// A store's side database that the disk has no room for, or that meets an I/O error when it is
// opened: the store is served from the file as it stands (or from nothing, when it could not be
// made), the user is told once, and what would change it fails with its reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiSideDb.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiSideDbFaults.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Files written by this process may grow to Bytes while it lives: a write past that fails as a
// full disk fails one (a write cut short: SQLITE_FULL; none at all: an I/O error). Root is not
// exempt, so the test holds whoever runs it.
class TSideDbFileSizeLimit {
 public:
  explicit TSideDbFileSizeLimit(rlim_t Bytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit New = FOld;
    New.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &New);
  }
  ~TSideDbFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldSignal);
  }
  TSideDbFileSizeLimit(const TSideDbFileSizeLimit&) = delete;
  TSideDbFileSizeLimit& operator=(const TSideDbFileSizeLimit&) = delete;

 private:
  rlimit FOld{};
  sighandler_t FOldSignal{};
};

// The names of the tables a side database file holds ("(missing)" without a file).
std::set<std::string> SideDbFullTables(const fs::path& File) {
  if (!fs::exists(File)) return {"(missing)"};
  std::set<std::string> Out;
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(File.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(Db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &S, nullptr);
    while (S && sqlite3_step(S) == SQLITE_ROW) Out.insert(reinterpret_cast<const char*>(sqlite3_column_text(S, 0)));
    sqlite3_finalize(S);
  }
  sqlite3_close_v2(Db);
  return Out;
}

const GUID C_SideDbFullSet{0x6F562571, 0x7A03, 0x11D4, {0x81, 0x62, 0x00, 0x50, 0x04, 0x87, 0xB7, 0xE9}};

TEST(TPlatMapiSideDbFull, AFileThatCannotBeWrittenOrMadeAtOpenIsReadAsItStandsByEveryObjectOfTheRun) {
  const ULONG Tag = PROP_TAG(PT_LONG, 0x8005);
  const std::string Unique = "1700000000.M1P1.test";
  const std::vector<TPlatMapiSideDb::TFolderDir> Dirs = {{"", 1, 10, 0}, {".Work", 1, 11, 0}};
  enum TePlace { spNewFile, spKeptFile, spOlderFile, spFolderBlocked, spFolderReadOnly };
  struct TCase {
    const char* What;
    TePlace Place;
    bool bDiskFull;      // every write of the profile's files meets a full disk
    rlim_t Limit;        // the room files have while the file is opened
    const char* Reason;  // SQLite's words for what the open met, and the system's
  };
  const TCase Cases[] = {
      {"a new file, the disk full at its tables", spNewFile, true, RLIM_INFINITY, "database or disk is full"},
      {"a kept file of an older version, the disk full at its new column", spOlderFile, true, RLIM_INFINITY,
       "database or disk is full"},
      {"a new file, no room for its journal's index", spNewFile, false, 0, "disk I/O error: File too large"},
      {"a kept file, no room for its journal's index", spKeptFile, false, 0, "disk I/O error: File too large"},
      {"a folder that cannot be made", spFolderBlocked, false, RLIM_INFINITY,
       "unable to open database file: Not a directory"},
      // Root writes into a read-only folder: this case needs an ordinary account.
      {"a new file in a folder the user may not write", spFolderReadOnly, false, RLIM_INFINITY,
       "unable to open database file: Permission denied"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    if (C.Place == spFolderReadOnly && ::geteuid() == 0) {
      std::cout << "[ SKIPPED ] " << C.What << ": root writes into a read-only folder\n";
      continue;
    }
    const bool bKept = C.Place == spKeptFile || C.Place == spOlderFile;
    const fs::path Dir = KfTestEnv::MakeTempDir("sidedb-full");
    fs::path File = Dir / "Profile" / "side.sqlite";
    std::vector<GUID> Kept;
    if (bKept) {
      TPlatMapiSideDb Db(File.string());
      std::string Error;
      ASSERT_TRUE(Db.Open(Error)) << Error;
      Kept = Db.FolderUuids(Dirs);
      ASSERT_TRUE(Db.SetMessageProps(Unique, {SPropValue::Long(Tag, 7)}));
    }
    if (C.Place == spOlderFile) {
      // Made before folders kept their birth time.
      sqlite3* Db = nullptr;
      ASSERT_EQ(sqlite3_open(File.c_str(), &Db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(Db, "ALTER TABLE Folders DROP COLUMN Birth", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(Db);
    }
    if (C.Place == spFolderBlocked) {
      // The profile's folder cannot be made: a file holds its name.
      std::ofstream(Dir / "Blocked") << "x";
      File = Dir / "Blocked" / "Profile" / "side.sqlite";
    }
    if (C.Place == spFolderReadOnly) {
      fs::create_directories(File.parent_path());
      fs::permissions(File.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::string Before = KfReadFile(File);
    const std::set<std::string> TablesBefore = SideDbFullTables(File);

    TPlatMapiSideDb First(File.string()), Second(File.string());
    std::vector<GUID> Ids, IdsOfSecond;
    uint16_t NamedId = 0;
    {
      TSideDbFileSizeLimit Limit(C.Limit);
      std::optional<TSideDbFullDisk> Full;
      if (C.bDiskFull) Full.emplace(File.parent_path().string());
      std::string Error;
      if (!First.Open(Error)) {
        ADD_FAILURE() << "not opened: " << Error;
        continue;
      }
      EXPECT_TRUE(First.ReadOnly());
      EXPECT_TRUE(First.FirstReadOnlyOfRun()) << "the first object tells";
      EXPECT_EQ(First.ReadOnlyReason().rfind(C.Reason, 0), 0u) << First.ReadOnlyReason();
      EXPECT_EQ(First.ReadOnlyFileHeld(), bKept);
      Ids = First.FolderUuids(Dirs);
      NamedId = First.NamedPropId(C_SideDbFullSet, MNID_STRING, "Keep", true);

      // Another session's store of the file, later in the run.
      ASSERT_TRUE(Second.Open(Error)) << Error;
      EXPECT_TRUE(Second.ReadOnly());
      EXPECT_FALSE(Second.FirstReadOnlyOfRun()) << "told once";
      IdsOfSecond = Second.FolderUuids(Dirs);
      EXPECT_EQ(Second.NamedPropId(C_SideDbFullSet, MNID_STRING, "Keep", false), NamedId);

      // Writes of the messages' own data fail, with the reason.
      EXPECT_FALSE(First.SetMessageProps(Unique, {SPropValue::Long(Tag, 8)}));
      EXPECT_NE(First.WriteError().find(C.Reason), std::string::npos) << First.WriteError();
      EXPECT_FALSE(Second.DeleteMessageProps(Unique, {}));
      EXPECT_FALSE(Second.SetReceiptSent(Unique));
      EXPECT_FALSE(Second.CopyMessageProps(Unique, "1700000001.M2P1.test"));
    }
    // The folders keep their ids: those of the file, or ones given for the run, the same to both.
    if (bKept) {
      EXPECT_EQ(Ids, Kept);
    }
    EXPECT_EQ(IdsOfSecond, Ids);
    ASSERT_EQ(Ids.size(), 2u);
    EXPECT_NE(Ids[0], Ids[1]);
    for (const GUID& G : Ids) EXPECT_FALSE(G.IsNull());
    EXPECT_GE(NamedId, 0x8000) << "the program's names get ids for the run";
    const std::vector<SPropValue> Props = Second.MessagePropsOf(Unique);
    if (bKept) {
      ASSERT_EQ(Props.size(), 1u);
      EXPECT_EQ(Props[0].l, 7) << "what the file held is read, the refused write changed nothing";
    } else {
      EXPECT_TRUE(Props.empty());
    }
    // With room again, the rest of the run stays as it was; the file is as it was.
    EXPECT_FALSE(First.SetMessageProps(Unique, {SPropValue::Long(Tag, 9)}));
    TPlatMapiSideDb Third(File.string());
    std::string Error;
    ASSERT_TRUE(Third.Open(Error)) << Error;
    EXPECT_TRUE(Third.ReadOnly());
    EXPECT_EQ(Third.FolderUuids(Dirs), Ids);
    if (bKept) {
      EXPECT_EQ(KfReadFile(File), Before) << "the file is as it was";
    }
    EXPECT_EQ(SideDbFullTables(File).count("Folders"), TablesBefore.count("Folders"));
  }
}

// The same through the store: its mail is read and synchronised from, the user hears of it
// once (in the problem log and as a warning), and a category that cannot be kept fails with
// the reason instead of vanishing.
class TPlatMapiSideDbFullStoreTest : public TMapiEntryTest {
 protected:
  void SetUp() override {
    PlatMapiSetLogHandler([this](const std::string& Line) { FLog.push_back(Line); });
    PlatMapiSetWarningHandler([this](const std::string& Text) { FWarnings.push_back(Text); });
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    MAPIUninitialize();
    PlatMapiSetWarningHandler(nullptr);
    PlatMapiSetLogHandler(nullptr);
  }

  // Logs on to the profile and opens its one store.
  static std::shared_ptr<IMsgStore> OpenStore(const std::string& Profile, std::shared_ptr<IMAPISession>& Session) {
    EXPECT_EQ(MAPILogonEx(0, Profile, "", MAPI_EXTENDED | MAPI_NEW_SESSION, Session), S_OK);
    if (!Session) return nullptr;
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Session->GetMsgStoresTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    std::shared_ptr<IMsgStore> Store;
    if (Rows.aRow.size() == 1) {
      HRESULT Hr = Session->OpenMsgStore(Rows.aRow[0].lpProps[0].bin, nullptr, MAPI_BEST_ACCESS, Store);
      MAPIERROR E;
      Session->GetLastError(Hr, 0, E);
      EXPECT_EQ(Hr, S_OK) << E.lpszError;
    }
    return Store;
  }

  static std::string InboxId(IMsgStore& Store) {
    SBinary Inbox;
    std::string Class;
    EXPECT_EQ(Store.GetReceiveFolder("", 0, Inbox, Class), S_OK);
    return Inbox;
  }

  std::vector<std::string> FLog, FWarnings;
};

TEST_F(TPlatMapiSideDbFullStoreTest, AStoreWhoseSideDatabaseCannotBeMadeServesItsMailAndSaysSoOnce) {
  TMapiTestStore Tree("sidedb-full-store");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("One"));
  WriteMapiTestProfile("FullDisk", {{Tree.Root().string(), "Personal", true}});
  TPlatMapiProfile Profile;
  std::string Error;
  ASSERT_TRUE(TPlatMapiProfile::Load("FullDisk", Profile, Error)) << Error;  // its store's GUID kept
  const std::string SideFile = Profile.SideDatabaseFile(Profile.FStores[0]);
  ASSERT_FALSE(fs::exists(SideFile));

  std::shared_ptr<IMAPISession> Session, Other;
  {
    TSideDbFileSizeLimit Full(0);
    auto Store = OpenStore("FullDisk", Session);
    ASSERT_TRUE(Store);
    // Its mail is listed and read.
    const std::string Inbox = InboxId(*Store);
    auto Ids = Messages(*Store, Inbox);
    ASSERT_EQ(Ids.count("One"), 1u);
    auto One = Open<IMessage>(*Store, Ids["One"]);
    ASSERT_TRUE(One);
    EXPECT_NE(Get(*One, PR_BODY_A).lpszA().find("Body of One"), std::string::npos);

    // Another session (the synchronisation's) finds the same folders and messages.
    auto Again = OpenStore("FullDisk", Other);
    ASSERT_TRUE(Again);
    EXPECT_EQ(InboxId(*Again), Inbox);
    EXPECT_EQ(Messages(*Again, Inbox), Ids);

    // A category cannot be kept: the save says so and why.
    SPropValue V;
    V.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x8123);
    V.MVszA = {"Red"};
    ASSERT_EQ(One->SetProps({V}), S_OK);
    EXPECT_EQ(One->SaveChanges(0), E_FAIL);
    MAPIERROR E;
    One->GetLastError(E_FAIL, 0, E);
    EXPECT_NE(std::string(E.lpszError).find("Cannot write the side database " + SideFile), std::string::npos)
        << E.lpszError;
    EXPECT_NE(std::string(E.lpszError).find("disk I/O error"), std::string::npos) << E.lpszError;
  }
  ASSERT_EQ(FWarnings.size(), 1u) << "told once, whatever the number of sessions";
  for (const std::string& Part : {std::string("\"Personal\""), "\"" + SideFile + "\"",
                                  std::string("(disk I/O error: File too large)"),
                                  std::string("cannot be kept")})
    EXPECT_NE(FWarnings[0].find(Part), std::string::npos) << Part << " in " << FWarnings[0];
  EXPECT_EQ(std::count(FLog.begin(), FLog.end(), FWarnings[0]), 1) << "and logged";
  EXPECT_EQ(SideDbFullTables(SideFile).count("Folders"), 0u) << "nothing was written";
  Other->Logoff(0);
  Session->Logoff(0);
}

}  // namespace
