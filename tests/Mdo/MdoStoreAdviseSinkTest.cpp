// The store's notification sink: real events of another process, the program's simulated
// events, and the sink's life with the store.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Mdo/MdoFolder.h"
#include "Mdo/MdoItemUpdater.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "tests/Mdo/MdoItemTestStore.h"

namespace {

struct TSeenEvent {
  ULONG Type;
  OBJECT_NOTIFICATION Info;
  bool Simulated;
  std::thread::id Thread;
};

// Records what a sink hands its handlers.
class TSinkRecorder {
 public:
  // Both handlers hold this recorder's address, so the recorder must outlive any event the sink
  // can still hand over. They take the lock because real events arrive on another thread than
  // simulated ones.
  void Attach(TMdoStoreAdviseSink& Sink) {
    Sink.SetOnObjectEvent([this](TMdoStore* Store, ULONG Type, const OBJECT_NOTIFICATION& Info, bool Simulated) {
      std::lock_guard Lock(FMutex);
      FStores.push_back(Store);
      FEvents.push_back({Type, Info, Simulated, std::this_thread::get_id()});
      FChanged.notify_all();
    });
    // Errors are counted without waking FChanged, so WaitFor cannot be used to wait for one.
    Sink.SetOnErrorEvent([this](TMdoStore*, ULONG, const ERROR_NOTIFICATION&) {
      std::lock_guard Lock(FMutex);
      ++FErrors;
    });
  }
  // Waits generously (this is no measure of speed) until Done says the events are complete.
  template <class TDone>
  bool WaitFor(TDone Done) {
    // Done runs with FMutex held and gets FEvents directly; calling Events() from inside it would
    // lock the same mutex twice on one thread. The result is false if 30 seconds pass first, so
    // callers must check it.
    std::unique_lock Lock(FMutex);
    return FChanged.wait_for(Lock, std::chrono::seconds(30), [&] { return Done(FEvents); });
  }
  std::vector<TSeenEvent> Events() {
    std::lock_guard Lock(FMutex);
    return FEvents;
  }
  std::vector<TMdoStore*> Stores() {
    std::lock_guard Lock(FMutex);
    return FStores;
  }
  int Errors() {
    std::lock_guard Lock(FMutex);
    return FErrors;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TSeenEvent> FEvents;
  std::vector<TMdoStore*> FStores;
  int FErrors = 0;
};

size_t CountOf(const std::vector<TSeenEvent>& Events, ULONG Type) {
  size_t N = 0;
  for (const auto& E : Events) N += E.Type == Type;
  return N;
}

class TMdoStoreAdviseSinkTest : public TMdoItemTest {
 protected:
  void SetUp() override {
    TMdoItemTest::SetUp();
    // The undo stack is a singleton, so it is freed both before and after a test to keep one
    // test's undo entries out of the next.
    TMdoUndoStack::FreeSingleton();
  }
  void TearDown() override {
    TMdoUndoStack::FreeSingleton();
    TMdoItemTest::TearDown();
  }

  // Creates, hooks and registers the store's sink as the event queue does.
  std::shared_ptr<TMdoStoreAdviseSink> Subscribe(TMdoStore* Store, TSinkRecorder& Recorder) {
    // The handlers go in before Advise: from registration on, events may come from another thread,
    // and one that came before Attach would go unrecorded.
    Store->CreateAdviseSink();
    auto Sink = Store->GetAdviseSink();
    EXPECT_TRUE(Sink);
    // ASSERT_TRUE cannot be used in a function that returns a value, so null is returned and the
    // callers assert on it.
    if (!Sink) return nullptr;
    Recorder.Attach(*Sink);
    Sink->Advise();
    EXPECT_TRUE(Sink->IsRegistered());
    return Sink;
  }

