#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Mapi/PlatMaildirNotify.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

// Collects notifications and the threads they came on.
class TRecordingSink : public IMAPIAdviseSink {
 public:
  ULONG OnNotify(const std::vector<NOTIFICATION>& Notifications) override {
    std::lock_guard Lock(FMutex);
    for (const auto& N : Notifications) FEvents.push_back(N);
    FThreads.push_back(std::this_thread::get_id());
    FChanged.notify_all();
    return 0;
  }
  // Waits (generously: this is no measure of speed) until Done says the events are complete.
  template <class TDone>
  bool WaitFor(TDone Done) {
    std::unique_lock Lock(FMutex);
    return FChanged.wait_for(Lock, std::chrono::seconds(30), [&] { return Done(FEvents); });
  }
  std::vector<NOTIFICATION> Events() {
    std::lock_guard Lock(FMutex);
    return FEvents;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard Lock(FMutex);
    return FThreads;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<NOTIFICATION> FEvents;
  std::vector<std::thread::id> FThreads;
};

class TPlatMaildirNotifyTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    TPlatMaildirNotifier::SetListingHook(nullptr);
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
  }

  std::shared_ptr<IMsgStore> Logon(const TMapiTestStore& Tree, const std::string& Profile) {
    return LogonMapiTestStore(Tree, Profile, FSession);
  }

  std::string FolderId(IMsgStore& Store, const std::string& Name) {
    ULONG Type = 0;
    LPUNKNOWN Object;
    SPropValue Top;
    EXPECT_EQ(HrGetOneProp(&Store, PR_IPM_SUBTREE_ENTRYID, Top), S_OK);
    EXPECT_EQ(Store.OpenEntry(Top.bin, nullptr, 0, Type, Object), S_OK);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetHierarchyTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (auto& R : Rows.aRow)
      if (R.lpProps[1].lpszA() == Name) return R.lpProps[0].bin;
    return {};
  }

  // The entry ids of a folder's contents table, in its order.
  std::vector<std::string> ListedIds(IMsgStore& Store, const std::string& FolderEntryId) {
    ULONG Type = 0;
    LPUNKNOWN Object;
    EXPECT_EQ(Store.OpenEntry(FolderEntryId, nullptr, 0, Type, Object), S_OK);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetContentsTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    std::vector<std::string> Ids;
    for (auto& R : Rows.aRow) Ids.push_back(R.lpProps[0].bin);
    return Ids;
  }

  // Every folder below the IPM subtree by path ("Work/2026"), with its entry id.
  std::map<std::string, std::string> FolderIds(IMsgStore& Store) {
    std::map<std::string, std::string> Out;
    SPropValue Top;
    EXPECT_EQ(HrGetOneProp(&Store, PR_IPM_SUBTREE_ENTRYID, Top), S_OK);
    auto Walk = [&](auto& Self, const std::string& EntryId, const std::string& Path) -> void {
      ULONG Type = 0;
      LPUNKNOWN Object;
      ASSERT_EQ(Store.OpenEntry(EntryId, nullptr, 0, Type, Object), S_OK);
      std::shared_ptr<IMAPITable> Table;
      ASSERT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetHierarchyTable(0, Table), S_OK);
      SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A};
      SRowSet Rows;
      ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
      for (auto& R : Rows.aRow) {
        const std::string Sub = (Path.empty() ? "" : Path + "/") + R.lpProps[1].lpszA();
        Out[Sub] = R.lpProps[0].bin;
        Self(Self, R.lpProps[0].bin, Sub);
      }
    };
    Walk(Walk, Top.bin, "");
    return Out;
  }

  std::shared_ptr<IMAPIFolder> OpenFolder(IMsgStore& Store, const std::string& EntryId) {
    ULONG Type = 0;
    LPUNKNOWN Object;
    EXPECT_EQ(Store.OpenEntry(EntryId, nullptr, MAPI_MODIFY, Type, Object), S_OK);
    return std::dynamic_pointer_cast<IMAPIFolder>(Object);
  }

  std::shared_ptr<TRecordingSink> Watch(IMsgStore& Store, ULONG& Connection) {
    auto Sink = std::make_shared<TRecordingSink>();
    EXPECT_EQ(Store.Advise("", fnevCriticalError | fnevObjectCreated | fnevObjectDeleted | fnevObjectModified |
                                   fnevObjectMoved,
                           Sink, Connection),
              S_OK);
    return Sink;
  }

  // Waits (a minute at most) until the reader's first listing has ended, which
  // ListingDone() says once ExpectListing was called before Advise.
  void ExpectListing() {
    TPlatMaildirNotifier::SetListingHook([this](const std::string&, size_t Done, size_t Count) {
      if (Done < Count) return;
      std::lock_guard Lock(FListingMutex);
      FListed = true;
      FListingChanged.notify_all();
    });
  }
  bool ListingDone() {
    std::unique_lock Lock(FListingMutex);
    return FListingChanged.wait_for(Lock, std::chrono::seconds(60), [&] { return FListed; });
  }

  std::shared_ptr<IMAPISession> FSession;
  std::mutex FListingMutex;
  std::condition_variable FListingChanged;
  bool FListed = false;
};

