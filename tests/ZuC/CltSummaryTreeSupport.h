#pragma once
// A scratch catalog with one folder of filed messages, and the message list's rows over it:
// a reader that counts what the rows read, and a widget double with a fixed screen height.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuConfiguration.h"
#include "Zu/ZuSortKey.h"
#include "Zu/ZuUIState.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltSummaryTree.h"
#include "ZuS/Txn/TxnFolder.h"
#include "tests/ZuS/App/AppTestSupport.h"

// The catalog reads of the rows, on the test's session, counted per message.
class TCountingSummaryReader : public ICltSummaryReader, public IBtrShortcutListTarget {
 public:
  explicit TCountingSummaryReader(TZuSession*& Session) : FSession(Session) {}
  void ReadShortcuts(TTxnShortcutRead& Txn) override {
    FTarget = Txn.SummaryTree;
    Txn.SummaryTree = this;
    ++ShortcutReads;
    Txn.Process(FSession, zuImmediateEvents);
    Txn.SummaryTree = FTarget;
  }
  bool DataAssignShortcut(const TrTxnDataShortcut& Shortcut) override {
    ++ShortcutsRead[Shortcut.ShortcutCid.MessageId];
    return FTarget->DataAssignShortcut(Shortcut);
  }
  void ReadSummaries(TTxnSummaryRead& Txn) override {
    for (TrCltSummaryNodeData* D : Txn.NodeDataList)
      if (D && !D->Summary) ++SummariesRead[D->MessageId];
    Txn.Process(FSession, zuImmediateEvents);
  }
  void UpdateSortKey(TTxnFolderUpdateSortKey& Txn) override {
    ++SortKeyUpdates;
    Txn.Process(FSession, zuImmediateEvents);
  }
  void Reset() {
    ShortcutsRead.clear();
    SummariesRead.clear();
    ShortcutReads = 0;
  }

  TZuSession*& FSession;
  IBtrShortcutListTarget* FTarget = nullptr;
  std::map<int32_t, int> ShortcutsRead;
  std::map<int32_t, int> SummariesRead;
  int ShortcutReads = 0;
  int SortKeyUpdates = 0;
};

// A widget 400 pixels high with rows of 20: a screen is 20 rows.
class TFakeSummaryView : public ICltSummaryTreeView {
 public:
  void StructureChanged() override { ++Structures; }
  void ContentsChanged() override { ++Contents; }
  void SelectionChanged() override {}
  int ClientHeight() override { return 400; }
  int RowHeight() override { return 20; }
  int ScrollOffsetY() override { return Offset; }
  void SetScrollOffsetY(int V) override { Offset = V; }
  void ScrollIntoView(TCltSummaryNode*) override {}
  bool LeftButtonDown() override { return LeftDown; }
  bool HasKeyboardFocus() override { return true; }

  int Structures = 0, Contents = 0, Offset = 0;
  bool LeftDown = false;
};

// One message to file: its time (days since 1899-12-30, UTC), subject and importance.
struct TrTestMessage {
  double Time = 0;
  std::u16string Subject;
  TeMdoImportance Importance = mdoImportanceNormal;
  bool Unread = false;
  std::u16string Names;
  int32_t ConversationCrc = 0;
};

class TCltSummaryTreeFixture : public TAppCatalogTest {
 protected:
  void SetUp() override {
    TAppCatalogTest::SetUp();
    InitializeZuConfiguration();
  }
  void TearDown() override {
    FTree.reset();
    FFolders.clear();
    FinalizeZuConfiguration();
    TAppCatalogTest::TearDown();
  }

