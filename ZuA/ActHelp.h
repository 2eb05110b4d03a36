#pragma once
#include <functional>
#include <string>

#include "ZuA/ActActions.h"

// What an update check found. actUpdateDeclined: the user declined to connect, or the check
// failed and has shown why; nothing more is said. actUpdateNoService: no service address is
// set up.
enum TeActUpdateAnswer : uint8_t {
  actUpdateNotAvailable,
  actUpdateNone,
  actUpdateAvailable,
  actUpdateDeclined,
  actUpdateNoService,
};

// The Help menu's group. The update check asks the web-service client through a seam; with
// none the command says the check is not available, without a service address that the web
// service is not set up.
class TActHelp : public TActGroup {
 public:
  // Answers whether a newer release exists (Message: its release text), that the user declined
  // to connect, or that no check is possible.
  using TfUpdateCheck = std::function<TeActUpdateAnswer(std::string& Message)>;
  static void SetUpdateCheck(TfUpdateCheck Check);
  // A newer release is shown by the dialog registry's "UpdateAvailable" (its text alone in a
  // message box when that is missing).
  static void CheckForUpdate();
};

// The program's update check (the seam's filler): without a service address
// actUpdateNoService; otherwise the web task's manual check with the hourglass shown, its
// failures shown by the web-service client (the silent abort of a declined connection shows
// nothing).
TeActUpdateAnswer ActHelpServiceUpdateCheck(std::string& Message);
