// Synchronisation runs over Maildir stores: full and fast runs, their statistics in
// Synchronize.log, the one-time markers, a store whose files vanished, background runs, and the
// run context's texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumExceptionTold.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltCatalogDamage.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncStores.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Txn/TxnSync.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuC/CltSyncFixture.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* C_SyncCatalogName = "Sync test";

class TCltSyncTest : public TCltSyncStoresTest {
 protected:
  void SetUp() override {
    SetUpSync(C_SyncCatalogName, "synca", "syncb");
    FA->MakeFolder(".Projects");
    ASSERT_GE(FMessages.size(), 8u);
  }

  // Store A gets the first Count corpus messages (Inbox and Projects), store B two more.
  void FillStores(size_t Count) {
    for (size_t i = 0; i < Count; ++i)
      FA->CopyCorpusMessage(i % 3 == 2 ? ".Projects" : "", TMapiTestStore::UniqueName(int(i)), FMessages[i]);
    for (size_t i = 0; i < 2; ++i)
      FB->CopyCorpusMessage("", TMapiTestStore::UniqueName(int(100 + i)), FMessages[Count + i]);
  }
  void Logon() { TCltSyncStoresTest::Logon("SyncRun"); }

  // 250 new items filed with the free-space query answering Free: the committed summary rows
  // another reader of the catalog saw at each question. The check runs at 0, 100 and 200 filed
  // items.
  std::vector<int64_t> RowsOnDiskAtEachFreeSpaceQuestion(int64_t Free) {
    for (int i = 0; i < 250; ++i)
      FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(1000 + i),
                            FMessages[size_t(i) % FMessages.size()]);
    Logon();
    const std::string Catalog = (FFolder / "Catalog.db").string();
    std::vector<int64_t> OnDisk;
    TCltSyncTask::SetFreeDiskSpaceQuery([&](const std::string&) {
      sqlite3* Db = nullptr;
      int64_t Rows = -1;
      if (sqlite3_open_v2(Catalog.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* Stmt = nullptr;
        if (sqlite3_prepare_v2(Db, "SELECT COUNT(*) FROM \"KSMv620.dat\"", -1, &Stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(Stmt) == SQLITE_ROW)
          Rows = sqlite3_column_int64(Stmt, 0);
        sqlite3_finalize(Stmt);
      }
      sqlite3_close(Db);
      OnDisk.push_back(Rows);
      return Free;
    });
    RunForeground(zuSyncFull);
    TCltSyncTask::SetFreeDiskSpaceQuery(nullptr);
    EXPECT_EQ(Filed(1).size(), 250u) << "above the limit the run goes on";
    return OnDisk;
  }

  // A foreground run over the default group, run to its end; answers the statuses the
  // callback saw.
  std::vector<TeCltSyncStatus> RunForeground(TeZuSyncType eType) {
    std::vector<TeCltSyncStatus> Seen;
    TCltSyncTask::QueueSyncForeground(eType, nullptr,
                                      [&](TCltSyncTask*, TeCltSyncStatus e) { Seen.push_back(e); });
    TCltTaskManager::Instance().RunNextTask();
    TLumMainThread::Drain();
    EXPECT_EQ(TCltTaskManager::Instance().ActiveTask(), nullptr);
    return Seen;
  }

  // Subjects of the catalog's messages of a store, each as often as it is filed.
  std::multiset<std::u16string> Filed(uint32_t StoreId) {
    std::multiset<std::u16string> Out;
    ForEachFiled(StoreId, [&](const TDbDataSummary& S) { Out.insert(S.Subject); });
    return Out;
  }

  // Entry ids of the catalog's messages of a store, each as often as it is filed.
  std::multiset<std::string> FiledEntryIds(uint32_t StoreId) {
    std::multiset<std::string> Out;
    ForEachFiled(StoreId, [&](const TDbDataSummary& S) { Out.insert(S.EntryId); });
    return Out;
  }

  bool Marker(const char* sName) { return fs::exists(FFolder / sName); }
};

TEST_F(TCltSyncTest, AFullSyncFilesEveryMessageAndLogsItsStatistics) {
  FillStores(6);
  Logon();
  const auto Seen = RunForeground(zuSyncFull);
  EXPECT_EQ(Seen, (std::vector<TeCltSyncStatus>{cltSyncStarted, cltSyncCompleted}));
  EXPECT_EQ(Filed(1).size(), 6u);
  EXPECT_EQ(Filed(2).size(), 2u);

  const std::string Log = SyncLog();
  EXPECT_NE(Log.find("[Start] Full synchronize {"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Start] Synchronize Mail A"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Start] Cleanup Mail A"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Start] Update word index"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Complete] Full synchronize {"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           Items:   8 added, 0 changed, 0 removed, 0 unchanged"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           Errors:  0"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("Skipped:"), std::string::npos) << "every item is a message" << Log;
  EXPECT_NE(Log.find("    4 added, 0 changed, 0 removed"), std::string::npos) << "Inbox of A:\n" << Log;
  // The word index ran after the sync, so the one-time steps are done.
  EXPECT_TRUE(Marker(TCltSyncThread::C_IndexMarker));
  EXPECT_TRUE(Marker(TCltSyncThread::C_BulkMarker));
  EXPECT_GT(TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName), 0);

  // The next run lists neither one-time step.
  RunForeground(zuSyncFast);
  EXPECT_EQ(LastRunLog().find("[Start] Update word index"), std::string::npos) << LastRunLog();
  EXPECT_EQ(LastRunLog().find("[Start] Cleanup catalog"), std::string::npos);
  EXPECT_NE(LastRunLog().find("Items:   0 added, 0 changed, 0 removed, 8 unchanged"), std::string::npos)
      << LastRunLog();
}