  // A saved-search folder sorted by the column and direction, holding the messages.
  int32_t MakeFolder(const std::u16string& Name, const std::vector<TrTestMessage>& Messages,
                     TeZuSummaryColumn eColumn = zuscDateTime,
                     TeZuSortDirection eDirection = zuSortDescending,
                     std::vector<int32_t>* Ids = nullptr) {
    const int32_t F = AddFolder(zuSearchRootFolder, zuSavedSearchFolder, Name);
    SetSortOrder(F, eColumn, eDirection);
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      for (const TrTestMessage& M : Messages) {
        const int32_t Id = FileOne(T, F, M);
        if (Ids) Ids->push_back(Id);
      }
    });
    return F;
  }

  int32_t FileOne(TDbTables& T, int32_t F, const TrTestMessage& M) {
    TDbDataSummary S;
    S.HasVData = true;
    S.ItemType = mdoItemMessage;
    S.Direction = mdoDirectionReceive;
    S.MailClass = zuMailClassCorresp;
    S.IsUnread = M.Unread;
    S.Importance = M.Importance;
    S.ReceiveDateTime = M.Time;
    S.CreateDateTime = M.Time;
    S.Subject = M.Subject;
    // The filing keeps a reply prefix's length (the list sorts without it).
    if (M.Subject.rfind(u"Re: ", 0) == 0) S.SubjectPrefixLength = 4;
    S.CombinedNames = M.Names;
    S.ConversationCrc = M.ConversationCrc;
    // One name line with no correspondent folder: the list shows the line as it is.
    if (!M.Names.empty()) S.CombinedFolderIds.assign(4, '\0');
    T.Summary->Add(S, dbSummaryPrimaryKey);
    T.Summary->CheckResult();
    if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
    // The detail record that a filed message has (here without addresses).
    TDbDataDetail D;
    D.MessageId = S.MessageId;
    T.Detail->Add(D, dbDetailPrimaryKey);
    T.Detail->CheckResult();
    TAppShortcut::Add(T, F, S, nullptr);
    return S.MessageId;
  }

  void SetSortOrder(int32_t F, TeZuSummaryColumn eColumn, TeZuSortDirection eDirection) {
    TTxnFolderUpdateSortKey Txn;
    Txn.FolderCid = BuildFolderCid(F);
    Txn.SummarySortColumn = eColumn;
    Txn.SummarySortDirection = eDirection;
    Process(Txn);
  }

  // The client folder object of the folder as the catalog has it now.
  TCltFolder* Folder(int32_t F) {
    const TDbDataFolder Row = ReadFolder(F);
    auto C = std::make_unique<TCltFolder>();
    C->FolderId = Row.FolderId;
    C->ParentFolderId = Row.ParentFolderId;
    C->FolderType = Row.FolderType;
    C->FolderName = Row.FolderName;
    C->SummarySortColumn = Row.SummarySortColumn;
    C->SummarySortDirection = Row.SummarySortDirection;
    C->VisibleShortcuts = Row.VisibleShortcuts;
    FFolders.push_back(std::move(C));
    return FFolders.back().get();
  }

  TCltSummaryTree& Tree() {
    if (!FTree) {
      FTree = std::make_unique<TCltSummaryTree>();
      FTree->SetReader(&FReader);
      FTree->SetView(&FView);
    }
    return *FTree;
  }

  // Paints the rows from First for a screen: the per-row initialisation of each visible row.
  void Paint(size_t First, size_t Count = 20) {
    size_t Seen = 0;
    for (size_t I = 0; I < Tree().Rows().size() && Seen < First + Count; ++I) {
      TCltSummaryNode* N = Tree().Rows()[I].get();
      if (N->IsHidden()) continue;
      if (Seen++ >= First) Tree().TreeInitNode(N);
    }
  }

  // The message ids of the visible rows in list order (0 for a row not read).
  std::vector<int32_t> Order() {
    std::vector<int32_t> Ids;
    for (const auto& N : Tree().Rows())
      if (!N->IsHidden()) Ids.push_back(N->Data.MessageId);
    return Ids;
  }

  TCountingSummaryReader FReader{FSession};
  TFakeSummaryView FView;
  std::vector<std::unique_ptr<TCltFolder>> FFolders;
  std::unique_ptr<TCltSummaryTree> FTree;
};

// 2020-01-01 00:00 UTC plus minutes.
inline double TestTime(double Minutes) { return 43831.0 + Minutes / 1440.0; }
