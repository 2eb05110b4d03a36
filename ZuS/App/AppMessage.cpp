#include "ZuS/App/AppMessage.h"

#include <mutex>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppMdoStore.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Tables/BtrTableSummary.h"

namespace {

constexpr char rsFolderNotInDeletedItems[] = "Internal error - folder is not in Deleted Items.";
constexpr char rsFolderStillInDeletedItems[] = "Internal error - folder is still in Deleted Items";

std::mutex GStoreFinderLock;
TAppMessage::TfFindStore GStoreFinder;

TDbTable& Require(TDbTable* Table) {
  if (!Table) throw ELumException("Assertion failure");
  return *Table;
}

}  // namespace

// ---- Reads --------------------------------------------------------------------------------------

bool TAppMessage::ReadSummary(TDbTables& Tables, TDbDataSummary& Summary, TeDbKeyId eKeyId,
                              TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                              TeAppHandling eHandling, TeDbReadSql eReadModeSql,
                              TSQLiteTable& SqlTable) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TAppMessage.ReadSummary");
  TDbTable& Table = Require(Tables.Summary);
  const int32_t iMessageId = Summary.MessageId;
  Table.Read2(Summary, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException)
    throw EZuErrorSummaryNotFound(std::string(rsZuErrorSummaryNotFound) + " MessageId: " +
                                  std::to_string(iMessageId));
  return false;
}

bool TAppMessage::ReadSummaryPK(TDbTables& Tables, TDbDataSummary& Summary,
                                TeDbLockMode eLockMode, TeAppHandling eHandling) {
  TraceEntered("TAppMessage.ReadSummaryPK");
  TSQLiteTable Cursor;
  return ReadSummary(Tables, Summary, dbSummaryPrimaryKey, dbReadEqual, eLockMode, eHandling,
                     dbReadSqlPK, Cursor);
}

