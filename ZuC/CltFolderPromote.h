#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltThread.h"
#include "ZuS/App/AppFolderPromote.h"

class TZuSession;
class TCltFolderPromoteThread;

// The background task "Organize folders": once a day the catalog rules move folders between
// their promotion states on a worker thread; the task reports progress in the status bar,
// records when it last ran (per catalog, "LastFolderOrganizeTime") and schedules its next run.
class TCltFolderPromoteTask : public TCltTask, public IAppPromoteTask {
 public:
  static constexpr const char* C_TaskName = "Organize folders";

  // The task for the session, kept for the catalog open now: the time of its run is recorded
  // under that catalog's name even when another catalog is open by the time it ends.
  explicit TCltFolderPromoteTask(TZuSession* Session);

  void Run() override;
  void Cancel() override;

  // A task on the session: scheduled at ScheduleTime when that lies in the future, else queued
  // now without notice. When handing over fails the task is freed and the error propagates.
  static void RunBackground(TZuSession* Session, double ScheduleTime);
  // Nothing while an "Organize folders" task waits. Else today at 12:18; the next day at
  // 12:18 when the last run was less than 12 hours ago; never earlier than one hour from now.
  static void ScheduleNextFolderPromote();
  // The time ScheduleNextFolderPromote picks for the last run Last at Now (local date-times).
  static double NextRunTime(double Last, double Now);

  // The progress callback of the rules.
  static void FolderPromoteNotify(int32_t iTotalCount, float fProcessCount,
                                  const std::string& sMessage, TeZuCancel& eCancelState);

  // The status bar's task panel: message, percent done, completed. None: not shown.
  static void SetStatusPanel(
      std::function<void(const std::string& sMessage, int32_t iPercent, bool bCompleted)> Panel);
  // The request the worker runs (tests replace the rules' pass); none: TTxnFolderPromote.
  static void SetRequestRunner(std::function<void(TCltFolderPromoteTask* Task)> Runner);
  // The open catalog's name (none: that of the process's catalog object, empty without one).
  static void SetCatalogNameQuery(std::function<std::string()> Query);
  static std::string CurrentCatalogName();
  // Waits for the last worker to end and frees it (shut-down and tests).
  static void WaitForWorker();

  // IAppPromoteTask: the rules count the task's errors through it.
  std::string Caption() const override { return FName; }
  std::string TaskName() const override { return FName; }
  std::string GuidText() const override;
  void SetTotal(int32_t iTotal) override { FTotalCount = iTotal; }
  void SetProcessed(float fProcessed) override { FProcessCount = int32_t(fProcessed); }
  void SetErrorCount(uint32_t iErrorCount) override { FErrorCount = int32_t(iErrorCount); }
  int32_t YieldMs() const override { return FYieldMs; }
  void Yield(const std::function<void()>& ReleaseCatalog) override;

  TZuSession* FSession = nullptr;
  TCltFolderPromoteThread* FThread = nullptr;
  // The catalog the task was made for.
  std::string FCatalogName;
};

// The worker of one run; frees its task when it ends.
class TCltFolderPromoteThread : public TCltThread {
 public:
  explicit TCltFolderPromoteThread(TCltFolderPromoteTask* Task) : FFolderPromoteTask(Task) {}
  std::string ClassName() const override { return "TCltFolderPromoteThread"; }

  TCltFolderPromoteTask* FFolderPromoteTask;

 protected:
  void Execute() override;
};

// Unit start-up: the catalog's open schedules the first run through this unit.
void InitializeCltFolderPromote();
void FinalizeCltFolderPromote();
