// Recycling the messages of a folder in the recycle subtree: each message keeps its shortcut in
// that folder and loses every other one, wherever the kept row lies among the message's rows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lum/LumException.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageShortcuts.h"
#include "ZuS/Txn/TxnFolderMessages.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

// Ends the test binary with a failure when the guarded scope has not finished in time, so that
// a loop spinning for ever on a row it cannot pass fails the run instead of hanging it. The
// limit is far above any honest run: it bounds a hang, it measures no speed.
class TLoopWatchdog {
 public:
  explicit TLoopWatchdog(std::string sWhat) : FWhat(std::move(sWhat)) {
    FThread = std::thread([this] {
      std::unique_lock<std::mutex> Lock(FMutex);
      if (FChanged.wait_for(Lock, std::chrono::minutes(2), [this] { return FFinished; })) return;
      std::fprintf(stderr, "Failure: %s never finished (a loop does not advance)\n",
                   FWhat.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    });
  }
  ~TLoopWatchdog() {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FFinished = true;
    }
    FChanged.notify_all();
    FThread.join();
  }

 private:
  std::string FWhat;
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FFinished = false;
  std::thread FThread;
};

// The message's store as recycling writes the message back with it.
class TOneStore : public IAppEntryIdStore {
 public:
  uint32_t StoreId() const override { return 0; }
  int32_t CalcEntryIdCrc(const std::string& EntryId) const override {
    return static_cast<int32_t>(EntryId.size());
  }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override { return A == B; }
};

class TTxnFolderRecycleTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    TAppCatalogTest::SetUp();
    TAppMessage::SetStoreFinder([](uint32_t) -> std::shared_ptr<const IAppEntryIdStore> {
      return std::make_shared<TOneStore>();
    });
  }
  void TearDown() override {
    TAppMessage::SetStoreFinder(nullptr);
    TAppCatalogTest::TearDown();
  }
  // A message (summary and detail) with a shortcut in each of the folders, attachment rows
  // (attachment id, folder) besides.
  int32_t File(const std::vector<int32_t>& FolderIds,
               const std::vector<std::pair<int32_t, int32_t>>& AttachRows = {}) {
    int32_t iMessageId = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S = AddMessage(T, UTCNow() - 1, u"Plan");
      TDbDataDetail D;
      D.MessageId = S.MessageId;
      D.HasVData = true;
      T.Detail->Add(D, dbDetailPrimaryKey);
      T.Detail->CheckResult();
      for (int32_t iFolderId : FolderIds) TAppShortcut::Add(T, iFolderId, S, nullptr);
      for (const auto& [iAttachmentId, iFolderId] : AttachRows) {
        TDbDataAttach Attach;
        Attach.MessageId = S.MessageId;
        Attach.AttachmentId = iAttachmentId;
        TAppShortcut::Add(T, iFolderId, S, &Attach);
      }
      iMessageId = S.MessageId;
    });
    return iMessageId;
  }
  // The message's shortcuts as (attachment id, folder), in message-key order.
  std::vector<std::pair<int32_t, int32_t>> RowsOf(int32_t iMessageId) {
    std::vector<std::pair<int32_t, int32_t>> Rows;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataShortcut Row;
      TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
      TSQLiteTable Cursor;
      T.Shortcut->Read2(Row, dbShortcutMessageKey, dbReadGreater, dbNoLock, dbReadSqlFirst,
                        Cursor);
      while (!T.Shortcut->CheckResultEofNotFound() && Row.MessageId == iMessageId) {
        Rows.emplace_back(Row.AttachmentId, Row.FolderId);
        T.Shortcut->Read2(Row, dbShortcutMessageKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
    return Rows;
  }
  TDbDataSummary Summary(int32_t iMessageId) {
    TDbDataSummary S;
    S.MessageId = iMessageId;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException);
    });
    return S;
  }
};

