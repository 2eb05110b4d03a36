/*
 * Serves the message list from the catalog: it reads summaries by row, folder or address, pages
 * shortcuts, deletes them in batches, and keeps the Noted folder in step with the note ids stored
 * in summaries. Each request opens its own table bundle from the session and passes it to the
 * helpers and the application classes. The summary reads share one helper that returns nothing for
 * a message whose summary is gone, so such messages are left out and do not stop the request. The
 * read requests open no transaction, while the shortcut deletion and the two Noted requests put
 * their writes in transactions of their own. The note writer opens none and joins that of its
 * caller.
 */
#include "ZuS/Txn/TxnSummary.h"

#include <algorithm>
#include <cstring>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumMemoryManager.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppItemAddress.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Tables/BtrShortcutReader.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "ZuS/Txn/TxnServerSupport.h"

namespace {

// In UTF-16 units, not bytes: the formatter gets this as the size of a char16_t buffer.
constexpr int32_t C_NameBufferSize = 256;

// The bundle holds the table as a base pointer, but ReadTxnSummary2 belongs to the concrete class.
// A bundle whose Summary is unset or of another class ends in the exception, never in a null
// reference.
TBtrTableSummary& SummaryTable(TDbTables& Tables) {
  auto* Table = dynamic_cast<TBtrTableSummary*>(Tables.Summary);
  if (!Table) throw ELumException("Assertion failure");
  return *Table;
}

// A new summary record of the message, read; none when the summary is gone.
std::unique_ptr<TTxnDataSummary> ReadSummary(TDbTables& Tables, int32_t iMessageId,
                                             int32_t iAttachmentId,
                                             TLumOneWayMemoryManager* MemoryManager) {
  auto Summary = std::make_unique<TTxnDataSummary>();
  // The last number of the cid is the attachment id and comes back as OtherId; 0 stands for the
  // message itself. The cid has to be set before the read, because it is the only thing here that
  // says which message is wanted.
  Summary->ShortcutCid = BuildCid(zuShortcutCid, 0, {0, iMessageId, iAttachmentId});
  TDbDataSummary Row;
  TBtrTableSummary& Table = SummaryTable(Tables);
  Table.ReadTxnSummary2(*Summary, Row, MemoryManager);
  if (Table.CheckResultEofNotFound()) return nullptr;
  return Summary;
}

// The fixed part of the message's summary row with the note id, written back; false when the
// summary is gone.
bool WriteNoteId(TDbTables& Tables, int32_t iMessageId, int32_t iNoteId) {
  TDbDataSummary Row;
  Row.MessageId = iMessageId;
  TSQLiteTable Cursor;
  // The row is looked up by primary key, so MessageId is the one field the caller of this read has
  // to fill.
  Tables.Summary->ReadFixed2(Row, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlCurrent,
                             Cursor);
  if (Tables.Summary->CheckResultEofNotFound()) return false;
  Row.NoteId = iNoteId;
  // Just the fixed part was read, so the row is marked as carrying no variable data before
  // UpdateFixed writes it back.
  Row.HasVData = false;
  Tables.Summary->UpdateFixed(Row, dbSummaryPrimaryKey);
  Tables.Summary->CheckResult();
  return true;
}

}  // namespace

// ---- TTxnSummaryRead ----------------------------------------------------------------------------

TTxnSummaryRead::TTxnSummaryRead() {
  NameFormat.Format = TZuConfiguration::Instance().FormatSummaryNames().AsString();
  const std::string sSeparator = TZuConfiguration::Instance().FormatNameSeparator().AsString();
  // Only the first byte of the configured text is used: ", " gives a comma. An empty setting gives
  // the zero character.
  NameFormat.Separator = sSeparator.empty() ? '\0' : sSeparator[0];
}

void TTxnSummaryRead::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  for (size_t I = 0; I < NodeDataList.size(); ++I) {
    TrCltSummaryNodeData* Data = NodeDataList[I];
    if (!Data || Data->Summary) continue;
    std::unique_ptr<TTxnDataSummary> Summary =
        ReadSummary(Tables, Data->MessageId, Data->AttachmentId, MemoryManager);
    // The row keeps its null summary, and a later run tries it again.
    if (!Summary) continue;
    if (Data->AttachmentId != 0) {
      TDbDataAttach Attach;
      Attach.MessageId = Data->MessageId;
      Attach.AttachmentId = static_cast<uint16_t>(Data->AttachmentId);
      // Unlike a missing summary, a missing attachment raises and ends the run. Rows handled
      // before it keep their summaries; the one in progress is freed by its unique_ptr.
      TAppAttach::ReadPK(Tables, Attach, dbNoLock, appException);
      Summary->AttachmentType = Attach.AttachmentType;
      Summary->Size = Attach.Size;
      Summary->AttachFilename =
          Summary->AttachFilename.empty() ? Attach.AttachmentName : Attach.Filename;
    }
    FormatNames(Tables, *Summary);
    // NodeList may be shorter than NodeDataList; rows beyond its end get a null node.
    Summary->Node = I < NodeList.size() ? NodeList[I] : nullptr;
    // Ownership passes to the list here, as the last step, so a failure in the attachment read or
    // the name formatting cannot leave a half-filled summary in the row.
    Data->Summary = Summary.release();
  }
}