bool TAppMessage::ReadDetail(TDbTables& Tables, TDbDataDetail& Detail, TeDbKeyId eKeyId,
                             TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                             TeAppHandling eHandling, TeDbReadSql eReadModeSql,
                             TSQLiteTable& SqlTable) {
  TDbTable& Table = Require(Tables.Detail);
  Table.Read2(Detail, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw EZuErrorDetailNotFound(rsZuErrorDetailNotFound);
  return false;
}

bool TAppMessage::ReadDetailPK(TDbTables& Tables, TDbDataDetail& Detail, TeDbLockMode eLockMode,
                               TeAppHandling eHandling) {
  TSQLiteTable Cursor;
  return ReadDetail(Tables, Detail, dbDetailPrimaryKey, dbReadEqual, eLockMode, eHandling,
                    dbReadSqlPK, Cursor);
}

// ---- Calculated fields and writes ------------------------------------------------------------

void TAppMessage::SetCalculatedFields(TDbDataSummary& Summary, TDbDataDetail& Detail,
                                      const IAppEntryIdStore& Store) {
  Summary.EntryIdCrc = Store.CalcEntryIdCrc(Summary.EntryId);
  SetTopicCrc(Detail);
}

void TAppMessage::SetTopicCrc(TDbDataDetail& Detail) {
  if (Detail.Topic.empty()) {
    Detail.TopicCrc = 0;
    return;
  }
  std::string Bytes;
  Bytes.reserve(Detail.Topic.size() * 2);
  for (char16_t C : Detail.Topic) {
    Bytes.push_back(static_cast<char>(static_cast<uint16_t>(C) & 0xFF));
    Bytes.push_back(static_cast<char>(static_cast<uint16_t>(C) >> 8));
  }
  Detail.TopicCrc = static_cast<int32_t>(TAppAddress::Crc32Register(Bytes));
}

void TAppMessage::UpdateSummaryNoEvent(TDbTables& Tables, TDbDataSummary& Summary,
                                       TeDbKeyId eKeyId) {
  TDbTable& Table = Require(Tables.Summary);
  if (Summary.HasVData)
    Table.Update(Summary, eKeyId);
  else
    Table.UpdateFixed(Summary, eKeyId);
  Table.CheckResult();
}

void TAppMessage::UpdateSummary(TDbTables& Tables, TDbDataSummary& Summary, TeDbKeyId eKeyId,
                                bool bVDataChanged) {
  UpdateSummaryNoEvent(Tables, Summary, eKeyId);
  if (Tables.EventQueue)
    Tables.EventQueue->QueueSummaryEvent(zuEventSummaryModify, Summary, nullptr, nullptr, nullptr,
                                         bVDataChanged);
}

void TAppMessage::UpdateDetail(TDbTables& Tables, TDbDataDetail& Detail, TeDbKeyId eKeyId) {
  TDbTable& Table = Require(Tables.Detail);
  if (Detail.HasVData)
    Table.Update(Detail, eKeyId);
  else
    Table.UpdateFixed(Detail, eKeyId);
  Table.CheckResult();
}

void TAppMessage::Update(TDbTables& Tables, TDbDataSummary& Summary, TeDbKeyId eSummaryKeyId,
                         TDbDataDetail& Detail, TeDbKeyId eDetailKeyId,
                         const TDbDataSummary* OldSummary, const TDbDataDetail* OldDetail) {
  std::shared_ptr<const IAppEntryIdStore> Store = FindStore(Summary.StoreId);
  if (!Store) throw ELumError("Message store not found");
  SetCalculatedFields(Summary, Detail, *Store);
  UpdateDetail(Tables, Detail, eDetailKeyId);
  SetCalculatedFields(Summary, Detail, *Store);
  UpdateSummaryNoEvent(Tables, Summary, eSummaryKeyId);
  if (Tables.EventQueue)
    Tables.EventQueue->QueueSummaryEvent(zuEventSummaryModify, Summary, OldSummary, &Detail,
                                         OldDetail, false);
}

void TAppMessage::SetRetryInfo(const TDbDataSummary& Summary, TDbDataDetail& Detail) {
  if (Summary.AttachNotAvailable) Detail.RetryReadAttach = true;
  const bool bDue = Detail.RetryCount <= C_MaxRetryCount &&
                    (Detail.RetrySetActive || Detail.RetryReadAttach);
  if (!bDue) {
    Detail.RetryCount = 0;
    Detail.RetryDateTime = 0;
    return;
  }
  // An active-state retry keeps the step it was given at filing time; an attachment read
  // waits one step longer each time.
  const int32_t n = Detail.RetrySetActive ? Detail.RetryCount : Detail.RetryCount + 1;
  const double Next = UTCNow() + double(n) * C_RetryStepSeconds / 86400.0;
  if (Detail.RetryDateTime == 0 || Detail.RetryDateTime > Next) {
    Detail.RetryDateTime = Next;
    Detail.RetryCount = Detail.RetryCount + 1;
  }
}

// ---- Look-ups -----------------------------------------------------------------------------------

bool TAppMessage::FindByEntryId(TDbTables& Tables, const IAppEntryIdStore& Store,
                                const std::string& EntryId, TDbDataSummary& Summary) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TAppMessage.FindByEntryId");
  TDbTable& Table = Require(Tables.Summary);
  const uint32_t iStoreId = Store.StoreId();
  const int32_t iCrc = Store.CalcEntryIdCrc(EntryId);
  Summary.StoreId = iStoreId;
  Summary.EntryId = EntryId;
  Summary.EntryIdCrc = iCrc;
  // A filing batch looks each item up ahead and again when it files it: a key that had no row
  // at the first read is kept for the batch (TBtrTableSummary::KeepAbsent), and the second
  // reads nothing. With the table's SQL trace on every look-up reads, so the log shows each.
  const bool bKeeps = !Table.FIsSqlLogging && dynamic_cast<TBtrTableSummary*>(&Table);
  if (bKeeps && TBtrTableSummary::IsKeptAbsent(iStoreId, iCrc)) return false;
  const uint64_t iWritesBefore = TBtrTableSummary::WriteCount();
  TSQLiteTable Cursor;
  Table.Read2(Summary, dbSummaryEntryIdKey, dbReadEqual, dbNoLock, dbReadSqlCurrent, Cursor);
  bool bAnyRow = false;
  while (!Table.CheckResultEofNotFound() && Summary.StoreId == iStoreId &&
         Summary.EntryIdCrc == iCrc) {
    bAnyRow = true;
    if (Store.CompareEntryIds(Summary.EntryId, EntryId)) return true;
    Table.Read2(Summary, dbSummaryEntryIdKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  if (bKeeps && !bAnyRow) TBtrTableSummary::KeepAbsent(iStoreId, iCrc, iWritesBefore);
  return false;
}

bool TAppMessage::FindByIdentityCrc(TDbTables& Tables, int32_t iIdentityCrc,
                                    double CreateDateTime, TDbDataSummary& Summary,
                                    TSQLiteTable& SqlTable) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TAppMessage.FindByIdentityCrc");
  TDbTable& Table = Require(Tables.Summary);
  Summary.IdentityCrc = iIdentityCrc;
  Table.Read2(Summary, dbSummaryIdentityKey,
              Table.FIsSqlEnabled ? dbReadGreaterOrEqual : dbReadEqual, dbNoLock, dbReadSqlFirst,
              SqlTable);
  while (!Table.CheckResultEofNotFound() && Summary.IdentityCrc == iIdentityCrc) {
    if (Summary.CreateDateTime == CreateDateTime) return true;
    Table.Read2(Summary, dbSummaryIdentityKey, dbReadNext, dbNoLock, dbReadSqlNext, SqlTable);
  }
  return false;
}

// ---- Recycle checks and the unread state ------------------------------------------------------

void TAppMessage::DoRecycleEdits(const TDbDataFolder& Folder) {
  if (!teZuRecycleSubtree.Contains(Folder.FolderType)) throw ELumMessage(rsFolderNotInDeletedItems);
}

void TAppMessage::DoUnrecycleEdits(const TDbDataFolder& Folder) {
  if (teZuRecycleSubtree.Contains(Folder.FolderType)) throw ELumMessage(rsFolderStillInDeletedItems);
}

void TAppMessage::DoSetUnread(TDbTables& Tables, int32_t iMessageId, bool bIsUnread) {
  TraceEntered("TAppMessage.DoSetUnread");
  TAppFolder::LockRootFolder(Tables);
  TDbDataSummary Summary;
  Summary.MessageId = iMessageId;
  ReadSummaryPK(Tables, Summary, dbLockWait, appException);
  if (Summary.IsUnread == bIsUnread) return;
  Summary.IsUnread = bIsUnread;
  UpdateSummary(Tables, Summary, dbSummaryPrimaryKey, false);

  TDbTable& Shortcuts = Require(Tables.Shortcut);
  std::vector<TDbDataShortcut> Rows;
  TDbDataShortcut Row;
  Row.MessageId = iMessageId;
  Row.FolderId = 0;
  Row.AttachmentId = 0;
  TSQLiteTable Cursor;
  Shortcuts.Read2(Row, dbShortcutMessageKey, dbReadGreater, dbLockWait, dbReadSqlFirst, Cursor);
  while (!Shortcuts.CheckResultEofNotFound() && Row.MessageId == iMessageId) {
    Rows.push_back(Row);
    Shortcuts.Read2(Row, dbShortcutMessageKey, dbReadNext, dbLockWait, dbReadSqlNext, Cursor);
  }
  for (TDbDataShortcut& S : Rows) {
    S.IsUnread = bIsUnread;
    TAppShortcut::Update(Tables, S, dbShortcutMessageKey);
    TDbDataFolder Folder;
    Folder.FolderId = S.FolderId;
    TAppFolder::ReadFixedPK(Tables, Folder, dbLockWait, appException);
    if (bIsUnread)
      ++Folder.UnreadShortcuts;
    else if (Folder.UnreadShortcuts > 0)
      --Folder.UnreadShortcuts;
    TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
  }
}

// ---- Stores -----------------------------------------------------------------------------------

void TAppMessage::SetStoreFinder(TfFindStore Finder) {
  std::lock_guard<std::mutex> Guard(GStoreFinderLock);
  GStoreFinder = std::move(Finder);
}

std::shared_ptr<const IAppEntryIdStore> TAppMessage::FindStore(uint32_t StoreId) {
  TfFindStore Finder;
  {
    std::lock_guard<std::mutex> Guard(GStoreFinderLock);
    Finder = GStoreFinder;
  }
  if (Finder) return Finder(StoreId);
  if (!TMdoSession::Exists()) return nullptr;
  const TMdoStore* Store = TMdoSession::Instance().FindStore(StoreId, mdoNoException);
  if (!Store) return nullptr;
  return std::make_shared<TAppMdoStore>(*Store);
}