size_t CountOf(const std::vector<NOTIFICATION>& Events, ULONG Type, ULONG ObjType) {
  size_t N = 0;
  for (const auto& E : Events) N += E.ulEventType == Type && E.obj.ulObjType == ObjType;
  return N;
}

// The folder events of one type: entry id -> parent id.
std::map<std::string, std::string> FolderEvents(const std::vector<NOTIFICATION>& Events,
                                                ULONG Type) {
  std::map<std::string, std::string> Out;
  for (const auto& E : Events)
    if (E.obj.ulObjType == MAPI_FOLDER && E.ulEventType == Type)
      Out[E.obj.lpEntryID] = E.obj.lpParentID;
  return Out;
}

// The message events of one entry id, in order.
std::vector<NOTIFICATION> EventsOf(const std::vector<NOTIFICATION>& Events, const std::string& Id) {
  std::vector<NOTIFICATION> Out;
  for (const auto& E : Events)
    if (E.obj.ulObjType == MAPI_MESSAGE && E.obj.lpEntryID == Id) Out.push_back(E);
  return Out;
}

void Rename(const std::filesystem::path& From, const std::filesystem::path& To) {
  ASSERT_EQ(std::rename(From.c_str(), To.c_str()), 0) << From << " -> " << To;
}

TEST_F(TPlatMaildirNotifyTest, AnotherProcessesChangesArriveAsCreatedModifiedMovedAndDeleted) {
  TMapiTestStore Tree("notify");
  Tree.MakeFolder(".Archive");
  auto Store = Logon(Tree, "Notify");
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  std::string Archive = FolderId(*Store, "Archive");
  auto Sink = std::make_shared<TRecordingSink>();
  ULONG Connection = 0;
  ASSERT_EQ(Store->Advise("", fnevCriticalError | fnevObjectCreated | fnevObjectDeleted | fnevObjectModified |
                                  fnevObjectMoved | fnevObjectCopied,
                          Sink, Connection),
            S_OK);
  EXPECT_NE(Connection, 0u);

  const std::string Unique = TMapiTestStore::UniqueName(7);
  // As a mail program delivers, reads, files and removes a message.
  ASSERT_TRUE(Tree.DeliverReadFileRemoveElsewhere(Unique, ".Archive"));

  ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) {
    return CountOf(E, fnevObjectDeleted, MAPI_MESSAGE) > 0;
  }));
  std::vector<NOTIFICATION> Events = Sink->Events();
  std::string Id;
  ASSERT_EQ(Events.size(), 4u);
  EXPECT_EQ(Events[0].ulEventType, fnevObjectCreated);
  EXPECT_EQ(Events[0].obj.lpParentID, Inbox);
  Id = Events[0].obj.lpEntryID;
  EXPECT_EQ(Events[1].ulEventType, fnevObjectModified);
  EXPECT_EQ(Events[1].obj.lpEntryID, Id);
  EXPECT_EQ(Events[2].ulEventType, fnevObjectMoved);
  EXPECT_EQ(Events[2].obj.lpEntryID, Id);
  EXPECT_EQ(Events[2].obj.lpOldID, Id);
  EXPECT_EQ(Events[2].obj.lpParentID, Archive);
  EXPECT_EQ(Events[2].obj.lpOldParentID, Inbox);
  EXPECT_EQ(Events[3].ulEventType, fnevObjectDeleted);
  EXPECT_EQ(Events[3].obj.lpEntryID, Id);
  EXPECT_EQ(Events[3].obj.lpParentID, Archive);
  for (const auto& E : Events) EXPECT_EQ(E.obj.ulObjType, MAPI_MESSAGE);
  // Never on the caller's thread.
  for (auto T : Sink->Threads()) EXPECT_NE(T, std::this_thread::get_id());

  // A new folder directory is a folder object.
  Tree.MakeFolder(".Projects");
  ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) {
    return CountOf(E, fnevObjectCreated, MAPI_FOLDER) > 0;
  }));
  EXPECT_EQ(Sink->Events().back().obj.lpEntryID, FolderId(*Store, "Projects"));

  // After Unadvise nothing more arrives; a second Unadvise is refused.
  ASSERT_EQ(Store->Unadvise(Connection), S_OK);
  EXPECT_EQ(Store->Unadvise(Connection), MAPI_E_NOT_FOUND);
}