void TTxnSummaryRead::FormatNames(TDbTables& Tables, TTxnDataSummary& Summary) {
  if (Summary.IsRecycled || Summary.SpamType == zuSpamFolder ||
      Summary.SpamType == zuSpamBlockedSender || !Tables.NameCache)
    return;
  // The ids lie in the summary as packed bytes, four to an id, so the byte block must hold at
  // least four times CombinedFolderIdCount.
  std::vector<int32_t> Ids(Summary.CombinedFolderIdCount);
  for (size_t I = 0; I < Ids.size(); ++I) {
    uint32_t U = 0;
    // Each id is put together from its bytes, lowest first, whatever the alignment of the block:
    // the bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
    for (int B = 0; B < 4; ++B) U |= uint32_t(Summary.pcCombinedFolderIds[I * 4 + B]) << (8 * B);
    Ids[I] = static_cast<int32_t>(U);
  }
  std::u16string Names(Summary.pcwCombinedNames ? Summary.pcwCombinedNames : u"",
                       Summary.CombinedNamesLength);
  char16_t Buffer[C_NameBufferSize];
  // The formatter reads from a copy of the names and writes to a stack buffer, so the summary's
  // own text can be replaced or freed afterwards. The result n is used below as a length without
  // the terminator.
  const int32_t n = Tables.NameCache->FormatNames(
      Tables, NameFormat.Format, static_cast<char16_t>(static_cast<unsigned char>(NameFormat.Separator)),
      static_cast<int32_t>(Ids.size()), Ids.data(), Names.c_str(), Buffer, C_NameBufferSize);
  // Two bytes per UTF-16 unit and two for the terminator: a text of 5 units takes 12 bytes.
  const size_t Bytes = 2 * static_cast<size_t>(n) + 2;
  // The existing text is overwritten in place when it is at least as long as the new one: 20 units
  // give way to 12 without an allocation, while 12 units growing to 20 need new memory.
  if (Summary.CombinedNamesLength < n || !Summary.pcwCombinedNames) {
    if (MemoryManager) {
      // Memory from the manager is not recorded in pcwNameBuffer, the field for text that is
      // released with delete[]. Mixing the two would hand the manager's memory to delete[].
      Summary.pcwCombinedNames = static_cast<char16_t*>(MemoryManager->GetMem(static_cast<uint32_t>(Bytes)));
    } else {
      delete[] Summary.pcwNameBuffer;
      Summary.pcwNameBuffer = new char16_t[n + 1];
      Summary.pcwCombinedNames = Summary.pcwNameBuffer;
    }
  }
  std::memcpy(Summary.pcwCombinedNames, Buffer, Bytes);
  Summary.CombinedNamesLength = static_cast<uint16_t>(n);
}

// ---- TTxnSummaryReadFolder ----------------------------------------------------------------------

void TTxnSummaryReadFolder::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataShortcut Row;
  Row.FolderId = FolderCid.FolderId;
  TSQLiteTable Cursor;
  // The scan starts at the first key greater than one with just the folder id set, and walks the
  // folder key until a row of another folder appears or the table ends.
  TAppShortcut::Read2(Tables, Row, dbShortcutFolderKey, dbReadGreater, dbNoLock, appNoException,
                      dbReadSqlFirst, Cursor);
  while (!Tables.Shortcut->GetEofNotFound() && Row.FolderId == FolderCid.FolderId) {
    // The ids are compared as text, so a listed "7" matches message 7 but "07" does not. The list
    // is searched from its start for each shortcut, which costs time when both are long.
    const bool bWanted =
        MessageIdList.empty() || std::find(MessageIdList.begin(), MessageIdList.end(),
                                           std::to_string(Row.MessageId)) != MessageIdList.end();
    if (bWanted) {
      std::unique_ptr<TTxnDataSummary> Summary =
          ReadSummary(Tables, Row.MessageId, Row.AttachmentId, MemoryManager);
      if (Summary) DataList.push_back(std::move(Summary));
    }
    TAppShortcut::Read2(Tables, Row, dbShortcutFolderKey, dbReadNext, dbNoLock, appNoException,
                        dbReadSqlNext, Cursor);
  }
}

