#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZuC/CltTaskManager.h"
#include "ZuC/CltThread.h"

class TZuSession;
class TCltWebThread;
class IVobService;

// The background task "Check for updates": shortly after a catalog opens, asks the web service
// whether a newer release exists (at most every 14 days after a successful check, one day
// after a failed one) and hands an offered newer build to the update notice on the main
// thread. Failures are silent apart from the task log and the WebTask values. Without a
// service address no check is ever scheduled.
class TCltWebTask : public TCltTask {
 public:
  static constexpr const char* C_TaskName = "Check for updates";

  explicit TCltWebTask(TZuSession* Session);

  void Run() override;
  void Cancel() override;

  // A task on the session: scheduled at ScheduleTime when that lies in the future, else queued
  // now (telling the user when it has to wait). When handing over fails the task is freed and
  // the error propagates.
  static void RunBackground(TZuSession* Session, double ScheduleTime);
  // Schedules the check at StartDateTime when one is due then (see the unit's source); nothing
  // while one waits, with "CheckForUpdatesOnStartup" off, or without a service address.
  static void ScheduleNextWebTask(double StartDateTime);

  // The update notice (build offered and its release message), called on the main thread.
  // None: the offer is written to the task log.
  static void SetUpdateNotice(
      std::function<void(int32_t Build, const std::string& Message)> Notice);
  // Makes the service proxy for one check (tests); none: a client on the binary interface.
  static void SetServiceFactory(std::function<std::unique_ptr<IVobService>()> Factory);
  // Waits for the last worker to end and frees it (shut-down and tests).
  static void WaitForWorker();

  // The manual check of the Help menu, at once on the calling (main) thread: the client's
  // connection check, which may ask the user to connect (Cancel raises the silent EAbort),
  // then the service's answer for the program's build. True when a newer release exists; its
  // release message is returned and kept as the offer the update notice shows. Raises what
  // the client raises. REQUIRES: a service address is set (TVobRoClient::ServiceConfigured).
  static bool CheckForUpdateNow(std::string& ReleaseMessage);
  // The release message of the last offer a manual check received (empty before one).
  static std::string ManualOffer();

  TZuSession* FSession = nullptr;
  TCltWebThread* FThread = nullptr;
};

// The worker of one check.
class TCltWebThread : public TCltThread {
 public:
  explicit TCltWebThread(TCltWebTask* Task) : FWebTask(Task) {}
  std::string ClassName() const override { return "TCltWebThread"; }

  // On the main thread: the update notice with the offered build and message.
  void ShowDialog();

  TCltWebTask* FWebTask;
  int32_t FReleaseBuild = 0;
  std::string FReleaseMessage;

 protected:
  void Execute() override;
};

inline constexpr char C_CltNoInternetConnection[] = "No Internet connection available.";

// Unit start-up: the catalog's open schedules the check through this unit.
void InitializeCltWebTask();
void FinalizeCltWebTask();
