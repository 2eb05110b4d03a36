#pragma once
#include <functional>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltThread.h"

class TZuSession;
class TCltWordIndexThread;

// The background task "Update word index": runs one word-index request on a worker thread of
// its own and schedules the next run when it ends.
class TCltWordIndexTask : public TCltTask {
 public:
  static constexpr const char* C_TaskName = "Update word index";

  explicit TCltWordIndexTask(TZuSession* Session);

  void Run() override;
  void Cancel() override;

  // A task for the session, scheduled at Time when that lies in the future, else queued now.
  static void RunBackground(TZuSession* Session, double Time);
  // The periodic run: nothing while an "Update word index" task waits; with "IndexMaxTimeout"
  // above 0 (f minutes), an archive-store synchronisation at now + f minutes and the next run
  // at now + f + 2 minutes.
  static void ScheduleNextWordIndex();
  // A run one second from now.
  static void ScheduleNextWordNow();

  // Queues the background full synchronisation of the online-archive stores at the time (the
  // synchronisation task registers it). None: nothing is queued.
  static void SetArchiveSyncQueuer(std::function<void(double Time)> Queuer);
  // The status bar's task panel: message, percent done, completed. None: not shown.
  static void SetStatusPanel(
      std::function<void(const std::string& sMessage, int32_t iPercent, bool bCompleted)> Panel);
  // The "IndexMaxTimeout" option in minutes (none: the stored option, default 60).
  static void SetIndexMaxTimeoutQuery(std::function<int32_t()> Query);
  // Waits for the last worker to end and frees it (shut-down and tests).
  static void WaitForWorker();

  // The progress callback of the request.
  static void WordIndexNotify(int32_t iTotalCount, float fProcessCount, const std::string& sMessage,
                              TeZuCancel& eCancelState);

  TZuSession* FSession = nullptr;
  TCltWordIndexThread* FThread = nullptr;
};

// The worker of one word-index run.
class TCltWordIndexThread : public TCltThread {
 public:
  explicit TCltWordIndexThread(TCltWordIndexTask* Task) : FWordIndexTask(Task) {}
  std::string ClassName() const override { return "TCltWordIndexThread"; }

  TCltWordIndexTask* FWordIndexTask;

 protected:
  void Execute() override;
};