TEST_F(TCltSyncTest, AFastSyncFilesNewAndChangedMessagesAndAFullSyncAlsoRemovesTheDeleted) {
  FillStores(6);
  Logon();
  RunForeground(zuSyncFull);
  ASSERT_EQ(Filed(1).size(), 6u);

  // One file removed, one added, one renamed with the seen flag.
  const fs::path Cur = FA->Root() / "cur";
  fs::remove(Cur / (TMapiTestStore::UniqueName(0) + ":2,"));
  FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(50), FMessages[7]);
  fs::rename(Cur / (TMapiTestStore::UniqueName(3) + ":2,"), Cur / (TMapiTestStore::UniqueName(3) + ":2,S"));
  // The store sees its folders again.
  TMdoSession::FreeSingleton();
  Logon();

  RunForeground(zuSyncFast);
  std::string Log = LastRunLog();
  EXPECT_NE(Log.find("[Complete] Fast synchronize"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Items:   1 added, 1 changed, 0 removed, 6 unchanged"), std::string::npos) << Log;
  EXPECT_EQ(Filed(1).size(), 7u) << "a fast sync removes nothing";

  RunForeground(zuSyncFull);
  Log = LastRunLog();
  EXPECT_NE(Log.find("Items:   0 added, 0 changed, 1 removed, 8 unchanged"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Start] Cleanup Mail A"), std::string::npos);
  EXPECT_EQ(Filed(1).size(), 6u);
  // Every message once.
  const auto A = FiledEntryIds(1);
  EXPECT_EQ(std::set<std::string>(A.begin(), A.end()).size(), A.size());
}

// A full run decides which items changed from what the store lists (the file's name, size
// and change time against the catalog's copy): it opens those files alone, and adds, files
// again, keeps and removes what it did when it read every message's header block. Each case
// starts from the tree and catalog the one before it left.
TEST_F(TCltSyncTest, AFullRunOpensOnlyTheFilesThatChanged) {
  FillStores(6);
  Logon();
  RunForeground(zuSyncFull);
  ASSERT_EQ(Filed(1).size(), 6u);
  auto Name = [](int N) { return TMapiTestStore::UniqueName(N); };
  const fs::path Inbox = FA->Root() / "cur", Projects = FA->Root() / ".Projects" / "cur";
  // Every message file of both trees: name -> path.
  auto Files = [&] {
    std::map<std::string, fs::path> Out;
    for (TMapiTestStore* Tree : {FA.get(), FB.get()})
      for (const auto& E : fs::recursive_directory_iterator(Tree->Root()))
        if (E.is_regular_file() && E.path().parent_path().filename() == "cur")
          Out[E.path().filename().string()] = E.path();
    return Out;
  };
  auto PathOf = [&](int N) {
    for (auto& [File, Path] : Files())
      if (File.rfind(Name(N) + ":", 0) == 0) return Path;
    ADD_FAILURE() << "no file of " << Name(N);
    return fs::path();
  };
  // The file written again with its bytes changed; Grow adds one.
  auto Rewrite = [&](int N, bool bGrow) {
    const fs::path P = PathOf(N);
    std::ifstream In(P, std::ios::binary);
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    In.close();
    Text.back() = Text.back() == 'x' ? 'y' : 'x';
    if (bGrow) Text += "\n";
    std::ofstream(P, std::ios::binary | std::ios::trunc) << Text;
  };
  auto Rename = [&](int N, const fs::path& Dir, const std::string& Flags) {
    fs::rename(PathOf(N), Dir / (Name(N) + ":2," + Flags));
  };
  auto EndsWithName = [&](const std::string& Id, int N) {
    return Id.size() >= Name(N).size() && Id.compare(Id.size() - Name(N).size(), std::string::npos, Name(N)) == 0;
  };
  // The entry id of store A's message N, as the catalog holds it.
  auto EntryIdOf = [&](int N) {
    std::string EntryId;
    ForEachFiled(1, [&](const TDbDataSummary& S) {
      if (EndsWithName(S.EntryId, N)) EntryId = S.EntryId;
    });
    EXPECT_FALSE(EntryId.empty()) << Name(N);
    return EntryId;
  };
  // The catalog's copy of store A's message N changed as F says.
  auto ChangeCopy = [&](int N, const std::function<void(TDbDataSummary&)>& F) {
    const std::string EntryId = EntryIdOf(N);
    auto Store = SyncEntryIdStore(*TMdoSession::Instance().GetStore(0));
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataSummary Row;
      ASSERT_TRUE(TAppMessage::FindByEntryId(T, *Store, EntryId, Row));
      F(Row);
      T.Summary->Update(Row, dbSummaryPrimaryKey);
      ASSERT_EQ(T.Summary->FRawResult, 0);
    });
  };
  std::set<std::string> NotFiled;  // messages of a class the catalog does not file
  struct Case {
    const char* Why;
    std::function<void()> Change;
    const char* Counts;            // of the run's log: "a added, c changed, r removed"
    std::set<std::string> Opened;  // the unique names whose files the run read
  };
  const Case Cases[] = {
      {"nothing changed", [] {}, "0 added, 0 changed, 0 removed", {}},
      {"a file written again at its size", [&] { Rewrite(0, false); }, "0 added, 1 changed, 0 removed", {Name(0)}},
      {"a file written again, its modification time set back (its change time moves on)",
       [&] {
         const fs::path P = PathOf(3);
         const auto Was = fs::last_write_time(P);
         Rewrite(3, true);
         fs::last_write_time(P, Was);
       },
       "0 added, 1 changed, 0 removed", {Name(3)}},
      {"a flag renamed: seen", [&] { Rename(1, Inbox, "S"); }, "0 added, 1 changed, 0 removed", {Name(1)}},
      {"a flag renamed: flagged, the read state as it was", [&] { Rename(4, Inbox, "F"); },
       "0 added, 1 changed, 0 removed", {Name(4)}},
      {"a catalog copy of another size (a file written again within one tick of its clock)",
       [&] { ChangeCopy(2, [](TDbDataSummary& S) { S.Size += 1; }); }, "0 added, 1 changed, 0 removed",
       {Name(2)}},
      {"a catalog copy of another read state", [&] { ChangeCopy(5, [](TDbDataSummary& S) { S.IsUnread = !S.IsUnread; }); },
       "0 added, 1 changed, 0 removed", {Name(5)}},
      {"a new file", [&] { FA->CopyCorpusMessage("", Name(60), FMessages[7]); }, "1 added, 0 changed, 0 removed",
       {Name(60)}},
      {"a file moved to another folder", [&] { Rename(0, Projects, ""); }, "0 added, 1 changed, 0 removed",
       {Name(0)}},
      {"a file removed", [&] { fs::remove(PathOf(60)); }, "0 added, 0 changed, 1 removed", {}},
      {"a changed file that goes between its look-up and its read",
       [&] {
         Rename(1, Inbox, "");
         TCltSyncStores::SetItemLookupHook([&, P = Inbox / (Name(1) + ":2,")](const std::string& EntryId) {
           if (EndsWithName(EntryId, 1)) fs::remove(P);
         });
       },
       "0 added, 0 changed, 1 removed", {}},
      {"a class the catalog does not file set beside a message, then its file renamed",
       [&] {
         ULONG Type = 0;
         LPUNKNOWN Object;
         ASSERT_EQ(TMdoSession::Instance().GetStore(0)->FMapiMsgStore->OpenEntry(SBinary(EntryIdOf(4)), nullptr,
                                                                                MAPI_MODIFY, Type, Object),
                   S_OK);
         auto Message = std::dynamic_pointer_cast<IMessage>(Object);
         ASSERT_TRUE(Message);
         ASSERT_EQ(Message->SetProps({SPropValue::Text(PR_MESSAGE_CLASS_A, "IPM.Task")}), S_OK);
         ASSERT_EQ(Message->SaveChanges(0), S_OK);
         Rename(4, Inbox, "FS");
         NotFiled.insert(Name(4));
       },
       "0 added, 0 changed, 1 removed", {Name(4)}},
      {"nothing changed again: only the message of a class not filed is read, which its file alone "
       "does not tell",
       [] {}, "0 added, 0 changed, 0 removed", {Name(4)}},
  };
  for (const Case& C : Cases) {
    C.Change();
    // The store sees its folders again.
    TMdoSession::FreeSingleton();
    Logon();
    // A rule never reached on every file counts its reads.
    TPlatMapiFaultPlan::Instance().Clear();
    for (auto& [File, Path] : Files()) TPlatMapiFaultPlan::Instance().Fail("File:" + File, "open", E_FAIL, 1 << 30);
    RunForeground(zuSyncFull);
    TCltSyncStores::SetItemLookupHook(nullptr);
    const std::string Log = LastRunLog();
    EXPECT_NE(Log.find(std::string("Items:   ") + C.Counts), std::string::npos) << C.Why << "\n" << Log;
    EXPECT_EQ(Log.find("[ERROR]"), std::string::npos) << C.Why << "\n" << Log;
    std::set<std::string> Opened;
    for (auto& [File, Path] : Files())
      if (TPlatMapiFaultPlan::Instance().Uses("File:" + File, "open") > 0) Opened.insert(File.substr(0, File.find(':')));
    EXPECT_EQ(Opened, C.Opened) << C.Why;
    // The catalog holds each message of the tree that it files, once.
    std::multiset<std::string> Keys, Tree;
    for (const std::string& Id : FiledEntryIds(1)) Keys.insert(Id.substr(std::min<size_t>(37, Id.size())));
    for (auto& [File, Path] : Files()) {
      const std::string Unique = File.substr(0, File.find(':'));
      if (Path.string().rfind(FA->Root().string(), 0) == 0 && !NotFiled.count(Unique)) Tree.insert(Unique);
    }
    EXPECT_EQ(Keys, Tree) << C.Why;
    EXPECT_EQ(Filed(2).size(), 2u) << C.Why;
  }
}