TEST_F(TPlatMaildirNotifyTest, SideDatabaseWritesAreModifiedEventsAndSinksSeeOnlyTheirMask) {
  TMapiTestStore Tree("notifyside");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("One"));
  auto Store = Logon(Tree, "NotifySide");
  auto Modified = std::make_shared<TRecordingSink>();
  auto Created = std::make_shared<TRecordingSink>();
  ULONG C1 = 0, C2 = 0;
  ASSERT_EQ(Store->Advise("", fnevObjectModified, Modified, C1), S_OK);
  ASSERT_EQ(Store->Advise("", fnevObjectCreated, Created, C2), S_OK);
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  ULONG Type = 0;
  LPUNKNOWN Object;
  ASSERT_EQ(Store->OpenEntry(Inbox, nullptr, 0, Type, Object), S_OK);
  std::shared_ptr<IMAPITable> Table;
  ASSERT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetContentsTable(0, Table), S_OK);
  SPropTagArray Cols{PR_ENTRYID};
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
  ASSERT_EQ(Rows.cRows(), 1u);
  const std::string MessageId = Rows.aRow[0].lpProps[0].bin;
  ASSERT_EQ(Store->OpenEntry(MessageId, nullptr, MAPI_MODIFY, Type, Object), S_OK);
  auto Message = std::dynamic_pointer_cast<IMessage>(Object);
  ASSERT_EQ(Message->SetProps({SPropValue::Long(PROP_TAG(PT_LONG, 0x8123), 1)}), S_OK);
  ASSERT_EQ(Message->SaveChanges(0), S_OK);
  ASSERT_TRUE(Modified->WaitFor([](const std::vector<NOTIFICATION>& E) { return !E.empty(); }));
  EXPECT_EQ(Modified->Events()[0].obj.lpEntryID, MessageId);
  EXPECT_EQ(Modified->Events()[0].obj.lpParentID, Inbox);
  // Delivered to the other sink only what it asked for: a later creation.
  Tree.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("Two"));
  ASSERT_TRUE(Created->WaitFor([](const std::vector<NOTIFICATION>& E) { return !E.empty(); }));
  for (const auto& E : Created->Events()) EXPECT_EQ(E.ulEventType, fnevObjectCreated);
  EXPECT_EQ(Store->Unadvise(C1), S_OK);
  EXPECT_EQ(Store->Unadvise(C2), S_OK);
}

