/*
 * Stores, reads and deletes attachment rows, and takes a whole message out of the tables that hold
 * its parts. Row deletes go one of two ways: with SQL enabled on the table, a condition is put
 * into FSqlDeleteCondition and the delete runs on it; otherwise the row is first read with a lock
 * and the table deletes the row it stands on. Shortcuts are the exception and go one at a time
 * through TAppShortcut::Delete. TAppMessageDelete::Delete sets the order for a message: lock,
 * read, queue for the index, delete the parts, announce the event.
 */
#include "ZuS/App/AppAttach.h"

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppIndexFeed.h"
#include "ZuS/App/AppItemAddress.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/ZuEvent.h"

namespace {

// Turns a table pointer that is null into an exception before anything is called through it.
TDbTable& Require(TDbTable* Table) {
  if (!Table) throw ELumException("Assertion failure");
  return *Table;
}

// The loops below read the message's rows afresh after each delete, so a row the delete left in
// place would be read again for ever: stop with an error instead.
void RequireShortcutGone(TDbTable& Table, const TDbDataShortcut& Next,
                         const TDbDataShortcut& Deleted) {
  // With no further row there is nothing to compare, so the deleted row cannot have come back.
  if (Table.CheckResultEofNotFound()) return;
  // All three fields must agree: the same message in another folder, or with another attachment,
  // is simply the next row to delete.
  if (Next.MessageId == Deleted.MessageId && Next.AttachmentId == Deleted.AttachmentId &&
      Next.FolderId == Deleted.FolderId)
    throw ELumException("The shortcut of message " + std::to_string(Deleted.MessageId) +
                        " in folder " + std::to_string(Deleted.FolderId) +
                        " could not be deleted.");
}

void TraceShortcuts(TDbTables& Tables, const std::string& sText, const TDbDataShortcut& S) {
  if (Tables.Shortcut && Tables.Shortcut->FIsSqlLogging)
    TLumLog::WriteLogFileNoMax(sText + std::to_string(S.MessageId) + "; AttachmentId: " +
                               std::to_string(S.AttachmentId) + "; FolderId: " +
                               std::to_string(S.FolderId));
}

// Deletes the shortcuts of the message (only those of attachment iAttachmentId when
// bOneAttachment), reading the next one afresh after each delete: the deleted row's page is
// gone. sCaller names the caller in the shortcut trace; bTraceDeletes adds a line per delete.
void DeleteShortcutsOf(TDbTables& Tables, int32_t iMessageId, int32_t iAttachmentId,
                       bool bOneAttachment, const std::string& sCaller, bool bTraceDeletes) {
  TDbTable& Table = Require(Tables.Shortcut);
  TDbDataShortcut Row;
  // The key carries iAttachmentId, so the greater-or-equal read lands on the first shortcut at or
  // after it; DeleteShortcuts passes 0 to begin at the lowest.
  TAppShortcut::BuildMessageKey(Row, 0, iMessageId, iAttachmentId);
  TSQLiteTable Cursor;
  Table.Read2(Row, dbShortcutMessageKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  // The read may run on into other rows, so the ids are checked on each pass. Example: message 7
  // has attachment 1 in folders 3 and 5, and attachment 2 in folder 3. For attachment 1 alone, two
  // rows are deleted and the loop stops at attachment 2; for the whole message, all three go.
  while (!Table.CheckResultEofNotFound() && Row.MessageId == iMessageId &&
         (!bOneAttachment || Row.AttachmentId == iAttachmentId)) {
    TraceShortcuts(Tables, sCaller + " After READ Shortcut.MessageId: ", Row);
    // The delete works on a copy, which leaves the key in Row intact as the starting point of the
    // next read; the copy then serves to check that the row has gone.
    TDbDataShortcut Found;
    Found.Assign(Row);
    TAppShortcut::Delete(Tables, Found, true);
    if (bTraceDeletes)
      TraceShortcuts(Tables, sCaller + " DELETE FINISHED; Doing NEXT READ Shortcut.MessageId: ",
                     Row);
    TSQLiteTable Fresh;
    Table.Read2(Row, dbShortcutMessageKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Fresh);
    RequireShortcutGone(Table, Row, Found);
  }
  // Row is now whatever ended the loop, so the traced ids may be those of another message.
  TraceShortcuts(Tables, sCaller + " Going EXIT; Shortcut.MessageId: ", Row);
}

}  // namespace

// ---- TAppAttach ---------------------------------------------------------------------------------

void TAppAttach::Add(TDbTables& Tables, TDbDataAttach& Attach) {
  TraceEntered("TAppAttach.Add");
  TDbTable& Table = Require(Tables.Attach);
  // Sets the version to its starting value and marks the variable data as present, so a later
  // Update with this same object takes the full path and not UpdateFixed.
  Attach.RowVersion = 0;
  Attach.HasVData = true;
  Table.Add(Attach, dbAttachPrimaryKey);
  Table.CheckResult();
}

void TAppAttach::Update(TDbTables& Tables, TDbDataAttach& Attach, TeDbKeyId eKeyId) {
  TraceEntered("TAppAttach.Update");
  TDbTable& Table = Require(Tables.Attach);
  if (Attach.HasVData)
    Table.Update(Attach, eKeyId);
  else
    Table.UpdateFixed(Attach, eKeyId);
  Table.CheckResult();
}

void TAppAttach::Delete(TDbTables& Tables, int32_t iMessageId, int32_t iAttachmentId,
                        TeAppHandling eHandling) {
  TraceEntered("TAppAttach.Delete");
  TDbTable& Table = Require(Tables.Attach);
  // This path deletes without reading first, so eHandling has no part in it; a missing row raises
  // EZuErrorAttachNotFound only on the path below.
  if (Table.FIsSqlEnabled) {
    Table.FSqlDeleteCondition =
        Format(" WHERE (MId = %d) AND (AId = %d)", {iMessageId, iAttachmentId});
    Table.Delete(true, false);
    Table.CheckResult();
    return;
  }
  TDbDataAttach Row;
  Row.MessageId = iMessageId;
  Row.AttachmentId = static_cast<uint16_t>(iAttachmentId);
  TSQLiteTable Cursor;
  // The read locks the row and makes it the current one, which the delete below then removes. If
  // there is none, appException raises inside Read2, while other handling ends quietly here.
  if (!Read2(Tables, Row, dbAttachPrimaryKey, dbReadEqual, dbLockWait, eHandling,
             dbReadSqlCurrent, Cursor))
    return;
  Table.Delete(false, false);
  Table.CheckResult();
}

void TAppAttach::DeleteAttachShortcuts(TDbTables& Tables, int32_t iMessageId,
                                       int32_t iAttachmentId) {
  TraceEntered("TAppAttach.DeleteAttachShortcuts");
  DeleteShortcutsOf(Tables, iMessageId, iAttachmentId, true, "TAppAttach.DeleteAttachShortcuts",
                    false);
}

bool TAppAttach::Read2(TDbTables& Tables, TDbDataAttach& Attach, TeDbKeyId eKeyId,
                       TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                       TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  TDbTable& Table = Require(Tables.Attach);
  Table.Read2(Attach, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw EZuErrorAttachNotFound(rsZuErrorAttachNotFound);
  return false;
}

bool TAppAttach::ReadPK(TDbTables& Tables, TDbDataAttach& Attach, TeDbLockMode eLockMode,
                        TeAppHandling eHandling) {
  TSQLiteTable Cursor;
  return Read2(Tables, Attach, dbAttachPrimaryKey, dbReadEqual, eLockMode, eHandling, dbReadSqlPK,
               Cursor);
}

void TAppAttach::ReadMessageAttachments(TDbTables& Tables, int32_t iMessageId,
                                        TAppAttachList& Attachments) {
  TraceEntered("TAppAttach.ReadMessageAttachments");
  TDbTable& Table = Require(Tables.Attach);
  auto Row = std::make_unique<TDbDataAttach>();
  Row->MessageId = iMessageId;
  // Starts below the ids that AddAttachments hands out, which begin at 1.
  Row->AttachmentId = 0;
  TSQLiteTable Cursor;
  Table.Read2(*Row, dbAttachPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Row->MessageId == iMessageId) {
    // The list takes over the row, so each pass needs a new object to read into. The position is
    // kept in Cursor, which must therefore outlive the loop. Entries already in the list stay in
    // front.
    Attachments.push_back(std::move(Row));
    Row = std::make_unique<TDbDataAttach>();
    Table.Read2(*Row, dbAttachPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
}

// ---- TAppMessageContent -------------------------------------------------------------------------

void TAppMessageContent::AddAttachments(TDbTables& Tables, const TDbDataSummary& Summary,
                                        TAppAttachList* Attachments) {
  if (!Attachments) return;
  for (size_t i = 0; i < Attachments->size(); ++i) {
    TDbDataAttach& Row = *(*Attachments)[i];
    Row.MessageId = Summary.MessageId;
    // Ids follow the position in the list, whatever the rows held before: three rows become 1, 2
    // and 3. The caller's rows are changed in place.
    Row.AttachmentId = static_cast<uint16_t>(i + 1);
    TAppAttach::Add(Tables, Row);
  }
}

// ---- TAppMessageDelete --------------------------------------------------------------------------

void TAppMessageDelete::Delete(TDbTables& Tables, int32_t iMessageId) {
  TraceEntered("TAppMessageDelete.Delete");
  // Taken before the summary and detail are read, so that the reads and all deletes happen under
  // this lock.
  TAppFolder::LockRootFolder(Tables);
  TDbDataSummary Summary;
  Summary.MessageId = iMessageId;
  // A message without a summary or detail row ends the call quietly; both are checked before
  // anything is deleted or queued.
  if (!TAppMessage::ReadSummaryPK(Tables, Summary, dbLockWait, appNoException)) return;
  TDbDataDetail Detail;
  Detail.MessageId = iMessageId;
  if (!TAppMessage::ReadDetailPK(Tables, Detail, dbLockWait, appNoException)) return;
  // Queued while the message's rows still exist; without a feed the step is skipped.
  if (IAppIndexFeed* Feed = AppIndexFeed()) Feed->Queue(Tables, iMessageId);
  DeleteSummary(Tables, iMessageId);
  DeleteDetail(Tables, iMessageId);
  DeleteShortcuts(Tables, iMessageId);
  DeleteAttachments(Tables, iMessageId, nullptr);
  LogicallyDeleteItemIndex(Tables, iMessageId);
  if (Summary.ItemType == mdoItemContact) TAppItemAddress::DeleteAddresses(Tables, iMessageId);
  // The summary row is gone by now, so the event is given the copy read at the start.
  if (Tables.EventQueue)
    Tables.EventQueue->QueueSummaryEvent(zuEventSummaryDelete, Summary, nullptr, nullptr, nullptr,
                                         false);
}

void TAppMessageDelete::DeleteSummary(TDbTables& Tables, int32_t iMessageId) {
  TDbTable& Table = Require(Tables.Summary);
  if (Table.FIsSqlEnabled) {
    Table.FSqlDeleteCondition = Format(" WHERE (KSM_MId = %d)", {iMessageId});
    Table.Delete(true, false);
  } else {
    TDbDataSummary Row;
    Row.MessageId = iMessageId;
    TSQLiteTable Cursor;
    // Positions the table on the row for the delete below; a missing row raises an exception,
    // unlike in the SQL path.
    TAppMessage::ReadSummary(Tables, Row, dbSummaryPrimaryKey, dbReadEqual, dbLockWait,
                             appException, dbReadSqlCurrent, Cursor);
    Table.Delete(false, false);
  }
  Table.CheckResult();
}

void TAppMessageDelete::DeleteDetail(TDbTables& Tables, int32_t iMessageId) {
  TDbTable& Table = Require(Tables.Detail);
  if (Table.FIsSqlEnabled) {
    Table.FSqlDeleteCondition = Format(" WHERE (MId = %d)", {iMessageId});
    Table.Delete(true, false);
  } else {
    TDbDataDetail Row;
    Row.MessageId = iMessageId;
    TSQLiteTable Cursor;
    TAppMessage::ReadDetail(Tables, Row, dbDetailPrimaryKey, dbReadEqual, dbLockWait,
                            appException, dbReadSqlPK, Cursor);
    Table.Delete(false, false);
  }
  Table.CheckResult();
}

void TAppMessageDelete::DeleteShortcuts(TDbTables& Tables, int32_t iMessageId) {
  // Attachment id 0 is only the starting point here; with the flag false, shortcuts of every
  // attachment are deleted.
  DeleteShortcutsOf(Tables, iMessageId, 0, false, "TAppMessageDelete.DeleteShortcuts", true);
}

void TAppMessageDelete::DeleteAttachments(TDbTables& Tables, int32_t iMessageId,
                                          TAppAttachList* Attachments) {
  TDbTable& Table = Require(Tables.Attach);
  if (Table.FIsSqlEnabled) {
    // The rows must be collected before the delete, as one statement removes them all.
    if (Attachments) TAppAttach::ReadMessageAttachments(Tables, iMessageId, *Attachments);
    Table.FSqlDeleteCondition = Format(" WHERE (MId = %d)", {iMessageId});
    Table.Delete(true, false);
    Table.CheckResult();
    return;
  }
  auto Row = std::make_unique<TDbDataAttach>();
  Row->MessageId = iMessageId;
  Row->AttachmentId = 1;
  TSQLiteTable Cursor;
  Table.Read2(*Row, dbAttachPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Row->MessageId == iMessageId) {
    TAppAttach::Delete(Tables, iMessageId, Row->AttachmentId, appException);
    if (Attachments) {
      // Row moves into the list, so its replacement is given the same key; the read below needs it
      // to find the row after the deleted one.
      Attachments->push_back(std::move(Row));
      Row = std::make_unique<TDbDataAttach>();
      Row->MessageId = Attachments->back()->MessageId;
      Row->AttachmentId = Attachments->back()->AttachmentId;
    }
    // Searches by key rather than stepping on, since the row it stood on has been deleted.
    // Example: after (7, 1) is deleted, the read finds (7, 2), and after that a row of message 8
    // ends the loop.
    Table.Read2(*Row, dbAttachPrimaryKey, dbReadGreater, dbNoLock, dbReadSqlNext, Cursor);
  }
}

void TAppMessageDelete::LogicallyDeleteItemIndex(TDbTables& Tables, int32_t iMessageId) {
  TDbTable& Table = Require(Tables.ItemIndex);
  TDbDataItemIndex Row;
  Row.MessageId = iMessageId;
  TSQLiteTable Cursor;
  Table.Read2(Row, dbItemIndexMessageKey, dbReadEqual, dbLockWait, dbReadSqlCurrent, Cursor);
  // A message without an index row needs no marking.
  if (Table.CheckResultEofNotFound()) return;
  // The row stays in the table: its message and store ids are cleared and the deletion time is set
  // in UTC. From then on it can no longer be found under the old message id.
  Row.MessageId = 0;
  Row.StoreId = 0;
  Row.DeleteDateTime = UTCNow();
  Table.Update(Row, dbItemIndexMessageKey);
}
