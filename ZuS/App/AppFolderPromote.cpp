/*
 * Moves folders between promotion states by age. CalcPromotionState and CalcHotPromotionState only
 * work out a state; DoPromoteFolder picks the system folder entry that governs it and writes the
 * result to the database. PromoteFolders runs that over many folders: for each one IncProgress
 * reports and may give way to other work, the folder is read, and ProcessFolder applies the rules
 * and lets IncTxnCount commit a full batch. These helpers share the session, tables, counters and
 * log lines that PromoteFolders sets up in the instance. Whatever begins a new transaction during
 * the pass must also zero FTxnCount and lock the root folder again.
 */
#include "ZuS/App/AppFolderPromote.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/TxnData.h"

namespace {

constexpr char rsOrganizingFolders[] = "Organizing folders";
constexpr char rsLogStart[] = "[Start] %0:s %1:s";
constexpr char rsLogComplete[] = "[%0:s] %1:s %2:s";
constexpr char rsErrorPrefix[] = "[ERROR] ";
constexpr char rsStatsNumber[] = "           %s %d";
constexpr char rsStatsText[] = "           %s %s";
constexpr char rsActive[] = "%0:s, %1:d%% busy";
constexpr char rsOrganizeLogMutex[] = "AppFolderPromote-OrganizeLogMutex";

// Guards GCatalogNameQuery. PromoteFolders runs the query while holding this lock, and the mutex
// is not recursive, so the query must not call SetCatalogNameQuery itself.
std::mutex GHookLock;
std::function<std::string()> GCatalogNameQuery;

// A date of exactly 0 stands for "no date"; without this test it would look older than every
// limit.
bool IsSet(double DateTime) { return DateTime != 0; }

// The entry of a system folder from the session's cache; false without one.
bool Entry(TDbTables& Tables, TeZuFolderType eSystemFolder, TSrvSystemFolderCacheEntry& E) {
  return Tables.SystemFolderCache && Tables.SystemFolderCache->GetEntry(eSystemFolder, E);
}

// Whatever is neither a correspondent nor a bulk folder falls through to the category group, so
// call it for promoted folder types only.
TeZuFolderType GroupTypeOf(TeZuFolderType eFolderType) {
  if (teZuCorrespFolders.Contains(eFolderType)) return zuCorrespGroupFolder;
  if (teZuBulkFolders.Contains(eFolderType)) return zuBulkGroupFolder;
  return zuCategoryGroupFolder;
}

// CR and LF each end a line, so "a\r\nb" yields "a", "" and "b"; LogError drops the blank one in
// between. An empty text yields one empty line, never an empty list.
std::vector<std::string> SplitLines(const std::string& sText) {
  std::vector<std::string> Lines;
  std::string Line;
  for (char C : sText) {
    if (C == '\r' || C == '\n') {
      Lines.push_back(Line);
      Line.clear();
    } else {
      Line += C;
    }
  }
  Lines.push_back(Line);
  return Lines;
}

// Spaces and control characters count as blank. The cast keeps UTF-8 bytes above 127 from turning
// negative where char is signed, which would make them look blank.
bool IsBlank(const std::string& sLine) {
  for (char C : sLine)
    if (static_cast<unsigned char>(C) > ' ') return false;
  return true;
}

}  // namespace

// An empty function switches the query off; PromoteFolders then records no time for the pass.
void TAppFolderPromote::SetCatalogNameQuery(std::function<std::string()> Query) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GCatalogNameQuery = std::move(Query);
}

std::string TAppFolderPromote::LogFileName() {
  return TLumEnvironment::Instance().FLogDataPath + "/FolderOrganize.log";
}

// ---- State rules --------------------------------------------------------------------------------

