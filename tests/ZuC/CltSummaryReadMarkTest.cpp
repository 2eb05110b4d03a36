// The message list's read marking end to end: a synchronised Maildir store, its messages in a
// folder of the list, the read-marking timer on a manual clock, the mark written to the
// message file and, after the next synchronisation, to the catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Lum/LumUtf.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltSummaryTree.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/ZuC/CltContentSupport.h"
#include "tests/ZuC/CltSyncFixture.h"

namespace {

namespace fs = std::filesystem;

class TCltSummaryReadMarkSyncTest : public TCltSyncStoresTest {
 protected:
  void SetUp() override {
    SetUpSync("Read mark test", "marka", "markb");
    FClock.Register();
    TZuConfiguration::Instance().AutoMarkUnread().SetAsBoolean(true);
    TZuConfiguration::Instance().AutoMarkSeconds().SetAsInteger(1);
    TZuConfiguration::Instance().Write();
    for (int I = 0; I < 3; ++I)
      FFiles.push_back(FA->AddMessage("", TMapiTestStore::UniqueName(I),
                                      TMapiTestStore::Message("Unread " + std::to_string(I))));
    Logon("ReadMark");
    Sync(zuSyncFull);
  }
  void TearDown() override {
    FTree.reset();
    TCltContent::SetRefreshTimerFactory(nullptr);
    TCltSyncStoresTest::TearDown();
  }

  void Sync(TeZuSyncType eType) {
    TCltSyncTask::QueueSyncForeground(eType, nullptr, nullptr);
    TCltTaskManager::Instance().RunNextTask();
    TLumMainThread::Drain();
  }

  // The unread state of every catalogued message of store A, by subject.
  std::map<std::u16string, bool> CatalogUnread() {
    std::map<std::u16string, bool> Out;
    ForEachFiled(1, [&](const TDbDataSummary& S) { Out[S.Subject] = S.IsUnread; });
    return Out;
  }

  // The store's message files that carry the seen flag.
  int SeenFiles() {
    int n = 0;
    for (const auto& E : fs::directory_iterator(FA->Root() / "cur")) {
      const std::string Name = E.path().filename().string();
      const size_t Info = Name.find(":2,");
      n += Info != std::string::npos && Name.find('S', Info) != std::string::npos;
    }
    return n;
  }

  // A folder of the list holding every message of store A, shown in a fresh tree.
  TCltSummaryTree& ShowAll() {
    const int32_t F = AddFolder(zuSearchRootFolder, zuSavedSearchFolder, u"All of A");
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      std::vector<TDbDataSummary> Rows;
      TDbDataSummary S;
      TSQLiteTable Cursor;
      T.Summary->Read2(S, dbSummaryPrimaryKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
      while (!T.Summary->CheckResultEofNotFound()) {
        if (S.StoreId == 1) Rows.push_back(S);
        T.Summary->Read2(S, dbSummaryPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
      for (const TDbDataSummary& R : Rows) TAppShortcut::Add(T, F, R, nullptr);
    });
    const TDbDataFolder Row = ReadFolder(F);
    FFolderObject = std::make_unique<TCltFolder>();
    FFolderObject->FolderId = Row.FolderId;
    FFolderObject->FolderType = Row.FolderType;
    FFolderObject->SummarySortColumn = Row.SummarySortColumn;
    FFolderObject->SummarySortDirection = Row.SummarySortDirection;
    FFolderObject->VisibleShortcuts = Row.VisibleShortcuts;
    FTree = std::make_unique<TCltSummaryTree>();
    FTree->FPreviewVisibleQuery = [] { return true; };
    FTree->FOnMarkSelectionRead = [this] { FTree->SetUnreadSelected(false); };
    FTree->FolderInitialize(FFolderObject.get());
    for (const auto& N : FTree->Rows()) FTree->TreeInitNode(N.get());
    return *FTree;
  }

  TCltManualClock FClock;
  std::vector<fs::path> FFiles;
  std::unique_ptr<TCltFolder> FFolderObject;
  std::unique_ptr<TCltSummaryTree> FTree;
};

TEST_F(TCltSummaryReadMarkSyncTest, TheOneSelectedUnreadMessageIsReadInItsFileAndInTheCatalog) {
  for (const auto& [Subject, Unread] : CatalogUnread()) ASSERT_TRUE(Unread) << Utf16ToUtf8(Subject);
  ASSERT_EQ(CatalogUnread().size(), 3u);
  TCltSummaryTree& T = ShowAll();
  ASSERT_EQ(T.Rows().size(), 3u);

  // Two rows selected: nothing is marked.
  T.FocusNode(T.Rows()[0].get());
  T.SetSelection({T.Rows()[0].get(), T.Rows()[1].get()});
  FClock.Advance(1000);
  EXPECT_EQ(SeenFiles(), 0);

  TCltSummaryNode* Row = T.Rows()[2].get();
  const std::u16string Subject(Row->Data.Summary->pcwSubject, Row->Data.Summary->SubjectLength);
  T.FocusNode(Row);
  FClock.Advance(999);
  EXPECT_EQ(SeenFiles(), 0) << "not before the delay";
  FClock.Advance(1);
  EXPECT_EQ(SeenFiles(), 1) << "the message file carries the seen flag";

  Sync(zuSyncFast);
  const std::map<std::u16string, bool> After = CatalogUnread();
  ASSERT_EQ(After.size(), 3u);
  for (const auto& [S, Unread] : After) EXPECT_EQ(Unread, S != Subject) << Utf16ToUtf8(S);
}

}  // namespace
