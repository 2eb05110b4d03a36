/*
 * Carries out the folder requests: each body takes the fields its caller has set, works through
 * the folder and shortcut services, and leaves any result in the request's own out fields. Apart
 * from the filter event, each one opens a local table bundle with UseCoreTables first. Add,
 * update, move and the category stamp run inside the server's transaction, while delete,
 * re-keying, the default count and the recount begin and commit their own. Most results reach the
 * client as objects that ClientFolder builds from a stored row. The tree comparison is the state
 * this code keeps between requests, so it has its own mutex.
 */
#include "ZuS/Txn/TxnFolder.h"

#include <algorithm>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "Zu/ZuSortKey.h"
#include "Zu/ZuUtils.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Txn/TxnServerSupport.h"

namespace {

constexpr char rsSpecifyFolderName[] = "You must specify a folder name.";
constexpr char rsFolderCannotBeRenamed[] = "This folder cannot be renamed.";
constexpr char rsFolder[] = "Folder";

// The abort of a batch-mode request's own transaction: the trace line, then the abort (which
// also drops the events queued since the transaction began).
void AbortOwnTransaction(TSrvSession* Session, const std::string& sLogText) {
  // Written before the abort, so the trace is there even when the abort itself fails.
  TLumLog::WriteLogFileNoMax(sLogText);
  try {
    // An exception from the abort is swallowed here. The callers rethrow with a bare throw
    // afterwards, and that must pass on the failure that caused the abort, not a second one.
    Session->AbortTransaction();
  } catch (...) {
  }
}

std::unique_ptr<TTxnDataFolder> ClientFolder(const TDbDataFolder& Row,
                                             const std::string& sNameFormat) {
  // The row's type picks the class of the client object, so Row must hold its final type before
  // this call; BuildFields then fills the object from the same row.
  std::unique_ptr<TTxnDataFolder> Data = CreateTxnClientFolder(Row.FolderType);
  Data->BuildFields(Row, sNameFormat);
  return Data;
}

void SetHasChildren(TDbTables& Tables, TTxnDataFolder& Data) {
  // Only objects that offer ITxnOutlookFolder have a place for the answer, so the lookup for
  // children is run for them alone.
  if (auto* Outlook = dynamic_cast<ITxnOutlookFolder*>(&Data))
    Outlook->SetHasChildren(TAppFolder::HasChildren(Tables, Data.FolderId));
}

// The image columns, whose keys are one value byte and the date key: a new direction only
// turns the date key round.
bool IsImageColumn(TeZuSummaryColumn eColumn) {
  // A column listed here keeps just the first byte of its sort key when the direction changes. A
  // column whose key holds a longer value must stay out of the list, or the rest of that value
  // would be lost.
  switch (eColumn) {
    case zuscToDo:
    case zuscStatus:
    case zuscFlag:
    case zuscKeep:
    case zuscCorresp:
    case zuscAttach:
    case zuscDirection:
    case zuscImportance:
    case zuscIsFiled:
      return true;
    default:
      return false;
  }
}

// Guards GCompareTree, because requests run on their callers' threads and one may compare folders
// while another registers a comparison.
std::mutex GCompareTreeLock;
TTxnFolderReadChildren::TfCompareTree GCompareTree;

}  // namespace

// ---- TTxnFolderAdd ------------------------------------------------------------------------------

TTxnFolderAdd::TTxnFolderAdd() : NameFormat(ConfiguredFolderNameFormat()) { FTxnProcessing = true; }

void TTxnFolderAdd::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  // Both checks come before any table is opened, so a wrong kind of id or an empty name is refused
  // without taking a lock.
  ValidateCid(ParentFolderCid, {zuFolderCid});
  if (WideIsEmpty(FolderName)) throw ELumMessage(rsSpecifyFolderName);
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // Taken before the duplicate check and the insert; the category request takes it ahead of its
  // name search in the same way.
  TAppFolder::LockRootFolder(Tables);

  TDbDataFolder Row;
  Row.FolderId = 0;
  Row.ParentFolderId = ParentFolderCid.FolderId;
  Row.FolderType = FolderType;
  Row.FolderName = FolderName;
  Row.SearchCriteria = SearchCriteria;
  Row.ModifyDateTime = UTCNow();
  // A generated name settles duplicates by numbering, so DuplicateHandling and DuplicateTypes are
  // ignored on that path.
  if (GenerateUniqueName)
    TAppFolder::AddGenerateUniqueName(Tables, Row);
  else
    TAppFolder::Add(Tables, Row, DuplicateHandling, DuplicateTypes);
  Data = ClientFolder(Row, NameFormat);
}