  // A later folder of the same name would overwrite an earlier id, and no match leaves the result
  // empty, so a caller has to check for that.
  std::string FolderId(TMdoStore* Store, const std::string& Name) {
    TMdoFolders Tree(Store);
    std::string Id;
    Tree.Iterate([&](TMdoFolder* F, void*) {
      if (F->GetNameA() == Name) Id = F->FEntryIdString;
    }, nullptr);
    return Id;
  }
};

TEST_F(TMdoStoreAdviseSinkTest, AnotherProcessesChangesReachTheHandlerAsCreatedModifiedMovedAndDeleted) {
  TMapiTestStore Tree("sinkreal");
  Tree.MakeFolder(".Archive");
  TMdoStore* Store = Logon(Tree, "SinkReal");
  const std::string Archive = FolderId(Store, "Archive");
  ASSERT_FALSE(Archive.empty());
  TSinkRecorder Recorder;
  auto Sink = Subscribe(Store, Recorder);
  ASSERT_TRUE(Sink);

  const std::string Unique = TMapiTestStore::UniqueName(11);
  // As a mail program delivers, reads, files and removes a message.
  ASSERT_TRUE(Tree.DeliverReadFileRemoveElsewhere(Unique, ".Archive"));

  // The removal is the last of the four steps, so once its event is in, the three before it are
  // too, and the exact count below can be checked.
  ASSERT_TRUE(Recorder.WaitFor([](const std::vector<TSeenEvent>& E) { return CountOf(E, fnevObjectDeleted) > 0; }));
  const std::vector<TSeenEvent> Events = Recorder.Events();
  ASSERT_EQ(Events.size(), 4u);
  const ULONG Expected[] = {fnevObjectCreated, fnevObjectModified, fnevObjectMoved, fnevObjectDeleted};
  const std::string Id = Events[0].Info.lpEntryID;
  for (size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Events[I].Type, Expected[I]) << I;
    EXPECT_EQ(Events[I].Info.ulObjType, MAPI_MESSAGE) << I;
    EXPECT_EQ(Events[I].Info.lpEntryID, Id) << "a message keeps its entry id: " << I;
    EXPECT_FALSE(Events[I].Simulated) << I;
    EXPECT_NE(Events[I].Thread, std::this_thread::get_id()) << "never on the caller's thread: " << I;
  }
  EXPECT_EQ(Events[0].Info.lpParentID, Store->FInboxEntryIdString);
  EXPECT_EQ(Events[2].Info.lpParentID, Archive);
  EXPECT_EQ(Events[2].Info.lpOldParentID, Store->FInboxEntryIdString);
  EXPECT_EQ(Events[3].Info.lpParentID, Archive);
  for (TMdoStore* S : Recorder.Stores()) EXPECT_EQ(S, Store);

