// The indexer reads items on a few threads ahead of itself: whatever order the reads finish in,
// the indexer must take the messages in queue order and write exactly the index it writes when
// it reads each item itself, and the Maildir reader must give each thread what it gives one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Lum/LumUtf.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexMdoReader.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/AppIndexReadAhead.h"
#include "ZuW/SeIndexDictionary.h"
#include "ZuW/SeWordList.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

using namespace std::chrono_literals;

// ---- the read-ahead on its own ----------------------------------------------------------------

std::unique_ptr<TrAppIndexEntry> EntryFor(int32_t MessageId, bool bNeedsItem = true) {
  auto Entry = std::make_unique<TrAppIndexEntry>();
  Entry->MessageId = MessageId;
  Entry->bSummaryFound = bNeedsItem;
  Entry->bDetailFound = bNeedsItem;
  return Entry;
}

TEST(TAppIndexReadAhead, EntriesComeBackInOrderWhateverOrderTheReadsFinishIn) {
  // The first entry's read waits until the last one's has finished, so the reads finish in
  // the reverse of the queue's order (and the reads must run at the same time to finish at all).
  constexpr int C_Count = 4;
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<int32_t> Finished;
  auto Read = [&](TrAppIndexEntry& Entry) {
    std::unique_lock<std::mutex> Guard(Lock);
    const bool bReleased = Changed.wait_for(Guard, 30s, [&] {
      return static_cast<int32_t>(Finished.size()) == C_Count - Entry.MessageId;
    });
    if (!bReleased) throw std::runtime_error("the reads did not run side by side");
    Finished.push_back(Entry.MessageId);
    Entry.Result = appIndexItemRead;
    Changed.notify_all();
  };
  TAppIndexReadAhead ReadAhead(C_Count, C_Count, Read);
  for (int32_t Id = 1; Id <= C_Count; ++Id) {
    ASSERT_TRUE(ReadAhead.HasRoom());
    ReadAhead.Push(EntryFor(Id));
  }
  EXPECT_FALSE(ReadAhead.HasRoom()) << "the window holds at most its size";
  for (int32_t Id = 1; Id <= C_Count; ++Id) {
    std::unique_ptr<TrAppIndexEntry> Entry = ReadAhead.Pop();
    EXPECT_EQ(Entry->MessageId, Id);
    EXPECT_FALSE(Entry->ReadError) << "entry " << Id;
    EXPECT_EQ(Entry->Result, appIndexItemRead);
  }
  EXPECT_TRUE(ReadAhead.Empty());
  EXPECT_EQ(Finished, (std::vector<int32_t>{4, 3, 2, 1}));
}

TEST(TAppIndexReadAhead, KeepsWhatAReadRaisesAndSkipsEntriesWithoutAnItem) {
  std::atomic<int> Reads{0};
  auto Read = [&](TrAppIndexEntry& Entry) {
    ++Reads;
    if (Entry.MessageId == 2) throw std::runtime_error("bad item");
    if (Entry.MessageId == 3) throw 7;  // not even an exception class: kept all the same
    Entry.Result = appIndexItemNotFound;
  };
  TAppIndexReadAhead ReadAhead(2, 8, Read);
  ReadAhead.Push(EntryFor(1));
  ReadAhead.Push(EntryFor(2));
  ReadAhead.Push(EntryFor(3));
  ReadAhead.Push(EntryFor(4, false));  // no rows: nothing to read
  auto First = ReadAhead.Pop();
  EXPECT_EQ(First->Result, appIndexItemNotFound);
  auto Second = ReadAhead.Pop();
  ASSERT_TRUE(Second->ReadError);
  try {
    std::rethrow_exception(Second->ReadError);
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "bad item");
  }
  EXPECT_TRUE(ReadAhead.Pop()->ReadError);
  auto Fourth = ReadAhead.Pop();
  EXPECT_EQ(Fourth->MessageId, 4);
  EXPECT_EQ(Fourth->Result, appIndexItemStoreNotOpen) << "untouched";
  EXPECT_EQ(Reads.load(), 3);
}

