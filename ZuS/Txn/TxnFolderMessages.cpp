#include "ZuS/Txn/TxnFolderMessages.h"

#include <set>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Lum/LumUnicode.h"
#include "Mdo/MdoItemUpdater.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppFolderPromote.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/App/AppTimer.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Txn/TxnServerSupport.h"

namespace {

// The owner of a list's records.
struct TCidListGuard {
  TZuCidList List;
  ~TCidListGuard() { List.FreeData(); }
};

// The batch loop: lists of at most iSize shortcuts (the size read anew for each list), each
// handed to Body, until a list comes back shorter than the size or Body answers false. Every
// list goes on behind the last shortcut of the one before, whether the processed shortcuts left
// the folder or not: a request that leaves them (a failed delete, a restored message filed
// into the folder again) cannot then meet them a second time.
template <typename FSize, typename F>
void ForEachList(TDbTables& Tables, const TrZuCid& FolderCid, FSize&& Size, F&& Body) {
  TCidListGuard Guard;
  TDbDataShortcut Scan;
  TSQLiteTable Cursor;
  for (bool bFirst = true;; bFirst = false) {
    const int32_t iSize = Size();
    BuildShortcutList(Tables, FolderCid, Guard.List, Scan, iSize, Cursor,
                      bFirst ? dbReadSqlFirst : dbReadSqlOuterNext);
    if (!Body(Guard.List)) break;
    if (static_cast<int32_t>(Guard.List.Count()) < iSize || Guard.List.Count() == 0) break;
  }
}

// Every message of the folder, each in a transaction of its own (a failure rolls back that
// message alone), in lists of the size that Size answers.
template <typename FSize, typename F>
void ForEachMessage(TSrvSession* Session, TDbTables& Tables, const TrZuCid& FolderCid,
                    const std::string& sAbortLine, FSize&& Size, F&& Each) {
  ForEachList(Tables, FolderCid, Size, [&](TZuCidList& List) {
    for (size_t I = 0; I < List.Count(); ++I) {
      const int32_t iMessageId = List.Get(I)->MessageId;
      InOwnTransaction(Session, sAbortLine, [&] { Each(iMessageId); });
    }
    return true;
  });
}

// Every shortcut of the folder in folder-key order, read behind the last one each time, so
// that shortcuts removed meanwhile (by Each, in transactions of its own) do not disturb it.
template <typename F>
void ForEachShortcut(TDbTables& Tables, int32_t iFolderId, F&& Each) {
  TDbDataShortcut Row;
  Row.FolderId = iFolderId;
  TSQLiteTable Cursor;
  TeDbReadSql eReadSql = dbReadSqlFirst;
  TeDbReadMode eReadMode = dbReadGreater;
  for (;;) {
    TAppShortcut::Read2(Tables, Row, dbShortcutFolderKey, eReadMode, dbNoLock, appNoException,
                        eReadSql, Cursor);
    eReadSql = dbReadSqlNext;
    eReadMode = dbReadNext;
    if (Tables.Shortcut->GetEofNotFound() || Row.FolderId != iFolderId) return;
    Each(Row);
  }
}

// The summaries of the folder's messages, each once (a message may have attachment shortcuts
// in the folder besides its own), read when Each's turn comes.
template <typename F>
void ForEachSummary(TDbTables& Tables, int32_t iFolderId, F&& Each) {
  std::set<int32_t> Seen;
  ForEachShortcut(Tables, iFolderId, [&](const TDbDataShortcut& Shortcut) {
    if (!Seen.insert(Shortcut.MessageId).second) return;
    TDbDataSummary Summary;
    Summary.MessageId = Shortcut.MessageId;
    TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
    Each(Summary);
  });
}

// One Outlook item changed through an item updater of its own, which Configure prepares.
template <typename F>
void UpdateItem(const char* sDescription, const TDbDataSummary& Summary, F&& Configure) {
  TMdoItemUpdater* Updater = new TMdoItemUpdater(sDescription, mdoCannotUndo);
  try {
    Configure(*Updater);
    Updater->AddItem(Summary.StoreId, Summary.EntryId, Summary.FolderEntryId);
    Updater->Process();
  } catch (...) {
    Updater->Release();
    throw;
  }
  Updater->Release();
}

}  // namespace