// A mail client renames a file between the run's listing of its folder and the run's read of
// it: a flag set, new/ to cur/, or a move to another folder, one the run has not reached yet
// among them (its mirror is made when the run gets there). The message is filed under its new
// name, or left to the folder it went to or to the next run, once, and never counted as an
// error.
TEST_F(TCltSyncTest, AFileRenamedBetweenItsListingAndItsReadIsNoError) {
  struct Case {
    const char* Why;
    bool InNew;          // the file is listed in the Inbox's new/
    const char* ToDir;   // the folder it goes to: "" the Inbox, "later" a folder the run reaches later
    const char* ToName;  // its new name after the unique name, in cur/
    int Readers;         // reading threads (0: read in turn on the worker)
  };
  const Case Cases[] = {
      {"a flag set in cur/", false, "", ":2,S", 2},
      {"moved from new/ to cur/ as it is read", true, "", ":2,S", 2},
      {"moved to a folder the run reaches later", false, "later", ":2,S", 2},
      {"moved from new/ to a folder the run reaches later", true, "later", ":2,", 2},
      {"a flag set in cur/, read in turn", false, "", ":2,FS", 0},
      {"moved to a folder the run reaches later, read in turn", false, "later", ":2,", 0},
  };
  FillStores(2);
  int Round = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    ++Round;
    TCltSyncStores::SetReadAhead(C.Readers, 64);
    // A new message of the Inbox, and a folder that sorts after it and is new to the catalog.
    const std::string Unique = TMapiTestStore::UniqueName(500 + Round);
    const std::string Later = ".Later" + std::to_string(Round);
    FA->MakeFolder(Later);
    std::ifstream In(FMessages[size_t(Round) % FMessages.size()], std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    const fs::path Listed = FA->AddMessage("", Unique, Text.str(), "", C.InNew);
    const fs::path Moved =
        (std::string(C.ToDir).empty() ? FA->Root() : FA->Root() / Later) / "cur" / (Unique + C.ToName);
    Logon();
    int Renamed = 0;
    TCltSyncStores::SetItemLookupHook([&](const std::string& EntryId) {
      if (EntryId.size() >= Unique.size() &&
          EntryId.compare(EntryId.size() - Unique.size(), Unique.size(), Unique) == 0 && fs::exists(Listed)) {
        fs::rename(Listed, Moved);
        ++Renamed;
      }
    });
    // The first run fills a new catalog; the later ones are the user's fast runs.
    RunForeground(Round == 1 ? zuSyncNewCatalog : zuSyncFast);
    TCltSyncStores::SetItemLookupHook(nullptr);
    EXPECT_EQ(Renamed, 1);
    std::string Log = LastRunLog();
    EXPECT_EQ(Log.find("[ERROR]"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Errors:  0"), std::string::npos) << Log;
    // Filed now, or by the next run at the latest; once either way, in the folder it is in.
    RunForeground(zuSyncFull);
    Log = LastRunLog();
    EXPECT_EQ(Log.find("[ERROR]"), std::string::npos) << Log;
    size_t Found = 0;
    ForEachFiled(1, [&](const TDbDataSummary& S) {
      if (S.EntryId.size() >= Unique.size() &&
          S.EntryId.compare(S.EntryId.size() - Unique.size(), Unique.size(), Unique) == 0)
        ++Found;
    });
    EXPECT_EQ(Found, 1u);
    TMdoSession::FreeSingleton();
  }
}

// A start-up that has not registered the item classes reads every mail as a plain item, which
// the catalog does not file: the run's log says so, rather than "0 added ... 8 unchanged".
class TCltSyncWithoutItemClassesTest : public TCltSyncTest {
 protected:
  void SetUp() override {
    FRegisterItemClasses = false;
    TCltSyncTest::SetUp();
  }
};

TEST_F(TCltSyncWithoutItemClassesTest, ItemsOfAKindThatIsNotFiledAreCountedInTheLog) {
  FillStores(6);
  Logon();
  RunForeground(zuSyncFull);
  EXPECT_TRUE(Filed(1).empty());
  const std::string Log = SyncLog();
  EXPECT_NE(Log.find("Items:   0 added, 0 changed, 0 removed, 0 unchanged"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           Skipped: 8 items of a kind that is not filed"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           Errors:  0"), std::string::npos) << Log;
}

TEST_F(TCltSyncTest, AFullSyncWhoseItemLookupFailedRemovesNothingOfThatStore) {
  FillStores(4);
  Logon();
  RunForeground(zuSyncFull);
  const auto Before = FiledEntryIds(1);
  ASSERT_EQ(Before.size(), 4u);
  // One item's look-up fails, and another file is gone: the clean-up cannot tell a failed
  // look-up from a vanished item, so it removes nothing of the store.
  const std::string Failing = *Before.begin();
  TCltSyncStores::SetItemLookupHook([&](const std::string& EntryId) {
    if (EntryId == Failing) throw ELumError("The catalog could not be read.");
  });
  fs::remove(FA->Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,"));
  RunForeground(zuSyncFull);
  const std::string Log = LastRunLog();
  EXPECT_NE(Log.find("[ERROR] The catalog could not be read."), std::string::npos) << Log;
  EXPECT_NE(Log.find("[ERROR] Item lookup error occurred - cannot perform cleanup for message store."),
            std::string::npos) << Log;
  EXPECT_NE(Log.find("Items:   0 added, 0 changed, 0 removed"), std::string::npos) << Log;
  EXPECT_EQ(FiledEntryIds(1), Before);
  EXPECT_EQ(Filed(2).size(), 2u) << "the other store is cleaned up as usual";

  // Once the look-up works again the vanished item goes.
  TCltSyncStores::SetItemLookupHook(nullptr);
  RunForeground(zuSyncFull);
  EXPECT_NE(LastRunLog().find("Items:   0 added, 0 changed, 1 removed"), std::string::npos) << LastRunLog();
  EXPECT_EQ(FiledEntryIds(1).size(), 3u);
}

TEST_F(TCltSyncTest, AStoreWhosePathVanishedGivesAClearErrorAndTheOthersSync) {
  FillStores(4);
  fs::remove_all(FB->Root());
  Logon();
  const auto Seen = RunForeground(zuSyncFull);
  EXPECT_EQ(Seen.back(), cltSyncCompleted);
  EXPECT_EQ(Filed(1).size(), 4u);
  EXPECT_TRUE(Filed(2).empty());
  const std::string Log = SyncLog();
  EXPECT_NE(Log.find("[ERROR] Message store \"Mail B\""), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Complete - 1 errors] Full synchronize"), std::string::npos) << Log;
}

TEST_F(TCltSyncTest, AFailedItemIsReadAgainByTheNextFastSync) {
  FillStores(4);
  Logon();
  RunForeground(zuSyncFull);
  // A message changed a day ago, found by a run that reads everything (no recorded last
  // sync), whose reading fails.
  const fs::path Late = FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(60), FMessages[6]);
  fs::last_write_time(Late, fs::file_time_type::clock::now() - std::chrono::hours(24));
  TZuCatalogRegistry::Instance().SetCatalogLastSyncUtcTime(C_SyncCatalogName, 0);
  // The run starts a day later by its clock: a starting point taken from the run's start
  // would lie far beyond the item.
  const double BeforeRun = UTCNow();
  static double gRunClock = 0;
  gRunClock = BeforeRun + 1;
  SetUTCNowFunc([] { return gRunClock; });
  TPlatMapiFaultPlan::Instance().Fail("Message", "GetProps", MAPI_E_NETWORK_ERROR, 1);
  RunForeground(zuSyncFast);
  TPlatMapiFaultPlan::Instance().Clear();
  SetUTCNowFunc(nullptr);
  EXPECT_NE(LastRunLog().find("[ERROR] "), std::string::npos) << LastRunLog();
  EXPECT_EQ(Filed(1).size(), 4u);
  // The run's starting point stays before the failed item, so the next fast sync reads it.
  const double Last = TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName);
  EXPECT_GT(Last, 0);
  EXPECT_LT(Last, BeforeRun + 0.5) << "not moved past the failed item";

  RunForeground(zuSyncFast);
  EXPECT_NE(LastRunLog().find("Items:   1 added"), std::string::npos) << LastRunLog();
  EXPECT_EQ(Filed(1).size(), 5u);
}

// The run's clock (UTCNow): the real time moved by gSyncClockShift days (set by a run's worker
// too, while its readers read the clock).
std::atomic<double> gSyncClockShift{0};
double SyncShiftedClock() {
  const double RealUtc =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
  return RealUtc + gSyncClockShift.load();
}
void SetSyncClockShift(double Days) {
  gSyncClockShift = Days;
  SetUTCNowFunc(SyncShiftedClock);
}

// A last-sync time after now (a run while the clock was a day ahead, or one stored so by an
// earlier version) does not narrow a fast run: mail that arrived meanwhile, whose files carry
// the true time, is filed by the next fast run, and no later one passes over it.
TEST_F(TCltSyncTest, ALastSyncAfterNowDoesNotNarrowTheFastSyncs) {
  struct Case {
    const char* Why;
    std::function<void()> MakeFutureLastSync;
  };
  const Case Cases[] = {
      {"a run while the clock was a day ahead",
       [this] {
         SetSyncClockShift(1);
         RunForeground(zuSyncFast);
         SetSyncClockShift(0);
       }},
      {"a time after now kept from before",
       [] { TZuCatalogRegistry::Instance().SetCatalogLastSyncUtcTime(C_SyncCatalogName, UTCNow() + 1); }},
  };
  FillStores(2);
  Logon();
  RunForeground(zuSyncFull);
  size_t Expected = Filed(1).size();
  int Next = 0;
  for (const Case& C : Cases) {
    C.MakeFutureLastSync();
    ASSERT_GT(TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName), UTCNow() + 0.5) << C.Why;
    for (int i = 0; i < 20; ++i, ++Next)
      FA->AddMessage("", TMapiTestStore::UniqueName(500 + Next), TMapiTestStore::Message("Arrived " + std::to_string(Next)));
    Expected += 20;
    // Start-ups two hours, two days and a month later.
    for (const double Later : {2.0 / 24, 2.0, 30.0}) {
      SetSyncClockShift(Later);
      RunForeground(zuSyncFast);
      SetSyncClockShift(0);
      EXPECT_EQ(Filed(1).size(), Expected) << C.Why << ", " << Later << " days later\n" << LastRunLog();
      const std::string Log = LastRunLog();
      if (Later < 1) {
        EXPECT_NE(Log.find("Items:   20 added"), std::string::npos) << C.Why << "\n" << Log;
        EXPECT_NE(Log.find("[WARNING] The last synchronize is dated after now (the clock was set back)"), std::string::npos)
            << C.Why << "\n" << Log;
      }
      // The time the run records is its own: the next run is narrowed as usual.
      EXPECT_LT(TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName), UTCNow() + Later + 0.001)
          << C.Why;
    }
  }
}