TeZuPromotionState TAppFolderPromote::CalcPromotionState(const TTxnDataFolder& Folder,
                                                         TeZuAutoCleanup eAutoCleanup,
                                                         int32_t iAutoCleanupDays,
                                                         bool bNewMessage) {
  if (!teZuPromotedFolders.Contains(Folder.FolderType)) return Folder.PromotionState;
  // Dates are counted in days, so the subtraction gives a moment: with 30 days, Limit is exactly
  // 30 days before now.
  const double Limit = UTCNow() - iAutoCleanupDays;
  switch (Folder.PromotionState) {
    case zuStateNew:
      // A new folder is judged by its oldest date, not its latest: with 30 days, one whose oldest
      // date is 31 days back becomes current even if MruDateTime is yesterday. MruDateTime only
      // has to be set.
      if (eAutoCleanup == zuAutoPromoteNewToCurrent && IsSet(Folder.MruDateTime) &&
          Folder.OldestDateTime < Limit)
        return zuStateCurrent;
      break;
    case zuStateCurrent:
      // Here MruDateTime itself must have passed the limit, so a folder that keeps getting newer
      // dates stays current.
      if (eAutoCleanup == zuAutoPromoteCurrentToDormant && IsSet(Folder.MruDateTime) &&
          Folder.MruDateTime < Limit)
        return zuStateDormant;
      break;
    case zuStateDormant:
      // The cleanup kind is not looked at here, because DoPromoteFolder has already checked the
      // dormant entry and passes in the current entry's kind and days. Using the same limit in
      // both directions keeps a woken folder from falling dormant again in the next pass.
      if (bNewMessage && Folder.MruDateTime > Limit) return zuStateCurrent;
      break;
    default:
      break;
  }
  return Folder.PromotionState;
}

TeZuHotType TAppFolderPromote::CalcHotPromotionState(const TTxnDataFolder& Folder,
                                                     TeZuAutoCleanup eAutoCleanup,
                                                     int32_t iAutoCleanupDays, bool bNewMessage) {
  const double Limit = UTCNow() - iAutoCleanupDays;
  switch (Folder.HotType) {
    case zuHot:
      // Hot folders of these types do not age, whatever the cleanup kind says.
      if (teZuDateFolders.Contains(Folder.FolderType) ||
          teZuStatusFolders.Contains(Folder.FolderType) ||
          teZuToDoFolders.Contains(Folder.FolderType) ||
          teZuSearchFolders.Contains(Folder.FolderType))
        return zuHot;
      if (eAutoCleanup == zuAutoPromoteCurrentToDormant && IsSet(Folder.MruDateTime) &&
          Folder.MruDateTime < Limit)
        return zuHotDormant;
      break;
    case zuHotDormant:
      // As in CalcPromotionState, the caller has checked that the dormant entry permits waking;
      // only the date is decided here.
      if (bNewMessage && Folder.MruDateTime > Limit) return zuHot;
      break;
    default:
      break;
  }
  return Folder.HotType;
}

