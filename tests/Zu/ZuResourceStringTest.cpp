#include "Zu/ZuResourceString.h"

#include <gtest/gtest.h>

#include "Lum/LumFormat.h"

namespace {

// Which family the handler files an exception under: it tests the message and logged classes
// before the error class, and ELumMessage is no ELumError.
const char* Family(const Exception& E) {
  if (dynamic_cast<const ELumMessage*>(&E)) return "ELumMessage";
  if (dynamic_cast<const ELumLoggedError*>(&E)) return "ELumLoggedError";
  if (dynamic_cast<const ELumError*>(&E)) return "ELumError";
  return "other";
}

template <typename E>
void Check(const char* Text, const char* WantClass, const char* WantFamily) {
  try {
    throw E(Text);
  } catch (const Exception& Caught) {
    EXPECT_STREQ(Caught.ClassName(), WantClass);
    EXPECT_STREQ(Family(Caught), WantFamily) << WantClass;
    EXPECT_EQ(Caught.Message(), Text) << WantClass;
  }
}

}  // namespace

TEST(ZuResourceString, RefusalsAreMessagesAndFailuresAreErrors) {
  Check<EZuErrorAttachNotFound>(rsZuErrorAttachNotFound, "EZuErrorAttachNotFound", "ELumError");
  Check<EZuErrorDetailNotFound>(rsZuErrorDetailNotFound, "EZuErrorDetailNotFound", "ELumError");
  Check<EZuErrorDuplicateAddress>(rsZuErrorDuplicateAddress, "EZuErrorDuplicateAddress",
                                  "ELumError");
  Check<EZuErrorDuplicateFolderName>(rsZuErrorDuplicateFolderName, "EZuErrorDuplicateFolderName",
                                     "ELumMessage");
  Check<EZuErrorFolderHasContents>(rsZuErrorFolderHasContents, "EZuErrorFolderHasContents",
                                   "ELumMessage");
  Check<EZuErrorFolderHasSubfolders>(rsZuErrorFolderHasSubfolders, "EZuErrorFolderHasSubfolders",
                                     "ELumMessage");
  Check<EZuErrorFolderNotFound>(rsZuErrorFolderNotFound, "EZuErrorFolderNotFound", "ELumError");
  Check<EZuErrorFolderRecursiveMove>(rsZuErrorFolderRecursiveMove, "EZuErrorFolderRecursiveMove",
                                     "ELumMessage");
  Check<EZuErrorInvalidSession>(rsZuErrorInvalidSession, "EZuErrorInvalidSession", "ELumError");
  Check<EZuErrorShortcutNotFound>(rsZuErrorShortcutNotFound, "EZuErrorShortcutNotFound",
                                  "ELumError");
  Check<EZuErrorSubjectNotFound>(rsZuErrorSubjectNotFound, "EZuErrorSubjectNotFound",
                                 "ELumError");
  Check<EZuErrorSummaryNotFound>(rsZuErrorSummaryNotFound, "EZuErrorSummaryNotFound",
                                 "ELumError");
  Check<EZuErrorTimerNotFound>(rsZuErrorTimerNotFound, "EZuErrorTimerNotFound", "ELumError");
}

TEST(ZuResourceString, FolderNotFoundTextTakesIdAndName) {
  EXPECT_EQ(Format(rsZuErrorFolderNotFound, {int32_t(42), "Inbox"}),
            "The requested folder was not found (FolderId = 42, Name = Inbox).");
  EXPECT_STREQ(rsZuErrorFolderHasContents, "The folder contains messages - it cannot be deleted.");
}