// The clock set back while a run goes on (a wrong clock corrected by the network): the run
// records its start as the clock now counts it, not the date it read at its start, which lies
// after the mail that comes next.
TEST_F(TCltSyncTest, AClockSetBackDuringARunMovesItsRecordedStartBackWithIt) {
  FillStores(3);
  Logon();
  RunForeground(zuSyncFull);
  FA->AddMessage("", TMapiTestStore::UniqueName(600), TMapiTestStore::Message("Before the correction"));
  SetSyncClockShift(1);
  TCltSyncStores::SetItemLookupHook([](const std::string&) { SetSyncClockShift(0); });
  RunForeground(zuSyncFast);
  TCltSyncStores::SetItemLookupHook(nullptr);
  SetSyncClockShift(0);
  EXPECT_LT(TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName), UTCNow() + 0.001);

  // Mail of the hour after, and a start-up two days later, when the date the run read at its
  // start no longer lies after now.
  FA->AddMessage("", TMapiTestStore::UniqueName(601), TMapiTestStore::Message("After the correction"));
  SetSyncClockShift(2);
  RunForeground(zuSyncFast);
  SetSyncClockShift(0);
  EXPECT_NE(LastRunLog().find("Items:   1 added"), std::string::npos) << LastRunLog();
  EXPECT_EQ(Filed(1).count(u"After the correction"), 1u);
}

