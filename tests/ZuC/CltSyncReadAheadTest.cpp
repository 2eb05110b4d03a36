// Synchronisation with items read ahead on the reader's threads: a run files the same catalog
// and writes the same log as a run whose worker reads every item in its turn, also with items
// that fail to read or vanish between the listing and the read; a cancelled run files nothing
// past the item in hand; a fast run opens only the items that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumMainThread.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoSummaries.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiSideDb.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncReader.h"
#include "ZuC/CltSyncStores.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuC/CltSyncFixture.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* C_CatalogName = "Read-ahead test";

bool EndsWith(const std::string& s, const std::string& Tail) {
  return s.size() >= Tail.size() && s.compare(s.size() - Tail.size(), Tail.size(), Tail) == 0;
}

class TCltSyncReadAheadTest : public TCltSyncStoresTest {
 protected:
  void SetUp() override {
    SetUpSync(C_CatalogName, "aheada", "aheadb");
    ASSERT_GE(FMessages.size(), 12u);
  }

  // The same messages in both trees: the Inbox and a folder "Projects".
  void FillBoth(size_t Count) {
    for (TMapiTestStore* Tree : {FA.get(), FB.get()}) {
      Tree->MakeFolder(".Projects");
      for (size_t i = 0; i < Count; ++i)
        Tree->CopyCorpusMessage(i % 3 == 2 ? ".Projects" : "", TMapiTestStore::UniqueName(int(i)),
                                FMessages[i % FMessages.size()]);
    }
  }

  void Logon() { TCltSyncStoresTest::Logon("ReadAhead"); }

  // The entry ids of the store's Inbox, in its contents table's order.
  static std::vector<std::string> InboxEntryIds(TMdoStore* Store) {
    std::vector<std::string> Ids;
    std::unique_ptr<TMdoFolder> Inbox(TMdoFolder::Read(Store, Store->FInboxEntryIdString, MdoReadFlag(mdoReadOnly)));
    EXPECT_TRUE(Inbox);
    if (!Inbox) return Ids;
    std::unique_ptr<TMdoSummaries> Summaries = Inbox->CreateSummaries();
    while (TMdoSummary* S = Summaries->Next()) {
      Ids.push_back(S->FEntryIdString);
      delete S;
    }
    return Ids;
  }

  // A foreground run over one store (id 1 or 2) to its end; answers its last status.
  TeCltSyncStatus RunForeground(TeZuSyncType eType, uint32_t StoreId) {
    std::vector<TSrvStoreConfig*> Stores;
    {
      TSrvCatalogConfigLock Lock;
      Stores.push_back(Lock.Config()->FindStore(StoreId));
    }
    TeCltSyncStatus eLast = cltSyncInitialized;
    TCltSyncTask::QueueSyncForeground(eType, &Stores, [&](TCltSyncTask*, TeCltSyncStatus e) { eLast = e; });
    TCltTaskManager::Instance().RunNextTask();
    TLumMainThread::Drain();
    return eLast;
  }

  // The lines of a run's log that tell what its store steps did (folders, counts, errors) and
  // its item counts, without their times and with the store's name neutral.
  std::vector<std::string> WorkLines(const std::string& Log, const std::string& StoreName) {
    std::vector<std::string> Out;
    std::istringstream In(Log);
    bool bStoreSteps = true;
    for (std::string Line; std::getline(In, Line);) {
      if (Line.find("[Start] Cleanup catalog") != std::string::npos ||
          Line.find("[Start] Organize folders") != std::string::npos)
        bStoreSteps = false;
      if (Line.size() > 20) Line = Line.substr(20);  // "yyyy-mm-dd hh:mm:ss "
      const bool bStep = Line.find("(Folder)") != std::string::npos || Line.find("added,") != std::string::npos ||
                         Line.find("[ERROR]") != std::string::npos ||
                         Line.find("items processed") != std::string::npos;
      if (!(bStep && bStoreSteps) && Line.find("Items:") == std::string::npos) continue;
      for (size_t At; (At = Line.find(StoreName)) != std::string::npos;) Line.replace(At, StoreName.size(), "STORE");
      Out.push_back(Line);
    }
    return Out;
  }

  // A store's filed messages in filing order (message ids ascending): subject and the
  // message key (the entry id after the store's GUID, the same in both trees).
  std::vector<std::string> FiledInOrder(uint32_t StoreId) {
    std::map<int32_t, std::string> ById;
    ForEachFiled(StoreId, [&](const TDbDataSummary& S) {
      ById[S.MessageId] = Utf16ToUtf8(S.Subject) + " | " + S.EntryId.substr(std::min<size_t>(37, S.EntryId.size()));
    });
    std::vector<std::string> Out;
    for (auto& [Id, Text] : ById) Out.push_back(Text);
    return Out;
  }

};