// A filter that makes a folder and files a message into it at once: the message is there before
// the notifier watches the folder's cur/ and new/, and is reported all the same. Made in place
// the race is the filter's; renamed in whole (made elsewhere) the message is always first.
TEST_F(TPlatMaildirNotifyTest, AMessageInANewFolderIsReportedHoweverFastItCame) {
  for (bool Whole : {false, true}) {
    SCOPED_TRACE(Whole ? "folder renamed into the store whole" : "folder made in place");
    TMapiTestStore Tree(Whole ? "notifywhole" : "notifyplace");
    auto Store = Logon(Tree, Whole ? "NotifyWhole" : "NotifyPlace");
    ULONG Connection = 0;
    auto Sink = Watch(*Store, Connection);
    const std::string Unique = TMapiTestStore::UniqueName(3);
    if (Whole) {
      TMapiTestStore Elsewhere("notifyelsewhere");
      Elsewhere.AddMessage("", Unique, TMapiTestStore::Message("Filed"), "", true);
      Rename(Elsewhere.Root(), Tree.Root() / ".Filed");
    } else {
      Tree.MakeFolder(".Filed");
      std::ofstream(Tree.Root() / ".Filed" / "tmp" / Unique) << TMapiTestStore::Message("Filed");
      Rename(Tree.Root() / ".Filed" / "tmp" / Unique, Tree.Root() / ".Filed" / "new" / Unique);
    }
    ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) {
      return CountOf(E, fnevObjectCreated, MAPI_MESSAGE) > 0 && CountOf(E, fnevObjectCreated, MAPI_FOLDER) > 0;
    }));
    const std::string Filed = FolderId(*Store, "Filed");
    const std::vector<std::string> Listed = ListedIds(*Store, Filed);
    ASSERT_EQ(Listed.size(), 1u);
    for (const auto& E : Sink->Events()) {
      if (E.obj.ulObjType != MAPI_MESSAGE) continue;
      EXPECT_EQ(E.ulEventType, fnevObjectCreated);
      EXPECT_EQ(E.obj.lpEntryID, Listed[0]);
      EXPECT_EQ(E.obj.lpParentID, Filed);
    }
    ASSERT_EQ(Store->Unadvise(Connection), S_OK);
  }
}

// A file rewritten where it lies (an editor, a tool that mends headers) is the same message
// changed; a file written straight into cur/ is still a new one.
TEST_F(TPlatMaildirNotifyTest, AFileRewrittenInPlaceIsModifiedAndAFileWrittenInPlaceIsCreated) {
  TMapiTestStore Tree("notifyrewrite");
  const auto Old = Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Old"));
  auto Store = Logon(Tree, "NotifyRewrite");
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  const std::string OldId = ListedIds(*Store, Inbox).at(0);
  ULONG Connection = 0;
  auto Sink = Watch(*Store, Connection);
  std::ofstream(Old, std::ios::binary | std::ios::trunc) << TMapiTestStore::Message("Old, mended");
  ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) { return !E.empty(); }));
  Tree.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("New"));
  ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) { return E.size() >= 2; }));
  const std::vector<std::string> Listed = ListedIds(*Store, Inbox);
  ASSERT_EQ(Listed.size(), 2u);
  const std::vector<NOTIFICATION> Events = Sink->Events();
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[0].ulEventType, fnevObjectModified);
  EXPECT_EQ(Events[0].obj.lpEntryID, OldId);
  EXPECT_EQ(Events[1].ulEventType, fnevObjectCreated);
  EXPECT_EQ(Events[1].obj.lpEntryID, Listed[1]);
  ASSERT_EQ(Store->Unadvise(Connection), S_OK);
}