// ---- TTxnSummaryReadItemAddresses --------------------------------------------------------------

void TTxnSummaryReadItemAddresses::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  if (!AddressList) return;
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  for (const std::unique_ptr<TTxnDataAddress>& Address : *AddressList) {
    if (!Address) continue;
    TDbDataItemAddress Row;
    Row.Address = Address->Address;
    TAppItemAddress::SetCalculatedFields(Row);
    // Each read overwrites Row, so the checksum and the lower-case text looked for are kept apart
    // from it.
    const int32_t iCrc = Row.AddressCrc;
    const std::string sLower = TAppAddress::LowerCase(Address->Address);
    // Each address scans on a cursor of its own: the links of one address must not limit or
    // continue the scan of the next.
    TSQLiteTable Cursor;
    bool bFound = TAppItemAddress::Read2(Tables, Row, dbItemAddressCrcKey, dbReadGreaterOrEqual,
                                         dbNoLock, appNoException, dbReadSqlFirst, Cursor);
    while (bFound && Row.AddressCrc == iCrc) {
      // The checksum only narrows the search: a link counts when its text is the address.
      if (TAppAddress::LowerCase(Row.Address) == sLower) {
        std::unique_ptr<TTxnDataSummary> Summary =
            ReadSummary(Tables, Row.MessageId, 0, MemoryManager);
        // Nothing removes duplicates: an item linked to two of the addresses is delivered twice,
        // once under each.
        if (Summary && ItemTypes.Contains(Summary->ItemType)) DataList.push_back(std::move(Summary));
      }
      bFound = TAppItemAddress::Read2(Tables, Row, dbItemAddressCrcKey, dbReadNext, dbNoLock,
                                      appNoException, dbReadSqlNext, Cursor);
    }
  }
}

// ---- TTxnShortcutDelete -------------------------------------------------------------------------

void TTxnShortcutDelete::FreeData() {
  // Runs from the destructor as well as by request. Clearing the pointer at the end makes the
  // second call do nothing; without that the list would be deleted twice.
  if (!ShortcutList) return;
  ShortcutList->FreeData();
  delete ShortcutList;
  ShortcutList = nullptr;
}

void TTxnShortcutDelete::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  if (!ShortcutList || ShortcutList->Count() == 0) return;
  ValidateCidList(*ShortcutList, {zuShortcutCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // The first entry's folder is used for the whole list, so a list mixing folders breaks the
  // precondition of DoDelete.
  const int32_t iFolderId = ShortcutList->Get(0)->FolderId;
  const int32_t iLength = static_cast<int32_t>(ShortcutList->Count());
  // Each batch commits by itself: 5 shortcuts with a size of 2 start at 0, 2 and 4. The last call
  // is still given the full size, so DoDelete has to stop at the end of the list. If the second
  // batch fails, the first stays deleted and the third is not tried.
  for (int32_t iStart = 0; iStart < iLength;) {
    const int32_t N = MaxTransactionSize();
    InOwnTransaction(Session, " TTxnShortcutDelete.ProcessServer AbortTransaction",
                     [&] { TAppShortcut::DoDelete(Tables, iFolderId, *ShortcutList, iStart, N); });
    iStart += N;
  }
}

// ---- TTxnShortcutReadAreFolderItemsKept ---------------------------------------------------------

void TTxnShortcutReadAreFolderItemsKept::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Folder;
  Folder.FolderId = FolderCid.FolderId;
  // Read for its check alone: an unknown folder raises here and is not reported as one without
  // kept messages.
  TAppFolder::ReadFixedPK(Tables, Folder, dbNoLock, appException);
  auto* Table = dynamic_cast<TBtrTableShortcut*>(Tables.Shortcut);
  if (!Table) throw ELumException("Assertion failure");
  AreKept = TBtrShortcutReader::ReadAreFolderItemsKept(*Table, Folder.FolderId);
}

// ---- The Noted folder ---------------------------------------------------------------------------

void TTxnSummaryWriteNoteAndReadOne::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  Write(Tables);
}