TEST(TAppIndexReadAhead, EveryEntryIsReadHoweverFewJobsWaitForAWorker) {
  // Workers asleep are woken only once several jobs wait, or when the indexer needs an entry
  // no worker has taken: the indexer's own pattern (fill the window, take one, fill again)
  // must see every entry read, in order, whatever the window and the queue's length.
  struct TCase {
    int Threads;
    size_t Window;
    int32_t Count;
  };
  const TCase Cases[] = {{1, 1, 5}, {1, 3, 7}, {4, 2, 9}, {4, 16, 3}, {4, 16, 100}, {2, 40, 41}};
  for (const TCase& C : Cases) {
    const std::string Why = std::to_string(C.Threads) + " threads, window " +
                            std::to_string(C.Window) + ", " + std::to_string(C.Count) + " entries";
    std::mutex Lock;
    std::map<int32_t, int> Reads;
    TAppIndexReadAhead ReadAhead(C.Threads, C.Window, [&](TrAppIndexEntry& Entry) {
      std::lock_guard<std::mutex> Guard(Lock);
      ++Reads[Entry.MessageId];
      Entry.Result = appIndexItemRead;
    });
    int32_t Next = 1;
    std::vector<int32_t> Taken;
    for (;;) {
      while (Next <= C.Count && ReadAhead.HasRoom()) {
        // Every third message has no rows, so no read.
        ReadAhead.Push(EntryFor(Next, Next % 3 != 0));
        ++Next;
      }
      if (ReadAhead.Empty()) break;
      std::unique_ptr<TrAppIndexEntry> Entry = ReadAhead.Pop();
      EXPECT_EQ(Entry->Result,
                Entry->MessageId % 3 != 0 ? appIndexItemRead : appIndexItemStoreNotOpen)
          << Why << ", entry " << Entry->MessageId;
      Taken.push_back(Entry->MessageId);
    }
    std::vector<int32_t> Expected(static_cast<size_t>(C.Count));
    for (int32_t Id = 1; Id <= C.Count; ++Id) Expected[static_cast<size_t>(Id - 1)] = Id;
    EXPECT_EQ(Taken, Expected) << Why;
    std::lock_guard<std::mutex> Guard(Lock);
    EXPECT_EQ(Reads.size(), static_cast<size_t>(C.Count - C.Count / 3)) << Why;
    for (const auto& [Id, Times] : Reads) EXPECT_EQ(Times, 1) << Why << ", entry " << Id;
  }
}

TEST(TAppIndexReadAhead, DestroyingWithEntriesLeftWaitsForTheReadsInProgress) {
  // A cancelled run drops the read-ahead with entries it never took; no read may outlive it.
  std::atomic<int> Running{0};
  std::atomic<int> Started{0};
  {
    TAppIndexReadAhead ReadAhead(3, 50, [&](TrAppIndexEntry& Entry) {
      ++Started;
      ++Running;
      Entry.Item.IndexStream.assign(1000, u'x');
      --Running;
    });
    for (int32_t Id = 1; Id <= 50; ++Id) ReadAhead.Push(EntryFor(Id));
    EXPECT_EQ(ReadAhead.Pop()->MessageId, 1);
  }
  EXPECT_EQ(Running.load(), 0);
  EXPECT_GE(Started.load(), 1);
  EXPECT_LE(Started.load(), 50);
}

// Records on which thread each retired entry was freed: every entry holds a reader of its
// own, whose deleter runs where the entry goes.
struct TFreedEntries {
  struct TReader : IAppIndexItemReader {
    TeAppIndexItemResult ReadItem(const TDbDataSummary&, TrAppIndexItem&) override {
      return appIndexItemRead;
    }
  };
  std::unique_ptr<TrAppIndexEntry> Entry(int32_t Id, bool bNeedsItem) {
    std::unique_ptr<TrAppIndexEntry> E = EntryFor(Id, bNeedsItem);
    E->Reader = std::shared_ptr<IAppIndexItemReader>(new TReader, [this](IAppIndexItemReader* R) {
      delete R;
      std::lock_guard<std::mutex> Guard(Lock);
      (std::this_thread::get_id() == Caller ? OnCaller : OffCaller)++;
    });
    return E;
  }
  size_t Freed() {
    std::lock_guard<std::mutex> Guard(Lock);
    return OnCaller + OffCaller;
  }
  const std::thread::id Caller = std::this_thread::get_id();
  std::mutex Lock;
  size_t OnCaller = 0, OffCaller = 0;
};

TEST(TAppIndexReadAhead, RetiredEntriesAreFreedByTheReadingThreads) {
  // Entries the indexer is done with go to the readers, which free them after their next read;
  // only those retired after the last read are left to the read-ahead's end.
  constexpr int32_t C_Count = 40;
  constexpr size_t C_Window = 8;
  TFreedEntries Freed;
  {
    TAppIndexReadAhead ReadAhead(2, C_Window, [](TrAppIndexEntry&) {});
    int32_t Next = 1;
    while (Next <= C_Count || !ReadAhead.Empty()) {
      while (Next <= C_Count && ReadAhead.HasRoom()) ReadAhead.Push(Freed.Entry(Next++, true));
      std::unique_ptr<TrAppIndexEntry> Entry = ReadAhead.Pop();
      ReadAhead.Retire(std::move(Entry));
    }
  }
  EXPECT_EQ(Freed.Freed(), static_cast<size_t>(C_Count)) << "the rest at the end";
  // (The threads are joined: the counts are final.)
  EXPECT_GE(Freed.OffCaller, static_cast<size_t>(C_Count) - C_Window)
      << "every entry retired before the last read was taken";

  // Entries that need no read wake no reader: the caller frees them itself once 64 wait.
  TFreedEntries Unread;
  {
    TAppIndexReadAhead ReadAhead(2, C_Window, [](TrAppIndexEntry&) {});
    for (int32_t Id = 1; Id <= 100; ++Id) {
      ReadAhead.Push(Unread.Entry(Id, false));
      ReadAhead.Retire(ReadAhead.Pop());
    }
    EXPECT_EQ(Unread.Freed(), 64u);
  }
  EXPECT_EQ(Unread.Freed(), 100u);
  EXPECT_EQ(Unread.OffCaller, 0u);
}