TEST_F(TCltSyncReadAheadTest, ReadingAheadFilesWhatReadingInTurnFiles) {
  FillBoth(14);
  Logon();
  // In both trees: one message cannot be read, and one vanishes after its look-up, before its
  // read (as when the user deletes it while the run is under way).
  const std::string Broken = TMapiTestStore::UniqueName(4), Vanishing = TMapiTestStore::UniqueName(7);
  TPlatMapiFaultPlan::Instance().Fail("Message:" + Broken, "GetProps", MAPI_E_NETWORK_ERROR, 1);
  auto VanishIn = [&](TMapiTestStore* Tree) {
    TCltSyncStores::SetItemLookupHook([Tree, Vanishing](const std::string& EntryId) {
      if (EndsWith(EntryId, Vanishing)) fs::remove(Tree->Root() / "cur" / (Vanishing + ":2,"));
    });
  };

  // Store A: every item read by the worker in its turn; store B: read ahead on three threads
  // with a window smaller than a folder, so reads cross the window's edge.
  TCltSyncStores::SetReadAhead(0, 1);
  VanishIn(FA.get());
  ASSERT_EQ(RunForeground(zuSyncFull, 1), cltSyncCompleted);
  const std::string LogA = LastRunLog();
  TCltSyncStores::SetReadAhead(3, 4);
  VanishIn(FB.get());
  ASSERT_EQ(RunForeground(zuSyncFull, 2), cltSyncCompleted);
  const std::string LogB = LastRunLog();

  EXPECT_NE(LogA.find("Items:   12 added, 0 changed, 0 removed, 1 unchanged"), std::string::npos) << LogA;
  EXPECT_EQ(WorkLines(LogB, "Mail B"), WorkLines(LogA, "Mail A")) << LogA << "\n---\n" << LogB;
  const auto FiledA = FiledInOrder(1);
  EXPECT_EQ(FiledA.size(), 12u);
  EXPECT_EQ(FiledInOrder(2), FiledA) << "the same items, filed in the same order";
}