// The rows of a message sort by attachment, then folder: the kept folder's row comes first,
// between others, last, or alone, and the request must get past it in every case.
TEST_F(TTxnFolderRecycleTest, RecyclingAFolderKeepsEachMessageThereWhereverItsRowLies) {
  const int32_t Before = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Before");
  const int32_t Trash = AddFolder(zuOutlookRootFolder, zuSyncRecycleFolder, u"Plans");
  const int32_t After = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"After");
  ASSERT_LT(Before, Trash);
  ASSERT_LT(Trash, After);

  struct TCase {
    const char* Name;
    std::vector<int32_t> Folders;
  };
  const std::vector<TCase> Cases = {
      {"alone", {Trash}},
      {"first", {Trash, After}},
      {"between", {zuAllItemsFolder, Before, Trash, After}},
      {"last", {zuAllItemsFolder, Before, Trash}},
  };
  std::map<int32_t, const char*> Names;
  for (const TCase& C : Cases) Names[File(C.Folders)] = C.Name;
  // An attachment row of the message sorts after every row of the message itself.
  const int32_t WithAttachment = File({Before, Trash}, {{1, Before}, {1, After}});
  Names[WithAttachment] = "attachment rows";

  TTxnFolderRecycleMessages Txn;
  Txn.FolderCid = BuildFolderCid(Trash);
  {
    TLoopWatchdog Watchdog("recycling the folder's messages");
    Process(Txn);
  }

  for (const auto& [iMessageId, sName] : Names) {
    SCOPED_TRACE(sName);
    EXPECT_EQ(RowsOf(iMessageId), (std::vector<std::pair<int32_t, int32_t>>{{0, Trash}}));
    const TDbDataSummary S = Summary(iMessageId);
    EXPECT_TRUE(S.IsRecycled);
    EXPECT_EQ(S.SourceFolderId, Trash);
  }
  EXPECT_TRUE(Shortcuts(Before).empty());
  EXPECT_TRUE(Shortcuts(After).empty());
  EXPECT_EQ(ReadFolder(Before).VisibleShortcuts, 0);
  EXPECT_EQ(ReadFolder(After).VisibleShortcuts, 0);
  EXPECT_EQ(Shortcuts(Trash).size(), Names.size());
}

// Recycling by synchronisation keeps no folder, bringing back keeps none either: every row goes,
// the first one as the last.
TEST_F(TTxnFolderRecycleTest, RemovingEveryRowOfAMessageStopsAtItsLastRow) {
  const int32_t Folder = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Inbox");
  struct TCase {
    const char* Name;
    bool bRecycled;
    int32_t MessageId;
  };
  std::vector<TCase> Cases = {{"recycle", false, 0}, {"unrecycle", true, 0}};
  for (TCase& C : Cases) C.MessageId = File({zuAllItemsFolder, Folder}, {{2, Folder}});
  // Filed last: a removal running past its message would reach this one's rows.
  const int32_t Next = File({Folder});
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S;
      S.MessageId = C.MessageId;
      TAppMessage::ReadSummaryPK(T, S, dbLockWait, appException);
      S.IsRecycled = C.bRecycled;
      TDbDataDetail D;
      D.MessageId = C.MessageId;
      TLoopWatchdog Watchdog(C.Name);
      if (C.bRecycled)
        TAppMessageShortcuts::UnrecycleShortcuts(T, S, D);
      else
        TAppMessageShortcuts::RecycleShortcuts(T, S, D, 0);
    });
    EXPECT_TRUE(RowsOf(C.MessageId).empty());
  }
  EXPECT_EQ(RowsOf(Next), (std::vector<std::pair<int32_t, int32_t>>{{0, Folder}}))
      << "the next message keeps its rows";
  EXPECT_EQ(ReadFolder(Folder).VisibleShortcuts, 1);
}