TEST(TAppIndexWordListPool, AListTakenAgainIsEmptyAndCountsPositionsFromOne) {
  TAppIndexWordListPool Pool(nullptr, 199, 2);
  auto Parse = [](TSeWordList& List, std::u16string Text) {
    List.ParseBufferW(Text.data(), seFieldSubject);
  };
  std::unique_ptr<TSeWordList> First = Pool.Take();
  Parse(*First, u"alpha beta gamma");
  const TSeWordList* Kept = First.get();
  Pool.Give(std::move(First));
  std::unique_ptr<TSeWordList> Again = Pool.Take();
  EXPECT_EQ(Again.get(), Kept) << "the idle list is reused";
  EXPECT_EQ(Again->GetCount(), 0);
  EXPECT_EQ(Again->FindNode(u"alpha", 5), nullptr);
  Parse(*Again, u"beta");
  EXPECT_EQ(Again->AsDebugString(true), "beta(805306369) ") << "the subject's first position";

  // At most Capacity idle lists are kept; the rest are freed.
  Pool.Give(std::move(Again));
  Pool.Give(Pool.Take());
  Pool.Give(std::make_unique<TSeWordList>(nullptr, 199));
  Pool.Give(std::make_unique<TSeWordList>(nullptr, 199));
  EXPECT_EQ(Pool.IdleCount(), 2u);
}

// ---- the dictionary's thread ------------------------------------------------------------------

TAppIndexDictionaryThread::TrJob JobFor(uint32_t DocId, int64_t MemBound = 0) {
  TAppIndexDictionaryThread::TrJob Job;
  Job.WordList = std::make_unique<TSeWordList>(nullptr, 199);
  Job.DocId = DocId;
  Job.MemBound = MemBound;
  Job.Description = "doc " + std::to_string(DocId);
  return Job;
}

TEST(TAppIndexDictionaryThread, RunsTheJobsInOrderOnOneThreadAndDrainWaitsForAll) {
  // Jobs slower than the pushes, few room: Push must wait for room, Drain for the last job,
  // and the jobs must run one at a time, in the order given, on a thread not the caller's.
  std::vector<uint32_t> Done;  // the thread's alone until Drain returns
  std::atomic<int> Running{0};
  bool bOverlap = false;
  std::thread::id JobThread;
  const std::thread::id Caller = std::this_thread::get_id();
  TAppIndexWordListPool Pool(nullptr, 199, 64);
  TAppIndexDictionaryThread Thread(
      3,
      [&](TAppIndexDictionaryThread::TrJob& Job) {
        if (Running.fetch_add(1) != 0) bOverlap = true;
        JobThread = std::this_thread::get_id();
        if (Job.DocId % 7 == 0) std::this_thread::sleep_for(1ms);
        Done.push_back(Job.DocId);
        Running.fetch_sub(1);
      },
      [] { return int64_t{0}; }, &Pool);
  for (uint32_t Round = 0; Round < 3; ++Round) {
    for (uint32_t Id = 1; Id <= 40; ++Id) Thread.Push(JobFor(Round * 100 + Id));
    Thread.Drain();
    ASSERT_EQ(Done.size(), 40u * (Round + 1)) << "Drain returns once every job is done";
  }
  for (size_t i = 0; i < Done.size(); ++i) EXPECT_EQ(Done[i], (i / 40) * 100 + i % 40 + 1) << i;
  EXPECT_FALSE(bOverlap);
  EXPECT_NE(JobThread, Caller);
  EXPECT_GT(Pool.IdleCount(), 0u) << "the lists go back to the pool";
  Thread.Drain();  // nothing waits: returns at once
}