void BuildShortcutList(TDbTables& Tables, const TrZuCid& rFolderCid, TZuCidList& ShortcutList,
                       TDbDataShortcut& Shortcut, int32_t iMaximumSize, TSQLiteTable& SqlTable,
                       TeDbReadSql eReadSqlSeq) {
  ShortcutList.FreeData();
  ShortcutList.Clear();
  if (iMaximumSize > 0) ShortcutList.SetCapacity(static_cast<size_t>(iMaximumSize));
  Shortcut.FolderId = rFolderCid.FolderId;
  const bool bLogging = Tables.Shortcut && Tables.Shortcut->FIsSqlLogging;
  if (bLogging)
    TLumLog::WriteLogFileNoMax("TxnFolder BuildShortcutList ENTERED; iMaximumSize: " +
                               std::to_string(iMaximumSize));
  // A call that starts afresh (dbReadSqlFirst) reads the folder from its front: the callers
  // that use it have removed the shortcuts listed before. Any other mode goes on in the cursor
  // behind the last shortcut read, which the cursor seeks anew after a commit.
  TeDbReadSql eReadSql = eReadSqlSeq == dbReadSqlFirst ? dbReadSqlFirst : dbReadSqlNext;
  TeDbReadMode eReadMode = eReadSqlSeq == dbReadSqlFirst ? dbReadGreater : dbReadNext;
  for (;;) {
    TAppShortcut::Read2(Tables, Shortcut, dbShortcutFolderKey, eReadMode, dbNoLock,
                        appNoException, eReadSql, SqlTable);
    eReadSql = dbReadSqlNext;
    eReadMode = dbReadNext;
    const bool bEnd = Tables.Shortcut->GetEofNotFound();
    if (bEnd || Shortcut.FolderId != rFolderCid.FolderId) {
      if (bLogging)
        TLumLog::WriteLogFileNoMax(
            std::string("TxnFolder BuildShortcutList GOING EXIT; CheckResultEofNotFound: ") +
            (bEnd ? "True" : "False") + "; OR Shortcut.FolderId <> rFolderCid.FolderId: " +
            std::to_string(Shortcut.FolderId) + " = " + std::to_string(rFolderCid.FolderId));
      // The scan row keeps the folder, so that the next call does not run past it.
      Shortcut.FolderId = rFolderCid.FolderId;
      break;
    }
    ShortcutList.Add(new TrZuCid(BuildCid(
        zuShortcutCid, 0, {Shortcut.FolderId, Shortcut.MessageId, Shortcut.AttachmentId})));
    if (bLogging)
      TLumLog::WriteLogFileNoMax("TxnFolder BuildShortcutList Shortcut added to ShortcutList; MsgId: " +
                                 std::to_string(Shortcut.MessageId));
    if (static_cast<int32_t>(ShortcutList.Count()) >= iMaximumSize) break;
  }
}

// ---- TTxnFolderCopyShortcuts --------------------------------------------------------------------

TTxnFolderCopyShortcuts::TTxnFolderCopyShortcuts() : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnFolderCopyShortcuts::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(SourceFolderCid, {zuFolderCid});
  ValidateCid(DestinationFolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Source;
  Source.FolderId = SourceFolderCid.FolderId;
  TAppFolder::ReadPK(Tables, Source, dbNoLock, appException);
  TDbDataFolder Destination;
  Destination.FolderId = DestinationFolderCid.FolderId;
  TAppFolder::ReadParentFixed(Tables, Destination, dbNoLock, appException);
  TApp::ValidateCopy(Source.FolderId, Source.FolderType, Destination.FolderId,
                     Destination.FolderType, zuFolderCid);
  if (!WideIsEmpty(NewFolderName)) Source.FolderName = NewFolderName;

  TDbDataFolder Clone;
  InOwnTransaction(Session, " TTxnFolderCopyShortcuts.ProcessServer (1) AbortTransaction", [&] {
    TAppFolder::DoClone(Tables, Source, Destination.FolderId, Clone, NameFormat,
                        GenerateUniqueName,
                        AllowDuplicateNames ? appDuplicatesAllowed : appNoDuplicateSiblings);
  });
  ForEachList(Tables, SourceFolderCid, [] { return MaxTransactionSize(); }, [&](TZuCidList& List) {
    if (List.Count() == 0) return false;
    InOwnTransaction(Session, " TTxnFolderCopyShortcuts.ProcessServer (2) AbortTransaction", [&] {
      TAppShortcut::DoCopy(Tables, Source.FolderId, Clone.FolderId, List, 0,
                           static_cast<int32_t>(List.Count()));
    });
    return true;
  });
  try {
    Data = CreateTxnClientFolder(Clone.FolderType);
    Data->BuildFields(Clone, NameFormat);
  } catch (...) {
    FreeData();
    throw;
  }
}

// ---- TTxnFolderDeleteShortcuts ------------------------------------------------------------------

