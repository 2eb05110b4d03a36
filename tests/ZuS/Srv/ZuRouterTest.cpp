/*
 * Sends probe requests through the router to a real SQLite catalog and follows their rows and
 * events. The request's body writes rows and queues events in its session's queue; a commit keeps
 * both and an abort drops both. With immediate events the router then calls the registered
 * handlers, with deferred ones the queue waits until the main thread delivers it. A probe made
 * with true runs inside one transaction opened by the router, one made with false opens and ends
 * its own batches. Handlers are meant to run on the main thread, so worker threads hand their
 * events over.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Srv/SrvTestSupport.h"

namespace {

// What the handlers saw: "<handler>:<event kind>" in call order.
struct TSeen {
  std::mutex Lock;
  std::vector<std::string> Calls;
  std::vector<std::thread::id> Threads;
  void Add(const std::string& Who, const TZuEvent& E) {
    std::lock_guard<std::mutex> Guard(Lock);
    Calls.push_back(Who + ":" + std::to_string(int(E.Event)));
    Threads.push_back(std::this_thread::get_id());
  }
};

// Spells an expected call just as TSeen::Add records it; the two formats must stay alike.
std::string Call(const std::string& Who, TeZuEvent E) { return Who + ":" + std::to_string(int(E)); }

// Inserts V and queues the three events a small change would.
void InsertAndQueue(TSrvSession* Session, int64_t V) {
  InsertProbe(V);
  // Three different kinds, none of them zuEventBeginUpdate or zuEventEndUpdate, so an expected
  // list can tell the request's own events from the frame the delivery adds.
  Session->FEventQueue->QueueEvent(zuEventSummaryRefresh);
  Session->FEventQueue->QueueEvent(zuEventFolderFilterChange);
  Session->FEventQueue->QueueEvent(zuEventBatchUpdateBegin);
}

// What a handler that gets all of these sees after InsertAndQueue: delivery puts a begin and an
// end of update around the three queued events, five calls in all.
const std::vector<TeZuEvent> C_Delivered = {zuEventBeginUpdate, zuEventSummaryRefresh,
                                            zuEventFolderFilterChange, zuEventBatchUpdateBegin,
                                            zuEventEndUpdate};

}  // namespace

class ZuRouterTest : public TSrvCatalogTest {};

TEST_F(ZuRouterTest, ImmediateRequestDeliversAfterCommitNewestRegistrationFirst) {
  TZuSession* Session = Connect("ClientMain");
  TSeen Seen;
  std::vector<size_t> RowsSeenByHandler;
  Router->RegisterGlobalEventHandler([&](TZuEvent& E) { Seen.Add("A", E); });
  Router->RegisterFolderEventHandler([&](TZuEvent& E) {
    Seen.Add("B", E);
    RowsSeenByHandler.push_back(ProbeValues().size());
  });

  TTxnProbe Txn(true, [](TSrvSession* S) { InsertAndQueue(S, 7); });
  Txn.Process(Session, zuImmediateEvents);

  std::vector<std::string> Expected;
  // Each event goes through both handlers before the next event starts: B and A for the begin,
  // then B and A for the refresh. B comes first because it was registered last.
  for (TeZuEvent E : C_Delivered) {
    Expected.push_back(Call("B", E));
    Expected.push_back(Call("A", E));
  }
  EXPECT_EQ(Seen.Calls, Expected);
  // The handlers run after the change is in the catalog.
  EXPECT_EQ(RowsSeenByHandler, std::vector<size_t>(5, 1));
  EXPECT_EQ(ProbeValues(), std::vector<int64_t>({7}));
  EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen());
  EXPECT_FALSE(Session->FIsTransactionBusy);
}

TEST_F(ZuRouterTest, HandlersSeeOnlyTheirClassesOfEvent) {
  TZuSession* Session = Connect("ClientMain");
  TSeen Seen;
  Router->RegisterGlobalEventHandler([&](TZuEvent& E) { Seen.Add("global", E); });
  Router->RegisterFolderEventHandler([&](TZuEvent& E) { Seen.Add("folder", E); });
  Router->RegisterMessageEventHandler([&](TZuEvent& E) { Seen.Add("message", E); });
  Router->RegisterNewMailEventHandler([&](TZuEvent& E) { Seen.Add("newmail", E); });

  TTxnProbe Txn(true, [](TSrvSession* S) {
    TDbDataFolder Folder;
    Folder.FolderId = 1200;
    S->FEventQueue->QueueFolderEvent(zuEventFolderAdd, Folder);
    TDbDataShortcut Shortcut;
    S->FEventQueue->QueueShortcutEvent(zuEventShortcutAdd, Shortcut);
    TDbDataSummary Summary;
    S->FEventQueue->QueueSummaryEvent(zuEventSummaryModify, Summary, nullptr, nullptr, nullptr,
                                      true);
    S->FEventQueue->QueueNewMailEvent(Summary, zuHot);
  });
  Txn.Process(Session, zuImmediateEvents);

  // Picks the kinds one handler saw, in order. rfind at position 0 tests for a prefix, so
  // "message:20" gives 20 for "message".
  auto CallsOf = [&](const std::string& Who) {
    std::vector<int> Kinds;
    for (const std::string& C : Seen.Calls)
      if (C.rfind(Who + ":", 0) == 0) Kinds.push_back(std::stoi(C.substr(Who.size() + 1)));
    return Kinds;
  };
  // The frame events reach the global, folder and message handlers, while the new mail handler
  // gets its own event and no frame. The global handler sees none of the four events queued by
  // this request.
  EXPECT_EQ(CallsOf("global"), std::vector<int>({zuEventBeginUpdate, zuEventEndUpdate}));
  EXPECT_EQ(CallsOf("folder"),
            std::vector<int>({zuEventBeginUpdate, zuEventFolderAdd, zuEventEndUpdate}));
  EXPECT_EQ(CallsOf("message"), std::vector<int>({zuEventBeginUpdate, zuEventShortcutAdd,
                                                  zuEventSummaryModify, zuEventEndUpdate}));
  EXPECT_EQ(CallsOf("newmail"), std::vector<int>({zuEventNewMail}));
}

TEST_F(ZuRouterTest, DeferredRequestOfAWorkerIsDeliveredOnTheMainThreadLater) {
  TZuSession* Session = Connect("ClientSync");
  TSeen Seen;
  Router->RegisterGlobalEventHandler([&](TZuEvent& E) { Seen.Add("A", E); });

  std::atomic<bool> bCommitted{false}, bDone{false};
  std::exception_ptr WorkerFailure;
  std::thread Worker([&] {
    try {
      TTxnProbe Txn(true, [](TSrvSession* S) { InsertAndQueue(S, 1); });
      // Commits the row but calls no handler; the events stay in the session's queue.
      Txn.Process(Session, zuDeferredEvents);
      // Set between commit and hand-over, so the main thread can check that the commit alone
      // delivered nothing.
      bCommitted = true;
      Router->DeliverOnMainThread(Session);
    } catch (...) {
      // An exception leaving a thread's function would end the program; it is kept and checked
      // after the join.
      WorkerFailure = std::current_exception();
    }
    bDone = true;
    // Makes the main thread look at bDone again; without it ProcessUntil could go on sleeping with
    // nothing left to serve.
    TLumMainThread::Wake();
  });
  // Nothing is delivered until the main thread serves its queue.
  ASSERT_TRUE(WaitUntil([&] { return bCommitted.load(); }));
  {
    std::lock_guard<std::mutex> Guard(Seen.Lock);
    EXPECT_TRUE(Seen.Calls.empty());
  }
  // Serves the hand-over here. A join alone would not do: the worker's events need this thread to
  // run their handlers.
  TLumMainThread::ProcessUntil([&] { return bDone.load(); });
  Worker.join();
  ASSERT_FALSE(WorkerFailure);

  std::vector<std::string> Expected;
  for (TeZuEvent E : C_Delivered) Expected.push_back(Call("A", E));
  EXPECT_EQ(Seen.Calls, Expected);
  for (std::thread::id Id : Seen.Threads) EXPECT_EQ(Id, std::this_thread::get_id());
  EXPECT_EQ(ProbeValues(), std::vector<int64_t>({1}));
}

TEST_F(ZuRouterTest, AWorkersImmediateEventsAreRefusedAndReportedAndWaitForTheMainThread) {
  TZuSession* Session = Connect("ClientSync");
  TSeen Seen;
  Router->RegisterFolderEventHandler([&](TZuEvent& E) { Seen.Add("A", E); });
  std::mutex ReportLock;
  std::vector<std::string> Reports;
  TLumMainThread::SetWrongThreadHandler([&](const std::string& sWhat) {
    std::lock_guard<std::mutex> Guard(ReportLock);
    Reports.push_back(sWhat);
  });
  std::exception_ptr WorkerFailure;
  std::thread Worker([&] {
    try {
      // Both ways a worker could reach the windows: a request with immediate events, and a
      // delivery of its own.
      TTxnProbe Txn(true, [](TSrvSession* S) { InsertAndQueue(S, 3); });
      Txn.Process(Session, zuImmediateEvents);
      Router->ProcessEventQueue(Session, nullptr);
    } catch (...) {
      WorkerFailure = std::current_exception();
    }
  });
  // A plain join is enough here, as both refused calls return to the worker and neither waits for
  // this thread.
  Worker.join();
  // Puts a failing handler in place before Reports and its lock leave the scope; from here on a
  // call on the wrong thread fails the test.
  TLumMainThread::SetWrongThreadHandler([](const std::string& sWhat) { ADD_FAILURE() << sWhat; });
  ASSERT_FALSE(WorkerFailure);
  EXPECT_TRUE(Seen.Calls.empty()) << "nothing reached a handler on the worker";
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_NE(Reports[0].find("immediate events"), std::string::npos) << Reports[0];
  EXPECT_NE(Reports[1].find("delivery of catalog events"), std::string::npos) << Reports[1];
  EXPECT_EQ(ProbeValues(), std::vector<int64_t>({3})) << "the request itself ran and committed";

  // The events stayed queued: the main thread delivers them, in order.
  Router->ProcessEventQueue(Session, nullptr);
  std::vector<std::string> Expected;
  for (TeZuEvent E : C_Delivered) Expected.push_back(Call("A", E));
  EXPECT_EQ(Seen.Calls, Expected);
}

TEST_F(ZuRouterTest, ACommitHandlerHandsEachCommittedBatchOverAndNoNestedEnd) {
  TZuSession* Session = Connect("ClientSync");
  TSeen Seen;
  std::vector<size_t> RowsAtDelivery;
  Router->RegisterGlobalEventHandler([&](TZuEvent& E) {
    Seen.Add("A", E);
    // The begin comes once per delivery, so this notes one row count for each batch handed over.
    if (E.Event == zuEventBeginUpdate) RowsAtDelivery.push_back(ProbeValues().size());
  });
  struct TCommit {
    bool bTransactionOpen;
    size_t Rows;
  };
  // Filled on the worker alone and read after its join, so it needs no lock.
  std::vector<TCommit> Commits;
  std::atomic<bool> bDone{false};
  std::exception_ptr WorkerFailure;
  std::thread Worker([&] {
    try {
      // Runs on the worker after each commit of a batch, when the transaction is closed; handing
      // over while one is open would be refused.
      Router->SetCommitHandler(Session, [&] {
        Commits.push_back({CatalogSqlDb->IsTransactionOpen(), ProbeValues().size()});
        Router->DeliverOnMainThread(Session);
      });
      // A batch-mode request of two batches: each commit hands its batch's events over.
      TTxnProbe Batches(false, [](TSrvSession* S) {
        for (int64_t V : {1, 2}) {
          S->BeginTransaction();
          InsertAndQueue(S, V);
          S->EndTransaction();
        }
      });
      Batches.Process(Session, zuDeferredEvents);
      // A transaction-mode request: its inner end commits nothing (the router's bracket does).
      TTxnProbe Whole(true, [](TSrvSession* S) {
        S->BeginTransaction();
        InsertAndQueue(S, 3);
        S->EndTransaction();
      });
      Whole.Process(Session, zuDeferredEvents);
      // The handler holds references to locals of this test, so it is taken off before they go.
      Router->SetCommitHandler(Session, nullptr);
    } catch (...) {
      WorkerFailure = std::current_exception();
    }
    bDone = true;
    TLumMainThread::Wake();
  });
  TLumMainThread::ProcessUntil([&] { return bDone.load(); });
  Worker.join();
  ASSERT_FALSE(WorkerFailure);

  ASSERT_EQ(Commits.size(), 2u) << "one call per committed batch, none for the nested end";
  for (size_t I = 0; I < Commits.size(); ++I) {
    EXPECT_FALSE(Commits[I].bTransactionOpen) << I;
    EXPECT_EQ(Commits[I].Rows, I + 1) << "called after its batch's commit";
  }
  // Exactly 1, then 2: the first delivery reads the catalog before the second batch commits, so
  // the hand-over keeps the worker waiting until its events are delivered.
  EXPECT_EQ(RowsAtDelivery, std::vector<size_t>({1, 2})) << "each batch delivered after its commit";
  for (std::thread::id Id : Seen.Threads) EXPECT_EQ(Id, std::this_thread::get_id());
  EXPECT_EQ(ProbeValues(), std::vector<int64_t>({1, 2, 3}));
  // The request in one transaction did not call the commit handler, not even for the router's own
  // commit, so its three events still wait here. The update frame is not counted, since delivery
  // adds it.
  EXPECT_EQ(Session->FServerSessionId.EventQueue->Count(), 3u) << "the last request's, still queued";
}

TEST_F(ZuRouterTest, HandingEventsOverInsideATransactionIsRefused) {
  TZuSession* Session = Connect("ClientSync");
  std::exception_ptr Failure;
  std::thread Worker([&] {
    try {
      // Opens a transaction on this thread for the scope of the try block. Handing over from
      // inside it could block for good: the worker would wait for the main thread while a handler
      // there waits for the catalog the worker holds.
      TZuSqlBracket Bracket("Test");
      Router->DeliverOnMainThread(Session);
    } catch (...) {
      Failure = std::current_exception();
    }
  });
  Worker.join();
  EXPECT_THROW(std::rethrow_exception(Failure), ELumException);
}

TEST_F(ZuRouterTest, AbortedRequestLeavesNoRowAndNoEvent) {
  TZuSession* Session = Connect("ClientMain");
  TSeen Seen;
  Router->RegisterGlobalEventHandler([&](TZuEvent& E) { Seen.Add("A", E); });

  TTxnProbe Failing(true, [](TSrvSession* S) {
    InsertAndQueue(S, 5);
    throw ELumError("disk full");
  });
  EXPECT_THROW(Failing.Process(Session, zuImmediateEvents), ELumError);
  EXPECT_TRUE(ProbeValues().empty());
  EXPECT_TRUE(Seen.Calls.empty());
  EXPECT_EQ(Session->FServerSessionId.EventQueue->Count(), 0u);
  EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen());

  // The next request opens a fresh transaction and delivers only its own events.
  TTxnProbe Next(true, [](TSrvSession* S) { InsertAndQueue(S, 6); });
  Next.Process(Session, zuImmediateEvents);
  EXPECT_EQ(ProbeValues(), std::vector<int64_t>({6}));
  // Begin, three events, end: anything left of the failed request would make it more than five.
  EXPECT_EQ(Seen.Calls.size(), 5u);
}

TEST_F(ZuRouterTest, TwoThreadsRequestsNeverMix) {
  TZuSession* SessionA = Connect("ClientMain");
  TZuSession* SessionB = Connect("ClientSync");
  std::promise<void> ReleaseA;
  std::shared_future<void> ReleasedA = ReleaseA.get_future().share();
  std::atomic<bool> bAInside{false}, bBInside{false};
  std::atomic<int> BSawRows{-1};

  std::thread A([&] {
    TTxnProbe Txn(true, [&](TSrvSession*) {
      InsertProbe(1);
      bAInside = true;
      ReleasedA.wait();
      InsertProbe(2);
    });
    Txn.Process(SessionA, zuDeferredEvents);
  });
  ASSERT_TRUE(WaitUntil([&] { return bAInside.load(); }));

  std::thread B([&] {
    TTxnProbe Txn(true, [&](TSrvSession*) {
      bBInside = true;
      BSawRows = int(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM Probe"));
      InsertProbe(3);
    });
    Txn.Process(SessionB, zuDeferredEvents);
  });
  // B waits for A's transaction before any statement of its own runs.
  ASSERT_TRUE(WaitUntil([] { return TSQLiteLock::WaitingThreads() >= 1; }));
  // Checked while a thread is known to wait for the lock; without that wait, false might just mean
  // that B had not started yet.
  EXPECT_FALSE(bBInside.load());
  ReleaseA.set_value();
  A.join();
  B.join();
  // B began after A committed: it saw both of A's rows, never half of A's work.
  EXPECT_EQ(BSawRows.load(), 2);
  EXPECT_EQ(ProbeValues(), std::vector<int64_t>({1, 2, 3}));
}

TEST_F(ZuRouterTest, BatchRequestKeepsTheBatchesBeforeTheOneThatFails) {
  TZuSession* Session = Connect("ClientMain");
  TSeen Seen;
  Router->RegisterGlobalEventHandler([&](TZuEvent& E) { Seen.Add("A", E); });

  struct TCase {
    bool bAbortsItself;
    const char* Why;
  };
  // The same failure twice: once the body aborts its third batch before throwing, once it throws
  // with the batch open. Rows and events must come out alike.
  for (const TCase& C : {TCase{true, "the request aborts its batch"},
                         TCase{false, "the server aborts the batch left open"}}) {
    CatalogSqlDb->ExecSQL("DELETE FROM Probe");
    Seen.Calls.clear();
    std::atomic<bool> bOtherThreadWroteBetweenBatches{false};
    TTxnProbe Batch(false, [&](TSrvSession* S) {
      for (int B = 1; B <= 3; ++B) {
        S->BeginTransaction();
        InsertProbe(B);
        // One kind per batch, so the calls tell which batches were delivered.
        S->FEventQueue->QueueEvent(B == 1   ? zuEventSummaryRefresh
                                   : B == 2 ? zuEventFolderFilterChange
                                            : zuEventBatchUpdateBegin);
        if (B == 3) {
          if (C.bAbortsItself) S->AbortTransaction();
          throw ELumError("third batch failed");
        }
        S->EndTransaction();
        // Between batches the catalog is free: another thread's statement runs at once.
        if (B == 1) {
          std::thread Other([&] {
            InsertProbe(100);
            bOtherThreadWroteBetweenBatches = true;
          });
          // Joined inside the body: if the session still held the catalog, the insert and so the
          // test would hang here.
          Other.join();
        }
      }
    });
    EXPECT_THROW(Batch.Process(Session, zuImmediateEvents), ELumError) << C.Why;
    EXPECT_TRUE(bOtherThreadWroteBetweenBatches) << C.Why;
    // 100 was written between batch 1 and batch 2, and row 3 is gone with its batch.
    EXPECT_EQ(ProbeValues(), std::vector<int64_t>({1, 100, 2})) << C.Why;
    EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen()) << C.Why;
    // The events of the committed batches stay for the next delivery; the third is dropped.
    TTxnProbe Nothing(true, [](TSrvSession*) {});
    // Has no events of its own, so what is delivered comes from the batches before.
    Nothing.Process(Session, zuImmediateEvents);
    EXPECT_EQ(Seen.Calls,
              std::vector<std::string>({Call("A", zuEventBeginUpdate),
                                        Call("A", zuEventSummaryRefresh),
                                        Call("A", zuEventFolderFilterChange),
                                        Call("A", zuEventEndUpdate)}))
        << C.Why;
  }
}

TEST_F(ZuRouterTest, BatchRequestLeavingATransactionOpenIsASoftwareError) {
  TZuSession* Session = Connect("ClientMain");
  // Returns normally with its batch open, so it is the server that has to notice; the batch is
  // rolled back and the error names the request and the session.
  TTxnProbe Leaky(false, [](TSrvSession* S) {
    S->BeginTransaction();
    InsertProbe(1);
  });
  try {
    Leaky.Process(Session, zuImmediateEvents);
    FAIL() << "no error";
  } catch (const ELumError& E) {
    EXPECT_EQ(std::string(E.what()),
              "Software error - incomplete transaction \"TTxnProbe\" in session "
              "\"ClientMain\".\r\n");
  }
  EXPECT_TRUE(ProbeValues().empty());
  EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen());
}

TEST_F(ZuRouterTest, RequestOfAHandlerJoinsTheRunningDelivery) {
  TZuSession* Session = Connect("ClientMain");
  TSeen Seen;
  bool bRanNested = false;
  Router->RegisterGlobalEventHandler([&](TZuEvent& E) {
    Seen.Add("A", E);
    // The flag lets the nested request run once.
    if (E.Event == zuEventSummaryRefresh && !bRanNested) {
      bRanNested = true;
      TTxnProbe Nested(true, [](TSrvSession* S) {
        InsertProbe(2);
        S->FEventQueue->QueueEvent(zuEventFolderNameFormatChange);
      });
      Nested.Process(Session, zuImmediateEvents);
    }
  });
  TTxnProbe Txn(true, [](TSrvSession* S) {
    InsertProbe(1);
    S->FEventQueue->QueueEvent(zuEventSummaryRefresh);
  });
  Txn.Process(Session, zuImmediateEvents);
  // The nested request commits at once but starts no delivery of its own. Its event joins the
  // queue behind the end of the update that was already in place, and the running delivery takes
  // it from there; so it comes after the frame and has none itself.
  EXPECT_EQ(Seen.Calls,
            std::vector<std::string>(
                {Call("A", zuEventBeginUpdate), Call("A", zuEventSummaryRefresh),
                 Call("A", zuEventEndUpdate), Call("A", zuEventFolderNameFormatChange)}));
  EXPECT_EQ(ProbeValues(), std::vector<int64_t>({1, 2}));
}

TEST_F(ZuRouterTest, FailingHandlerDoesNotStopTheDelivery) {
  TZuSession* Session = Connect("ClientMain");
  TSeen Seen;
  Router->RegisterGlobalEventHandler([&](TZuEvent& E) { Seen.Add("A", E); });
  // Registered later and so called first: its exception does not get past the delivery, and the
  // older handler still gets begin, refresh and end.
  Router->RegisterGlobalEventHandler([&](TZuEvent&) { throw ELumError("handler broke"); });
  TTxnProbe Txn(true, [](TSrvSession* S) { S->FEventQueue->QueueEvent(zuEventSummaryRefresh); });
  EXPECT_NO_THROW(Txn.Process(Session, zuImmediateEvents));
  EXPECT_EQ(Seen.Calls.size(), 3u);
}

TEST_F(ZuRouterTest, HandlerMayUnregisterItselfDuringADelivery) {
  TZuSession* Session = Connect("ClientMain");
  int Calls = 0;
  TZuEventRegistration* Self = nullptr;
  // Self is captured by reference because its value is known only once the registration returns,
  // which is before an event arrives.
  Self = Router->RegisterGlobalEventHandler([&](TZuEvent&) {
    ++Calls;
    // Called from within its own call: the delivery goes on with the two events left, but no
    // longer calls this handler.
    Router->UnregisterEventHandler(Self);
  });
  TTxnProbe Txn(true, [](TSrvSession* S) { S->FEventQueue->QueueEvent(zuEventSummaryRefresh); });
  Txn.Process(Session, zuImmediateEvents);
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Router->RegistrationCount(), 0u);
}

TEST_F(ZuRouterTest, DisabledRouterRunsRequestsButKeepsTheirEvents) {
  TZuSession* Session = Connect("ClientMain");
  int Calls = 0;
  Router->RegisterGlobalEventHandler([&](TZuEvent&) { ++Calls; });
  Router->Disable();
  TTxnProbe Txn(true, [](TSrvSession* S) { InsertAndQueue(S, 3); });
  Txn.Process(Session, zuImmediateEvents);
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(ProbeValues(), std::vector<int64_t>({3}));
  // The events stay in the queue, and without the update frame, so 3 and not 5.
  EXPECT_EQ(Session->FServerSessionId.EventQueue->Count(), 3u);
}

TEST_F(ZuRouterTest, SessionWithoutNotificationsQueuesNothing) {
  // false connects without notifications: the session's queue is disabled and drops what is
  // queued, unlike a disabled router, which leaves the events in the queue.
  TZuSession* Session = Connect("ClientRead", false);
  int Calls = 0;
  Router->RegisterGlobalEventHandler([&](TZuEvent&) { ++Calls; });
  TTxnProbe Txn(true, [](TSrvSession* S) { InsertAndQueue(S, 3); });
  Txn.Process(Session, zuImmediateEvents);
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(Session->FServerSessionId.EventQueue->Count(), 0u);
}

TEST_F(ZuRouterTest, SessionIdCrcFollowsItsByteOrder) {
  TZuSession* Session = Connect("ClientMain");
  const TSrvSessionId& Id = Session->FServerSessionId;
  // The bytes in order, each value little-endian; the register is the complement of the
  // published CRC-32 of them.
  std::vector<uint8_t> Bytes;
  // Adds the low N bytes of V, lowest first: 1 in two bytes becomes 01 00.
  auto Put = [&](uint64_t V, int N) {
    for (int I = 0; I < N; ++I) Bytes.push_back(uint8_t(V >> (8 * I)));
  };
  uint64_t DateBits;
  // Copies the raw bits, since the checksum covers the stored bytes and not the time as a number.
  std::memcpy(&DateBits, &Id.SessionDateTime, 8);
  Put(DateBits, 8);
  Put(Id.InterfaceVersion, 2);
  Put(reinterpret_cast<uintptr_t>(Id.ServerSession), 8);
  Put(reinterpret_cast<uintptr_t>(Id.Server), 8);
  Put(reinterpret_cast<uintptr_t>(Id.EventQueue), 8);
  uint32_t Standard = 0xFFFFFFFFu;
  for (uint8_t B : Bytes) {
    Standard ^= B;
    // One bit per step. 0 - (Standard & 1) is all ones when the lowest bit is set and 0 otherwise,
    // so the polynomial is applied only for a set bit.
    for (int K = 0; K < 8; ++K) Standard = (Standard >> 1) ^ (0xEDB88320u & (0u - (Standard & 1)));
  }
  Standard = ~Standard;
  // The id keeps the register without the final complement, so ~Standard undoes the step above.
  EXPECT_EQ(Id.FCRC, ~Standard);
  EXPECT_EQ(Id.InterfaceVersion, 1);
  // "123456789" checks the register against the published check value 0xCBF43926.
  const uint8_t Check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(~SrvCrc32Register(Check, 9), 0xCBF43926u);
}

TEST_F(ZuRouterTest, CorruptedSessionIdIsRefusedBeforeAnythingRuns) {
  TZuSession* Session = Connect("ClientMain");
  // Changes a field the checksum covers and leaves FCRC as it was, so the id no longer matches.
  Session->FServerSessionId.InterfaceVersion = 2;
  bool bRan = false;
  TTxnProbe Txn(true, [&](TSrvSession*) { bRan = true; });
  EXPECT_THROW(Txn.Process(Session, zuImmediateEvents), EZuErrorInvalidSession);
  EXPECT_FALSE(bRan);
  TZuSession* Variable = Session;
  EXPECT_THROW(Router->Disconnect(Variable), EZuErrorInvalidSession);
  EXPECT_EQ(Variable, Session);
  // With the old value the checksum matches again, so the session is usable after the test's
  // checks.
  Session->FServerSessionId.InterfaceVersion = 1;
  TZuSession* Empty = nullptr;
  EXPECT_NO_THROW(Router->Disconnect(Empty));
}

TEST_F(ZuRouterTest, ConnectGivesEachSessionItsNumberAndQueue) {
  TZuSession* A = Connect("ClientMain");
  TZuSession* B = Connect("ClientRead", false);
  TSrvSession* SA = TSrvSession::ResolveSessionId(A->FServerSessionId);
  TSrvSession* SB = TSrvSession::ResolveSessionId(B->FServerSessionId);
  EXPECT_EQ(SB->FSessionNumber, SA->FSessionNumber + 1);
  EXPECT_EQ(SA->FOwnerId, "ClientMain");
  EXPECT_TRUE(SA->FEventQueue->FEnabled);
  EXPECT_FALSE(SB->FEventQueue->FEnabled);
  // One queue seen from both sides: the server's session owns it and the client's holds a pointer
  // to it.
  EXPECT_EQ(A->FEventQueue, SA->FEventQueue.get());
  // The server's own sessions and the two clients'.
  EXPECT_EQ(Router->FServer->ServerSessionList.size(), 4u);
  EXPECT_EQ(Router->FServer->ServerControlSession->FOwnerId, "DbControl");
  EXPECT_EQ(Router->FServer->ServerIndexSession->FOwnerId, "DbIndex");
}

TEST_F(ZuRouterTest, ValidateRowVersionIncrementsOnlyAnEqualVersion) {
  struct TCase {
    uint16_t CidVersion, RowVersion, Expected;
  };
  // Equal versions go up by one, 4 to 5, and 65535 wraps to 1, leaving out 0. A cid of version 3
  // against row version 4 is stale, and the row stays at 4.
  for (const TCase& C : {TCase{4, 4, 5}, TCase{65535, 65535, 1}, TCase{3, 4, 4}}) {
    TrZuCid Cid;
    Cid.RowVersion = C.CidVersion;
    uint16_t Row = C.RowVersion;
    TTxn::ValidateRowVersion("KFLv620.dat", Cid, Row);
    EXPECT_EQ(Row, C.Expected) << C.CidVersion << " " << C.RowVersion;
  }
}

TEST_F(ZuRouterTest, MaxTransactionSizeIsAtLeastTwo) {
  InitializeZuConfiguration();
  struct TCase {
    int32_t Stored, Expected;
  };
  EXPECT_EQ(TTxn::MaxTransactionSize(), 100);
  // Values under 2 are raised to 2; 2 itself and 250 pass unchanged.
  for (const TCase& C : {TCase{1, 2}, TCase{0, 2}, TCase{-5, 2}, TCase{2, 2}, TCase{250, 250}}) {
    Configuration->DbMaxTransactionSize().SetAsInteger(C.Stored);
    Configuration->Write();
    EXPECT_EQ(TTxn::MaxTransactionSize(), C.Expected) << C.Stored;
  }
  FinalizeZuConfiguration();
}

TEST_F(ZuRouterTest, SummaryNameFormatChangeQueuesOneRefresh) {
  TZuSession* Session = Connect("ClientMain");
  TTxnSystemSummaryNameFormatChanged Txn;
  Txn.Process(Session, zuDeferredEvents);
  // Deferred, so the first refresh is still queued when the second request runs; one refresh is
  // enough for both.
  Txn.Process(Session, zuDeferredEvents);
  ASSERT_EQ(Session->FServerSessionId.EventQueue->Count(), 1u);
  EXPECT_EQ(Session->FServerSessionId.EventQueue->Head()->Event, zuEventSummaryRefresh);
}

TEST_F(ZuRouterTest, WriterLockHoldsTheCatalogForWritersToTheEndOfTheTransaction) {
  TZuSession* Session = Connect("ClientMain");
  const std::string DbFile = (FFolder / "Catalog.db").string();
  // A second connection (as another process would have) tries to become a writer.
  auto OtherWriterCanBegin = [&] {
    sqlite3* Other = nullptr;
    EXPECT_EQ(sqlite3_open(DbFile.c_str(), &Other), SQLITE_OK);
    // No waiting: a held lock must show at once, for during the request this same thread holds it
    // and could not let go meanwhile.
    sqlite3_busy_timeout(Other, 0);
    // IMMEDIATE takes SQLite's write lock at the begin; a plain BEGIN would succeed even beside
    // another writer and tell nothing.
    const int Rc = sqlite3_exec(Other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (Rc == SQLITE_OK) sqlite3_exec(Other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(Other);
    return Rc == SQLITE_OK;
  };
  bool bBeforeLock = false, bAfterLock = true;
  TTxnProbe Txn(true, [&](TSrvSession* S) {
    TDbTables Tables;
    S->UseCoreTables(Tables);
    (void)CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM Probe");
    // After a read alone the transaction is no writer yet, so another connection can still get the
    // lock.
    bBeforeLock = OtherWriterCanBegin();
    TAppFolder::LockRootFolder(Tables);
    // LockRootFolder has made the transaction the writer, and it stays so until the commit.
    bAfterLock = OtherWriterCanBegin();
  });
  Txn.Process(Session, zuImmediateEvents);
  EXPECT_TRUE(bBeforeLock);
  EXPECT_FALSE(bAfterLock);
  EXPECT_TRUE(OtherWriterCanBegin());

  // Outside a transaction of its thread there is no lock to hold: a programming error.
  TDbTables Tables;
  EXPECT_THROW(TAppFolder::LockRootFolder(Tables), ELumException);
}

TEST_F(ZuRouterTest, ServerOwnsTheCatalogsSingletonsForItsLife) {
  ASSERT_NE(TSrvCatalogState::Instance(), nullptr);
  EXPECT_EQ(TSrvCatalogState::Instance()->FCatalogPath, FFolder.string());
  (new TSrvCatalogConfig(FFolder.string()))->Save();
  EXPECT_NE(Router->FServer->ActionTimer, nullptr);
  TDbTables Tables;
  Router->FServer->ServerControlSession->UseCoreTables(Tables);
  EXPECT_NE(Tables.Folder, nullptr);
  EXPECT_EQ(Tables.ActionTimer, Router->FServer->ActionTimer.get());
  EXPECT_EQ(Tables.EventQueue, Router->FServer->ServerControlSession->FEventQueue.get());
  Router->CloseCatalog();
  EXPECT_EQ(TSrvCatalogState::Instance(), nullptr);
  // Closing takes both singletons with it, also the config created above with a bare new.
  EXPECT_EQ(TSrvCatalogConfig::Instance(), nullptr);

  TeZuCatalogExists Exists;
  TteZuCatalogUpgrade Upgrade;
  std::vector<std::string> Files;
  bool bRebuild = true;
  // Works on the path alone, while the catalog is closed.
  GetCatalogInfo(FFolder.string(), Exists, Upgrade, &Files, bRebuild);
  EXPECT_EQ(Exists, zuCatalogExists);
  EXPECT_FALSE(bRebuild);
  EXPECT_TRUE(Upgrade.Empty());
  EXPECT_FALSE(Files.empty());
  // Opening again is allowed: one state object at a time, not one per process life.
  Router->OpenCatalog(FFolder.string());
  EXPECT_NE(TSrvCatalogState::Instance(), nullptr);
}

// A backup that cannot be made does not keep the catalog from opening, and Error.log says
// so, naming the catalog and the reason: a user whose backups stopped can learn it there.
TEST_F(ZuRouterTest, ABackupThatCannotBeMadeIsWrittenToTheErrorLogAndTheCatalogOpens) {
  Router->CloseCatalog();
  const std::filesystem::path Folder = KfTestEnv::MakeTempDir("nobackup");
  // A file where the backup folder should be made.
  std::ofstream(Folder / "Backup") << "in the way";
  Router->OpenCatalog(Folder.string());
  ASSERT_NE(CatalogSqlDb, nullptr);
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KFLv620.dat\"") > 0, true)
      << "the catalog opened with its folders";
  std::ifstream In(TLumEnvironment::Instance().FErrorLog, std::ios::binary);
  // The extra parentheses keep this from being read as the declaration of a function.
  const std::string Errors((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_NE(Errors.find("The backup of the catalog \"" + Folder.string() +
                        "\" could not be made: Cannot create the backup folder \"" +
                        (Folder / "Backup").string() + "\"."),
            std::string::npos)
      << Errors;
}