TEST(TAppIndexDictionaryThread, ACallerThatWaitsIsWokenOnceNotForEveryJob) {
  // The dictionary the slower of the two: Push finds no room for most jobs. Woken at every job
  // done, the caller and the thread took turns for each document (two system calls and two
  // switches of the processor); woken once half the room is free, and Drain once at the last
  // job, the caller is woken at most once for every two jobs.
  constexpr uint32_t C_Jobs = 40;
  constexpr size_t C_Room = 4;
  std::mutex Lock;
  std::condition_variable Changed;
  uint32_t Allowed = 0, Finished = 0;  // under Lock
  std::vector<uint32_t> Done;           // the thread's alone until Drain returns
  TAppIndexDictionaryThread Thread(
      C_Room,
      [&](TAppIndexDictionaryThread::TrJob& Job) {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [&] { return Allowed >= Job.DocId; });
        Done.push_back(Job.DocId);
        ++Finished;
        Changed.notify_all();
      },
      [] { return int64_t{0}; }, nullptr);
  // The jobs are let through one at a time, each once the one before it is done.
  std::thread Releaser([&] {
    for (uint32_t Id = 1; Id <= C_Jobs; ++Id) {
      std::unique_lock<std::mutex> Guard(Lock);
      Allowed = Id;
      Changed.notify_all();
      Changed.wait(Guard, [&] { return Finished >= Id; });
    }
  });
  for (uint32_t Id = 1; Id <= C_Jobs; ++Id) Thread.Push(JobFor(Id));
  Thread.Drain();
  Releaser.join();
  ASSERT_EQ(Done.size(), C_Jobs) << "Drain returns once every job is done";
  for (uint32_t i = 0; i < C_Jobs; ++i) EXPECT_EQ(Done[i], i + 1);
  EXPECT_LE(Thread.CallerWakeUps(), C_Jobs / 2 + 1);
}

TEST(TAppIndexDictionaryThread, KeepsEachJobsErrorWithItsDescriptionAndGoesOn) {
  std::vector<uint32_t> Done;
  TAppIndexDictionaryThread Thread(
      4,
      [&](TAppIndexDictionaryThread::TrJob& Job) {
        if (Job.DocId == 2 || Job.DocId == 5)
          throw std::runtime_error("bad " + std::to_string(Job.DocId));
        Done.push_back(Job.DocId);
      },
      [] { return int64_t{0}; }, nullptr);
  for (uint32_t Id = 1; Id <= 6; ++Id) Thread.Push(JobFor(Id));
  Thread.Drain();
  EXPECT_EQ(Done, (std::vector<uint32_t>{1, 3, 4, 6}));
  ASSERT_TRUE(Thread.HasErrors());
  std::vector<TAppIndexDictionaryThread::TrError> Errors = Thread.TakeErrors();
  ASSERT_EQ(Errors.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Errors[i].Description, i == 0 ? "doc 2" : "doc 5");
    try {
      std::rethrow_exception(Errors[i].Error);
    } catch (const std::runtime_error& E) {
      EXPECT_EQ(std::string(E.what()), i == 0 ? "bad 2" : "bad 5");
    }
  }
  EXPECT_FALSE(Thread.HasErrors());
  EXPECT_TRUE(Thread.TakeErrors().empty());
}

TEST(TAppIndexDictionaryThread, TheMemoryBoundIsNeverBelowWhatTheJobsLeave) {
  // The memory grows by each job's amount, at most its bound. While jobs wait, the bound
  // must cover what the memory will be once they are done; idle, it is the memory itself,
  // also after the caller changed it (a flush frees memory, an indexing on its own thread
  // adds some).
  std::atomic<int64_t> Memory{1000};
  std::mutex Gate;
  std::unique_lock<std::mutex> Held(Gate);  // holds the first job until released
  TAppIndexDictionaryThread Thread(
      16,
      [&](TAppIndexDictionaryThread::TrJob& Job) {
        if (Job.DocId == 1) std::lock_guard<std::mutex> Wait(Gate);
        Memory += Job.MemBound / 2;
      },
      [&] { return Memory.load(); }, nullptr);
  EXPECT_EQ(Thread.MemUsedBound(), 1000);
  Thread.Push(JobFor(1, 400));
  Thread.Push(JobFor(2, 100));
  Thread.Push(JobFor(3, 60));
  EXPECT_GE(Thread.MemUsedBound(), 1000 + 200 + 50 + 30);
  EXPECT_LE(Thread.MemUsedBound(), 1000 + 400 + 100 + 60);
  Held.unlock();
  Thread.Drain();
  EXPECT_EQ(Thread.MemUsedBound(), 1280) << "idle: the memory itself";
  Memory = 300;  // the caller flushed
  EXPECT_EQ(Thread.MemUsedBound(), 300);
  Thread.Push(JobFor(4, 1000));
  EXPECT_GE(Thread.MemUsedBound(), 800);
  EXPECT_LE(Thread.MemUsedBound(), 1300) << "the bound starts from the memory at the push";
  Thread.Drain();
  EXPECT_EQ(Thread.MemUsedBound(), 800);
}

TEST(TAppIndexDictionaryThread, DestroyingWithJobsWaitingDropsThemAfterTheOneInHand) {
  std::atomic<int> Started{0};
  std::atomic<int> Finished{0};
  {
    TAppIndexDictionaryThread Thread(
        50,
        [&](TAppIndexDictionaryThread::TrJob&) {
          ++Started;
          std::this_thread::sleep_for(20ms);
          ++Finished;
        },
        [] { return int64_t{0}; }, nullptr);
    for (uint32_t Id = 1; Id <= 30; ++Id) Thread.Push(JobFor(Id));
    while (Started == 0) std::this_thread::yield();
  }
  EXPECT_EQ(Started.load(), Finished.load()) << "the job in hand ends before the object";
  EXPECT_LT(Finished.load(), 30) << "the jobs not begun are dropped";
}