// ---- TTxnFolderUpdate ---------------------------------------------------------------------------

TTxnFolderUpdate::TTxnFolderUpdate() : NameFormat(ConfiguredFolderNameFormat()) {
  FTxnProcessing = true;
}

void TTxnFolderUpdate::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Row;
  Row.FolderId = FolderCid.FolderId;
  // The row is locked before its version is compared and stays the base for the update: fields
  // whose flag is off are written back as they were read here.
  TAppFolder::ReadPK(Tables, Row, dbLockWait, appException);
  ValidateRowVersion(rsFolder, FolderCid, Row.RowVersion);

  if (HotType_Update) Row.HotType = HotType;
  if (FolderName_Update) {
    // Tests the stored type, since a new FolderType is applied further down. A request that
    // changes both name and type is therefore judged by the old type.
    if (teZuNameFolders.Contains(Row.FolderType)) throw ELumMessage(rsFolderCannotBeRenamed);
    if (WideIsEmpty(FolderName)) throw ELumMessage(rsSpecifyFolderName);
    // The scope of the duplicate search: -1 for none, 0 for the whole catalog, otherwise the
    // parent whose children are searched. For a folder under parent 5, appNoDuplicateSiblings
    // gives 5, appNoDuplicatesAnywhere gives 0, and appDuplicatesAllowed leaves -1, so the search
    // is skipped.
    int32_t iParent = -1;
    if (DuplicateHandling == appNoDuplicateSiblings) iParent = Row.ParentFolderId;
    if (DuplicateHandling == appNoDuplicatesAnywhere) iParent = 0;
    if (iParent >= 0) {
      const int32_t iFound =
          TAppFolder::FindByFolderName(Tables, iParent, DuplicateTypes, FolderName);
      // Finding the folder itself is no duplicate, so saving a name it already has goes through.
      // For folder 12, a result of 0 or 12 is accepted and 31 raises the error.
      if (iFound != 0 && iFound != Row.FolderId)
        throw EZuErrorDuplicateFolderName(rsZuErrorDuplicateFolderName);
    }
    Row.FolderName = FolderName;
  }
  if (FolderType_Update) Row.FolderType = FolderType;
  // One flag covers the mode and the days, so a caller must set both. The days go into 16 bits and
  // have to lie between 0 and 65535.
  if (AutoCleanup_Update) {
    Row.AutoCleanup = AutoCleanup;
    Row.AutoCleanupDays = static_cast<uint16_t>(AutoCleanupDays);
  }
  if (AutoCreate_Update) Row.AutoCreate = AutoCreate;
  if (CountDisplay_Update) Row.CountDisplay = CountDisplay;
  if (MruDateTime_Update) Row.MruDateTime = MruDateTime;
  if (DeleteWhenEmpty_Update) Row.DeleteWhenEmpty = DeleteWhenEmpty;
  if (SearchCriteria_Update) Row.SearchCriteria = SearchCriteria;
  // The two ids are replaced together under one flag; a caller that sets only one would overwrite
  // the other with its default.
  if (EntryId_Update) {
    Row.StoreId = StoreId;
    Row.EntryId = EntryId;
  }
  if (IcsState_Update) Row.IcsState = IcsState;

  Row.ModifyDateTime = UTCNow();
  TAppFolder::DoUpdate(Tables, Row);
  Data = ClientFolder(Row, NameFormat);
  // The cache is told after the row is written, so an update that raises leaves it alone. The type
  // tested is the new one when the request changed it.
  if (teZuSystemFolders.Contains(Row.FolderType) && Tables.SystemFolderCache)
    Tables.SystemFolderCache->Update(Row);
}

// ---- TTxnFolderDelete ---------------------------------------------------------------------------