// Files that share a unique name have entry ids of their own; an event about one of them names
// the id its folder lists for it, not the other file's.
TEST_F(TPlatMaildirNotifyTest, AnEventOfADuplicateNamedFileNamesItsListedEntryId) {
  TMapiTestStore Tree("notifydup");
  Tree.MakeFolder(".Archive");
  const std::string Unique = TMapiTestStore::UniqueName(5);
  Tree.AddMessage("", Unique, TMapiTestStore::Message("First"));
  const auto Second = Tree.AddMessage("", Unique, TMapiTestStore::Message("Copy"), "S");
  const auto Filed = Tree.AddMessage(".Archive", Unique, TMapiTestStore::Message("Filed"));
  auto Store = Logon(Tree, "NotifyDup");
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  const std::string Archive = FolderId(*Store, "Archive");
  const std::vector<std::string> InInbox = ListedIds(*Store, Inbox);
  const std::vector<std::string> InArchive = ListedIds(*Store, Archive);
  ASSERT_EQ(InInbox.size(), 2u);
  ASSERT_EQ(InArchive.size(), 1u);
  ULONG Connection = 0;
  auto Sink = Watch(*Store, Connection);
  // The copy beside the original is flagged, then removed; the archived one is read.
  Rename(Second, Second.string() + "F");
  Rename(Filed, Filed.string() + "S");
  ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) { return E.size() >= 2; }));
  std::filesystem::remove(Second.string() + "F");
  ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) { return E.size() >= 3; }));
  const std::vector<NOTIFICATION> Events = Sink->Events();
  ASSERT_EQ(Events.size(), 3u);
  const auto Copy = EventsOf(Events, InInbox[1]);
  ASSERT_EQ(Copy.size(), 2u);
  EXPECT_EQ(Copy[0].ulEventType, fnevObjectModified);
  EXPECT_EQ(Copy[0].obj.lpParentID, Inbox);
  EXPECT_EQ(Copy[1].ulEventType, fnevObjectDeleted);
  const auto Archived = EventsOf(Events, InArchive[0]);
  ASSERT_EQ(Archived.size(), 1u);
  EXPECT_EQ(Archived[0].ulEventType, fnevObjectModified);
  EXPECT_EQ(Archived[0].obj.lpParentID, Archive);
  EXPECT_TRUE(EventsOf(Events, InInbox[0]).empty());
  ASSERT_EQ(Store->Unadvise(Connection), S_OK);
}