TEST(TSeIndexDictionary, MemoryGrowthStaysWithinItsBound) {
  // Documents of new and known words, short and long (with overflow units), of few and many
  // occurrences, added one after another: the memory each adds stays within the bound made
  // from the document's word count, posting bytes and overflow alone.
  TSeIndexDictionary Dictionary(16411);
  uint32_t DocId = 0;
  bool bOverflow = false;
  for (int Doc = 0; Doc < 400; ++Doc) {
    TSeWordList List(nullptr, 1009);
    std::u16string Text;
    for (int w = 0; w < 3 + Doc % 50; ++w) {
      Text += u"w" + Utf8ToUtf16(std::to_string((Doc * 7 + w * 13) % 900)) + u" ";
      if (w % 9 == 0)
        Text += u"internationalisation" + Utf8ToUtf16(std::to_string(Doc % 30)) + u" ";
      if (Doc % 5 == 0) Text += u"often often often often often often often often often ";
    }
    List.ParseBufferW(Text.data(), seFieldBody);
    List.MakeIndexForms();
    const TSeWordList::TrTotals& Totals = List.IndexFormTotals();
    ASSERT_TRUE(Totals.bAllEncoded);
    bOverflow = bOverflow || Totals.OverflowWords > 0;
    const uint64_t Words = static_cast<uint64_t>(List.GetCount());
    const int64_t Bound = TSeIndexDictionary::MaxMemGrowth(
        Words, Totals.EncodedBytes + 4 * Words, Totals.OverflowWords, Totals.OverflowUnits);
    const int64_t Before = Dictionary.GetMemUsed();
    ++DocId;
    const std::vector<TrSeWordIndexForm>& Forms = List.IndexForms();
    for (size_t i = 0; i < Forms.size(); ++i) {
      TrSeIndexNode* Node = Dictionary.FindNode(Forms[i].Key, Forms[i].KeyHash);
      if (!Node) {
        Node = Dictionary.AllocNode();
        Node->WordKey = Forms[i].Key;
        Node->WordOverflowChars = Forms[i].OverflowChars;
        ASSERT_TRUE(Dictionary.AddNode(Node));
        TDbDataIndexWord Full;
        Full.BuildWordKeyFull(List.FWordList[i]->Word,
                              static_cast<int>(List.FWordList[i]->Length()));
        Dictionary.InitNodeNewWord(Node, Full);
      }
      uint8_t Buffer[TSeWordList::C_MaxChunkBytes];
      uint32_t Length = TSeWordList::EncodeDocItem(DocId, Node->PrevDocId, Buffer);
      std::memcpy(Buffer + Length, List.EncodedBytes(Forms[i]), Forms[i].EncodedLength);
      Length += Forms[i].EncodedLength;
      Dictionary.AddIndexData(Node, DocId, Buffer, Length, 1);
    }
    const int64_t Grown = Dictionary.GetMemUsed() - Before;
    EXPECT_LE(Grown, Bound) << "document " << Doc;
  }
  EXPECT_GT(Dictionary.GetMemUsed(), 0);
  EXPECT_TRUE(bOverflow) << "the long words must have overflow units";
}

// ---- the indexer with its readers -------------------------------------------------------------

// Items by message id; safe for the indexer's reading threads (the maps are only read while a
// run goes on). A store id in FClosedStores is not open; FRaise names items whose read raises.
// With FLastLateId set, every fourth item up to it finishes its read only after a later item's
// read has finished, so the reads finish out of the queue's order (this needs two threads).
class TThreadSafeReader : public IAppIndexItemReader, public TFakeItemBodies {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    ++FReads;
    const int32_t Id = Summary.MessageId;
    if (Id % 4 == 1 && Id <= FLastLateId) {
      std::unique_lock<std::mutex> Guard(FLock);
      // Bounded, so a fault shows as a failed comparison, not a hung test.
      FChanged.wait_for(Guard, 10s, [&] { return FHighestDone > Id; });
    }
    const TeAppIndexItemResult Result = Read(Summary, Item);
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FHighestDone = std::max(FHighestDone, Id);
    }
    FChanged.notify_all();
    return Result;
  }
  TeAppIndexItemResult Read(const TDbDataSummary& Summary, TrAppIndexItem& Item) {
    if (FRaise.count(Summary.MessageId))
      throw std::runtime_error("Item " + std::to_string(Summary.MessageId) + " is damaged");
    if (FClosedStores.count(Summary.StoreId)) return appIndexItemStoreNotOpen;
    return Fill(Summary, Item);
  }
  std::set<uint32_t> FClosedStores;
  std::set<int32_t> FRaise;
  std::atomic<int> FReads{0};
  int32_t FLastLateId = 0;

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int32_t FHighestDone = 0;
};

// What one run wrote and said.
struct TRunResult {
  std::string Rows;  // every row of the word-index tables, in key order
  std::string Log;   // the run's log without its times
  std::string Counts;
};

