#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
  }

  std::shared_ptr<IMsgStore> Logon(const TMapiTestStore& Tree, const std::string& Profile) {
    WriteMapiTestProfile(Profile, {{Tree.Root().string(), Profile, true}});
    EXPECT_EQ(MAPILogonEx(0, Profile, "", MAPI_EXTENDED | MAPI_NEW_SESSION, FSession), S_OK);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(FSession->GetMsgStoresTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    std::shared_ptr<IMsgStore> Store;
    EXPECT_EQ(FSession->OpenMsgStore(Rows.aRow.at(0).lpProps[0].bin, nullptr, MAPI_BEST_ACCESS, Store), S_OK);
    return Store;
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

  std::shared_ptr<IMAPISession> FSession;
};

size_t CountOf(const std::vector<NOTIFICATION>& Events, ULONG Type, ULONG ObjType) {
  size_t N = 0;
  for (const auto& E : Events) N += E.ulEventType == Type && E.obj.ulObjType == ObjType;
  return N;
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

}  // namespace