// Runs the promotion rule first, which may move the folder, and then the hot rule, which only
// rewrites HotType. Either can act without the other. Without a cache entry for the governing
// system folder the state stays as it is.
bool TAppFolderPromote::DoPromoteFolder(TDbTables& Tables, TDbDataFolder& Folder,
                                        bool bNewMessage) {
  if (bRebuildActive) return false;
  TraceEntered("TAppFolderPromote.DoPromoteFolder");
  TTxnDataFolder Data;
  // A snapshot from before any move; both rules judge this copy, even when Folder is read again
  // below.
  Data.BuildFields(Folder, std::string());
  bool bChanged = false;

  if (teZuPromotedFolders.Contains(Folder.FolderType)) {
    TeZuPromotionState eNewState = Data.PromotionState;
    TSrvSystemFolderCacheEntry E;
    // Index 0, 1 or 2 selects the New, Current or Dormant system folder belonging to this folder's
    // type.
    const auto Related = [&](int iState) {
      return TSrvSystemFolderCache::RelatedFolder(Folder.FolderType, iState);
    };
    if (Data.PromotionState == zuStateNew) {
      if (Entry(Tables, Related(0), E))
        eNewState = CalcPromotionState(Data, E.AutoCleanup, E.AutoCleanupDays, bNewMessage);
    } else if (Data.PromotionState == zuStateCurrent) {
      if (Entry(Tables, Related(1), E))
        eNewState = CalcPromotionState(Data, E.AutoCleanup, E.AutoCleanupDays, bNewMessage);
    } else if (Data.PromotionState == zuStateDormant && bNewMessage) {
      // Waking takes two entries: Dormant's kind must permit it, and Current's days set the
      // window. With 30 days on Current, a MruDateTime 10 days back wakes the folder and one 40
      // days back does not.
      TSrvSystemFolderCacheEntry Dormant;
      if (Entry(Tables, Related(2), Dormant) && Dormant.AutoCleanup == zuAutoPromoteDormantToCurrent &&
          Entry(Tables, Related(1), E))
        eNewState = CalcPromotionState(Data, E.AutoCleanup, E.AutoCleanupDays, bNewMessage);
    }
    if (eNewState != Data.PromotionState) {
      if (eNewState < zuStateNew || eNewState > zuStateDormant)
        throw ELumException("Assertion failure");
      // Turns the state into the index Related expects, which relies on the three states having
      // consecutive values.
      const TeZuFolderType eDestination = Related(int(eNewState) - int(zuStateNew));
      if (eDestination == zuNoFolder) throw ELumException("Assertion failure");
      // A system folder's type value doubles as its folder id, so the destination can be used
      // directly as a parent.
      int32_t iDestinationId = eDestination;
      const int32_t iParentId = Folder.ParentFolderId;
      // A parent that is no system folder means the folder sits inside a group, so the group
      // folders are cloned under the destination and the folder moves into the clone. Testing for
      // 140 first keeps larger ids from being cast to the folder type.
      if (iParentId >= 140 || !teZuSystemFolders.Contains(static_cast<TeZuFolderType>(iParentId)))
        iDestinationId = TAppFolder::DoCloneGroupFolders(Tables, Folder, iDestinationId,
                                                         GroupTypeOf(Folder.FolderType));
      TAppFolder::DoMove(Tables, Folder.FolderId, iDestinationId);
      // DoMove is given only the id, so the record in hand still describes the old place. Reading
      // it again lets the hot rule and the caller see the moved row; with PromoteControl on, this
      // is skipped.
      if (!TZuConfiguration::Instance().PromoteControl().AsBoolean())
        TAppFolder::ReadPK(Tables, Folder, dbLockWait, appException);
      bChanged = true;
    }
  }

  if (teZuHotOn.Contains(Folder.HotType)) {
    TSrvSystemFolderCacheEntry E;
    TeZuHotType eNewHot = Folder.HotType;
    if (Folder.HotType == zuHot) {
      if (Entry(Tables, zuHotCurrentSystemFolder, E))
        eNewHot = CalcHotPromotionState(Data, E.AutoCleanup, E.AutoCleanupDays, bNewMessage);
    } else if (Folder.HotType == zuHotDormant && bNewMessage) {
      TSrvSystemFolderCacheEntry Dormant;
      if (Entry(Tables, zuHotDormantSystemFolder, Dormant) &&
          Dormant.AutoCleanup == zuAutoPromoteDormantToCurrent &&
          Entry(Tables, zuHotCurrentSystemFolder, E))
        eNewHot = CalcHotPromotionState(Data, E.AutoCleanup, E.AutoCleanupDays, bNewMessage);
    }
    if (eNewHot != Folder.HotType) {
      Folder.HotType = eNewHot;
      // The update goes through a newly read row in which only HotType differs. Folder may hold
      // just its fixed part, as in the pass, or still its parent from before the move, and writing
      // it back could undo that.
      TDbDataFolder Fresh;
      Fresh.FolderId = Folder.FolderId;
      TAppFolder::ReadPK(Tables, Fresh, dbLockWait, appException);
      Fresh.HotType = eNewHot;
      TAppFolder::Update(Tables, Fresh, dbFolderPrimaryKey, false);
      bChanged = true;
    }
  }
  return bChanged;
}

// ---- The organising pass ------------------------------------------------------------------------

