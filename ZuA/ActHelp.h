#pragma once
#include <functional>
#include <string>

#include "ZuA/ActActions.h"

enum TeActUpdateAnswer : uint8_t { actUpdateNotAvailable, actUpdateNone, actUpdateAvailable, actUpdateDeclined };

// The Help menu's group. The update check asks the web-service client through a seam; with
// none (or an endpoint that is not set) the command says the check is not available.
class TActHelp : public TActGroup {
 public:
  // Answers whether a newer release exists (Message: its release text), that the user declined
  // to connect, or that no check is possible.
  using TfUpdateCheck = std::function<TeActUpdateAnswer(std::string& Message)>;
  static void SetUpdateCheck(TfUpdateCheck Check);
  static void CheckForUpdate();
};
