#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TSrvSession;
class TTxnDataFolder;

// What the organising pass reports to the background task that runs it (and to its step, when
// it runs as one): the client's task implements it, so that the rules need not know the client.
class IAppPromoteTask {
 public:
  virtual ~IAppPromoteTask() = default;
  // The step's caption, or the task's name without a step.
  virtual std::string Caption() const = 0;
  virtual std::string TaskName() const = 0;
  // The task's GUID in registry form ("{...}").
  virtual std::string GuidText() const = 0;
  // Total, processed and error counts of the step (without a step: of the task).
  virtual void SetTotal(int32_t iTotal) = 0;
  virtual void SetProcessed(float fProcessed) = 0;
  virtual void SetErrorCount(uint32_t iErrorCount) = 0;
  // Milliseconds the task has spent yielding to the user.
  virtual int32_t YieldMs() const = 0;
  // Lets the user's work go first (the task manager's YieldBackgroundTask). Calls
  // ReleaseCatalog before it waits: the pass then commits its transaction, since the user's
  // work it waits for may be waiting for the catalog, and begins the next one afterwards.
  virtual void Yield(const std::function<void()>& ReleaseCatalog) = 0;
};

// Folder organisation: correspondent, bulk and category folders move between New, Current and
// Dormant by age, and hot folders between Hot and Hot Dormant, judged by the AutoCleanup kind
// and days of the system folder that governs their state, against UTC now. DoPromoteFolder
// re-evaluates one folder (the shortcut service calls it when a new message wakes a folder);
// an instance runs the "Organizing folders" pass over all folders or a list, in batches of
// transactions, with progress, cancel, error counting and the log FolderOrganize.log.
class TAppFolderPromote : public TApp {
 public:
  TAppFolderPromote() = default;
  TAppFolderPromote(const TAppFolderPromote&) = delete;
  TAppFolderPromote& operator=(const TAppFolderPromote&) = delete;

  // The pass. A cancel through the callback commits what was done and ends with status
  // "Cancelled"; an error of one folder is logged and counted; any other error aborts the
  // current batch (earlier batches stay) and reaches the caller without a log file.
  void PromoteFolders(TSrvSession* Session, TDbTables& Tables,
                      const std::vector<int32_t>* FolderIdList, IAppPromoteTask* Task,
                      const TfZuProgressNotify& fProgressNotify);
  void ProcessFolder(TDbDataFolder& Folder);

  static TeZuPromotionState CalcPromotionState(const TTxnDataFolder& Folder,
                                               TeZuAutoCleanup eAutoCleanup,
                                               int32_t iAutoCleanupDays, bool bNewMessage);
  static TeZuHotType CalcHotPromotionState(const TTxnDataFolder& Folder,
                                           TeZuAutoCleanup eAutoCleanup, int32_t iAutoCleanupDays,
                                           bool bNewMessage);
  // Applies both rules to one folder inside the caller's transaction; true when its promotion
  // or hot state changed. Nothing while a catalog rebuild runs.
  static bool DoPromoteFolder(TDbTables& Tables, TDbDataFolder& Folder, bool bNewMessage);

  // The open catalog's name, under which the time of the last pass is kept (none: not kept).
  static void SetCatalogNameQuery(std::function<std::string()> Query);
  // The log file of the passes.
  static std::string LogFileName();

  void IncProgress(float fStep);
  void IncTxnCount();
  void IncErrorCount();
  void AddToLog(const std::string& sText);
  void LogError(const std::string& sMessage);
  void LogException();
  void LogTaskStart();
  void LogTaskComplete();
  void LogStats();

  TSrvSession* FSession = nullptr;
  TDbTables* FTables = nullptr;
  const std::vector<int32_t>* FFolderIdList = nullptr;
  IAppPromoteTask* FTask = nullptr;
  TfZuProgressNotify FProgressNotify;
  std::string FProgressMessage;
  TeZuCancel FProgressCancel = zuCancelEnabled;
  float FProgressCount = 0;
  int32_t FFolderCount = 0;
  uint32_t FFoldersPromoted = 0;
  uint32_t FErrorCount = 0;
  int32_t FTxnCount = 0;
  int32_t FMaxTxnSize = 0;
  int32_t FCommitCount = 0;  // batches committed by the pass
  double FStartTime = 0;     // local
  std::string FStatus;
  std::vector<std::string> FLog;
};