void TAppFolderPromote::PromoteFolders(TSrvSession* Session, TDbTables& Tables,
                                       const std::vector<int32_t>* FolderIdList,
                                       IAppPromoteTask* Task,
                                       const TfZuProgressNotify& fProgressNotify) {
  // The session, tables, id list and task are borrowed and must outlive the call. Counters and log
  // lines are not cleared here, so each pass needs a fresh instance.
  FSession = Session;
  FTables = &Tables;
  FFolderIdList = FolderIdList;
  FTask = Task;
  FProgressNotify = fProgressNotify;
  FStartTime = ZuNow();
  FProgressCancel = zuCancelEnabled;
  FProgressMessage = rsOrganizingFolders;
  // A setting of 0 or less counts as 1, which means a commit after every folder.
  FMaxTxnSize = std::max<int32_t>(1, TZuConfiguration::Instance().DbMaxTransactionSize().AsInteger());
  LogTaskStart();

  Session->BeginTransaction();
  try {
    if (FFolderIdList) {
      FFolderCount = static_cast<int32_t>(FFolderIdList->size());
    } else {
      FFolderCount = Tables.Folder->GetRecordCount(Tables.Folder->FIsSqlEnabled, "");
    }
    if (FTask) FTask->SetTotal(FFolderCount);
    // The lock belongs to the current transaction, which is why IncProgress and IncTxnCount take
    // it again after each BeginTransaction.
    TAppFolder::LockRootFolder(Tables);
    if (FFolderIdList) {
      for (int32_t iFolderId : *FFolderIdList) {
        // Comes before the read because it may end the transaction and begin another; the folder
        // is then read inside the one that will change it.
        IncProgress(1);
        TDbDataFolder Folder;
        Folder.FolderId = iFolderId;
        if (TAppFolder::ReadFixedPK(Tables, Folder, dbNoLock, appNoException)) ProcessFolder(Folder);
      }
    } else {
      // The ids are read first: moving a folder rewrites the very rows a scan would walk, and
      // folders the pass adds (group folders) are not visited.
      std::vector<int32_t> Ids;
      TDbDataFolder Row;
      // Reading "greater than 0" starts the scan at the lowest positive id.
      Row.FolderId = 0;
      TSQLiteTable Cursor;
      TAppFolder::ReadFixed(Tables, Row, dbFolderPrimaryKey, dbReadGreater, dbNoLock,
                            appNoException, dbReadSqlFirst, Cursor);
      while (!Tables.Folder->GetEofNotFound() && static_cast<int32_t>(Ids.size()) < FFolderCount) {
        Ids.push_back(Row.FolderId);
        TAppFolder::ReadFixed(Tables, Row, dbFolderPrimaryKey, dbReadNext, dbNoLock,
                              appNoException, dbReadSqlNext, Cursor);
      }
      for (int32_t iFolderId : Ids) {
        IncProgress(1);
        TDbDataFolder Folder;
        Folder.FolderId = iFolderId;
        // A folder deleted since its id was collected, perhaps between two batches, is skipped
        // without an error.
        if (TAppFolder::ReadFixedPK(Tables, Folder, dbNoLock, appNoException)) ProcessFolder(Folder);
      }
    }
    Session->EndTransaction();
    ++FCommitCount;
    FStatus = "Complete";
  } catch (const EAbort&) {
    Session->EndTransaction();
    ++FCommitCount;
    FStatus = "Cancelled";
  } catch (...) {
    TLumLog::WriteLogFileNoMax(" TAppFolderPromote.PromoteFolders AbortTransaction");
    // A failing abort is swallowed so that the caller receives the original error.
    try {
      Session->AbortTransaction();
    } catch (...) {
    }
    throw;
  }

  // Reached after a complete and after a cancelled pass alike, so both record their time.
  std::string sCatalogName;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    if (GCatalogNameQuery) sCatalogName = GCatalogNameQuery();
  }
  if (!sCatalogName.empty())
    TZuCatalogRegistry::Instance().SetCatalogLastFolderOrganizeTime(sCatalogName, ZuNow());
  LogTaskComplete();
}

// A folder that fails is logged and left out of the batch count, and the pass goes on. EAbort must
// pass through, or a cancel would be logged as an ordinary error.
void TAppFolderPromote::ProcessFolder(TDbDataFolder& Folder) {
  try {
    if (DoPromoteFolder(*FTables, Folder, false)) ++FFoldersPromoted;
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    LogException();
    return;
  }
  // Stands outside the try so that a failing commit ends the pass instead of counting as this
  // folder's error.
  IncTxnCount();
}

void TAppFolderPromote::IncProgress(float fStep) {
  FProgressCount += fStep;
  // Keeps the count just short of the total: with 10 folders, a step to 11 is reported as 9.99.
  if (FProgressCount > static_cast<float>(FFolderCount))
    FProgressCount = static_cast<float>(FFolderCount) - 0.01f;
  if (FProgressNotify) {
    FProgressNotify(FFolderCount, FProgressCount, FProgressMessage, FProgressCancel);
    // The callback cancels by setting FProgressCancel; the exception carries that up to
    // PromoteFolders, which commits the work done so far.
    if (FProgressCancel == zuCancelled) throw EAbort("Operation aborted");
  }
  if (FTask) {
    FTask->SetProcessed(FProgressCount);
    // Between two folders, where a batch of transactions may end as well.
    bool bReleased = false;
    FTask->Yield([this, &bReleased] {
      // Makes a second call harmless, since the transaction may be ended only once. The flag also
      // tells the code after Yield whether a new one is needed; if Yield never calls back, the old
      // transaction simply continues.
      if (bReleased) return;
      FSession->EndTransaction();
      ++FCommitCount;
      bReleased = true;
    });
    if (bReleased) {
      FSession->BeginTransaction();
      FTxnCount = 0;
      TAppFolder::LockRootFolder(*FTables);
    }
  }
}