void TTxnSummaryWriteNoteAndReadOne::Write(TDbTables& Tables) {
  TBtrTableSummary& Table = SummaryTable(Tables);
  // Refills both the caller's summary and the raw row, so both pointers must be set. Attach may
  // stay null only while OtherId is 0.
  Table.ReadTxnSummary2(*Summary, *DbDataSummary, nullptr);
  if (Summary->ShortcutCid.OtherId != 0) {
    Attach->MessageId = Summary->ShortcutCid.MessageId;
    Attach->AttachmentId = static_cast<uint16_t>(Summary->ShortcutCid.OtherId);
    TAppAttach::ReadPK(Tables, *Attach, dbNoLock, appException);
  }
  // The records in memory take the new id only after the stored row has, so they do not show a
  // note that the catalog lacks.
  if (WriteNoteId(Tables, Summary->ShortcutCid.MessageId, NoteId)) {
    Summary->NoteId = NoteId;
    DbDataSummary->NoteId = NoteId;
  }
}

void TTxnShortcutNoteAdd::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  if (!Summary) return;
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataShortcut Existing;
  TAppShortcut::BuildMessageKey(Existing, zuNotedFolder, Summary->ShortcutCid.MessageId,
                                Summary->ShortcutCid.OtherId);
  // A message that already has its Noted entry ends the request before any transaction is opened,
  // and its stored note id is left as it is.
  if (TAppShortcut::ReadMessageKey(Tables, Existing, dbNoLock, appNoException)) return;

  // The note id goes in with the shortcut: a failure must not leave a message that claims a
  // note without a Noted entry.
  InOwnTransaction(Session, " TTxnShortcutNoteAdd.ProcessServer AbortTransaction", [&] {
    TAppFolder::LockRootFolder(Tables);
    TDbDataSummary Row;
    TDbDataAttach Attach;
    TTxnSummaryWriteNoteAndReadOne Write;
    Write.Summary = Summary;
    // Copied before Write runs, because Write reads the stored summary over this same record and
    // the caller's id could be lost.
    Write.NoteId = Summary->NoteId;
    Write.DbDataSummary = &Row;
    Write.Attach = &Attach;
    Write.Write(Tables);
    TDbDataFolder Folder;
    Folder.FolderId = zuNotedFolder;
    TAppFolder::ReadFixedPK(Tables, Folder, dbNoLock, appException);
    Row.ConversationCrc = Summary->ConversationCrc;
    // A null attachment means the shortcut stands for the message itself. Row was filled by Write
    // and already carries the new note id.
    TAppShortcut::Add(Tables, Folder, Row, Summary->ShortcutCid.OtherId != 0 ? &Attach : nullptr);
  });
}

void TTxnShortcutNoteDelete::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataShortcut Shortcut;
  // The mask keeps the low 16 bits, the width attachment ids are stored in: 65539 becomes 3.
  TAppShortcut::BuildMessageKey(Shortcut, zuNotedFolder, MessageId, AttachmentId & 0xFFFF);
  if (!TAppShortcut::ReadMessageKey(Tables, Shortcut, dbNoLock, appNoException)) return;
  if (Tables.Shortcut->FIsSqlLogging)
    TLumLog::WriteLogFileNoMax(
        "TTxnShortcutNoteDelete.ProcessServer - from here TAppShortcut.Delete is called");
  InOwnTransaction(Session, " TTxnShortcutNoteDelete.ProcessServer AbortTransaction", [&] {
    TAppFolder::LockRootFolder(Tables);
    TAppShortcut::Delete(Tables, Shortcut, false);
    // The result is not looked at: when the summary is already gone, the shortcut is still removed
    // and the transaction commits.
    WriteNoteId(Tables, MessageId, 0);
  });
}

// ---- Message-list pages -------------------------------------------------------------------------

void TTxnShortcutRead::ProcessServer(TSrvSession* Session) {
  // The same request object is run again for the next page, so the end mark of the previous run
  // must be cleared.
  EOF_ = false;
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Folder;
  Folder.FolderId = FolderCid.FolderId;
  TAppFolder::ReadFixedPK(Tables, Folder, dbNoLock, appException);
  auto* Table = dynamic_cast<TBtrTableShortcut*>(Tables.Shortcut);
  if (!Table || !SummaryTree) throw ELumException("Assertion failure");
  // PrevShortcutData carries the position from page to page; a caller that resets it between runs
  // loses its place.
  TBtrShortcutReader::ReadTxnShortcut(*Table, Folder.FolderId, *SummaryTree, SortDirection,
                                      ReadCount, bMaxReadCount, PrevShortcutData, FilteredCount,
                                      EOF_);
}

void TTxnShortcutConversationRead::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  auto* Table = dynamic_cast<TBtrTableShortcut*>(Tables.Shortcut);
  // The conversation list is required, but ValidFolderList may be null and is passed on as it is.
  if (!Table || !ConversationList) throw ELumException("Assertion failure");
  TBtrShortcutReader::ReadConversations(*Table, *ConversationList, ValidFolderList);
}