// Every row of the word-index tables as text, blobs in hex.
std::string DumpIndexTables() {
  static const char* const C_Tables[] = {"KWA.dat", "KWB.dat", "KW1.dat", "KW2.dat",
                                         "KW3.dat", "KWD.dat", "KWX.dat", "KWQ.dat"};
  std::string Out;
  for (const char* Table : C_Tables) {
    Out += std::string("== ") + Table + "\n";
    sqlite3_stmt* Stmt = nullptr;
    const std::string Sql = std::string("SELECT * FROM \"") + Table + "\" ORDER BY rowid";
    if (sqlite3_prepare_v2(CatalogSqlDb->DB(), Sql.c_str(), -1, &Stmt, nullptr) != SQLITE_OK) {
      Out += "cannot read\n";
      continue;
    }
    while (sqlite3_step(Stmt) == SQLITE_ROW) {
      for (int Col = 0; Col < sqlite3_column_count(Stmt); ++Col) {
        if (sqlite3_column_type(Stmt, Col) == SQLITE_BLOB) {
          const auto* Bytes = static_cast<const uint8_t*>(sqlite3_column_blob(Stmt, Col));
          Out += HexBytes(TBytes(Bytes, Bytes + sqlite3_column_bytes(Stmt, Col)));
        } else {
          const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, Col));
          if (Text) Out.append(Text, static_cast<size_t>(sqlite3_column_bytes(Stmt, Col)));
        }
        Out += '|';
      }
      Out += '\n';
    }
    sqlite3_finalize(Stmt);
  }
  return Out;
}

// The log's lines without the time in front of each.
std::string LogWithoutTimes() {
  std::ifstream In(TAppIndexEngine::LogFileName(), std::ios::binary);
  std::string Line, Out;
  while (std::getline(In, Line)) {
    if (Line.find("Active:") != std::string::npos) continue;  // the run's own duration
    const size_t Space = Line.find(' ', Line.find(' ') + 1);  // "date time text"
    Out += (Space == std::string::npos ? Line : Line.substr(Space + 1)) + "\n";
  }
  return Out;
}

class TAppIndexReadAheadEngineTest : public TZuWTest {
 protected:
  void TearDown() override {
    TAppIndexEngine::SetItemReader(nullptr);
    TAppIndexEngine::SetClock(nullptr);
    TAppIndexEngine::SetReadThreads(-1);
    TAppIndexEngine::SetFlushMemory(0);
    TZuWTest::TearDown();
  }

  // A new catalog with a fixture set of Count messages, indexed by a run with Threads readers
  // and then by a second run over changed messages (the reindexing paths). A flush memory
  // (0: the default) small enough makes the runs write part of the dictionary on the way,
  // once they have indexed 1,000 messages; messages past the first 300 have a word of their
  // own, which such a flush evicts.
  TRunResult IndexFixtureSet(int Threads, int Count = 300, int64_t FlushMemory = 0) {
    TAppIndexEngine::SetReadThreads(Threads);
    TAppIndexEngine::SetFlushMemory(FlushMemory);
    TAppIndexEngine::SetClock([] { return 46000.5; });
    std::error_code Ec;
    std::filesystem::remove(TAppIndexEngine::LogFileName(), Ec);
    TZuWCatalog Catalog;
    TDbStartupDbSession Startup(Catalog.Session());
    auto Reader = std::make_shared<TThreadSafeReader>();
    Reader->FClosedStores.insert(2);
    TAppIndexEngine::SetItemReader(Reader);
    TDbTables& Tables = Catalog.Tables();

    const std::u16string Words[] = {u"alpha",   u"beta",    u"gamma",       u"delta",
                                    u"epsilon", u"quarter", u"report",      u"lunch",
                                    u"zeta",    u"Überweisung", u"naïve", u"x1234"};
    std::vector<int32_t> Ids;
    for (int i = 0; i < Count; ++i) {
      TDbDataSummary S;
      S.HasVData = true;
      S.ItemType = mdoItemMessage;
      S.Subject = u"Subject " + Utf8ToUtf16(std::to_string(i % 17));
      S.StoreId = i % 23 == 5 ? 2 : 1;  // store 2 is not open
      S.IdentityCrc = 5000 + i;
      S.ReceiveDateTime = S.CreateDateTime = 45000 + i;
      Tables.Summary->Add(S, dbSummaryPrimaryKey);
      Tables.Summary->CheckResult();
      if (S.MessageId == 0) S.MessageId = Tables.Summary->GetLastInsertRowId();
      if (i % 41 != 7) {  // else: its detail row is missing, an error
        TDbDataDetail D;
        D.HasVData = true;
        D.MessageId = S.MessageId;
        D.Addresses = "person" + std::to_string(i % 5) + "@example.org";
        D.Names = u"Person " + Utf8ToUtf16(std::to_string(i % 5));
        Tables.Detail->Add(D, dbDetailPrimaryKey);
        Tables.Detail->CheckResult();
      }
      // Bodies of different lengths, so reads and the dictionary's slots vary; every word of
      // the list in many documents makes long posting lists that fill slots.
      std::u16string Body;
      for (int w = 0; w < 5 + (i * 37) % 200; ++w) Body += Words[(i + w * w) % 12] + u" ";
      if (i >= 300) Body += u"own" + Utf8ToUtf16(std::to_string(i)) + u" ";
      if (i % 29 != 3) Reader->FBodies[S.MessageId] = Body;  // else: the item is gone
      if (i % 31 == 11) Reader->FRaise.insert(S.MessageId);
      TAppIndexQueue::Queue(Tables, S.MessageId);
      Ids.push_back(S.MessageId);
    }
    TAppIndexQueue::Queue(Tables, 99999);  // no summary: its document is deleted
    if (Threads >= 2) Reader->FLastLateId = Ids[Ids.size() - 20];

    TRunResult Result;
    for (int Pass = 0; Pass < 2; ++Pass) {
      TAppIndexEngine Engine;
      Engine.ProcessQueue(Startup, Tables, nullptr, nullptr, nullptr);
      Result.Counts +=
          Engine.FStatus + " processed " + std::to_string(Engine.FDocsProcessed) + " added " +
          std::to_string(Engine.FDocsAdded) + " changed " + std::to_string(Engine.FDocsChanged) +
          " unchanged " + std::to_string(Engine.FDocsNotChanged) + " deleted " +
          std::to_string(Engine.FDocsDeleted) + " requeued " +
          std::to_string(Engine.FDocsRequeued) + " errors " + std::to_string(Engine.FErrorCount) +
          " words " + std::to_string(Engine.FWordCount) + " flushes " +
          std::to_string(Engine.FPartialFlushes) + "\n";
      // The second pass: changed bodies of some messages, all queued again.
      for (size_t i = 0; i < Ids.size(); ++i) {
        if (i % 3 == 0) Reader->FBodies[Ids[i]] += u" appended words";
        TAppIndexQueue::Queue(Tables, Ids[i]);
      }
    }
    Result.Rows = DumpIndexTables();
    Result.Log = LogWithoutTimes();
    TAppIndexEngine::SetItemReader(nullptr);
    return Result;
  }
};