void TTxnFolderDelete::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  const int32_t iFolderId = FolderCid.FolderId;
  Session->BeginTransaction();
  try {
    // A refusal because of contents goes to the first handler with the transaction still open;
    // every other failure goes to the last one, which aborts.
    TAppFolder::DoDelete(Tables, iFolderId, appException);
    Session->EndTransaction();
  } catch (const EZuErrorFolderHasContents&) {
    // Counters that call the folder empty while it is not are repaired even though the delete
    // is refused.
    try {
      // Runs in the transaction begun above, so the commit that follows keeps the repaired
      // counters.
      TAppFolder::RecalculateFolderCounts(Tables, iFolderId);
      Session->EndTransaction();
    } catch (...) {
      AbortOwnTransaction(Session, " TTxnFolderDelete.ProcessServer( AbortTransaction");
      throw;
    }
    // Raised only after the commit. An exception thrown from one handler is not caught by the
    // handlers beside it, so the abort below does not run on a transaction that has already ended.
    throw EZuErrorFolderHasContents(rsZuErrorFolderHasContents);
  } catch (...) {
    AbortOwnTransaction(Session, " TTxnFolderDelete.ProcessServer( AbortTransaction");
    throw;
  }
}

// ---- TTxnFolderMove -----------------------------------------------------------------------------

void TTxnFolderMove::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(SourceFolderCid, {zuFolderCid});
  ValidateCid(DestinationFolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // Neither row is read here; only the ids are passed on, so a folder that does not exist is left
  // for DoMove to deal with.
  TAppFolder::DoMove(Tables, SourceFolderCid.FolderId, DestinationFolderCid.FolderId);
}

// ---- TTxnFolderUpdateCategory -------------------------------------------------------------------

void TTxnFolderUpdateCategory::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppFolder::LockRootFolder(Tables);
  if (WideIsEmpty(Category)) throw ELumMessage(rsSpecifyFolderName);

  TDbDataFolder Row;
  // Parent 0 searches the whole catalog, and the type set limits the match to category folders, so
  // another kind of folder with the same name is not taken for the category.
  const int32_t iFound = TAppFolder::FindByFolderName(Tables, 0, teZuCategoryFolders, Category);
  if (iFound != 0) {
    Row.FolderId = iFound;
    // The search gives only an id, so the full row is read, under a lock, before it is changed and
    // written back.
    TAppFolder::ReadPK(Tables, Row, dbLockWait, appException);
  } else {
    Row.FolderId = 0;
    Row.ParentFolderId = zuCategoryCurrentSystemFolder;
    Row.FolderType = zuCategoryPublicFolder;
    Row.FolderName = Category;
    Row.ModifyDateTime = UTCNow();
    TAppFolder::Add(Tables, Row, appNoDuplicatesAnywhere, teZuCategoryFolders);
  }
  // Both paths meet here. A category just added is written a second time, which is how it gets its
  // MruDateTime, and this relies on Add having put the new folder's id into Row.
  if (MruDateTime_Update) Row.MruDateTime = MruDateTime;
  Row.ModifyDateTime = UTCNow();
  TAppFolder::DoUpdate(Tables, Row);
}

// ---- TTxnFolderUpdateSortKey --------------------------------------------------------------------

TTxnFolderUpdateSortKey::TTxnFolderUpdateSortKey() : NameFormat(ConfiguredFolderNameFormat()) {
  FTxnProcessing = false;
}