// A clock set back while the program runs (a wrong clock corrected after a run): the catalog's
// last-sync time moves back with it, so that a start-up after the date that run read has
// passed still files the mail that came meanwhile.
TEST_F(TCltSyncTest, AClockSetBackWhileTheProgramRunsMovesTheLastSyncTimeBack) {
  // The task manager's clocks, which its idle turns compare.
  double Wall = TCltTaskManager::Now(), Steady = 10;
  TCltTaskManager::SetClock([&Wall] { return Wall; });
  TCltTaskManager::SetSteadyClock([&Steady] { return Steady; });
  InitializeCltSync();
  FillStores(2);
  Logon();
  RunForeground(zuSyncFull);
  SetSyncClockShift(1);
  RunForeground(zuSyncFast);  // while the clock is a day ahead
  SetSyncClockShift(0);
  const double Ahead = TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName);
  ASSERT_GT(Ahead, UTCNow() + 0.5);

  Wall -= 1;  // corrected
  Steady += 60.0 / 86400;
  TCltTaskManager::Instance().RunNextTask();
  EXPECT_NEAR(TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName), Ahead - 1 - 60.0 / 86400, 1e-6);

  for (int i = 0; i < 3; ++i)
    FA->AddMessage("", TMapiTestStore::UniqueName(650 + i), TMapiTestStore::Message("Meanwhile " + std::to_string(i)));
  SetSyncClockShift(2);  // the next start-up, two days later
  RunForeground(zuSyncFast);
  SetSyncClockShift(0);
  EXPECT_NE(LastRunLog().find("Items:   3 added"), std::string::npos) << LastRunLog();
  FinalizeCltSync();
}

