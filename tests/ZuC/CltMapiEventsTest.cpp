// The store event queue and the event thread on fixture Maildir stores and a scratch catalog:
// mail that arrives while the catalog is open is filed with no synchronisation run.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "Mdo/MdoFolder.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "Mdo/MdoSummaries.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "ZuC/CltMapiEventThread.h"
#include "ZuC/CltMapiEvents.h"
#include "ZuS/Tables/BtrTableRetryEvent.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnSync.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuC/CltTestSupport.h"

namespace fs = std::filesystem;

namespace {

double GTestUtcNow = 0;
double TestUtcNow() { return GTestUtcNow; }

// The system's UTC date-time moved by an offset (days) that a test sets while threads read it:
// a clock set back while the program runs.
std::atomic<double> GUtcOffset{0};
double MovedUtcNow() {
  const double Seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return Seconds / 86400.0 + 25569.0 + GUtcOffset.load();
}

// The nice value of this process's thread of that name; nullopt when there is none.
std::optional<int> NiceOfThread(const std::string& Name) {
  for (const auto& E : fs::directory_iterator("/proc/self/task")) {
    std::string Comm;
    std::getline(std::ifstream(E.path() / "comm"), Comm);
    if (Comm == Name) {
      errno = 0;
      const int Nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(E.path().filename().string())));
      if (errno == 0) return Nice;
    }
  }
  return std::nullopt;
}

// The threads of this process now.
size_t ThreadCount() {
  size_t N = 0;
  for ([[maybe_unused]] const auto& E : fs::directory_iterator("/proc/self/task")) ++N;
  return N;
}

class TCltMapiEventsTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    InitializeZuW();  // the word-index tables are made with the catalog
    TCltCatalogTest::SetUp();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeMdo();
    TCltMapiEvents::FreeSingleton();
    TCltMapiEvents::SetStoreEnabledQuery([this](const std::string& Id) { return !FDisabledStores.count(Id); });
    TCltMapiEventThread::SetStatusDisplay([this](const std::string& Text) {
      std::lock_guard Lock(FStatusLock);
      FStatus = Text;
    });
    FEventSession = Router->Connect("ClientEvent", nullptr, true);
  }
  void TearDown() override {
    // Stops the thread while this (the main) thread serves its hand-overs.
    TCltMapiEvents::FreeSingleton();
    SetUTCNowFunc(nullptr);
    TCltMapiEvents::SetStoreEnabledQuery(nullptr);
    TCltMapiEventThread::SetStatusDisplay(nullptr);
    Router->Disconnect(FEventSession);
    TMdoSession::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
    TCltCatalogTest::TearDown();
  }

  // Logs on to the trees (one store each, in this order of names) and mirrors each Inbox.
  void Logon(const std::vector<std::pair<TMapiTestStore*, std::string>>& Trees) {
    std::vector<TMapiTestProfileStore> Stores;
    for (const auto& [Tree, Name] : Trees) Stores.push_back({Tree->Root().string(), Name, Stores.empty()});
    WriteMapiTestProfile("Events", Stores);
    TMdoSession& S = TMdoSession::Instance();
    S.Logon("Events", false, true);
    ASSERT_EQ(S.GetStoreCount(), int(Trees.size()));
    for (int I = 0; I < S.GetStoreCount(); ++I) {
      TMdoStore* Store = S.GetStore(I);
      Store->SetIsActive(true);
      Store->SetStoreId(uint32_t(I + 1));
      AddMirror(Store, Store->FInboxEntryIdString, u"Inbox");
    }
  }
  TMdoStore* Store(int I) { return TMdoSession::Instance().GetStore(I); }

  void AddMirror(TMdoStore* Store, const std::string& EntryId, const std::u16string& Name) {
    TDbDataFolder F;
    F.ParentFolderId = zuOutlookRootFolder;
    F.FolderType = zuSyncUserFolder;
    F.FolderName = Name;
    F.StoreId = Store->FStoreId;
    F.EntryId = EntryId;
    F.EntryIdCrc = static_cast<int32_t>(TMdoStore::CalcEntryIdCrc(EntryId));
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::Add(T, F, appDuplicatesAllowed, {});
    });
  }

  // As the catalog's open does: subscribe, enable, start.
  void StartEvents() {
    TCltMapiEvents& E = TCltMapiEvents::Instance();
    E.Initialize();
    E.Subscribe(FEventSession);
    E.Enable();
    E.StartMapiThread();
  }

  // As a mail program delivers: written in tmp/, renamed into new/.
  static void Deliver(TMapiTestStore& Tree, int N, const std::string& Subject) {
    const std::string Unique = TMapiTestStore::UniqueName(N);
    const fs::path Tmp = Tree.Root() / "tmp" / Unique;
    std::ofstream(Tmp, std::ios::binary) << TMapiTestStore::Message(Subject);
    fs::rename(Tmp, Tree.Root() / "new" / Unique);
  }

  // The entry id of the Inbox message with the subject ("" when none).
  std::string EntryIdOf(TMdoStore* S, const std::string& Subject) {
    IID Iid = IID_IMAPIFolder;
    ULONG Type = 0;
    LPUNKNOWN Object;
    if (S->FMapiMsgStore->OpenEntry(S->FInboxEntryIdString, &Iid, 0, Type, Object) != S_OK) return "";
    std::shared_ptr<IMAPITable> Table;
    std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetContentsTable(0, Table);
    SPropTagArray Cols{PR_ENTRYID, PR_SUBJECT_A};
    SRowSet Rows;
    HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows);
    for (const auto& R : Rows.aRow)
      if (PROP_TYPE(R.lpProps[1].ulPropTag) != PT_ERROR && R.lpProps[1].lpszA() == Subject) return R.lpProps[0].bin;
    return "";
  }

  bool IsFiled(TMdoStore* S, const std::string& EntryId) {
    TTxnSyncItemFind Find;
    Find.Store = SyncEntryIdStore(*S);
    Find.EntryId = EntryId;
    Find.SyncType = zuSyncEvent;
    Process(Find);
    return Find.Found;
  }

  int32_t CatalogMessageCount() {
    int32_t N = 0;
    Run([&](TDbTables& T, TSrvSession*) { N = T.Summary->GetRecordCount(true, ""); });
    return N;
  }

  // Serves the main thread (the event thread's hand-overs and dialogs) until Done holds; the
  // limit is generous: this is no measure of speed. Done is asked again only after a
  // hand-over delivered something or a while passed, so the catalog is not polled in a spin.
  bool WaitUntil(const std::function<bool()>& Done) {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t Seen = size_t(-1);
    auto Asked = std::chrono::steady_clock::now();
    for (;;) {
      const auto Now = std::chrono::steady_clock::now();
      if (Seen != FEvents.size() || Now - Asked > std::chrono::milliseconds(200)) {
        Seen = FEvents.size();
        Asked = Now;
        if (Done()) return true;
      }
      if (Now > Limit) return false;
      TLumMainThread::Drain();
      std::this_thread::yield();
    }
  }
  // Waits until the queue is empty and no event is in hand.
  bool WaitIdle() {
    return WaitUntil([] {
      std::lock_guard Lock(TCltMapiEvents::QueueLock());
      return TCltMapiEvents::Queue().empty() && !TCltMapiEvents::Instance().GetAreEventsBusy();
    });
  }
  std::string Status() {
    std::lock_guard Lock(FStatusLock);
    return FStatus;
  }

  TZuSession* FEventSession = nullptr;
  std::set<std::string> FDisabledStores;
  std::mutex FStatusLock;
  std::string FStatus;
};