TEST_F(TAppIndexReadAheadEngineTest, ReadingThreadsWriteTheSameIndexAsTheIndexerAlone) {
  const TRunResult Alone = IndexFixtureSet(0);
  ASSERT_NE(Alone.Counts.find("Complete processed 301 "), std::string::npos) << Alone.Counts;
  ASSERT_NE(Alone.Log.find("is damaged"), std::string::npos) << Alone.Log;
  ASSERT_NE(Alone.Log.find("Detail record not found"), std::string::npos) << Alone.Log;
  ASSERT_EQ(Alone.Counts.find("requeued 0 "), std::string::npos)
      << "the fixture has items of a closed store: " << Alone.Counts;
  for (int Threads : {1, 4, 7}) {
    const TRunResult Read = IndexFixtureSet(Threads);
    EXPECT_EQ(Read.Counts, Alone.Counts) << Threads << " threads";
    EXPECT_TRUE(Read.Rows == Alone.Rows) << Threads << " threads: the index rows differ";
    EXPECT_EQ(Read.Log, Alone.Log) << Threads << " threads";
  }
}

TEST_F(TAppIndexReadAheadEngineTest, FlushesOnTheWayWriteTheSameIndexWithReadingThreads) {
  // The reading threads' run of a first index adds the words on a thread of its own; a flush
  // when the dictionary's memory passes its limit must come after the same message and find
  // the same dictionary as the indexer alone. Limits: one the run passes long before its
  // 1,000th message (a flush at the first look, which evicts words), one the memory passes
  // some ten messages after that look, and one it only comes near, while words of a few
  // messages may still wait for the dictionary's thread.
  struct Case {
    int64_t FlushMemory;
    const char* Why;
  };
  const Case Cases[] = {
      {16384, "memory far past the limit"},
      {260000, "a limit passed a few messages after the first look"},
      {400000, "a limit the memory comes near and never passes"},
  };
  for (const Case& C : Cases) {
    const TRunResult Alone = IndexFixtureSet(0, 1400, C.FlushMemory);
    ASSERT_NE(Alone.Counts.find("Complete processed 1401 "), std::string::npos)
        << C.Why << ": " << Alone.Counts;
    EXPECT_EQ(Alone.Counts.find("flushes 1\n") != std::string::npos, C.FlushMemory < 400000)
        << C.Why << ": " << Alone.Counts;
    const TRunResult Read = IndexFixtureSet(4, 1400, C.FlushMemory);
    EXPECT_EQ(Read.Counts, Alone.Counts) << C.Why;
    EXPECT_TRUE(Read.Rows == Alone.Rows) << C.Why << ": the index rows differ";
    EXPECT_EQ(Read.Log, Alone.Log) << C.Why;
  }
}

