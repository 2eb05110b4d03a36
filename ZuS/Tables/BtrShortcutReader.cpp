#include "ZuS/Tables/BtrShortcutReader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <climits>
#include <memory>
#include <string>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

constexpr int32_t C_RecordsPerBuffer = 500;
constexpr uint16_t C_WholeRecord = uint16_t(TrBtrRecShortcut::C_Length);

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

// ---- The Btrieve form: extended reads ------------------------------------------------------
//
// A scan reads from the table's current record on with get next (or previous) extended: the
// first call includes the current record ("UC"), later ones start after the last record
// returned ("EG"). The descriptor filters one folder (or nothing) and extracts one field per
// record (the whole record, or the message and attachment ids).

void PutU16(std::vector<uint8_t>& B, size_t At, uint16_t V) {
  B[At] = uint8_t(V);
  B[At + 1] = uint8_t(V >> 8);
}
uint16_t GetU16(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }

struct TExtendedRequest {
  const TrZuShortcutCompactId* Folder = nullptr;  // the filter; none: every record
  uint16_t FieldLength = C_WholeRecord;
  uint16_t FieldOffset = 0;
  bool bPrevious = false;
  TeDbKeyId eKeyId = dbShortcutFolderKey;
  bool bStartAfterCurrent = false;  // the first call too starts after the current record
};

// Runs calls until the data ends, Visit answers false (stop at once) or More answers false
// before a call. Count gives the records to ask for in the next call. Statuses 0 and 60 go
// on, 9 and 64 end after their records, others raise through the table.
template <typename TCount, typename TVisit, typename TMore>
void ExtendedScan(TBtrTableShortcut& Table, const TExtendedRequest& R, TCount Count,
                  TVisit Visit, TMore More) {
  bool bFirst = !R.bStartAfterCurrent;
  while (More()) {
    const uint16_t Records = Count();
    const size_t Head = R.Folder ? 26 : 16;
    const size_t Room = std::max<size_t>(Head, 2 + size_t(Records) * (6 + R.FieldLength));
    std::vector<uint8_t> B(Room, 0);
    PutU16(B, 0, uint16_t(Head));
    B[2] = uint8_t(bFirst ? 'U' : 'E');
    B[3] = uint8_t(bFirst ? 'C' : 'G');
    PutU16(B, 4, 0xFFFF);
    PutU16(B, 6, R.Folder ? 1 : 0);
    size_t At = 8;
    if (R.Folder) {
      B[8] = 0;  // string: exact bytes
      PutU16(B, 9, 3);
      PutU16(B, 11, 0);
      B[13] = 1;  // equal
      B[14] = 0;  // last term
      std::memcpy(B.data() + 15, R.Folder->Bytes.data(), 3);
      At = 18;
    }
    PutU16(B, At, Records);
    PutU16(B, At + 2, 1);
    PutU16(B, At + 4, R.FieldLength);
    PutU16(B, At + 6, R.FieldOffset);
    int32_t Length = int32_t(Room);
    Table.ReadExtended(B.data(), Length, R.eKeyId, R.bPrevious);
    bFirst = false;
    const int32_t Status = Table.FRawResult;
    if (Status != 0 && Status != BTR_ErrRejectCountReached && Status != BTR_ErrEndOfFile &&
        Status != BTR_ErrFilterLimitReached)
      Table.CheckResult();
    const uint16_t Found = Length >= 2 ? GetU16(B.data()) : 0;
    size_t P = 2;
    for (uint16_t I = 0; I < Found && P + 6 <= size_t(Length); ++I) {
      const uint16_t L = GetU16(B.data() + P);
      if (P + 6 + L > size_t(Length)) break;
      if (!Visit(B.data() + P + 6, L)) return;
      P += 6 + L;
    }
    if (Status == BTR_ErrEndOfFile || Status == BTR_ErrFilterLimitReached) return;
    if (Found == 0 && Status == 0) return;  // nothing more to be had
  }
}

// Positions the table with one fixed read of the row's key; false when nothing was found.
bool Position(TBtrTableShortcut& Table, TDbDataShortcut& Row, TeDbKeyId eKeyId,
              TeDbReadMode eReadMode) {
  TSQLiteTable Unused;
  Table.Read2(Row, eKeyId, eReadMode, dbNoLock, dbReadSqlFirst, Unused);
  if (Table.FRawResult == BTR_ErrEndOfFile || Table.FRawResult == BTR_ErrKeyValueNotFound)
    return false;
  Table.CheckResult();
  return true;
}