void TAppFolderPromote::IncTxnCount() {
  // Counts folders processed, changed or not. With a maximum of 100, the first 99 return here and
  // the hundredth commits.
  if (++FTxnCount < FMaxTxnSize) return;
  // Other catalog users get their turn between batches.
  FSession->EndTransaction();
  ++FCommitCount;
  // The pause must lie between the end and the beginning, while the pass holds no transaction;
  // elsewhere it would only prolong the wait of others.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  FSession->BeginTransaction();
  FTxnCount = 0;
  TAppFolder::LockRootFolder(*FTables);
}

void TAppFolderPromote::IncErrorCount() {
  ++FErrorCount;
  if (FTask) FTask->SetErrorCount(FErrorCount);
}

// ---- The log ------------------------------------------------------------------------------------

void TAppFolderPromote::AddToLog(const std::string& sText) {
  // Lines stay in memory until LogTaskComplete writes them all at once.
  FLog.push_back(TLumLog::IsoDateTimeText(TLumLog::Now()) + " " + sText);
}

// Only the first line carries the prefix; later ones are indented by its 8 characters, so "A\r\nB"
// logs "[ERROR] A" and then "B" beneath the "A". A blank first line is still logged, so each error
// leaves a trace.
void TAppFolderPromote::LogError(const std::string& sMessage) {
  IncErrorCount();
  const std::vector<std::string> Lines = SplitLines(sMessage);
  const std::string Indent(std::string(rsErrorPrefix).size(), ' ');
  bool bFirst = true;
  for (const std::string& Line : Lines) {
    if (bFirst) {
      AddToLog(rsErrorPrefix + Line);
      bFirst = false;
    } else if (!IsBlank(Line)) {
      AddToLog(Indent + Line);
    }
  }
}

// Call it from inside a catch block, as ProcessFolder does: it is handed no exception and relies
// on the one being handled.
void TAppFolderPromote::LogException() {
  const std::string sText =
      TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultMessage);
  LogError(sText);
}

void TAppFolderPromote::LogTaskStart() {
  const std::string sText =
      Format(rsLogStart, {FTask ? FTask->Caption() : std::string(),
                          FTask ? FTask->GuidText() : std::string()});
  const std::string Rule(sText.size(), '=');
  AddToLog(Rule);
  AddToLog(sText);
  AddToLog(Rule);
}

// FStatus must be set before the call, and the statistics have to be added before FLog is written.
void TAppFolderPromote::LogTaskComplete() {
  try {
    const std::string sText = Format(rsLogComplete, {FStatus, FTask ? FTask->TaskName() : std::string(),
                                                     FTask ? FTask->GuidText() : std::string()});
    if (FErrorCount > 0) AddToLog(std::string(sText.size(), '-'));
    AddToLog(sText);
    LogStats();
    TLumLog Log(LogFileName(),
                TLumEnvironment::Instance().FLogDataPath + TLumLog::OldLogFilename("/FolderOrganize.log"),
                TZuConfiguration::Instance().SyncMaxLogSize().AsInteger(), rsOrganizeLogMutex);
    Log.WriteStrings(FLog);
    Log.Close();
  } catch (...) {
    // The log is a record of the pass; failing to write it must not fail the pass.
  }
}

void TAppFolderPromote::LogStats() {
  const double Elapsed = ZuNow() - FStartTime;
  int32_t iBusy = 100;
  if (FTask && Elapsed > 0) {
    // Converts days to milliseconds to match YieldMs. A pass of 10 seconds that yielded for 2500
    // ms was 75% busy; without a task, or with no time elapsed, it counts as 100%.
    const double ElapsedMs = Elapsed * 86400000.0;
    iBusy = 100 - static_cast<int32_t>(std::lround(FTask->YieldMs() * 100.0 / ElapsedMs));
  }
  AddToLog(Format(rsStatsNumber, {std::string("Folders read:          "), FFolderCount}));
  AddToLog(Format(rsStatsNumber, {std::string("Folders reorganized:   "), int32_t(FFoldersPromoted)}));
  AddToLog(Format(rsStatsNumber, {std::string("Errors:                "), int32_t(FErrorCount)}));
  AddToLog(Format(rsStatsText, {std::string("Active:                "),
                                Format(rsActive, {FormatDateTimeDelta(Elapsed), iBusy})}));
  // Pushed directly, without AddToLog's time stamp, to leave an empty line between passes in the
  // file.
  FLog.push_back(std::string());
}