// A lost queue (a large import, a "mv" of many files) is made good: the store is read again
// and each change is said as its event would have said it, once, and no error is left for a
// caller to act on. A fault plan rule makes every read of the queue count as an overflow, so
// none of these changes' own events is seen.
TEST_F(TPlatMaildirNotifyTest, AfterAnOverflowTheChangesAreReportedAsOrdinaryEvents) {
  TMapiTestStore Tree("notifyoverflow");
  Tree.MakeFolder(".Archive");
  std::vector<std::filesystem::path> Files;
  for (int N = 1; N <= 4; ++N)
    Files.push_back(Tree.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("M" + std::to_string(N))));
  auto Store = Logon(Tree, "NotifyOverflow");
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  const std::string Archive = FolderId(*Store, "Archive");
  const std::vector<std::string> Before = ListedIds(*Store, Inbox);
  ASSERT_EQ(Before.size(), 4u);
  ULONG Connection = 0;
  ExpectListing();
  auto Sink = Watch(*Store, Connection);
  // What the lost events said is found by comparing with the reader's first listing.
  ASSERT_TRUE(ListingDone());
  TPlatMapiFaultPlan::Instance().Fail("Notifier:NotifyOverflow", "read", E_FAIL);

  Rename(Files[0], Files[0].string() + "S");                               // read: modified
  Rename(Files[1], Tree.Root() / ".Archive" / "cur" / Files[1].filename());  // filed: moved
  std::filesystem::remove(Files[2]);                                       // removed: deleted
  Tree.AddMessage("", TMapiTestStore::UniqueName(9), TMapiTestStore::Message("M9"), "", true);
  // Files[3] is left as it is: nothing is said of it.

  ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) {
    return CountOf(E, fnevObjectModified, MAPI_MESSAGE) && CountOf(E, fnevObjectMoved, MAPI_MESSAGE) &&
           CountOf(E, fnevObjectDeleted, MAPI_MESSAGE) && CountOf(E, fnevObjectCreated, MAPI_MESSAGE);
  }));
  TPlatMapiFaultPlan::Instance().Clear();
  const std::vector<NOTIFICATION> Events = Sink->Events();
  for (const auto& E : Events) EXPECT_NE(E.ulEventType, fnevCriticalError);
  struct TCase {
    const char* What;
    std::string Id;
    ULONG Type;
    std::string Parent, OldParent;
  };
  const std::vector<std::string> Now = ListedIds(*Store, Inbox);
  ASSERT_EQ(Now.size(), 3u);  // Files[0], Files[3] and the new one, in time order
  const TCase Cases[] = {
      {"read", Before[0], fnevObjectModified, Inbox, ""},
      {"filed", Before[1], fnevObjectMoved, Archive, Inbox},
      {"removed", Before[2], fnevObjectDeleted, Inbox, ""},
      {"untouched", Before[3], 0, "", ""},
      {"delivered", Now[2], fnevObjectCreated, Inbox, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const auto Mine = EventsOf(Events, C.Id);
    if (C.Type == 0) {
      EXPECT_TRUE(Mine.empty());
      continue;
    }
    ASSERT_EQ(Mine.size(), 1u);
    EXPECT_EQ(Mine[0].ulEventType, C.Type);
    EXPECT_EQ(Mine[0].obj.lpParentID, C.Parent);
    if (C.Type == fnevObjectMoved) {
      EXPECT_EQ(Mine[0].obj.lpOldID, C.Id);
      EXPECT_EQ(Mine[0].obj.lpOldParentID, C.OldParent);
    }
  }
  ASSERT_EQ(Store->Unadvise(Connection), S_OK);
}

// A parent without a directory (".Work" of ".Work.2026.Q4") comes as a folder with its first
// subfolder and goes with its last, as another program's folders come and go.
// Advise returns once the folders are watched; what they hold is listed on the reader thread.
// Changes made while that listing runs (in folders listed before and after them) wait in the
// queue and are reported once it ends.
TEST_F(TPlatMaildirNotifyTest, AdviseDoesNotWaitForTheListingAndChangesDuringItAreReported) {
  TMapiTestStore Tree("notifylisting");
  for (const char* Dir : {".A", ".B", ".C"}) Tree.MakeFolder(Dir);
  const auto Read = Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("read"));
  const auto Gone = Tree.AddMessage(".C", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("gone"));
  auto Store = Logon(Tree, "NotifyListing");
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  const std::string C = FolderId(*Store, "C");
  const std::vector<std::string> Before = ListedIds(*Store, Inbox);
  ASSERT_EQ(Before.size(), 1u);

  // The listing stops before its second folder until Advise has returned and the store has
  // changed.
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Advised = false, Released = false, HeldOnCaller = false, WaitedInVain = false;
  std::vector<size_t> Calls;
  const std::thread::id Caller = std::this_thread::get_id();
  TPlatMaildirNotifier::SetListingHook([&](const std::string&, size_t Done, size_t Count) {
    std::unique_lock Lock(Mutex);
    Calls.push_back(Done);
    if (Done != 1 || Count != 4) return;
    HeldOnCaller = std::this_thread::get_id() == Caller;
    if (!Changed.wait_for(Lock, std::chrono::seconds(60), [&] { return Advised; })) WaitedInVain = true;
    Changed.wait_for(Lock, std::chrono::seconds(60), [&] { return Released; });
  });
  ULONG Connection = 0;
  auto Sink = Watch(*Store, Connection);
  {
    std::lock_guard Lock(Mutex);
    Advised = true;
  }
  Changed.notify_all();
  // The store changes while the listing waits: a message read in the Inbox, one removed from
  // .C, one delivered to .B.
  Rename(Read, Read.string() + "S");
  std::filesystem::remove(Gone);
  Tree.AddMessage(".B", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("new"), "", true);
  {
    std::lock_guard Lock(Mutex);
    Released = true;
  }
  Changed.notify_all();

  ASSERT_TRUE(Sink->WaitFor([](const std::vector<NOTIFICATION>& E) {
    return CountOf(E, fnevObjectModified, MAPI_MESSAGE) && CountOf(E, fnevObjectDeleted, MAPI_MESSAGE) &&
           CountOf(E, fnevObjectCreated, MAPI_MESSAGE);
  }));
  {
    std::lock_guard Lock(Mutex);
    EXPECT_FALSE(HeldOnCaller) << "the listing ran on the thread that called Advise";
    EXPECT_FALSE(WaitedInVain) << "Advise waited for the listing";
    EXPECT_EQ(Calls, (std::vector<size_t>{0, 1, 2, 3, 4}));
  }
  const std::vector<NOTIFICATION> Events = Sink->Events();
  const auto OfRead = EventsOf(Events, Before[0]);
  ASSERT_EQ(OfRead.size(), 1u);
  EXPECT_EQ(OfRead[0].ulEventType, fnevObjectModified);
  EXPECT_EQ(OfRead[0].obj.lpParentID, Inbox);
  size_t Deleted = 0;
  for (const auto& E : Events)
    if (E.ulEventType == fnevObjectDeleted && E.obj.ulObjType == MAPI_MESSAGE) {
      ++Deleted;
      EXPECT_EQ(E.obj.lpParentID, C);
    }
  EXPECT_EQ(Deleted, 1u);
  ASSERT_EQ(Store->Unadvise(Connection), S_OK);
}