TTxnFolderDeleteShortcuts::TTxnFolderDeleteShortcuts() {
  FCanShowProgress = true;
  FShowUIProgress = true;
}

void TTxnFolderDeleteShortcuts::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Folder;
  Folder.FolderId = FolderCid.FolderId;
  TAppFolder::ReadPK(Tables, Folder, dbNoLock, appNoException);
  const int32_t iTotal = Folder.VisibleShortcuts;

  if (Tables.Shortcut->FIsSqlEnabled && FolderCid.FolderId == zuCurrentSearchFolder) {
    InOwnTransaction(
        Session, " TTxnFolderDeleteShortcuts.ProcessServer zuCurrentSearchFolder AbortTransaction",
        [&] {
          TAppFolder::LockRootFolder(Tables);
          TAppShortcut::DeleteFolderShortcuts(Tables, FolderCid.FolderId);
          TDbDataFolder Row;
          Row.FolderId = FolderCid.FolderId;
          TAppFolder::ReadPK(Tables, Row, dbLockWait, appException);
          Row.VisibleShortcuts = 0;
          Row.UnreadShortcuts = 0;
          TAppFolder::Update(Tables, Row, dbFolderPrimaryKey, true);
        });
    return;
  }

  float fProcessed = 0;
  TeZuCancel eCancel = zuCancelEnabled;
  ForEachList(
      Tables, FolderCid, [] { return MaxTransactionSize(); },
      [&](TZuCidList& List) {
        if (List.Count() == 0) return false;
        InOwnTransaction(Session, " TTxnFolderDeleteShortcuts.ProcessServer AbortTransaction", [&] {
          TAppShortcut::DoDelete(Tables, FolderCid.FolderId, List, 0,
                                 static_cast<int32_t>(List.Count()));
        });
        fProcessed += static_cast<float>(List.Count());
        if (FProgressNotify) {
          FProgressNotify(iTotal, fProcessed, std::string(), eCancel);
          if (eCancel == zuCancelled) return false;
        }
        return true;
      });
}

// ---- TTxnFolderDeleteMessages -------------------------------------------------------------------

void TTxnFolderDeleteMessages::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  ForEachMessage(Session, Tables, FolderCid, " TTxnFolderDeleteMessages.ProcessServer AbortTransaction",
                 [] { return MaxTransactionSize() / 2; },
                 [&](int32_t iMessageId) { TAppMessageDelete::Delete(Tables, iMessageId); });
}

// ---- TTxnFolderRecycleMessages, TTxnFolderUnrecycleMessages -------------------------------------

TTxnFolderRecycleMessages::TTxnFolderRecycleMessages()
    : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnFolderRecycleMessages::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Folder;
  Folder.FolderId = FolderCid.FolderId;
  TAppFolder::ReadPK(Tables, Folder, dbNoLock, appException);
  TAppMessage::DoRecycleEdits(Folder);
  ForEachMessage(Session, Tables, FolderCid, " TTxnFolderRecycleMessages.ProcessServer AbortTransaction",
                 [] { return MaxTransactionSize(); },
                 [&](int32_t iMessageId) { TAppMessage::DoRecycle(Tables, iMessageId, Folder.FolderId); });
}

TTxnFolderUnrecycleMessages::TTxnFolderUnrecycleMessages()
    : NameFormat(ConfiguredFolderNameFormat()) {}

void TTxnFolderUnrecycleMessages::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Folder;
  Folder.FolderId = FolderCid.FolderId;
  TAppFolder::ReadPK(Tables, Folder, dbNoLock, appException);
  TAppMessage::DoUnrecycleEdits(Folder);
  ForEachMessage(Session, Tables, FolderCid, " TTxnFolderUnrecycleMessages.ProcessServer AbortTransaction",
                 [] { return MaxTransactionSize(); },
                 [&](int32_t iMessageId) { TAppMessage::DoUnrecycle(Tables, Store, iMessageId); });
}

// ---- TTxnFolderPromote --------------------------------------------------------------------------

void TTxnFolderPromote::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppFolderPromote Worker;
  Worker.PromoteFolders(Session, Tables, FolderIdList, Task, FProgressNotify);
}

// ---- TTxnFolderEmptyMapi, TTxnFolderRecycleMapi ------------------------------------------------

void TTxnFolderEmptyMapi::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  ForEachSummary(Tables, FolderCid.FolderId, [&](const TDbDataSummary& Summary) {
    if (Summary.Keep) return;
    // A long run on the main thread keeps the window answering between items; nothing of the
    // catalog is held here.
    if (TLumMainThread::IsMainThread() && !TSQLiteLock::HeldByThisThread()) TLumMainThread::Drain();
    UpdateItem("Empty Folder", Summary, [](TMdoItemUpdater& U) { U.SetDelete(); });
    InOwnTransaction(Session, " TTxnFolderEmptyMapi.ProcessServer AbortTransaction",
                     [&] { TAppMessageDelete::Delete(Tables, Summary.MessageId); });
  });
}

