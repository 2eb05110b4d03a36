/*
 * Asks the web service whether a newer build exists, in the background or at once for the manual
 * check. ScheduleNextWebTask works out from two stored times whether a check is due and hands a
 * task to the task manager. The task's Run starts a worker thread, whose Execute queries the
 * service, has the offer shown on the main thread, stores the outcome and frees the task. The
 * worker object outlives its task and stays in a shared slot until the next start or
 * WaitForWorker.
 */
#include "ZuC/CltWebTask.h"

#include <cmath>
#include <mutex>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumRegIni.h"
#include "Prj/VobRoServer/VobRoClient.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltGlobal.h"

namespace {

// Guards the callbacks, the offer and the worker slot below. It is not recursive, so callbacks are
// copied out under it and called after it is released; a notice that calls ManualOffer would
// otherwise block itself.
std::mutex GLock;
std::function<void(int32_t, const std::string&)> GUpdateNotice;
std::function<std::unique_ptr<IVobService>()> GServiceFactory;
// The release message of the last manual check that found a newer release.
std::string GManualOffer;
// The worker most recently started; a worker cannot free itself, so the next start (or
// WaitForWorker) frees the finished one.
std::unique_ptr<TCltWebThread> GLastWorker;

constexpr double C_SuccessInterval = 14;  // days
constexpr double C_FailureInterval = 1;

// The date part of a stored time, never later than now.
double DatePart(double Value, double Now) { return std::min(std::floor(Value), Now); }

// Writes the time of one outcome and zeroes the other, so ScheduleNextWebTask can tell from a zero
// success time that the last check failed or that none was made.
void StoreResult(bool Success, double Now) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  C.WebTaskCheckLastSuccess().SetAsDateTime(Success ? Now : 0);
  C.WebTaskCheckLastFailure().SetAsDateTime(Success ? 0 : Now);
  C.WebTaskCheckLastSuccess().Write();
  C.WebTaskCheckLastFailure().Write();
}

}  // namespace

TCltWebTask::TCltWebTask(TZuSession* Session) : FSession(Session) { FName = C_TaskName; }

void TCltWebTask::Run() {
  std::lock_guard<std::mutex> Guard(GLock);
  if (GLastWorker) {
    GLastWorker->WaitFor();
    GLastWorker.reset();
  }
  GLastWorker = std::make_unique<TCltWebThread>(this);
  FThread = GLastWorker.get();
  // Must stay the last statement: the worker deletes this task when it is done, which can happen
  // before Start returns. FThread only borrows the worker; GLastWorker owns it.
  FThread->Start();
}

void TCltWebTask::Cancel() {
  try {
    if (FThread) FThread->Terminate();
  } catch (...) {
  }
}

void TCltWebTask::WaitForWorker() {
  std::unique_ptr<TCltWebThread> Worker;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    // Only the move happens under the lock. The worker takes GLock itself while it runs, so
    // waiting with the lock held could block both threads.
    Worker = std::move(GLastWorker);
  }
  if (Worker) Worker->WaitFor();
}

void TCltWebTask::RunBackground(TZuSession* Session, double ScheduleTime) {
  auto* Task = new TCltWebTask(Session);
  try {
    if (ScheduleTime > TCltTaskManager::Now())
      TCltTaskManager::Instance().ScheduleTask(Task, ScheduleTime);
    else
      TCltTaskManager::Instance().QueueTask(Task, true);
  } catch (...) {
    delete Task;
    throw;
  }
}

void TCltWebTask::ScheduleNextWebTask(double StartDateTime) {
  // No service address: nothing can be asked, and the stored times stay as they are.
  if (!TVobRoClient::ServiceConfigured()) return;
  TCltTaskManager& Manager = TCltTaskManager::Instance();
  if (Manager.FindQueuedTask(C_TaskName)) return;
  TZuConfiguration& C = TZuConfiguration::Instance();
  if (!C.OptionsCheckForUpdatesOnStartup().AsBoolean()) return;
  const double Now = TCltTaskManager::Now();
  // Both times lose their time of day, so a check becomes due at midnight: a success at day 100.8
  // counts as 100 and is due again at 114.0. A stored time in the future is cut back to Now.
  const double Success = DatePart(C.WebTaskCheckLastSuccess().AsDateTime(), Now);
  const double Failure = DatePart(C.WebTaskCheckLastFailure().AsDateTime(), Now);
  double Due = Success + C_SuccessInterval;
  // Without a success, a failure at day 100.8 makes the next check due at 101.0. With neither time
  // stored, Due equals StartDateTime and the comparison below lets the check through.
  if (Success == 0) Due = Failure != 0 ? Failure + C_FailureInterval : StartDateTime;
  if (StartDateTime >= Due) RunBackground(TaskSession, StartDateTime);
}