TEST_F(TCltMapiEventsTest, MailDeliveredWhileTheCatalogIsOpenIsFiledWithNoSyncRun) {
  TMapiTestStore Tree("evnew");
  Logon({{&Tree, "Mail"}});
  StartEvents();
  ASSERT_EQ(TCltMapiEvents::Instance().GetEventHandlerCount(), 1);
  const int32_t Before = CatalogMessageCount();

  Deliver(Tree, 1, "Arrived while open");
  std::string Id;
  ASSERT_TRUE(WaitUntil([&] {
    if (Id.empty()) Id = EntryIdOf(Store(0), "Arrived while open");
    return !Id.empty() && IsFiled(Store(0), Id);
  }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CatalogMessageCount(), Before + 1);
  // Its catalog events reached the main thread through the hand-over.
  EXPECT_FALSE(FEvents.empty());

  // Removed by another program: the catalog follows.
  for (const auto& E : fs::directory_iterator(Tree.Root() / "new")) fs::remove(E.path());
  ASSERT_TRUE(WaitUntil([&] { return !IsFiled(Store(0), Id); }));
  EXPECT_EQ(CatalogMessageCount(), Before);
}

TEST_F(TCltMapiEventsTest, TheSameChangeReportedTwiceIsFiledOnce) {
  TMapiTestStore Tree("evtwice");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Known"));
  Logon({{&Tree, "Mail"}});
  const std::string Id = EntryIdOf(Store(0), "Known");
  ASSERT_FALSE(Id.empty());
  TCltMapiEvents& E = TCltMapiEvents::Instance();
  E.Initialize();
  E.Subscribe(FEventSession);
  auto Sink = Store(0)->GetAdviseSink();
  ASSERT_TRUE(Sink);
  const std::string Inbox = Store(0)->FInboxEntryIdString;
  auto QueueShape = [] {
    std::vector<std::pair<uint32_t, bool>> Out;  // event type, not processed
    std::lock_guard Lock(TCltMapiEvents::QueueLock());
    for (const auto& Q : TCltMapiEvents::Queue()) Out.push_back({Q->EventType, Q->DontProcess});
    return Out;
  };

  // The thread is not running yet: the head waits, and a later event merges only with the
  // events behind it (the head may be in hand).
  Sink->SimulateModifyEvent(MAPI_MESSAGE, Id, Inbox);
  Sink->SimulateModifyEvent(MAPI_MESSAGE, Id, Inbox);
  EXPECT_EQ(QueueShape().size(), 2u) << "the head is never merged with";
  Sink->SimulateModifyEvent(MAPI_MESSAGE, Id, Inbox);
  Sink->SimulateAddEvent(MAPI_MESSAGE, Id, Inbox);
  EXPECT_EQ(QueueShape().size(), 2u) << "modifications and creations of one message are merged";
  Sink->SimulateDeleteEvent(MAPI_MESSAGE, Id, Inbox);
  Sink->SimulateDeleteEvent(MAPI_MESSAGE, Id, Inbox);
  EXPECT_EQ(QueueShape().size(), 4u) << "deletions are never merged";
  E.Unsubscribe();
  EXPECT_TRUE(QueueShape().empty()) << "unsubscribing empties the queue";

  // A simulated modification followed by the store's move of the same message: only the move
  // is processed.
  E.Subscribe(FEventSession);
  Sink = Store(0)->GetAdviseSink();
  Sink->SimulateAddEvent(MAPI_FOLDER, "head", Inbox);
  Sink->SimulateModifyEvent(MAPI_MESSAGE, Id, Inbox);
  std::vector<NOTIFICATION> Move(1);
  Move[0].ulEventType = fnevObjectMoved;
  Move[0].obj.ulObjType = MAPI_MESSAGE;
  Move[0].obj.lpEntryID = Id;
  Move[0].obj.lpOldID = Id;
  Move[0].obj.lpParentID = "elsewhere";
  Move[0].obj.lpOldParentID = Inbox;
  Sink->OnNotify(Move);
  const auto Shape = QueueShape();
  ASSERT_EQ(Shape.size(), 3u);
  EXPECT_TRUE(Shape[1].second) << "the simulated modification is dropped unprocessed";
  EXPECT_EQ(Shape[2].first, fnevObjectMoved);
  EXPECT_FALSE(Shape[2].second);
  E.Unsubscribe();

  // In the catalog: the program's own change arrives simulated and from the store; the message
  // is filed once and stays one message.
  StartEvents();
  const int32_t Before = CatalogMessageCount();
  Sink = Store(0)->GetAdviseSink();
  Sink->SimulateModifyEvent(MAPI_MESSAGE, Id, Inbox);
  Sink->SimulateModifyEvent(MAPI_MESSAGE, Id, Inbox);
  ASSERT_TRUE(WaitUntil([&] { return IsFiled(Store(0), Id); }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CatalogMessageCount(), Before + 1);
}

TEST_F(TCltMapiEventsTest,
       AFolderOfAnotherProgramIsFiledItsMailFollowsAndMovingItToTheTrashRecyclesIt) {
  TMapiTestStore Tree("evfolder");
  Tree.MakeFolder(".Trash");
  Logon({{&Tree, "Mail"}});
  TMdoStore* S = Store(0);
  // The store's top and its trash mirrored as a synchronisation files them.
  {
    TMdoFolders Folders(S);
    Folders.Iterate([&](TMdoFolder* F, void*) {
      if (F != Folders.Root() && F->FFolderType != mdoFolderDeletedItems) return;
      TTxnSyncFolder Sync;
      Sync.SyncType = zuSyncFull;
      Sync.Store = S;
      Sync.MdoFolder = F;
      Sync.IsRecycleFolder = F->FFolderType == mdoFolderDeletedItems;
      Process(Sync);
      EXPECT_NE(Sync.FolderCid.FolderId, 0) << F->GetNameA();
    }, nullptr);
  }
  StartEvents();
  auto FolderId = [&](const std::string& Name) {
    TMdoFolders Folders(S);
    std::string Id;
    Folders.Iterate([&](TMdoFolder* F, void*) {
      if (F->GetNameA() == Name) Id = F->FEntryIdString;
    }, nullptr);
    return Id;
  };
  auto CatalogFolder = [&](const std::string& Id) {
    TTxnSyncFolderFind Find;
    Find.Store = S;
    Find.EntryId = Id;
    Process(Find);
    return Find.Data ? Find.Data->FolderId : 0;
  };

  Tree.MakeFolder(".Projects");
  std::string Projects;
  ASSERT_TRUE(WaitUntil([&] {
    if (Projects.empty()) Projects = FolderId("Projects");
    return !Projects.empty() && CatalogFolder(Projects) != 0;
  }));

  // Mail delivered into it is filed, not recycled.
  const std::string Unique = TMapiTestStore::UniqueName(5);
  std::ofstream(Tree.Root() / ".Projects" / "tmp" / Unique) << TMapiTestStore::Message("Plan");
  fs::rename(Tree.Root() / ".Projects" / "tmp" / Unique, Tree.Root() / ".Projects" / "new" / Unique);
  std::string Id;
  // Whether the message is in the catalog, and recycled.
  auto Find = [&] {
    TTxnSyncItemFind F;
    F.Store = SyncEntryIdStore(*S);
    F.EntryId = Id;
    F.SyncType = zuSyncEvent;
    Process(F);
    return std::make_pair(F.Found, F.IsRecycled);
  };
  ASSERT_TRUE(WaitUntil([&] {
    if (Id.empty()) {
      TMdoFolders Folders(S);
      Folders.Iterate([&](TMdoFolder* F, void*) {
        if (F->GetNameA() != "Projects") return;
        std::unique_ptr<TMdoSummaries> Summaries = F->CreateSummaries();
        if (std::unique_ptr<TMdoSummary> Sum{Summaries->Next()}) Id = Sum->FEntryIdString;
      }, nullptr);
    }
    return !Id.empty() && Find().first;
  }));
  EXPECT_FALSE(Find().second) << "a folder outside the trash is not a recycle folder";
  ASSERT_TRUE(WaitIdle());
  // Renamed by the other program: the same catalog folder follows the folder.
  fs::rename(Tree.Root() / ".Projects", Tree.Root() / ".Plans");
  ASSERT_TRUE(WaitUntil([&] {
    const int32_t Folder = CatalogFolder(Projects);
    return Folder != 0 && ReadFolder(Folder).FolderName == u"Plans";
  }));
  ASSERT_TRUE(WaitIdle());
  // Moved into the trash by the other program: the folder becomes a recycle folder and its
  // mail is recycled there.
  fs::rename(Tree.Root() / ".Plans", Tree.Root() / ".Trash.Plans");
  ASSERT_TRUE(WaitUntil([&] { return Find().second; }));
  ASSERT_TRUE(WaitIdle());
  const int32_t Folder = CatalogFolder(Projects);
  ASSERT_NE(Folder, 0);
  EXPECT_TRUE(teZuRecycleSubtree.Contains(ReadFolder(Folder).FolderType));
}

TEST_F(TCltMapiEventsTest, AStoreWhoseSubscriptionFailsLeavesTheOthersWorking) {
  TMapiTestStore First("evfirst"), Second("evsecond");
  Logon({{&First, "A first"}, {&Second, "B second"}});
  ASSERT_EQ(TPlatMapiValue::ToUtf8(Store(0)->FName), "A first");
  TPlatMapiFaultPlan::Instance().Fail("Store:A first", "Advise", E_FAIL);
  StartEvents();
  TCltMapiEvents& E = TCltMapiEvents::Instance();
  ASSERT_EQ(E.GetEventHandlerCount(), 1);
  EXPECT_EQ(E.FindEventHandler(1), nullptr);
  ASSERT_NE(E.FindEventHandler(2), nullptr);
  EXPECT_FALSE(Store(0)->GetAdviseSink() && Store(0)->GetAdviseSink()->IsRegistered());

  Deliver(Second, 2, "To the second store");
  std::string Id;
  ASSERT_TRUE(WaitUntil([&] {
    if (Id.empty()) Id = EntryIdOf(Store(1), "To the second store");
    return !Id.empty() && IsFiled(Store(1), Id);
  }));
}

TEST_F(TCltMapiEventsTest, StoresThatAreNotEnabledAreNotWatched) {
  TMapiTestStore First("evon"), Second("evoff");
  Logon({{&First, "A on"}, {&Second, "B off"}});
  FDisabledStores.insert(Store(1)->FEntryIdString);
  Store(0)->SetStoreId(0);  // not taken into the catalog
  TCltMapiEvents& E = TCltMapiEvents::Instance();
  E.Initialize();
  E.Subscribe(FEventSession);
  EXPECT_EQ(E.GetEventHandlerCount(), 0);
  EXPECT_FALSE(Store(0)->GetAdviseSink());
  EXPECT_FALSE(Store(1)->GetAdviseSink());
}

TEST_F(TCltMapiEventsTest, StoppingLeavesNothingRunning) {
  TMapiTestStore Tree("evstop");
  Logon({{&Tree, "Mail"}});
  const size_t Threads = ThreadCount();
  StartEvents();
  TCltMapiEvents& E = TCltMapiEvents::Instance();
  ASSERT_TRUE(E.MapiEventThread()->Started());
  EXPECT_GT(ThreadCount(), Threads) << "the event thread and the store's reader";
  // It runs below normal priority (the kernel keeps 15 bytes of its name).
  std::optional<int> Nice;
  ASSERT_TRUE(WaitUntil([&] { return (Nice = NiceOfThread("TCltMapiEventTh")).has_value(); }));
  EXPECT_GT(*Nice, ::getpriority(PRIO_PROCESS, 0));
  // As the catalog's close and the program's end do.
  E.Disable();
  E.Unsubscribe();
  E.Terminate();
  EXPECT_EQ(E.MapiEventThread(), nullptr);
  EXPECT_EQ(E.GetEventHandlerCount(), 0);
  EXPECT_FALSE(Store(0)->GetAdviseSink());
  EXPECT_EQ(ThreadCount(), Threads);
  // Terminating twice, or without a thread, does nothing.
  EXPECT_NO_THROW(E.Terminate());
}

TEST_F(TCltMapiEventsTest, AReportedHandlerErrorClearsTheBusyFlag) {
  TMapiTestStore Tree("everror");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Broken"));
  Logon({{&Tree, "Mail"}});
  const std::string Id = EntryIdOf(Store(0), "Broken");
  StartEvents();
  // A failure of no retry class is reported at once.
  TPlatMapiFaultPlan::Instance().Fail("Message", "GetProps", MAPI_E_NO_SUPPORT);
  Store(0)->GetAdviseSink()->SimulateModifyEvent(MAPI_MESSAGE, Id, Store(0)->FInboxEntryIdString);
  ASSERT_TRUE(WaitUntil([&] { return !Status().empty(); }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(TCltMapiEvents::Instance().GetAreEventsBusy());
  EXPECT_EQ(Status(), std::string("\x01") + TCltMapiEventThread::C_StatusErrorText);
  EXPECT_TRUE(TCltMapiEvents::Instance().MapiEventThread()->FOutOfSync);
  EXPECT_FALSE(IsFiled(Store(0), Id));
  TCltMapiEvents::Instance().ResetOutOfSyncFlag();
  EXPECT_FALSE(TCltMapiEvents::Instance().MapiEventThread()->FOutOfSync);
}

TEST_F(TCltMapiEventsTest, APassingFailureIsStoredForRetry) {
  TMapiTestStore Tree("evretry");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Locked"));
  Logon({{&Tree, "Mail"}});
  const std::string Id = EntryIdOf(Store(0), "Locked");
  StartEvents();
  TPlatMapiFaultPlan::Instance().Fail("Message", "GetProps", E_ACCESSDENIED);
  const double Before = TCltMapiEvents::Instance().GetEventRetryDateTime();
  Store(0)->GetAdviseSink()->SimulateModifyEvent(MAPI_MESSAGE, Id, Store(0)->FInboxEntryIdString);
  // The retry row is due a second later: the event retry time comes forward to it.
  ASSERT_TRUE(WaitUntil([&] { return TCltMapiEvents::Instance().GetEventRetryDateTime() < Before; }));
  int32_t Rows = 0;
  Run([&](TDbTables& T, TSrvSession*) { Rows = T.RetryEvent->GetRecordCount(true, ""); });
  EXPECT_EQ(Rows, 1);
  EXPECT_TRUE(Status().empty()) << "a retried event is not reported";
  // Once the store answers again, the retried event files the message.
  TPlatMapiFaultPlan::Instance().Clear();
  ASSERT_TRUE(WaitUntil([&] { return IsFiled(Store(0), Id); }));
}

TEST_F(TCltMapiEventsTest, RetryTimesAndTheWaitForThem) {
  const double Now = GTestUtcNow = 45000.5;
  SetUTCNowFunc(&TestUtcNow);
  TCltMapiEvents& E = TCltMapiEvents::Instance();
  EXPECT_EQ(E.GetRetryWaitInterval(), UINT32_MAX) << "no thread";
  E.Initialize();
  E.MapiEventThread()->SetEnabled(true);
  E.SetEventRetryDateTime(0, true);
  E.SetDetailRetryDateTime(0, true);
  EXPECT_EQ(E.GetRetryWaitInterval(), UINT32_MAX) << "both never";
  E.SetEventRetryDateTime(Now + 2.0 / 86400, false);
  EXPECT_NEAR(E.GetRetryWaitInterval(), 2000u, 1u);
  E.SetEventRetryDateTime(Now + 5.0 / 86400, false);
  EXPECT_NEAR(E.GetRetryWaitInterval(), 2000u, 1u) << "a later time, not forced, is ignored";
  E.SetDetailRetryDateTime(Now + 1.0 / 86400, false);
  EXPECT_NEAR(E.GetRetryWaitInterval(), 1000u, 1u) << "the earlier of the two";
  E.SetDetailRetryDateTime(Now - 1.0 / 86400, true);
  EXPECT_EQ(E.GetRetryWaitInterval(), 0u) << "one is due";
  E.SetDetailRetryDateTime(0, true);
  E.SetEventRetryDateTime(0, true);
  EXPECT_EQ(E.GetDetailRetryDateTime(), C_CltRetryNever);
  E.Disable();
  EXPECT_EQ(E.GetRetryWaitInterval(), UINT32_MAX) << "disabled";
  E.Enable();
  EXPECT_NEAR(E.GetDetailRetryDateTime(), Now + 10.0 / 86400, 1e-9) << "enabling looks again ten seconds later";
  SetUTCNowFunc(nullptr);
}

TEST_F(TCltMapiEventsTest, AClockSetBackDoesNotHoldARetryBack) {
  // The waits are lengths of time: they run on the steady clock as well, and whichever clock
  // reaches a retry's time first makes it due.
  struct Case {
    double SetBackDays;
    const char* Why;
  };
  const Case Cases[] = {{1, "a day"}, {365, "a year"}, {1.0 / 24, "an hour"}};
  static double SteadyNow;
  TCltTaskManager::SetSteadyClock([] { return SteadyNow; });
  SetUTCNowFunc(&TestUtcNow);
  TCltMapiEvents& E = TCltMapiEvents::Instance();
  E.Initialize();
  E.MapiEventThread()->SetEnabled(true);
  constexpr double C_Sec = 1.0 / 86400;
  // Both clocks run on together; only the date-time clock is set back.
  const auto Advance = [](double Seconds) {
    SteadyNow += Seconds * C_Sec;
    GTestUtcNow += Seconds * C_Sec;
  };
  for (const Case& C : Cases) {
    GTestUtcNow = 45000.5;
    SteadyNow = 3.25;
    E.SetEventRetryDateTime(GTestUtcNow + 2 * C_Sec, true);
    E.SetDetailRetryDateTime(GTestUtcNow + 10 * C_Sec, true);
    Advance(0.5);
    GTestUtcNow -= C.SetBackDays;
    EXPECT_NEAR(E.GetRetryWaitInterval(), 2500u, 1u) << C.Why << ": the wait left, and the steady clock's second";
    // A retry set now for five seconds ahead does not push back the one due sooner.
    E.SetEventRetryDateTime(GTestUtcNow + 5 * C_Sec, false);
    EXPECT_NEAR(E.GetRetryWaitInterval(), 2500u, 1u) << C.Why;
    Advance(2.5);
    EXPECT_EQ(E.GetRetryWaitInterval(), 0u) << C.Why << ": due after its short wait";
    // The detail retry is due by its steady time as well.
    E.SetEventRetryDateTime(0, true);
    EXPECT_NEAR(E.GetRetryWaitInterval(), 8000u, 1u) << C.Why << ": the detail retry";
    Advance(8);
    EXPECT_EQ(E.GetRetryWaitInterval(), 0u) << C.Why << ": the detail retry";
  }
}

TEST_F(TCltMapiEventsTest, ARetryPendingWhenTheClockIsSetBackStillFilesTheMessage) {
  TMapiTestStore Tree("evsetback");
  const std::vector<std::pair<std::string, double>> Cases = {{"Day", 1}, {"Year", 365}};
  for (size_t I = 0; I < Cases.size(); ++I)
    Tree.AddMessage("", TMapiTestStore::UniqueName(int(I) + 1), TMapiTestStore::Message(Cases[I].first));
  Logon({{&Tree, "Mail"}});
  GUtcOffset = 0;
  SetUTCNowFunc(&MovedUtcNow);
  StartEvents();
  for (const auto& [Subject, SetBackDays] : Cases) {
    const std::string Id = EntryIdOf(Store(0), Subject);
    TPlatMapiFaultPlan::Instance().Fail("Message", "GetProps", E_ACCESSDENIED);
    const double Before = TCltMapiEvents::Instance().GetEventRetryDateTime();
    Store(0)->GetAdviseSink()->SimulateModifyEvent(MAPI_MESSAGE, Id, Store(0)->FInboxEntryIdString);
    // Stored for a retry a second or so ahead; then the clock goes back, and the store answers.
    ASSERT_TRUE(WaitUntil([&] { return TCltMapiEvents::Instance().GetEventRetryDateTime() < Before; })) << Subject;
    GUtcOffset = GUtcOffset - SetBackDays;
    TPlatMapiFaultPlan::Instance().Clear();
    // Without the steady clock the thread would wait out the clock's setting back.
    EXPECT_TRUE(WaitUntil([&] { return IsFiled(Store(0), Id); })) << Subject;
  }
  SetUTCNowFunc(nullptr);
}

TEST_F(TCltMapiEventsTest, AWaitingThreadWakesWhenARetryTimeIsSet) {
  TMapiTestStore Tree("evwake");
  Logon({{&Tree, "Mail"}});
  StartEvents();
  TCltMapiEvents& E = TCltMapiEvents::Instance();
  // Nothing due: the thread waits without limit.
  E.SetDetailRetryDateTime(0, true);
  E.SetEventRetryDateTime(0, true);
  ASSERT_TRUE(WaitIdle());
  // A detail retry due now: the thread wakes, runs it, and the catalog (with no detail to
  // retry) answers that none is waiting.
  E.SetDetailRetryDateTime(UTCNow() - 1.0 / 86400, true);
  ASSERT_TRUE(WaitUntil([&] { return E.GetDetailRetryDateTime() == C_CltRetryNever; }));
}

TEST_F(TCltMapiEventsTest, DescriptionsNameTheEventAndItsIds) {
  TCltMapiEvent Event;
  Event.ObjectType = MAPI_MESSAGE;
  Event.EventType = fnevObjectMoved;
  Event.EntryId = std::string("\x01\xAB", 2);
  Event.OldEntryId = std::string("\x02", 1);
  Event.ParentEntryId = std::string("\x03", 1);
  EXPECT_EQ(Event.GetDescription(), "MAPI Event: Message Moved \r\nEntryId: 01AB\r\nOldEntryId: 02\r\nParentEntryId: 03");
  Event.ObjectType = 7;
  Event.EventType = 0x100;
  Event.FRetryCount = 2;
  Event.OldEntryId.clear();
  Event.ParentEntryId.clear();
  Event.OldParentEntryId = std::string("\x04", 1);
  EXPECT_EQ(Event.GetDescription(),
            "MAPI Event: Unknown object Unknown event Retry 2\r\nEntryId: 01AB\r\nOldParentEntryId: 04");
}

}  // namespace