TEST_F(TPlatMaildirNotifyTest, AMissingParentComesWithItsFirstSubfolderAndGoesWithItsLast) {
  TMapiTestStore Tree("notifymissing");
  auto Store = Logon(Tree, "NotifyMissing");
  SPropValue Top;
  ASSERT_EQ(HrGetOneProp(Store.get(), PR_IPM_SUBTREE_ENTRYID, Top), S_OK);
  ULONG Connection = 0;
  auto Sink = Watch(*Store, Connection);
  auto Folders = [](ULONG Type, size_t Count) {
    return [Type, Count](const std::vector<NOTIFICATION>& E) {
      return CountOf(E, Type, MAPI_FOLDER) >= Count;
    };
  };

  Tree.MakeFolder(".Work.2026.Q4");
  ASSERT_TRUE(Sink->WaitFor(Folders(fnevObjectCreated, 3)));
  auto Ids = FolderIds(*Store);
  EXPECT_EQ(FolderEvents(Sink->Events(), fnevObjectCreated),
            (std::map<std::string, std::string>{{Ids["Work"], Top.bin},
                                                {Ids["Work/2026"], Ids["Work"]},
                                                {Ids["Work/2026/Q4"], Ids["Work/2026"]}}));
  Tree.MakeFolder(".Work.2025.Q4");
  ASSERT_TRUE(Sink->WaitFor(Folders(fnevObjectCreated, 5)));
  Ids = FolderIds(*Store);
  ASSERT_EQ(Ids.size(), 6u);
  EXPECT_EQ(FolderEvents(Sink->Events(), fnevObjectCreated)[Ids["Work/2025/Q4"]], Ids["Work/2025"]);
  EXPECT_EQ(CountOf(Sink->Events(), fnevObjectCreated, MAPI_FOLDER), 5u) << "the parent came once";

  std::filesystem::remove_all(Tree.Root() / ".Work.2026.Q4");
  ASSERT_TRUE(Sink->WaitFor(Folders(fnevObjectDeleted, 2)));
  EXPECT_EQ(FolderEvents(Sink->Events(), fnevObjectDeleted),
            (std::map<std::string, std::string>{{Ids["Work/2026/Q4"], Ids["Work/2026"]},
                                                {Ids["Work/2026"], Ids["Work"]}}))
      << "the parent stays while a folder below it is there";
  std::filesystem::remove_all(Tree.Root() / ".Work.2025.Q4");
  ASSERT_TRUE(Sink->WaitFor(Folders(fnevObjectDeleted, 5)));
  const auto Deleted = FolderEvents(Sink->Events(), fnevObjectDeleted);
  EXPECT_EQ(Deleted.size(), 5u);
  EXPECT_EQ(Deleted.count(Ids["Work"]) ? Deleted.at(Ids["Work"]) : "", Top.bin);
  EXPECT_EQ(FolderIds(*Store), (std::map<std::string, std::string>{{"Inbox", Ids["Inbox"]}}));
  ASSERT_EQ(Store->Unadvise(Connection), S_OK);
}