// A run that leaves items unlooked at (a folder it could not read, or a run over some of the
// stores) keeps the last-sync time where it was: the next fast sync files what arrived there.
TEST_F(TCltSyncTest, ARunThatLeftItemsUnseenKeepsTheLastSyncTime) {
  struct Case {
    const char* Why;
    const char* Dir;  // where the mail arrives: ".Projects" of store A, or "" of store B
    bool StoreB;
    std::function<void()> Run;
  };
  const Case Cases[] = {
      {"a folder that could not be read", ".Projects", false,
       [this] {
         TPlatMapiFaultPlan::Instance().Fail("Directory:.Projects/cur", "open", E_ACCESSDENIED);
         RunForeground(zuSyncFast);
         TPlatMapiFaultPlan::Instance().Clear();
         EXPECT_NE(LastRunLog().find("Folder sync error occurred"), std::string::npos) << LastRunLog();
       }},
      {"a run over the other store only", "", true,
       [] {
         TSrvStoreConfig* StoreA = nullptr;
         {
           TSrvCatalogConfigLock Lock;
           StoreA = Lock.Config()->FindStore(1);
         }
         const std::vector<TSrvStoreConfig*> Stores{StoreA};
         TCltSyncTask::QueueSyncForeground(zuSyncFast, &Stores, nullptr);
         TCltTaskManager::Instance().RunNextTask();
         TLumMainThread::Drain();
       }},
  };
  FillStores(3);
  Logon();
  RunForeground(zuSyncFull);
  int Next = 0;
  for (const Case& C : Cases) {
    // The last run a day ago; mail comes now; the runs start three hours later.
    const double Last = UTCNow() - 1;
    TZuCatalogRegistry::Instance().SetCatalogLastSyncUtcTime(C_SyncCatalogName, Last);
    TMapiTestStore& Store = C.StoreB ? *FB : *FA;
    const std::string Subject = "Unseen " + std::to_string(Next);
    Store.AddMessage(C.Dir, TMapiTestStore::UniqueName(700 + Next++), TMapiTestStore::Message(Subject));
    SetSyncClockShift(3.0 / 24);
    C.Run();
    EXPECT_EQ(TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName), Last) << C.Why;

    RunForeground(zuSyncFast);
    SetSyncClockShift(0);
    EXPECT_NE(LastRunLog().find("Items:   1 added"), std::string::npos) << C.Why << "\n" << LastRunLog();
    EXPECT_EQ(Filed(C.StoreB ? 2 : 1).count(std::u16string(Subject.begin(), Subject.end())), 1u) << C.Why;
  }
}

TEST_F(TCltSyncTest, ABackgroundRunFilesOnItsWorkerAndHandsItsEventsOver) {
  FillStores(3);
  Logon();
  TCltSyncTask::QueueSyncBackground(zuSyncFast, 0, false);
  TCltTaskManager::Instance().RunNextTask();
  ASSERT_TRUE(ServeMainThreadUntil([] { return !TCltSyncTask::IsSyncRunning(); }));
  TCltSyncTask::WaitForWorkers();
  TLumMainThread::Drain();
  EXPECT_EQ(Filed(1).size(), 3u);
  EXPECT_EQ(Filed(2).size(), 2u);
  EXPECT_NE(SyncLog().find("[Start] Fast synchronize (background) {"), std::string::npos);
  EXPECT_NE(SyncLog().find("[Complete] Fast synchronize"), std::string::npos) << SyncLog();
  EXPECT_EQ(TCltTaskManager::Instance().ActiveTask(), nullptr);
  bool bAddEvent = false;
  for (const TSeenEvent& E : FEvents) bAddEvent |= E.Event == zuEventFolderAdd;
  EXPECT_TRUE(bAddEvent) << "the mirrored folders' events reached the main thread";
}

TEST_F(TCltSyncTest, ABackgroundRunGivesUpTheCatalogWhileTheUserItWaitsForNeedsIt) {
  FillStores(6);
  Logon();
  // The store-event thread: busy (so the user counts as active) from the moment it wants the
  // catalog until it has filed its change. It starts while the worker's batch holds the
  // catalog: on the worker, in the look-up of the first item, after its folder was filed.
  std::atomic<bool> bEventBusy{false}, bEventDone{false}, bGiveUp{false};
  TCltTaskManager::SetUserActiveQuery([&] { return bEventBusy && !bGiveUp; });
  TZuSession* EventSession = Router->Connect("ClientEvent", nullptr, true);
  std::thread EventThread;
  TCltSyncStores::SetItemLookupHook([&](const std::string&) {
    if (EventThread.joinable()) return;
    ASSERT_TRUE(CatalogSqlDb->IsTransactionOpen()) << "the batch holds the catalog";
    bEventBusy = true;
    EventThread = std::thread([&] {
      TTxnAppProbe Filing(true, [](TDbTables& T, TSrvSession*) { TAppFolder::LockRootFolder(T); });
      Filing.Process(EventSession, zuDeferredEvents);
      bEventBusy = false;
      bEventDone = true;
    });
  });
  TCltSyncTask::QueueSyncBackground(zuSyncFast, 0, false);
  TCltTaskManager::Instance().RunNextTask();
  // A worker that waits for the user with the catalog in hand never moves again: after a
  // minute the test stops counting the user as active, so that a failing run still ends.
  const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (TCltSyncTask::IsSyncRunning() || !bEventDone) {
    if (!bGiveUp && std::chrono::steady_clock::now() > Limit) {
      ADD_FAILURE() << "the worker waited for the user while holding the catalog";
      bGiveUp = true;
    }
    TLumMainThread::Drain();
    std::this_thread::yield();
  }
  EventThread.join();
  TCltSyncTask::WaitForWorkers();
  TLumMainThread::Drain();
  Router->Disconnect(EventSession);
  EXPECT_EQ(Filed(1).size(), 6u);
  EXPECT_EQ(Filed(2).size(), 2u);
  EXPECT_NE(SyncLog().find("[Complete] Fast synchronize"), std::string::npos) << SyncLog();
}