// ---- the Maildir reader on several threads ----------------------------------------------------

class TAppIndexMdoReadAheadTest : public TZuWTest {
 protected:
  void SetUp() override {
    TZuWTest::SetUp();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeZuW();  // the body converters
    InitializeMdo();
  }
  void TearDown() override {
    TMdoSession::FreeSingleton();
    TMdoBody::SetIndexConverter(nullptr);
    PlatMapiSetLogHandler(nullptr);
    TZuWTest::TearDown();
  }
};

// What the indexer gets of one item: the answer, the text, its CRC, the conversion's error,
// what the read raised, and the words of the item's fields.
std::string DescribeRead(TrAppIndexEntry& Entry) {
  std::string Out = std::to_string(Entry.Result) + "|" + Utf16ToUtf8(Entry.Item.IndexStream) +
                    "|" + std::to_string(Entry.Item.IndexCrc) + "|" +
                    std::to_string(Entry.Item.ConvertError) + "|";
  if (Entry.ReadError) {
    try {
      std::rethrow_exception(Entry.ReadError);
    } catch (const std::exception& E) {
      Out += std::string("raised ") + E.what();
    } catch (...) {
      Out += "raised";
    }
  }
  if (Entry.WordList) Out += "|" + Entry.WordList->AsDebugString(false);
  return Out;
}

TEST_F(TAppIndexMdoReadAheadTest, ItemsReadOnSeveralThreadsGiveWhatOneThreadGets) {
  // Every message of the corpora (plain, HTML, RTF, broken, many code pages) in one folder,
  // read and tokenised on four threads at once as the indexer reads ahead.
  TMapiTestStore Tree("IndexReadAhead");
  int N = 0;
  for (const auto& E : std::filesystem::recursive_directory_iterator(KEPFIND_CORPORA)) {
    const std::string Parent = E.path().parent_path().filename().string();
    if (!E.is_regular_file() || (Parent != "cur" && Parent != "new")) continue;
    Tree.CopyCorpusMessage("", TMapiTestStore::UniqueName(++N), E.path());
  }
  ASSERT_GE(N, 20);
  WriteMapiTestProfile("IndexReadAhead", {{Tree.Root().string(), "Mail", true}});
  TMdoSession& Session = TMdoSession::Instance();
  Session.Logon("IndexReadAhead", false, true);
  ASSERT_EQ(Session.GetStoreCount(), 1);
  TMdoStore* Store = Session.GetStore(0);
  Store->SetIsActive(true);
  Store->SetStoreId(3);
  std::vector<std::string> EntryIds;
  {
    IID Iid = IID_IMAPIFolder;
    ULONG Type = 0;
    LPUNKNOWN Object;
    ASSERT_EQ(Store->FMapiMsgStore->OpenEntry(Store->FInboxEntryIdString, &Iid, 0, Type, Object),
              S_OK);
    auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
    ASSERT_TRUE(Folder);
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(Folder->GetContentsTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID};
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (const auto& R : Rows.aRow) EntryIds.push_back(R.lpProps[0].bin);
  }
  ASSERT_EQ(EntryIds.size(), static_cast<size_t>(N));

  auto Reader = std::make_shared<TAppIndexMdoReader>();
  auto EntryOf = [&](size_t i) {
    auto Entry = std::make_unique<TrAppIndexEntry>();
    Entry->MessageId = static_cast<int32_t>(i + 1);
    Entry->bSummaryFound = Entry->bDetailFound = true;
    Entry->Summary.MessageId = Entry->MessageId;
    Entry->Summary.StoreId = 3;
    Entry->Summary.EntryId = EntryIds[i];
    Entry->Summary.Subject = u"Subject";
    Entry->Reader = Reader;
    Entry->bParseAhead = true;
    return Entry;
  };
  std::vector<std::string> Alone;
  for (size_t i = 0; i < EntryIds.size(); ++i) {
    auto Entry = EntryOf(i);
    TAppIndexEngine::ReadEntryItem(*Entry);
    Alone.push_back(DescribeRead(*Entry));
  }

  TAppIndexReadAhead ReadAhead(4, 8, &TAppIndexEngine::ReadEntryItem);
  constexpr int C_Rounds = 3;
  size_t Pushed = 0, Taken = 0;
  const size_t Total = C_Rounds * EntryIds.size();
  while (Taken < Total) {
    while (Pushed < Total && ReadAhead.HasRoom()) ReadAhead.Push(EntryOf(Pushed++ % EntryIds.size()));
    std::unique_ptr<TrAppIndexEntry> Entry = ReadAhead.Pop();
    const size_t i = Taken++ % EntryIds.size();
    ASSERT_EQ(Entry->MessageId, static_cast<int32_t>(i + 1));
    EXPECT_EQ(DescribeRead(*Entry), Alone[i]) << "item " << i;
  }
}

}  // namespace