// A missing parent that gets its directory or loses it again (moved out of the store while its
// subfolder stays) is the same folder throughout: no folder event, and its messages come and go
// as messages. Renamed in whole, the directory's message is seen by no watch: only the folder's
// new listing tells of it.
TEST_F(TPlatMaildirNotifyTest, AMissingParentThatGetsOrLosesItsDirectoryStaysTheSameFolder) {
  TMapiTestStore Tree("notifyfilemissing");
  Tree.MakeFolder(".Work.Sub");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Filed"));
  auto Store = Logon(Tree, "NotifyFileMissing");
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  const std::string Work = FolderId(*Store, "Work");
  const std::vector<std::string> InInbox = ListedIds(*Store, Inbox);
  ASSERT_EQ(InInbox.size(), 1u);
  ULONG Connection = 0;
  auto Sink = Watch(*Store, Connection);
  // An event of the message Id ("": of any message) in Work.
  auto InWork = [&](const std::string& Id, ULONG Types) {
    return [&, Id, Types](const std::vector<NOTIFICATION>& Events) {
      for (const auto& E : Events)
        if (E.obj.ulObjType == MAPI_MESSAGE && (Id.empty() || E.obj.lpEntryID == Id) &&
            (E.ulEventType & Types) && E.obj.lpParentID == Work)
          return true;
      return false;
    };
  };

  TMapiTestStore Elsewhere("notifyworkelsewhere");
  Elsewhere.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("Arrived"), "",
                       true);
  Rename(Elsewhere.Root(), Tree.Root() / ".Work");
  ASSERT_TRUE(Sink->WaitFor(InWork("", fnevObjectCreated)));
  const std::vector<std::string> Arrived = ListedIds(*Store, Work);
  ASSERT_EQ(Arrived.size(), 1u);
  EXPECT_EQ(EventsOf(Sink->Events(), Arrived[0]).size(), 1u) << "named as the folder lists it";
  EXPECT_EQ(FolderId(*Store, "Work"), Work);

  Rename(Tree.Root() / ".Work", Tree.Root() / "tmp" / "work-elsewhere");
  ASSERT_TRUE(Sink->WaitFor(InWork(Arrived[0], fnevObjectDeleted)));
  EXPECT_EQ(FolderId(*Store, "Work"), Work);
  EXPECT_TRUE(ListedIds(*Store, Work).empty());

  // Filed by the provider, which makes the directory first.
  ASSERT_EQ(OpenFolder(*Store, Inbox)
                ->CopyMessages({InInbox[0]}, OpenFolder(*Store, Work).get(), MESSAGE_MOVE),
            S_OK);
  // Moved when the new directory was watched in time, else created there when first listed.
  ASSERT_TRUE(Sink->WaitFor(InWork(InInbox[0], fnevObjectMoved | fnevObjectCreated)));
  EXPECT_EQ(ListedIds(*Store, Work), InInbox);
  for (const auto& E : Sink->Events())
    EXPECT_FALSE(E.obj.ulObjType == MAPI_FOLDER && E.obj.lpEntryID == Work)
        << "event " << E.ulEventType;
  ASSERT_EQ(Store->Unadvise(Connection), S_OK);
}

}  // namespace