  // After DeleteAdviseSink nothing more reaches the handler, real or simulated.
  Store->DeleteAdviseSink();
  EXPECT_FALSE(Store->GetAdviseSink());
  // The local shared_ptr keeps the sink object alive after the store has let go of it, so it can
  // still be asked and told to simulate an event.
  EXPECT_FALSE(Sink->IsRegistered());
  Tree.AddMessage("", TMapiTestStore::UniqueName(12), TMapiTestStore::Message("Late"));
  Sink->SimulateModifyEvent(MAPI_MESSAGE, Id, Archive);
  // The reader thread has ended with the last sink, so nothing can still be under way.
  EXPECT_EQ(Recorder.Events().size(), 4u);
}

TEST_F(TMdoStoreAdviseSinkTest, SimulatedEventsCarryTheirIdsOnTheCallersThread) {
  TMapiTestStore Tree("sinksim");
  TMdoStore* Store = Logon(Tree, "SinkSim");
  TSinkRecorder Recorder;
  auto Sink = Subscribe(Store, Recorder);
  ASSERT_TRUE(Sink);
  // The ids are made-up strings that match nothing in the store: the simulated calls are expected
  // to pass them through as given.
  Sink->SimulateAddEvent(MAPI_FOLDER, "F", "A");
  Sink->SimulateDeleteEvent(MAPI_MESSAGE, "M", "A");
  Sink->SimulateModifyEvent(MAPI_MESSAGE, "M", "A");
  // The new parent comes before the old one: "B" is expected as lpParentID and "A" as
  // lpOldParentID, and the sink fills lpOldID with the same "F".
  Sink->SimulateMoveEvent(MAPI_FOLDER, "F", "B", "A");

  struct Case {
    ULONG Type, ObjType;
    const char *Id, *Parent, *OldId, *OldParent, *Why;
  };
  const Case Cases[] = {
      {fnevObjectCreated, MAPI_FOLDER, "F", "A", "", "", "a created folder"},
      {fnevObjectDeleted, MAPI_MESSAGE, "M", "A", "", "", "an item to update that is gone"},
      {fnevObjectModified, MAPI_MESSAGE, "M", "A", "", "", "a changed item"},
      {fnevObjectMoved, MAPI_FOLDER, "F", "B", "F", "A", "a moved folder: new parent, same id, old parent"},
  };
  // No waiting is needed, as a simulated event is delivered before its call returns. The rows of
  // Cases must stay in the order of the calls above, since they are compared by index.
  const std::vector<TSeenEvent> Events = Recorder.Events();
  ASSERT_EQ(Events.size(), std::size(Cases));
  for (size_t I = 0; I < Events.size(); ++I) {
    const Case& C = Cases[I];
    const TSeenEvent& E = Events[I];
    EXPECT_EQ(E.Type, C.Type) << C.Why;
    EXPECT_EQ(E.Info.ulObjType, C.ObjType) << C.Why;
    EXPECT_EQ(E.Info.lpEntryID, C.Id) << C.Why;
    EXPECT_EQ(E.Info.lpParentID, C.Parent) << C.Why;
    EXPECT_EQ(E.Info.lpOldID, C.OldId) << C.Why;
    EXPECT_EQ(E.Info.lpOldParentID, C.OldParent) << C.Why;
    EXPECT_TRUE(E.Info.lpPropTagArray.empty()) << C.Why;
    EXPECT_TRUE(E.Simulated) << C.Why;
    EXPECT_EQ(E.Thread, std::this_thread::get_id()) << C.Why;
  }
}

TEST_F(TMdoStoreAdviseSinkTest, OnNotifyPassesObjectEventsInOrderAndSkipsNewMail) {
  TMapiTestStore Tree("sinkbatch");
  TMdoStore* Store = Logon(Tree, "SinkBatch");
  TSinkRecorder Recorder;
  auto Sink = Subscribe(Store, Recorder);
  ASSERT_TRUE(Sink);
  // Of these four, entries 0 and 2 reach the object handler as "one" and "two", entry 1 is passed
  // over, and entry 3 goes to the error handler, giving two events and one error.
  std::vector<NOTIFICATION> Batch(4);
  Batch[0].ulEventType = fnevObjectCreated;
  Batch[0].obj.lpEntryID = "one";
  Batch[1].ulEventType = fnevNewMail;
  Batch[2].ulEventType = fnevObjectModified;
  Batch[2].obj.lpEntryID = "two";
  Batch[3].ulEventType = fnevCriticalError;
  EXPECT_EQ(Sink->OnNotify(Batch), S_OK);
  const auto Events = Recorder.Events();
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[0].Info.lpEntryID, "one");
  EXPECT_EQ(Events[1].Info.lpEntryID, "two");
  EXPECT_FALSE(Events[0].Simulated);
  EXPECT_EQ(Recorder.Errors(), 1);

  // A handler that raises does not cross into the notification thread.
  Sink->SetOnObjectEvent([](TMdoStore*, ULONG, const OBJECT_NOTIFICATION&, bool) { throw std::runtime_error("x"); });
  // The batch is the same as before, so the object handler throws on entry 0 and S_OK is still
  // expected.
  EXPECT_EQ(Sink->OnNotify(Batch), S_OK);
  EXPECT_NO_THROW(Sink->SimulateModifyEvent(MAPI_MESSAGE, "M", "A"));
  Store->DeleteAdviseSink();
}