// A new catalog's run asks the contents table for the file columns only and learns each
// item's class, subject and dates from its read: it files what a run that had them from the
// table (a fast run: a full one asks for the file columns too) files, with the same log, also
// for the items whose class or read decides their fate; and it reads each message once, not
// once for its row and again for its read.
TEST_F(TCltSyncReadAheadTest, ANewCatalogFilesWhatARunWithTheMessageColumnsFiles) {
  FillBoth(14);
  struct Case { int N; std::string Text; const char* Why; };
  const Case Cases[] = {
      {20,
       "From: Ann <ann@example.org>\nTo: g:g:g:g:g:g:g:g:g:g:x@y;;;;;;;;;;\nSubject: Nested\n"
       "Date: Mon, 12 Jan 2004 10:20:30 +0100\n\nBody\n",
       "address groups nested past the bound (its file's reads are counted)"},
      {21, std::string("\x01\x02\x03 no mail at all\x00\xff\n", 22), "a file that is no mail"},
      {22, TMapiTestStore::Message("A task"), "a class the catalog does not file (set beside the message)"},
  };
  for (TMapiTestStore* Tree : {FA.get(), FB.get()})
    for (const Case& C : Cases) Tree->AddMessage("", TMapiTestStore::UniqueName(C.N), C.Text);
  Logon();
  // The task's class is written beside its message in each store.
  const std::string Task = TMapiTestStore::UniqueName(22);
  for (int i = 0; i < 2; ++i) {
    TMdoStore* Store = TMdoSession::Instance().GetStore(i);
    std::unique_ptr<TMdoFolder> Inbox(TMdoFolder::Read(Store, Store->FInboxEntryIdString, MdoReadFlag(mdoReadOnly)));
    ASSERT_TRUE(Inbox);
    std::unique_ptr<TMdoSummaries> Summaries = Inbox->CreateSummaries();
    bool bSet = false;
    while (TMdoSummary* S = Summaries->Next()) {
      std::unique_ptr<TMdoSummary> Owned(S);
      if (!EndsWith(S->FEntryIdString, Task)) continue;
      ULONG Type = 0;
      LPUNKNOWN Object;
      ASSERT_EQ(Store->FMapiMsgStore->OpenEntry(SBinary(S->FEntryIdString), nullptr, MAPI_MODIFY, Type, Object), S_OK);
      auto Message = std::dynamic_pointer_cast<IMessage>(Object);
      ASSERT_TRUE(Message);
      ASSERT_EQ(Message->SetProps({SPropValue::Text(PR_MESSAGE_CLASS_A, "IPM.Task")}), S_OK);
      ASSERT_EQ(Message->SaveChanges(0), S_OK);
      bSet = true;
    }
    ASSERT_TRUE(bSet) << "store " << i;
  }
  // As in the read-ahead's own case: one message cannot be read, one vanishes after its
  // look-up.
  const std::string Broken = TMapiTestStore::UniqueName(4), Vanishing = TMapiTestStore::UniqueName(7);
  TPlatMapiFaultPlan::Instance().Fail("Message:" + Broken, "GetProps", MAPI_E_NETWORK_ERROR, 1);
  auto VanishIn = [&](TMapiTestStore* Tree) {
    TCltSyncStores::SetItemLookupHook([Tree, Vanishing](const std::string& EntryId) {
      if (EndsWith(EntryId, Vanishing)) fs::remove(Tree->Root() / "cur" / (Vanishing + ":2,"));
    });
  };
  // Reads of the bounded message's file in each tree: a rule never reached counts them.
  const std::string Nested = "File:" + TMapiTestStore::UniqueName(20) + ":2,";
  TPlatMapiFaultPlan::Instance().Fail(Nested, "open", E_FAIL, 1000);

  TCltSyncStores::SetReadAhead(3, 4);
  VanishIn(FA.get());
  ASSERT_EQ(RunForeground(zuSyncFast, 1), cltSyncCompleted);
  const std::string LogA = LastRunLog();
  const int ReadsA = TPlatMapiFaultPlan::Instance().Uses(Nested, "open");
  VanishIn(FB.get());
  ASSERT_EQ(RunForeground(zuSyncNewCatalog, 2), cltSyncCompleted);
  const std::string LogB = LastRunLog();
  const int ReadsB = TPlatMapiFaultPlan::Instance().Uses(Nested, "open") - ReadsA;

  EXPECT_NE(LogA.find("Items:   14 added, 0 changed, 0 removed, 1 unchanged"), std::string::npos) << LogA;
  // A step with nothing to do (a full run's clean-up) is no difference between the runs.
  auto Steps = [&](const std::string& Log, const std::string& StoreName) {
    std::vector<std::string> Lines = WorkLines(Log, StoreName);
    std::erase_if(Lines,
                  [](const std::string& L) { return L.find(" 0 items processed, 0 errors") != std::string::npos; });
    return Lines;
  };
  EXPECT_EQ(Steps(LogB, "Mail B"), Steps(LogA, "Mail A")) << LogA << "\n---\n" << LogB;
  auto Filed = [&](uint32_t StoreId) {
    std::map<int32_t, std::string> ById;
    ForEachFiled(StoreId, [&](const TDbDataSummary& S) {
      ById[S.MessageId] = Utf16ToUtf8(S.Subject) + " | " + S.EntryId.substr(std::min<size_t>(37, S.EntryId.size())) +
                          " | " +
                          // A message without a date is dated at its filing.
                          (S.MessageDateTime() < 45000 ? std::to_string(S.MessageDateTime()) : "filing time") +
                          " | " + std::to_string(int(S.ItemType)) + "/" +
                          std::to_string(int(S.MessageType)) + (S.IsUnread ? " unread" : "");
    });
    std::vector<std::string> Out;
    for (auto& [Id, Text] : ById) Out.push_back(Text);
    return Out;
  };
  const auto FiledA = Filed(1);
  EXPECT_EQ(FiledA.size(), 14u);
  EXPECT_EQ(Filed(2), FiledA) << "the same items, filed alike in the same order";
  for (const std::string& Text : FiledA) EXPECT_EQ(Text.find(Task), std::string::npos) << Cases[2].Why;
  EXPECT_EQ(ReadsA, 2) << "the table's row reads the file, and the item's read";
  EXPECT_EQ(ReadsB, 1) << "only the item's read reads it";
}