TEST_F(TCltSyncTest, LowDiskSpaceCancelsTheRunAfterTheItemInHand) {
  FillStores(4);
  Logon();
  std::vector<std::string> Boxes;
  TCltSyncTask::SetMessageBox([&](const std::string& s, bool, TCltSyncContext*) { Boxes.push_back(s); });
  TCltSyncTask::SetFreeDiskSpaceQuery([](const std::string&) { return int64_t(1000); });
  const auto Seen = RunForeground(zuSyncFull);
  EXPECT_EQ(Seen.back(), cltSyncCancelled);
  ASSERT_EQ(Boxes.size(), 1u);
  const std::string CatalogPath = TZuCatalogRegistry::Instance().GetCatalogPath(C_SyncCatalogName);
  EXPECT_EQ(Boxes[0].rfind("Insufficient disk space for the catalog folder \"" + CatalogPath +
                               "\".\n\n",
                           0),
            0u)
      << Boxes[0];
  EXPECT_EQ(Filed(1).size() + Filed(2).size(), 1u) << "the item in hand is still filed";
  EXPECT_FALSE(Marker(TCltSyncThread::C_IndexMarker)) << "a cancelled run leaves the step for next time";
  EXPECT_EQ(TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(C_SyncCatalogName), 0)
      << "only a completed run moves the starting point";
}

TEST_F(TCltSyncTest, WithRoomForTheBatchTheFreeDiskSpaceIsAskedOncePerCheck) {
  // A terabyte: room for the limit and all the open batch may still write, so the batch goes
  // on without a commit of its own.
  EXPECT_EQ(RowsOnDiskAtEachFreeSpaceQuestion(int64_t(1) << 40).size(), 3u);
}

TEST_F(TCltSyncTest, NearTheLimitTheFreeDiskSpaceIsAskedWithTheItemsFiledSoFarOnTheDisk) {
  // Two megabytes: above the limit but below what the page cache may still hold. The space
  // decided on must count what the items filed so far take, so they must have left the batch
  // for the catalog file by then: each check commits and asks again. A batch of 500 items
  // would otherwise keep them in memory until the disk is full.
  const std::vector<int64_t> OnDisk = RowsOnDiskAtEachFreeSpaceQuestion(2'000'000);
  ASSERT_EQ(OnDisk.size(), 6u) << "two questions per check";
  for (size_t k = 0; k < 3; ++k)
    EXPECT_GE(OnDisk[2 * k + 1], int64_t(100 * k)) << "check at " << 100 * k << " filed items";
}