void TCltWebTask::SetUpdateNotice(std::function<void(int32_t, const std::string&)> Notice) {
  std::lock_guard<std::mutex> Guard(GLock);
  GUpdateNotice = std::move(Notice);
}

void TCltWebTask::SetServiceFactory(std::function<std::unique_ptr<IVobService>()> Factory) {
  std::lock_guard<std::mutex> Guard(GLock);
  GServiceFactory = std::move(Factory);
}

bool TCltWebTask::CheckForUpdateNow(std::string& ReleaseMessage) {
  std::function<std::unique_ptr<IVobService>()> Factory;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Factory = GServiceFactory;
  }
  TVobRoClient Client(vobBinInterface);
  // The connection check runs even when a factory supplies the service. Unlike the worker, this
  // path leaves the stored times alone and does not look at the ignored build.
  Client.CheckConnection();
  std::unique_ptr<IVobService> Service = Factory ? Factory() : Client.GetVobService();
  int32_t ReleaseBuild = 0;
  ReleaseMessage.clear();
  const bool Available = Service->CheckForUpdate2(
      C_VobProductId, int32_t(TLumEnvironment::Instance().FMinorBuild), ReleaseBuild, ReleaseMessage);
  if (Available) {
    std::lock_guard<std::mutex> Guard(GLock);
    GManualOffer = ReleaseMessage;
  }
  return Available;
}

std::string TCltWebTask::ManualOffer() {
  std::lock_guard<std::mutex> Guard(GLock);
  return GManualOffer;
}

void TCltWebThread::ShowDialog() {
  std::function<void(int32_t, const std::string&)> Notice;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Notice = GUpdateNotice;
  }
  if (Notice)
    Notice(FReleaseBuild, FReleaseMessage);
  else
    TCltTaskManager::Instance().WriteLog(
        Format("Build %d is available: %s", {FReleaseBuild, FReleaseMessage}));
}

void TCltWebThread::Execute() {
  TCltWebTask* Task = FWebTask;
  SetName("TCltWebThread");
  Task->FTotalCount = 1;
  try {
    if (!TVobRoClient::SystemConnected()) throw ELumError(C_CltNoInternetConnection);
    std::function<std::unique_ptr<IVobService>()> Factory;
    {
      std::lock_guard<std::mutex> Guard(GLock);
      Factory = GServiceFactory;
    }
    // Declared before Service, so it is destroyed after the proxy obtained from it.
    std::unique_ptr<TVobRoClient> Client;
    std::unique_ptr<IVobService> Service;
    if (Factory) {
      Service = Factory();
    } else {
      Client = std::make_unique<TVobRoClient>(vobBinInterface);
      Service = Client->GetVobService();
    }
    FReleaseMessage.clear();
    const bool Available = Service->CheckForUpdate2(
        C_VobProductId, int32_t(TLumEnvironment::Instance().FMinorBuild), FReleaseBuild,
        FReleaseMessage);
    const int32_t Ignore = TZuConfiguration::Instance().WebTaskCheckIgnoreBuild().AsInteger();
    // With 120 as the ignored build, an offer of 120 stays quiet and 121 is shown. The check
    // counts as a success either way. The worker waits here until the notice returns.
    if (Available && FReleaseBuild > Ignore) TLumMainThread::RunAndWait([this] { ShowDialog(); });
    StoreResult(true, TCltTaskManager::Now());
    ++Task->FProcessCount;
  } catch (const std::exception& E) {
    ++Task->FErrorCount;
    try {
      TCltTaskManager::Instance().WriteLog(E.what());
      StoreResult(false, TCltTaskManager::Now());
    } catch (...) {
    }
  } catch (...) {
    // Anything not derived from std::exception is only counted; the stored times stay as they
    // were.
    ++Task->FErrorCount;
  }
  try {
    // Reached after success and failure alike. The manager is told first because it is handed the
    // task pointer, which is invalid after the delete.
    Task->FEndTime = TCltTaskManager::Now();
    TCltTaskManager::Instance().TaskCompleted(Task);
    delete Task;
    FWebTask = nullptr;
  } catch (...) {
  }
}

void InitializeCltWebTask() {
  TCltCatalog::SetWebTaskScheduler(&TCltWebTask::ScheduleNextWebTask);
}

// The scheduler is unhooked first, so a catalog opened meanwhile starts no new check. GLock may be
// taken only after WaitForWorker, which locks it too.
void FinalizeCltWebTask() {
  TCltCatalog::SetWebTaskScheduler(nullptr);
  TCltWebTask::WaitForWorker();
  std::lock_guard<std::mutex> Guard(GLock);
  GManualOffer.clear();
}