TEST_F(TCltSyncReadAheadTest, ACancelledRunFilesNothingPastTheItemInHand) {
  FillBoth(150);
  Logon();
  TCltSyncStores::SetReadAhead(3, 64);
  // Free space runs out when the 101st item is filed: that item is still filed, the items
  // already read past it are not.
  std::atomic<int> Queries{0};
  TCltSyncTask::SetFreeDiskSpaceQuery([&](const std::string&) { return ++Queries > 1 ? int64_t(1000) : int64_t(1) << 40; });
  TCltSyncTask::SetMessageBox([](const std::string&, bool, TCltSyncContext*) {});
  EXPECT_EQ(RunForeground(zuSyncFull, 1), cltSyncCancelled);
  EXPECT_EQ(FiledInOrder(1).size(), 101u);
  // The next run files the rest, each message once.
  TCltSyncTask::SetFreeDiskSpaceQuery(nullptr);
  EXPECT_EQ(RunForeground(zuSyncFull, 1), cltSyncCompleted);
  const auto Filed = FiledInOrder(1);
  EXPECT_EQ(Filed.size(), 150u);
  EXPECT_EQ(std::set<std::string>(Filed.begin(), Filed.end()).size(), 150u);
}

TEST_F(TCltSyncReadAheadTest, AFastRunOpensOnlyTheItemsThatChanged) {
  FillBoth(9);
  Logon();
  TCltSyncStores::SetReadAhead(3, 4);
  ASSERT_EQ(RunForeground(zuSyncFull, 1), cltSyncCompleted);
  // One message marked seen (its file renamed), one new; opening any other fails.
  const fs::path Cur = FA->Root() / "cur";
  fs::rename(Cur / (TMapiTestStore::UniqueName(0) + ":2,"), Cur / (TMapiTestStore::UniqueName(0) + ":2,S"));
  FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(40), FMessages[10]);
  for (int i = 1; i < 9; ++i)
    TPlatMapiFaultPlan::Instance().Fail("Message:" + TMapiTestStore::UniqueName(i), "Open", MAPI_E_NETWORK_ERROR, 1);
  TMdoSession::FreeSingleton();
  Logon();
  TZuCatalogRegistry::Instance().SetCatalogLastSyncUtcTime(C_CatalogName, 0);
  ASSERT_EQ(RunForeground(zuSyncFast, 1), cltSyncCompleted);
  const std::string Log = LastRunLog();
  EXPECT_EQ(Log.find("[ERROR]"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Items:   1 added, 1 changed, 0 removed, 8 unchanged"), std::string::npos) << Log;
  EXPECT_EQ(FiledInOrder(1).size(), 10u);
}

// The reader alone: results come back for the item asked, whichever thread read it, and a
// reader without threads reads each item when it is waited for.
TEST_F(TCltSyncReadAheadTest, TheReaderAnswersEachItemWithItsOwnData) {
  FillBoth(12);
  Logon();
  TMdoStore* Store = TMdoSession::Instance().GetStore(0);
  const std::vector<std::string> EntryIds = InboxEntryIds(Store);
  ASSERT_EQ(EntryIds.size(), 8u);
  const std::string Gone = "no such message";
  for (int32_t iThreads : {0, 3}) {
    TCltSyncReader Reader(iThreads);
    std::vector<std::shared_ptr<TCltSyncReader::TrItemRead>> Reads;
    for (const std::string& Id : EntryIds) Reads.push_back(Reader.Read(Store, Id, MdoReadFlag(mdoReadOnly)));
    auto Missing = Reader.Read(Store, EntryIds[0].substr(0, EntryIds[0].size() - 3) + "xyz", MdoReadFlag(mdoReadOnly));
    // Waited for from the last: a reader without threads reads it here, one with threads
    // may have read it already.
    for (size_t i = Reads.size(); i-- > 0;) {
      Reader.Wait(*Reads[i]);
      ASSERT_TRUE(Reads[i]->Found) << i;
      EXPECT_FALSE(Reads[i]->ReadError) << i;
      EXPECT_EQ(Reads[i]->Data.EntryId, EntryIds[i]) << "threads " << iThreads << ", item " << i;
    }
    Reader.Wait(*Missing);
    EXPECT_FALSE(Missing->Found) << "a vanished item is not found, not an error";
    EXPECT_FALSE(Missing->ReadError);
    // Reads still queued when the caller gives up are dropped.
    for (const std::string& Id : EntryIds) Reader.Read(Store, Id, MdoReadFlag(mdoReadOnly));
    Reader.DropPending();
  }
}

// A read runs as asked for when it was queued: what another process wrote beside a message
// before its read was queued is seen, also when the reading thread checked the store's side
// data after an earlier ask (the check it may answer later reads from).
TEST_F(TCltSyncReadAheadTest, AReadSeesWhatWasWrittenBesideItsMessageBeforeItWasQueued) {
  FillBoth(12);
  Logon();
  TMdoStore* Store = TMdoSession::Instance().GetStore(0);
  const std::vector<std::string> EntryIds = InboxEntryIds(Store);
  // The messages the catalog files (the corpus holds some it does not), with their names.
  std::vector<std::pair<std::string, std::string>> Filed;
  {
    TCltSyncReader Reader(0);
    for (const std::string& Id : EntryIds) {
      auto Read = Reader.Read(Store, Id, MdoReadFlag(mdoReadOnly));
      Reader.Wait(*Read);
      for (int n = 0; n < 12 && Read->IsSynchronized; ++n)
        if (EndsWith(Id, TMapiTestStore::UniqueName(n))) Filed.push_back({Id, TMapiTestStore::UniqueName(n)});
    }
  }
  ASSERT_GE(Filed.size(), 3u);
  TPlatMapiProfile Profile;
  std::string Error;
  ASSERT_TRUE(TPlatMapiProfile::Load("ReadAhead", Profile, Error)) << Error;
  std::vector<std::string> SideFiles;
  for (const TPlatMapiProfileStore& S : Profile.FStores) SideFiles.push_back(Profile.SideDatabaseFile(S));
  ASSERT_EQ(SideFiles.size(), 2u);
  TCltSyncReader Reader(1);
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    auto Before = Reader.Read(Store, Filed[0].first, MdoReadFlag(mdoReadOnly));
    Reader.Wait(*Before);
    ASSERT_TRUE(Before->IsSynchronized);
    for (const std::string& File : SideFiles) {
      TPlatMapiSideDb Other(File);
      ASSERT_TRUE(Other.Open(Error)) << Error;
      ASSERT_TRUE(Other.SetMessageProps(Filed[i].second, {SPropValue::Text(PR_MESSAGE_CLASS_A, "IPM.Task")}));
    }
    auto After = Reader.Read(Store, Filed[i].first, MdoReadFlag(mdoReadOnly));
    Reader.Wait(*After);
    ASSERT_TRUE(After->Found);
    EXPECT_FALSE(After->IsSynchronized) << "the class written beside the message before its read was queued";
  }
}