TEST_F(TCltSyncTest, AFailedWordIndexStepCountsItsErrorsInBothLogsAndRunsAgain) {
  FillStores(4);
  Logon();
  // The catalog's disk is full when the word index reads its first item.
  class TFullDiskReader : public IAppIndexItemReader {
   public:
    TeAppIndexItemResult ReadItem(const TDbDataSummary&, TrAppIndexItem&) override {
      throw ESQLiteException("database or disk is full", SQLITE_FULL);
    }
  };
  const auto Before = TAppIndexEngine::ItemReader();
  TAppIndexEngine::SetItemReader(std::make_shared<TFullDiskReader>());
  std::error_code Ec;
  fs::remove(TCltTaskManager::TaskLogFileName(), Ec);
  RunForeground(zuSyncFull);
  TAppIndexEngine::SetItemReader(Before);

  const std::string Log = LastRunLog();
  EXPECT_NE(Log.find("[ERROR] Update word index: Failed, 1 errors; see WordIndex.log"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           Errors:  1"), std::string::npos) << Log;
  std::ifstream In(TCltTaskManager::TaskLogFileName());
  std::stringstream TaskLog;
  TaskLog << In.rdbuf();
  EXPECT_NE(TaskLog.str().find(", errors 1"), std::string::npos) << TaskLog.str();
  EXPECT_FALSE(Marker(TCltSyncThread::C_IndexMarker)) << "the failed first build runs again next time";

  RunForeground(zuSyncFast);
  EXPECT_NE(LastRunLog().find("[Start] Update word index"), std::string::npos) << LastRunLog();
  EXPECT_TRUE(Marker(TCltSyncThread::C_IndexMarker));
}

TEST(TCltSyncContextTest, StatusTextsAndErrorLines) {
  TCltSyncContext C;
  struct {
    TeCltSyncStatus Status;
    int32_t Errors;
    const char* Text;
  } const Cases[] = {
      {cltSyncInitialized, 0, ""},
      {cltSyncStarted, 0, "Synchronizing..."},
      {cltSyncCancelRequested, 0, "Cancelling synchronize..."},
      {cltSyncCompleted, 0, "Complete"},
      {cltSyncCompleted, 3, "Complete - 3 errors"},
      {cltSyncCancelled, 0, "Cancelled"},
      {cltSyncFailed, 0, "Failed"},
      {TeCltSyncStatus(9), 0, "Unknown status 9"},
  };
  for (const auto& Case : Cases) {
    C.SyncStatus = Case.Status;
    C.ErrorCount = Case.Errors;
    EXPECT_EQ(C.GetStatusAsString(), Case.Text);
  }

  C.ErrorCount = 0;
  C.ItemDescription = "Subject = Hello; Date = 2004-01-12";
  C.LogError("First line\r\n\r\n  second line\n   \nthird");
  EXPECT_EQ(C.ErrorCount, 1);
  ASSERT_EQ(C.SyncLog.size(), 4u);
  const auto Text = [&](size_t i) { return C.SyncLog[i].substr(20); };  // after the time stamp
  EXPECT_EQ(Text(0), "[ERROR] First line");
  EXPECT_EQ(Text(1), "          second line");
  EXPECT_EQ(Text(2), "        third");
  EXPECT_EQ(Text(3), "        Subject = Hello; Date = 2004-01-12");
  EXPECT_EQ(SyncTypeDisplayName(zuSyncRebuildWordIndex), "Rebuild word index");
}

TEST(TCltSyncContextTest, PastTheMostErrorsTheRunIsCancelledAsFailed) {
  TZuConfiguration::Instance().SyncMaxErrors().SetAsInteger(2);
  TZuConfiguration::Instance().Write();
  TCltSyncContext C;
  std::vector<TCltSyncContext*> Boxes;
  TCltSyncTask::SetMessageBox([&](const std::string&, bool, TCltSyncContext* Ctx) { Boxes.push_back(Ctx); });
  for (int i = 0; i < 3; ++i) {
    try {
      throw ELumError("Item " + std::to_string(i) + " failed");
    } catch (...) {
      C.LogException();
    }
  }
  TCltSyncTask::SetMessageBox(nullptr);
  TZuConfiguration::Instance().SyncMaxErrors().SetAsInteger(500);
  TZuConfiguration::Instance().Write();
  EXPECT_EQ(C.SyncLog[0].substr(20), "[ERROR] Item 0 failed");
  EXPECT_EQ(C.SyncLog[1].substr(20), "[ERROR] Item 1 failed") << "the last ordinary error";
  EXPECT_EQ(C.SyncLog.back().substr(20), "[ERROR] Cancelling synchronize - TOO MANY ERRORS");
  EXPECT_TRUE(C.TooManyErrors);
  EXPECT_TRUE(C.ThreadCancelled);
  EXPECT_EQ(C.SyncStatus, cltSyncFailed);
  EXPECT_TRUE(Boxes.empty()) << "the box comes from the worker, and this run has none";
}

TEST(TCltSyncContextTest, StatusBarTextAtTheEndOfABackgroundRun) {
  struct {
    TeCltSyncStatus Status;
    int32_t Added, Changed, Removed;
    const char* Text;
  } const Cases[] = {
      {cltSyncCompleted, 12, 1, 0, "Synchronize complete, 12 items added, 1 item changed"},
      {cltSyncCancelled, 1, 0, 0, "Synchronize cancelled, 1 item added"},
      {cltSyncCompleted, 0, 0, 3, "Synchronize complete, 3 items removed"},
      {cltSyncFailed, 0, 0, 0, "Synchronize failed"},
  };
  for (const auto& Case : Cases) {
    TCltSyncContext C;
    C.SyncStatus = Case.Status;
    C.ItemAddCount = Case.Added;
    C.ItemUpdateCount = Case.Changed;
    C.ItemDeleteCount = Case.Removed;
    EXPECT_EQ(C.FinalStatusBarText(), Case.Text);
  }
}

}  // namespace

// Damage in a page that no check at open read shows first where a run reads it. The run stops
// there: it logs the damage once, shows no box of its own (the catalog tells the user once),
// the exception handler only logs what the damage still raises, and no later run starts on
// the catalog until it is opened again.
TEST_F(TCltSyncTest, DamageMetByARunStopsItWithoutABoxAndNoRunFollows) {
  FillStores(6);
  Logon();
  RunForeground(zuSyncFull);
  ASSERT_EQ(Filed(1).size(), 6u);

  // Every page of the catalog's message tables and their indexes is written back into the
  // file, then their root pages are overwritten with random bytes and the connection's cache
  // is dropped, so its next read of them meets the damage.
  ASSERT_EQ(CatalogSqlDb->ExecSQL("PRAGMA wal_checkpoint(TRUNCATE)"), 0);
  const fs::path DbFile = FFolder / "Catalog.db";
  std::vector<int64_t> Roots;
  {
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(DbFile.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* Stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(Db,
                                 "SELECT rootpage FROM sqlite_master WHERE rootpage > 1 AND "
                                 "tbl_name NOT IN ('KAD.dat', 'KFLv620.dat', 'KSB.dat')",
                                 -1, &Stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(Stmt) == SQLITE_ROW) Roots.push_back(sqlite3_column_int64(Stmt, 0));
    sqlite3_finalize(Stmt);
    sqlite3_close(Db);
  }
  ASSERT_FALSE(Roots.empty());
  {
    std::fstream File(DbFile, std::ios::binary | std::ios::in | std::ios::out);
    char Header[18] = {};
    File.read(Header, sizeof Header);
    const size_t PageBytes = (size_t(uint8_t(Header[16])) << 8) | uint8_t(Header[17]);
    std::mt19937 Rng(17);
    for (int64_t Root : Roots) {
      std::string Bytes(PageBytes, '\0');
      for (char& C : Bytes) C = char(Rng() & 0xff);
      File.seekp(std::streamoff((Root - 1) * int64_t(PageBytes)));
      File.write(Bytes.data(), std::streamsize(Bytes.size()));
    }
  }
  sqlite3_db_release_memory(CatalogSqlDb->DB());
  // A new message: the run must read the catalog to file it.
  FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(50), FMessages[7]);
  CltCatalogDamageNewOpen();
  ASSERT_FALSE(CltCatalogDamageNoticed());

  TLumDialogScript Script;
  RunForeground(zuSyncFull);
  EXPECT_TRUE(CltCatalogDamageNoticed());
  const std::string Log = LastRunLog();
  EXPECT_NE(Log.find("[ERROR] Cancelling synchronize - the catalog is damaged"), std::string::npos)
      << Log;
  EXPECT_EQ(Log.find("Cancelling synchronize - TOO MANY ERRORS"), std::string::npos) << Log;
  // At most the catalog's one warning (when a catalog object is open to name it).
  EXPECT_LE(Script.FMessages.size(), 1u);
  for (const auto& Shown : Script.FMessages)
    EXPECT_NE(Shown.Request.Message.find("is damaged"), std::string::npos) << Shown.Request.Message;

  // What the damage raises from here on is told already: logged, never shown again.
  try {
    CatalogSqlDb->ExecSQL("SELECT COUNT(*) FROM \"KSMv620.dat\"");
    ADD_FAILURE() << "the damaged table was read";
  } catch (const ESQLiteException&) {
    EXPECT_TRUE(LumIsExceptionTold(std::current_exception()));
  }
  EXPECT_FALSE(LumIsExceptionTold(
      std::make_exception_ptr(ESQLiteException("Error executing SQL.", SQLITE_FULL))));

  // No later run starts on the catalog.
  const size_t Runs = SyncLog().size();
  RunForeground(zuSyncFast);
  TCltSyncTask::QueueSyncBackground(zuSyncFast, 0, false);
  TCltTaskManager::Instance().RunNextTask();
  TCltSyncTask::WaitForWorkers();
  TLumMainThread::Drain();
  EXPECT_EQ(SyncLog().size(), Runs) << SyncLog().substr(Runs);

  // A catalog opened again is checked afresh.
  CltCatalogDamageNewOpen();
  EXPECT_FALSE(CltCatalogDamageNoticed());
}