// One message into a recycle folder and back, as the requests do it message by message.
TEST_F(TTxnFolderRecycleTest, OneMessageIsRecycledAndBroughtBack) {
  const int32_t Inbox = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Inbox");
  // The store's folder of deleted items: the message, once recycled, lies there, and bringing
  // it back files it there again among its other folders.
  TDbDataFolder TrashFolder;
  TrashFolder.ParentFolderId = zuOutlookRootFolder;
  TrashFolder.FolderType = zuSyncRecycleFolder;
  TrashFolder.FolderName = u"Deleted";
  TrashFolder.EntryId = "deleted-items";
  TrashFolder.EntryIdCrc = TOneStore().CalcEntryIdCrc(TrashFolder.EntryId);
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TAppFolder::Add(T, TrashFolder, appDuplicatesAllowed, {});
  });
  const int32_t Trash = TrashFolder.FolderId;
  const int32_t Message = File({zuAllItemsFolder, Inbox});
  auto Recycle = [&](int32_t iMessageId, int32_t iFolderId) {
    Run([&](TDbTables& T, TSrvSession*) { TAppMessage::DoRecycle(T, iMessageId, iFolderId); });
  };
  auto Unrecycle = [&](int32_t iMessageId) {
    Run([&](TDbTables& T, TSrvSession*) { TAppMessage::DoUnrecycle(T, nullptr, iMessageId); });
  };

  // A folder outside the recycle subtree is refused, and the message keeps its rows.
  try {
    Recycle(Message, Inbox);
    ADD_FAILURE() << "a user folder was taken as a recycle folder";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "Invalid recycle target folder");
  }
  EXPECT_EQ(RowsOf(Message),
            (std::vector<std::pair<int32_t, int32_t>>{{0, zuAllItemsFolder}, {0, Inbox}}));
  EXPECT_FALSE(Summary(Message).IsRecycled);

  Recycle(Message, Trash);
  EXPECT_EQ(RowsOf(Message), (std::vector<std::pair<int32_t, int32_t>>{{0, Trash}}));
  TDbDataSummary S = Summary(Message);
  EXPECT_TRUE(S.IsRecycled);
  EXPECT_EQ(S.SourceFolderId, Trash);
  EXPECT_EQ(S.FolderEntryId, TrashFolder.EntryId);
  EXPECT_EQ(ReadFolder(Inbox).VisibleShortcuts, 0);
  // A recycled message is left where it is.
  const int32_t Other = AddFolder(zuOutlookRootFolder, zuSyncRecycleFolder, u"Other");
  Recycle(Message, Other);
  EXPECT_EQ(RowsOf(Message), (std::vector<std::pair<int32_t, int32_t>>{{0, Trash}}));
  EXPECT_EQ(Summary(Message).SourceFolderId, Trash);

  Unrecycle(Message);
  S = Summary(Message);
  EXPECT_FALSE(S.IsRecycled);
  const std::vector<std::pair<int32_t, int32_t>> Back = RowsOf(Message);
  EXPECT_GT(Back.size(), 1u) << "the message is filed again beyond the folder it lies in";
  for (const auto& [iAttachmentId, iFolderId] : Back)
    EXPECT_NE(iFolderId, zuRecycledFolder) << "no longer among the recycled";
  // A message that is not recycled is left alone.
  Unrecycle(Message);
  EXPECT_EQ(RowsOf(Message), Back);
}

// Bringing a message back files it by its store: without one there is nothing to file it by.
TEST_F(TTxnFolderRecycleTest, BringingBackAMessageOfAnUnknownStoreFails) {
  const int32_t Trash = AddFolder(zuOutlookRootFolder, zuSyncRecycleFolder, u"Deleted");
  const int32_t Message = File({zuAllItemsFolder});
  Run([&](TDbTables& T, TSrvSession*) { TAppMessage::DoRecycle(T, Message, Trash); });
  TAppMessage::SetStoreFinder([](uint32_t) { return std::shared_ptr<const IAppEntryIdStore>(); });
  try {
    Run([&](TDbTables& T, TSrvSession*) { TAppMessage::DoUnrecycle(T, nullptr, Message); });
    ADD_FAILURE() << "a message of no known store was brought back";
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "Message store not found");
  }
  EXPECT_TRUE(Summary(Message).IsRecycled) << "nothing changed";
  EXPECT_EQ(RowsOf(Message), (std::vector<std::pair<int32_t, int32_t>>{{0, Trash}}));
}

}  // namespace