TEST_F(TCltSyncReadAheadTest, QueuingWakesTheThreadsForSeveralReadsAtOnce) {
  // The threads read ahead of the filing and sleep most of the time: a wake-up for every
  // queued read cost the worker a system call per item. Reads held back go out when the
  // caller waits, so a short folder's last reads are not left waiting.
  FillBoth(12);
  Logon();
  TMdoStore* Store = TMdoSession::Instance().GetStore(0);
  const std::vector<std::string> EntryIds = InboxEntryIds(Store);
  ASSERT_EQ(EntryIds.size(), 8u);
  TCltSyncReader Reader(3);
  std::vector<std::shared_ptr<TCltSyncReader::TrItemRead>> Reads;
  for (int Round = 0; Round < 2; ++Round)
    for (const std::string& Id : EntryIds) Reads.push_back(Reader.Read(Store, Id, MdoReadFlag(mdoReadOnly)));
  EXPECT_EQ(Reader.WakeUps(), 2u) << "sixteen reads queued";
  Reads.push_back(Reader.Read(Store, EntryIds[3], MdoReadFlag(mdoReadOnly)));
  Reads.push_back(Reader.Read(Store, EntryIds[5], MdoReadFlag(mdoReadOnly)));
  EXPECT_EQ(Reader.WakeUps(), 2u);
  for (size_t i = 0; i < Reads.size(); ++i) {
    Reader.Wait(*Reads[i]);
    ASSERT_TRUE(Reads[i]->Found) << i;
    EXPECT_EQ(Reads[i]->Data.EntryId, EntryIds[i < 16 ? i % 8 : i == 16 ? 3 : 5]) << i;
  }
  EXPECT_EQ(Reader.WakeUps(), 3u) << "the two held back went out when they were waited for";
  // The filing's steady state: one more read queued per item, and a wait for an item read long
  // before, which needs nobody woken.
  for (int i = 0; i < 16; ++i) {
    Reads.push_back(Reader.Read(Store, EntryIds[size_t(i) % 8], MdoReadFlag(mdoReadOnly)));
    Reader.Wait(*Reads[size_t(i)]);
  }
  EXPECT_EQ(Reader.WakeUps(), 5u);
  Reader.DropPending();
}

}  // namespace
