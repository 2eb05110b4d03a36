#include "ZuS/Tables/BtrShortcutReader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <memory>
#include <string>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

// The Btrieve engine's "not loaded" status: the record form has no readers in this build.
constexpr int32_t C_BtrieveNotLoaded = 20;

// The sort key as the integer the KS5_SK column holds (its bytes, most significant first).
int64_t SortKeyValue(const TrZuShortcutSortKey& Key) {
  return int64_t(Key.Bytes[0]) << 24 | int64_t(Key.Bytes[1]) << 16 | int64_t(Key.Bytes[2]) << 8 |
         int64_t(Key.Bytes[3]);
}

// The two orders the readers walk, with the columns of their full key.
enum TeScanOrder { soFolder, soMessage };

// A walk over the shortcut table window by window, each window continuing after the full key
// of the last row of the one before: (sort key, message, attachment) within one folder, or
// (message, attachment, folder) over the whole table. The position is the walk's own.
class TKeysetWalk {
 public:
  TKeysetWalk(TeScanOrder eOrder, int32_t iFolderId, bool bDescending)
      : FOrder(eOrder), FFolderId(iFolderId), FDescending(bDescending) {}

  void SetPosition(int64_t A, int64_t B, int64_t C) {
    FPosition = {A, B, C};
    FHasPosition = true;
  }

  // The next window of at most iLimit rows (columns: the three key columns, then FField).
  std::unique_ptr<TSQLiteTable> Next(int32_t iLimit) {
    const char* Cols = FOrder == soFolder ? "KS5_SK, KS5_MId, KS5_AId" : "KS5_MId, KS5_AId, KS5_FId";
    const char* Dir = FDescending ? " DESC" : "";
    std::string Sql = std::string("SELECT ") + Cols + ", FField FROM \"KS5.dat\"";
    TSQLiteArgs Args;
    std::string Where;
    if (FOrder == soFolder) {
      Where = " WHERE (KS5_FId = ?)";
      Args.push_back(int64_t(FFolderId));
    }
    if (FHasPosition) {
      Where += Where.empty() ? " WHERE " : " AND ";
      Where += std::string("((") + Cols + (FDescending ? ") < (?, ?, ?))" : ") > (?, ?, ?))");
      for (int64_t V : FPosition) Args.push_back(V);
    }
    Sql += Where;
    if (FOrder == soFolder)
      Sql += std::string(" ORDER BY KS5_SK") + Dir + ", KS5_MId" + Dir + ", KS5_AId" + Dir;
    else
      Sql += std::string(" ORDER BY KS5_MId") + Dir + ", KS5_AId" + Dir + ", KS5_FId" + Dir;
    Sql += " LIMIT ?";
    Args.push_back(int64_t(iLimit));
    if (!CatalogSqlDb) throw ELumException("Software error - the catalog is not open.");
    return CatalogSqlDb->GetTable(Sql, Args);
  }

  // Reads the current row of a window into Rec and moves the position to it; false for a row
  // without its record.
  bool Take(const TSQLiteTable& Window, TrBtrRecShortcut& Rec) {
    SetPosition(Window.FieldAsIntegerCore(0), Window.FieldAsIntegerCore(1),
                Window.FieldAsIntegerCore(2));
    int32_t iCode = 0;
    const TSQLiteBlob* Blob = Window.FieldAsBlob(3, iCode);
    if (!Blob || Blob->size() < size_t(TrBtrRecShortcut::C_Length)) return false;
    Rec = TrBtrRecShortcut::Unpack(Blob->data());
    return true;
  }

 private:
  TeScanOrder FOrder;
  int32_t FFolderId;
  bool FDescending;
  bool FHasPosition = false;
  std::array<int64_t, 3> FPosition{};
};

void RequireSql(TBtrTableShortcut& Table) {
  if (Table.FIsSqlEnabled) return;
  Table.FRawResult = C_BtrieveNotLoaded;
  Table.CheckResult();
}

void ToTxnData(const TrBtrRecShortcut& Rec, TrTxnDataShortcut& Out) {
  TDbDataShortcut Row;
  TBtrTableShortcut::BuildFixedData(Rec, Row);
  Out = TrTxnDataShortcut();
  Out.ShortcutCid =
      BuildCid(zuShortcutCid, 0, {Row.FolderId, Row.MessageId, int32_t(Row.AttachmentId)});
  Out.SortKey = Row.SortKey;
  Out.DateTimeKey = Row.DateTimeKey;
  Out.MailClass = Row.MailClass;
  Out.Direction = Row.Direction;
  Out.IsUnread = Row.IsUnread;
  Out.Active = Row.Active;
  Out.ToDo = Row.ToDo;
  Out.Flag = Row.Flag;
  Out.Keep = Row.Keep;
  Out.RecipientType = Row.RecipientType;
  Out.HasAttachment = Row.HasAttachment;
  Out.Importance = Row.Importance;
  Out.IsFiled = Row.IsFiled;
  Out.Sensitivity = Row.Sensitivity;
  Out.IsUserShortcut = Row.IsUserShortcut;
  Out.Identity = Row.Identity;
  Out.ConversationCrc = Row.ConversationCrc;
}

// Walks every shortcut of the folder in ascending key order, 10,000 per window, until Visit
// answers false.
template <typename TVisit>
void WalkFolder(int32_t iFolderId, TVisit Visit) {
  TKeysetWalk Walk(soFolder, iFolderId, false);
  while (true) {
    std::unique_ptr<TSQLiteTable> Window = Walk.Next(TBtrShortcutReader::C_ReadRowsLarge);
    const uint32_t Count = Window->Count();
    for (uint32_t R = 0; R < Count; ++R) {
      Window->MoveTo(R);
      TrBtrRecShortcut Rec;
      if (Walk.Take(*Window, Rec) && !Visit(Rec)) return;
    }
    if (Count < uint32_t(TBtrShortcutReader::C_ReadRowsLarge)) return;
  }
}

}  // namespace