// The first record of the folder's shortcuts in the scan's direction, from the row's key.
bool PositionInFolder(TBtrTableShortcut& Table, int32_t iFolderId) {
  TDbDataShortcut Row;
  Row.FolderId = iFolderId;
  return Position(Table, Row, dbShortcutFolderKey, dbReadGreater);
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

void TBtrShortcutReader::ReadTxnShortcutBtrieve(TBtrTableShortcut& Table, int32_t iFolderId,
                                                IBtrShortcutListTarget& Target,
                                                TeZuSortDirection eSortDirection,
                                                int32_t iReadCount,
                                                TrTxnDataShortcut& PrevShortcutData,
                                                int32_t& iFilteredCount, bool& bEOF) {
  const bool bDescending = eSortDirection == zuSortDescending;
  int64_t iRemaining = iReadCount == -1 ? INT_MAX : std::max(C_MinimumReadCount, iReadCount);
  // The start: after the previous page's last shortcut, or the folder's first (last) one.
  TDbDataShortcut Row;
  Row.FolderId = iFolderId;
  if (PrevShortcutData.ShortcutCid.MessageId != 0) {
    Row.SortKey = PrevShortcutData.SortKey;
    Row.MessageId = PrevShortcutData.ShortcutCid.MessageId;
    Row.AttachmentId = uint8_t(PrevShortcutData.ShortcutCid.OtherId);
  } else if (bDescending) {
    Row.SortKey.Bytes.fill(0xFF);
  }
  bEOF = false;
  if (!Position(Table, Row, dbShortcutFolderKey, bDescending ? dbReadLess : dbReadGreater)) {
    bEOF = true;
    return;
  }
  const TrZuShortcutCompactId Folder = IdToCompactId(iFolderId);
  TExtendedRequest R;
  R.Folder = &Folder;
  R.bPrevious = bDescending;
  ExtendedScan(
      Table, R,
      [&] {
        return uint16_t(std::max<int64_t>(C_MinimumReadCount,
                                          std::min<int64_t>(C_RecordsPerBuffer, iRemaining)));
      },
      [&](const uint8_t* Bytes, uint16_t Length) {
        if (Length < C_WholeRecord) return true;
        TrTxnDataShortcut Shortcut;
        ToTxnData(TrBtrRecShortcut::Unpack(Bytes), Shortcut);
        PrevShortcutData = Shortcut;
        if (Target.DataAssignShortcut(Shortcut))
          ++iFilteredCount;
        else
          --iRemaining;
        return true;
      },
      [&] { return iRemaining >= 1; });
  // The scan ended short of the count asked for: the folder has no more in this direction.
  // A page that took the count exactly looks one shortcut further, as the SQL form does.
  if (iRemaining >= 1) {
    bEOF = true;
  } else {
    bool bFound = false;
    R.bStartAfterCurrent = true;
    ExtendedScan(
        Table, R, [] { return uint16_t(1); },
        [&bFound](const uint8_t*, uint16_t) {
          bFound = true;
          return false;
        },
        [&bFound] { return !bFound; });
    bEOF = !bFound;
  }
}

void TBtrShortcutReader::ReadTxnShortcut(TBtrTableShortcut& Table, int32_t iFolderId,
                                         IBtrShortcutListTarget& Target,
                                         TeZuSortDirection eSortDirection, int32_t iReadCount,
                                         bool bMaxReadCount, TrTxnDataShortcut& PrevShortcutData,
                                         int32_t& iFilteredCount, bool& bEOF) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TBtrTableShortcut.ReadTxnShortcut ENTERED");
  if (!Table.FIsSqlEnabled)
    return ReadTxnShortcutBtrieve(Table, iFolderId, Target, eSortDirection, iReadCount,
                                  PrevShortcutData, iFilteredCount, bEOF);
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
  bool bKept = false;
  if (!Table.FIsSqlEnabled) {
    if (!PositionInFolder(Table, iFolderId)) return false;
    const TrZuShortcutCompactId Folder = IdToCompactId(iFolderId);
    TExtendedRequest R;
    R.Folder = &Folder;
    ExtendedScan(
        Table, R, [] { return uint16_t(3); },
        [&bKept](const uint8_t* Bytes, uint16_t Length) {
          if (Length < C_WholeRecord) return true;
          bKept = TBtrTableShortcut::GetKeep(TrBtrRecShortcut::Unpack(Bytes));
          return !bKept;
        },
        [] { return true; });
    return bKept;
  }
  WalkFolder(iFolderId, [&bKept](const TrBtrRecShortcut& Rec) {
    bKept = TBtrTableShortcut::GetKeep(Rec);
    return !bKept;
  });
  return bKept;
}

void TBtrShortcutReader::RestrictSearchResult(TBtrTableShortcut& Table,
                                              IBtrSearchRestriction& Result, int32_t iFolderId) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TBtrTableShortcut.RestrictSearchResult ENTERED");
  if (!Table.FIsSqlEnabled) {
    if (!PositionInFolder(Table, iFolderId)) return;
    const TrZuShortcutCompactId Folder = IdToCompactId(iFolderId);
    TExtendedRequest R;
    R.Folder = &Folder;
    R.FieldLength = 4;  // the message's compact id and the attachment id
    R.FieldOffset = 7;
    ExtendedScan(
        Table, R, [] { return uint16_t(1000); },
        [&Result](const uint8_t* Bytes, uint16_t Length) {
          if (Length < 4) return true;
          TrZuShortcutCompactId Message;
          std::memcpy(Message.Bytes.data(), Bytes, 3);
          Result.RestrictItem(CompactIdToId(Message), Bytes[3]);
          return true;
        },
        [] { return true; });
    return;
  }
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
  int64_t iLastMessageId = -1;
  auto Take = [&](const TrBtrRecShortcut& Rec) {
    if (Rec.ConversationCrc == 0 || Rec.ConversationCrc == 0xFFFFFFFFu) return;
    const int32_t iFolderId = CompactIdToId(Rec.FolderId);
    if (ValidFolders &&
        std::find(ValidFolders->begin(), ValidFolders->end(), iFolderId) == ValidFolders->end())
      return;
    const int32_t iMessageId = CompactIdToId(Rec.MessageId);
    if (iMessageId == iLastMessageId) return;
    Items.emplace_back(Rec);
    iLastMessageId = iMessageId;
  };
  if (!Table.FIsSqlEnabled) {
    TDbDataShortcut Row;
    if (!Position(Table, Row, dbShortcutMessageKey, dbReadFirst)) return;
    TExtendedRequest R;
    R.eKeyId = dbShortcutMessageKey;
    ExtendedScan(
        Table, R, [] { return uint16_t(C_RecordsPerBuffer); },
        [&Take](const uint8_t* Bytes, uint16_t Length) {
          if (Length >= C_WholeRecord) Take(TrBtrRecShortcut::Unpack(Bytes));
          return true;
        },
        [] { return true; });
    return;
  }
  TKeysetWalk Walk(soMessage, 0, false);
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