TEST_F(TMdoStoreAdviseSinkTest, AStoreWithoutNotificationsGetsNoSinkAndRefusedAdviseNamesTheReason) {
  TMapiTestStore Tree("sinkno");
  TMdoStore* Store = Logon(Tree, "SinkNo");
  ASSERT_TRUE(Store->Supports(mdoStoreNotifyOK));
  // mdoStoreNotifyOK is a bit number, not a mask, so it is shifted before it is cleared here and
  // set again below.
  Store->FSupportMask &= ~(1u << mdoStoreNotifyOK);
  Store->CreateAdviseSink();
  EXPECT_FALSE(Store->GetAdviseSink());
  Store->FSupportMask |= 1u << mdoStoreNotifyOK;

  // Just the registration is made to fail. Creating the sink still succeeds, so the error surfaces
  // at Advise and not at CreateAdviseSink.
  TPlatMapiFaultPlan::Instance().Fail("Store", "Advise", MAPI_E_NO_SUPPORT);
  Store->CreateAdviseSink();
  auto Sink = Store->GetAdviseSink();
  ASSERT_TRUE(Sink);
  try {
    Sink->Advise();
    FAIL() << "Advise was refused";
  } catch (const EMdoNamedError& E) {
    const std::string Text = E.what();
    // rfind with position 0 can match only at the start, so this tests for a prefix and lets
    // further text follow it.
    EXPECT_EQ(Text.rfind("AdviseSink.Advise failed: The message store provider does not support registration for "
                         "notification through the message store.",
                         0),
              0u)
        << Text;
    // This is MAPI_E_NO_SUPPORT in hexadecimal, the code planned above.
    EXPECT_NE(Text.find("80040102"), std::string::npos) << Text;
    EXPECT_NE(Text.find("T12"), std::string::npos) << Text;
  }
  EXPECT_FALSE(Sink->IsRegistered());
  Store->DeleteAdviseSink();
}

TEST_F(TMdoStoreAdviseSinkTest, TheProgramsOwnChangesAreSimulatedWhileTheStoreIsSubscribed) {
  TMapiTestStore Tree("sinkown");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("M1"));
  TMdoStore* Store = Logon(Tree, "SinkOwn");
  Store->SetStoreId(1);
  const auto Ids = TMdoItemTest::Ids(Store, Store->FInboxEntryIdString);
  const std::string M1 = Ids.at("M1");

  // Not subscribed: the change simulates nothing (and needs no sink).
  auto MarkRead = [&](bool Unread) {
    // The updater is given up with Release instead of delete, so it must be created with new and
    // not on the stack.
    auto* U = new TMdoItemUpdater("Mark", mdoCanUndo);
    U->SetIsUnread(Unread);
    U->AddItem(Store, M1, Store->FInboxEntryIdString);
    U->Process();
    U->Release();
  };
  EXPECT_NO_THROW(MarkRead(false));

  TSinkRecorder Recorder;
  auto Sink = Subscribe(Store, Recorder);
  ASSERT_TRUE(Sink);
  // Asks for the opposite of the first call, so that the message changes again and there is
  // something to report.
  MarkRead(true);
  // The simulated event comes at once, on this thread; the store's own report follows later.
  std::vector<TSeenEvent> Mine;
  // The store's own report may already have come in on its thread, so the simulated events are
  // picked out before they are counted.
  for (const auto& E : Recorder.Events())
    if (E.Simulated) Mine.push_back(E);
  ASSERT_EQ(Mine.size(), 1u);
  EXPECT_EQ(Mine[0].Type, fnevObjectModified);
  EXPECT_EQ(Mine[0].Info.ulObjType, MAPI_MESSAGE);
  EXPECT_EQ(Mine[0].Info.lpEntryID, M1);
  EXPECT_EQ(Mine[0].Info.lpParentID, Store->FInboxEntryIdString);
  EXPECT_EQ(Mine[0].Thread, std::this_thread::get_id());
  // This wait has to come before the sink is deleted, because nothing reaches the handler after
  // that.
  ASSERT_TRUE(Recorder.WaitFor([&](const std::vector<TSeenEvent>& E) {
    for (const auto& X : E)
      if (!X.Simulated && X.Type == fnevObjectModified && X.Info.lpEntryID == M1) return true;
    return false;
  }));
  Store->DeleteAdviseSink();
}

}  // namespace