TConversationItem::TConversationItem(const TrBtrRecShortcut& Rec)
    : ConversationCrc(Rec.ConversationCrc),
      MessageId(uint32_t(CompactIdToId(Rec.MessageId))),
      FolderId(uint32_t(CompactIdToId(Rec.FolderId))),
      AttachmentId(Rec.AttachmentId),
      SortKey(Rec.SortKey),
      DateTimeKey(Rec.DateTimeKey) {}

void TBtrShortcutReader::ReadTxnShortcut(TBtrTableShortcut& Table, int32_t iFolderId,
                                         IBtrShortcutListTarget& Target,
                                         TeZuSortDirection eSortDirection, int32_t iReadCount,
                                         bool bMaxReadCount, TrTxnDataShortcut& PrevShortcutData,
                                         int32_t& iFilteredCount, bool& bEOF) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TBtrTableShortcut.ReadTxnShortcut ENTERED");
  RequireSql(Table);
  const auto Start = std::chrono::steady_clock::now();
  const int32_t iMinimum = bMaxReadCount ? C_ReadRowsLarge : C_MinimumReadCount;
  int64_t iRemaining = iReadCount == -1 ? INT_MAX : std::max(iMinimum, iReadCount);
  const int32_t iWindow =
      int32_t(std::max<int64_t>(iMinimum, std::min<int64_t>(C_ReadRowsLarge, iRemaining)));

  TKeysetWalk Walk(soFolder, iFolderId, eSortDirection == zuSortDescending);
  if (PrevShortcutData.ShortcutCid.MessageId != 0)
    Walk.SetPosition(SortKeyValue(PrevShortcutData.SortKey), PrevShortcutData.ShortcutCid.MessageId,
                     PrevShortcutData.ShortcutCid.OtherId);
  bEOF = false;
  while (iRemaining > 0) {
    // One row more than the window says whether anything follows it.
    std::unique_ptr<TSQLiteTable> Window = Walk.Next(iWindow + 1);
    const uint32_t Count = std::min<uint32_t>(Window->Count(), uint32_t(iWindow));
    for (uint32_t R = 0; R < Count; ++R) {
      Window->MoveTo(R);
      TrBtrRecShortcut Rec;
      if (!Walk.Take(*Window, Rec)) continue;
      TrTxnDataShortcut Shortcut;
      ToTxnData(Rec, Shortcut);
      PrevShortcutData = Shortcut;
      if (Target.DataAssignShortcut(Shortcut))
        ++iFilteredCount;
      else
        --iRemaining;
    }
    if (Window->Count() <= uint32_t(iWindow)) {
      bEOF = true;
      break;
    }
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        "TBtrTableShortcut.ReadTxnShortcut EXIT SQL Elapsedtime (ms) ; bEOF: " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - Start)
                           .count()) +
        " ; " + (bEOF ? "True" : "False") + "; iFilteredCount: " + std::to_string(iFilteredCount));
}

bool TBtrShortcutReader::ReadAreFolderItemsKept(TBtrTableShortcut& Table, int32_t iFolderId) {
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax(" TBtrTableShortcut.ReadAreFolderItemsKept ENTERED ");
  RequireSql(Table);
  bool bKept = false;
  WalkFolder(iFolderId, [&bKept](const TrBtrRecShortcut& Rec) {
    bKept = TBtrTableShortcut::GetKeep(Rec);
    return !bKept;
  });
  return bKept;
}

void TBtrShortcutReader::RestrictSearchResult(TBtrTableShortcut& Table,
                                              IBtrSearchRestriction& Result, int32_t iFolderId) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TBtrTableShortcut.RestrictSearchResult ENTERED");
  RequireSql(Table);
  WalkFolder(iFolderId, [&Result](const TrBtrRecShortcut& Rec) {
    Result.RestrictItem(CompactIdToId(Rec.MessageId), Rec.AttachmentId);
    return true;
  });
}

void TBtrShortcutReader::ReadConversations(TBtrTableShortcut& Table,
                                           std::vector<TConversationItem>& Items,
                                           const std::vector<int32_t>* ValidFolders) {
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax("TBtrTableShortcut.ReadConversations ENTERED");
  RequireSql(Table);
  TKeysetWalk Walk(soMessage, 0, false);
  int64_t iLastMessageId = -1;
  while (true) {
    std::unique_ptr<TSQLiteTable> Window = Walk.Next(C_ReadRowsLarge);
    const uint32_t Count = Window->Count();
    for (uint32_t R = 0; R < Count; ++R) {
      Window->MoveTo(R);
      TrBtrRecShortcut Rec;
      if (!Walk.Take(*Window, Rec)) continue;
      if (Rec.ConversationCrc == 0 || Rec.ConversationCrc == 0xFFFFFFFFu) continue;
      const int32_t iFolderId = CompactIdToId(Rec.FolderId);
      if (ValidFolders &&
          std::find(ValidFolders->begin(), ValidFolders->end(), iFolderId) == ValidFolders->end())
        continue;
      const int32_t iMessageId = CompactIdToId(Rec.MessageId);
      if (iMessageId == iLastMessageId) continue;
      Items.emplace_back(Rec);
      iLastMessageId = iMessageId;
    }
    if (Count < uint32_t(C_ReadRowsLarge)) return;
  }
}