void TTxnFolderUpdateSortKey::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  // Reset so that a request object run again does not add to its earlier count.
  FRewrittenCount = 0;
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  Session->BeginTransaction();
  try {
    TDbDataFolder Folder;
    Folder.FolderId = FolderCid.FolderId;
    TAppFolder::ReadPK(Tables, Folder, dbLockWait, appException);

    // 1: new column, every key rebuilt; 2: new direction of an image or text column; 0: a new
    // direction of a date column, whose keys read both ways as they are.
    int iMode = 0;
    // The column is tested first, so a request that changes column and direction together rebuilds
    // every key.
    if (Folder.SummarySortColumn != SummarySortColumn)
      iMode = 1;
    else if (Folder.SummarySortDirection != SummarySortDirection &&
             SummarySortColumn != zuscDateTime && SummarySortColumn != zuscToDoDateTime)
      iMode = 2;

    // Set before the scan because Folder is handed to BuildSortKey for each shortcut that is
    // rebuilt.
    Folder.SummarySortColumn = SummarySortColumn;
    Folder.SummarySortDirection = SummarySortDirection;
    TAppFolder::DoUpdate(Tables, Folder);
    if (iMode == 0) {
      Session->EndTransaction();
      return;
    }

    // The date key runs against the folder's direction (ties newest first in display order).
    const TeZuSortDirection eDateDirection =
        SummarySortDirection == zuSortDescending ? zuSortAscending : zuSortDescending;
    // A text column with a new direction is also mode 2, but its key holds more than one value
    // byte, so it takes the full rebuild below.
    const bool bOnlyDateKey = iMode == 2 && IsImageColumn(SummarySortColumn);
    int32_t iBatchCount = 0;
    TDbDataShortcut Scan;
    Scan.FolderId = Folder.FolderId;
    TSQLiteTable Cursor;
    // Starts from a key with only the folder id set, which places the scan at the folder's first
    // shortcut. The key order runs on into other folders, hence the folder test in the loop.
    TAppShortcut::Read2(Tables, Scan, dbShortcutFolderKey, dbReadGreater, dbLockWait,
                        appNoException, dbReadSqlFirst, Cursor);
    while (!Tables.Shortcut->GetEofNotFound() && Scan.FolderId == Folder.FolderId) {
      TDbDataShortcut AsRead;
      // Has to be copied before Scan is changed, as it is the only record of the position the scan
      // continues from.
      AsRead.Assign(Scan);
      // A shortcut already keyed for this sort (one that the scan meets again after its
      // re-keying moved it on) is left alone.
      if (Scan.SortColumn != SummarySortColumn || Scan.SortDirection != SummarySortDirection) {
        if (bOnlyDateKey) {
          // The value byte stays; the date key, in the key and beside it, turns round.
          Scan.DateTimeKey = ChangeDateTimeKeyDirection(Scan.DateTimeKey, eDateDirection);
          // Joins the old value byte to the date key turned just above, so the two steps cannot be
          // swapped.
          Scan.SortKey = ByteToSortKey(Scan.SortKey.Bytes[0], Scan.DateTimeKey);
        } else {
          TDbDataSummary Summary;
          Summary.MessageId = Scan.MessageId;
          TSQLiteTable SummaryCursor;
          Tables.Summary->Read2(Summary, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                                SummaryCursor);
          // The values for the key come from the summary. Without it the batch is given up, and
          // the message id in the error tells which shortcut was at fault.
          if (Tables.Summary->CheckResultEofNotFound())
            throw EZuErrorSummaryNotFound(std::string(rsZuErrorSummaryNotFound) +
                                          " MessageId: " + std::to_string(Scan.MessageId));
          TDbDataAttach Attach;
          const TDbDataAttach* pAttach = nullptr;
          // Only an attachment folder's shortcuts name an attachment; for the others pAttach stays
          // null.
          if (Folder.FolderType == zuAttachFolder) {
            Attach.MessageId = Scan.MessageId;
            Attach.AttachmentId = Scan.AttachmentId;
            TSQLiteTable AttachCursor;
            Tables.Attach->Read2(Attach, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                                 AttachCursor);
            if (Tables.Attach->CheckResultEofNotFound())
              throw EZuErrorAttachNotFound(rsZuErrorAttachNotFound);
            pAttach = &Attach;
          }
          TAppShortcut::BuildSortKey(Tables, Scan, Folder, Summary, pAttach, true);
        }
        // These two marks are what the test above looks at; without them a shortcut met again
        // would be rewritten again.
        Scan.SortColumn = SummarySortColumn;
        Scan.SortDirection = SummarySortDirection;
        // Addressed by the message key, because the folder key is the one that the new sort key
        // moves.
        TAppShortcut::Update(Tables, Scan, dbShortcutMessageKey);
        ++FRewrittenCount;
        // Counts rewritten shortcuts, not those skipped. With a limit of 500 and 1200 to rewrite,
        // commits fall after 500 and 1000, and the last 200 are committed after the loop.
        if (++iBatchCount >= MaxTransactionSize()) {
          Session->EndTransaction();
          Session->BeginTransaction();
          iBatchCount = 0;
        }
      }
      // The scan goes on from the key it read, not from the one just written.
      Scan.Assign(AsRead);
      TAppShortcut::Read2(Tables, Scan, dbShortcutFolderKey, dbReadNext, dbLockWait,
                          appNoException, dbReadSqlNext, Cursor);
    }
    Session->EndTransaction();
  } catch (...) {
    AbortOwnTransaction(Session, " TTxnFolderUpdateSortKey.ProcessServer AbortTransaction");
    throw;
  }
}