void TTxnFolderRecycleMapi::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  ValidateCid(FolderCid, {zuFolderCid});
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Folder;
  Folder.FolderId = FolderCid.FolderId;
  TAppFolder::ReadPK(Tables, Folder, dbLockWait, appException);
  Folder.DeleteWhenEmpty = true;
  TAppFolder::Update(Tables, Folder, dbFolderPrimaryKey, true);
  ForEachSummary(Tables, FolderCid.FolderId, [&](const TDbDataSummary& Summary) {
    if (Summary.Keep) return;
    UpdateItem("Delete Folder", Summary, [](TMdoItemUpdater& U) { U.SetRecycle(); });
  });
}

// ---- TTxnWeekFoldersPopulate --------------------------------------------------------------------

void TTxnWeekFoldersPopulate::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // Both month names follow the local clock: the month folders are named by local months, and
  // the week that reaches back into last month is a local week.
  const double LocalNow = ZuNow();
  const std::u16string ThisMonth = TAppFolder::SetMonthFolderName(Tables, TAppTimer::LocalToUtc(LocalNow));
  const std::u16string LastMonth =
      TAppFolder::SetMonthFolderName(Tables, TAppTimer::LocalToUtc(EndOfWeek(LocalNow) - 15));
  std::vector<std::u16string> Names;
  if (LastMonth != ThisMonth) Names.push_back(LastMonth);
  Names.push_back(ThisMonth);
  for (const std::u16string& Name : Names) {
    TDbDataFolder Month;
    if (!TAppFolder::FindByFolderName(Tables, 0, TteZuFolderType{zuMonthFolder}, Name, Month)) continue;
    const TrZuCid MonthCid = BuildFolderCid(Month.FolderId);
    ForEachList(Tables, MonthCid, [] { return MaxTransactionSize(); }, [&](TZuCidList& List) {
      if (List.Count() == 0) return false;
      InOwnTransaction(Session, " TTxnWeekFoldersPopulate.ProcessServer AbortTransaction", [&] {
        TAppShortcut::DoPopulateWeekFolders(Tables, Month.FolderId, List, 0,
                                            static_cast<int32_t>(List.Count()));
      });
      return true;
    });
  }
}

// ---- TTxnNewSinceFolderReset --------------------------------------------------------------------

void TTxnNewSinceFolderReset::ProcessServer(TSrvSession* Session) {
  TraceProcessServer(ClassName());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataFolder Folder;
  Folder.FolderId = ResetFolderId;
  TAppFolder::ReadPK(Tables, Folder, dbNoLock, appException);
  // The cut-off stands in for the folder's newest date: a message dated after it is newer.
  Folder.MruDateTime = MruDateTime;
  ForEachSummary(Tables, ResetFolderId, [&](const TDbDataSummary& Summary) {
    if (TAppFolder::GetMruDateTime(Folder, Summary) > MruDateTime) return;
    const bool bReset = (ResetCorresp && teZuMailClassCorresp.Contains(Summary.MailClass)) ||
                        (ResetBulkMail && teZuMailClassBulk.Contains(Summary.MailClass));
    if (!bReset) return;
    UpdateItem("Reset Active Mail Folder", Summary, [&](TMdoItemUpdater& U) {
      U.SetActive(mdoActiveDisabled);
      if (MarkRead && Summary.IsUnread) U.SetIsUnread(false);
    });
  });

  InOwnTransaction(Session, " TTxnNewSinceFolderReset.ProcessServer AbortTransaction", [&] {
    TDbDataFolder NewSince;
    NewSince.FolderId = zuNewSinceFolder;
    TAppFolder::ReadPK(Tables, NewSince, dbLockWait, appException);
    const double Now = UTCNow();
    // A date set by a wrong clock would keep every later message old.
    if (NewSince.NewSinceDateTime > Now + 1) NewSince.NewSinceDateTime = Now;
    // New Since starts again behind the newest mail it lists; an empty folder keeps its date.
    if (NewSince.MruDateTime == 0) NewSince.MruDateTime = NewSince.NewSinceDateTime;
    NewSince.NewSinceDateTime = NewSince.MruDateTime;
    TAppFolder::Update(Tables, NewSince, dbFolderPrimaryKey, true);
  });
}