// ---- TTxnFolderDefaultCountUpdate ---------------------------------------------------------------

void TTxnFolderDefaultCountUpdate::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  Session->BeginTransaction();
  try {
    // Read once, before the scan, as the bound that stops the loop below.
    const int32_t iRecordCount = Tables.Folder->GetRecordCount(true, "");
    if (iRecordCount == 0) {
      Session->EndTransaction();
      return;
    }
    TDbDataFolder Row;
    TSQLiteTable Cursor;
    int32_t iProcessed = 0;
    int32_t iPreviousId = -1;
    int32_t iInBatch = 0;
    TAppFolder::Read(Tables, Row, dbFolderPrimaryKey, dbReadFirst, dbLockWait, appNoException,
                     dbReadSqlFirst, Cursor);
    // The count ends a scan that never reports its end. With 10 folders the body runs at most 11
    // times, as iProcessed goes from 0 to 10.
    while (!Tables.Folder->GetEofNotFound() && iProcessed <= iRecordCount) {
      // The same folder again means the scan lost its place: a fresh transaction first.
      if (Row.FolderId == iPreviousId) {
        Session->EndTransaction();
        Session->BeginTransaction();
        iInBatch = 0;
      }
      iPreviousId = Row.FolderId;
      // The update works on a copy, so Row still holds the key as read when the next read
      // continues from it.
      TDbDataFolder Work = Row;
      Work.CountDisplay = CountDisplay;
      TAppFolder::DoUpdate(Tables, Work);
      ++iProcessed;
      // With 2500 folders this commits after 1000 and 2000, and the last 500 are committed after
      // the loop.
      if (++iInBatch >= C_FoldersPerCommit) {
        Session->EndTransaction();
        Session->BeginTransaction();
        iInBatch = 0;
      }
      TAppFolder::Read(Tables, Row, dbFolderPrimaryKey, dbReadNext, dbLockWait, appNoException,
                       dbReadSqlNext, Cursor);
    }
    Session->EndTransaction();
  } catch (...) {
    // The batch that failed is undone as a whole; a half-written batch would leave folders
    // showing counts the user never chose for them.
    TraceStartup("TTxnFolderDefaultCountUpdate.ProcessServer ERROR");
    AbortOwnTransaction(Session, " TTxnFolderDefaultCountUpdate.ProcessServer AbortTransaction");
    throw;
  }
}

// ---- TxnFolderRecalculateCounts -----------------------------------------------------------------

void TxnFolderRecalculateCounts::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // No abort of its own: a failure leaves the transaction to the server, which aborts it.
  Session->BeginTransaction();
  TAppFolder::RecalculateFolderCounts(Tables, FolderId);
  Session->EndTransaction();
}

// ---- Events -------------------------------------------------------------------------------------

void TTxnFolderFilterChangeEvent::ProcessServer(TSrvSession* Session) {
  // Needs no tables, as the event names no folder. A session without a queue drops it silently.
  if (Session->FEventQueue) Session->FEventQueue->QueueEvent(zuEventFolderFilterChange);
}

void TTxnFolderRefreshEvent::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Row;
  Row.FolderId = FolderCid.FolderId;
  // The event carries the folder's row, so the row is read first; a missing folder raises and
  // nothing is queued.
  TAppFolder::ReadPK(Tables, Row, dbNoLock, appException);
  if (Tables.EventQueue) Tables.EventQueue->QueueFolderEvent(zuEventFolderRefresh, Row);
}

// ---- Reads --------------------------------------------------------------------------------------

TTxnFolderRead::TTxnFolderRead() : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnFolderRead::ProcessServer(TSrvSession* Session) {
  ValidateCid(FolderCid, {zuFolderCid, zuShortcutCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Row;
  Row.FolderId = FolderCid.FolderId;
  TAppFolder::ReadPK(Tables, Row, dbNoLock, appException);
  Data = ClientFolder(Row, NameFormat);
  // Must follow ClientFolder, since the answer is stored in the object it made.
  SetHasChildren(Tables, *Data);
}

void TTxnFolderReadChildren::SetCompareTree(TfCompareTree Compare) {
  std::lock_guard<std::mutex> Guard(GCompareTreeLock);
  // Passing an empty function brings back the built-in order.
  GCompareTree = std::move(Compare);
}

int TTxnFolderReadChildren::CompareTree(const TTxnDataFolder& A, const TTxnDataFolder& B) {
  TfCompareTree Compare;
  {
    std::lock_guard<std::mutex> Guard(GCompareTreeLock);
    // Copied under the lock and called outside it, so a slow comparison holds up nobody and one
    // that calls SetCompareTree does not deadlock.
    Compare = GCompareTree;
  }
  if (Compare) return Compare(A, B);
  // The type is used as an index and must lie within the table. Names are compared in lower case,
  // so with equal type and prefix "alpha" comes before "Beta", which plain code units would
  // reverse. The id decides last, so two different folders never compare as equal.
  const int32_t KeyA = aiZuFolderSortKey[A.FolderType], KeyB = aiZuFolderSortKey[B.FolderType];
  if (KeyA != KeyB) return KeyA < KeyB ? -1 : 1;
  if (A.FolderSortPrefix != B.FolderSortPrefix) return A.FolderSortPrefix < B.FolderSortPrefix ? -1 : 1;
  const std::u16string NameA = WideLower(A.FolderName), NameB = WideLower(B.FolderName);
  if (NameA != NameB) return NameA < NameB ? -1 : 1;
  return A.FolderId < B.FolderId ? -1 : (A.FolderId > B.FolderId ? 1 : 0);
}

TTxnFolderReadChildren::TTxnFolderReadChildren() : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnFolderReadChildren::ProcessServer(TSrvSession* Session) {
  ValidateCid(ParentFolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Parent;
  Parent.FolderId = ParentFolderCid.FolderId;
  // Reading the parent first makes a missing one an error, where the scan alone would give an
  // empty list.
  TAppFolder::ReadPK(Tables, Parent, dbNoLock, appException);

  DataList.clear();
  try {
    TDbDataFolder Row;
    Row.ParentFolderId = Parent.FolderId;
    TSQLiteTable Cursor;
    TAppFolder::Read(Tables, Row, dbFolderParentFolderKey, dbReadEqual, dbNoLock, appNoException,
                     dbReadSqlFirst, Cursor);
    while (!Tables.Folder->GetEofNotFound() && Row.ParentFolderId == Parent.FolderId) {
      DataList.push_back(ClientFolder(Row, NameFormat));
      TAppFolder::Read(Tables, Row, dbFolderParentFolderKey, dbReadNext, dbNoLock,
                       appNoException, dbReadSqlNext, Cursor);
    }
  } catch (...) {
    // The caller gets the whole list or an empty one, never the part read before a failure.
    DataList.clear();
    throw;
  }
  // Done after the scan has ended, because the lookup uses the same table bundle whose end state
  // the loop tests.
  for (auto& Data : DataList) SetHasChildren(Tables, *Data);
  // The stable sort keeps parent-key order between folders that a registered comparison calls
  // equal. Such a comparison must be consistent, or the sort has undefined behaviour.
  if (SortFolders)
    std::stable_sort(DataList.begin(), DataList.end(),
                     [](const std::unique_ptr<TTxnDataFolder>& A,
                        const std::unique_ptr<TTxnDataFolder>& B) { return CompareTree(*A, *B) < 0; });
}

TTxnFolderReadDetail::TTxnFolderReadDetail() : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnFolderReadDetail::ProcessServer(TSrvSession* Session) {
  ValidateCid(FolderCid, {zuFolderCid, zuShortcutCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Row;
  Row.FolderId = FolderCid.FolderId;
  TAppFolder::ReadPK(Tables, Row, dbNoLock, appException);
  // Makes the detail class directly, whatever the folder's type, so the check for subfolders does
  // not apply here.
  Data = std::make_unique<TTxnDataFolderDetail>();
  Data->BuildFields(Row, NameFormat);
}

void TTxnFolderLoadAll::ProcessServer(TSrvSession* Session) {
  // The target belongs to the caller, who must set it before the request runs.
  if (!Folders) throw ELumException("Software error.");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // The bulk load is called on the concrete table class, so any other kind of folder table is
  // refused with an error.
  auto* FolderTable = dynamic_cast<TBtrTableFolder*>(Tables.Folder);
  if (!FolderTable) throw ELumException("Software error.");
  // The configured name format is used directly, as this request has no NameFormat for a caller to
  // change.
  FolderTable->TxnFolderLoadAll(*Folders, ConfiguredFolderNameFormat());
}
