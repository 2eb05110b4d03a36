/*
 * Raises Zu errors with their catalog texts and checks what reaches the user: the wording, the
 * class name and the kind of box. Each row throws its error, the loop catches it and calls the
 * real TLumExceptionHandler, and TLumDialogScript records the dialog request for comparison. The
 * fixture moves the data directory to a temporary one and drops the environment and handler
 * singletons around each test, so the log read at the end belongs to this test alone.
 */
#include "Zu/ZuResourceString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumFormat.h"
#include "Lum/LumMainThread.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// The real exception handler with a scripted dialog, a fresh error log, and the test thread
// as the main thread.
class ZuResourceStringTest : public testing::Test {
 protected:
  void SetUp() override {
    FSavedDataHome = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", KfTestEnv::MakeTempDir("zures").c_str(), 1);
    // Freed only after the variable has changed, so that the instances created next work with the
    // temporary directory.
    TLumEnvironment::FreeSingleton();
    TLumExceptionHandler::FreeInstance();
    TLumMainThread::Initialize();
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, with the variable last, so no singleton from this test is
    // left when the old directory comes back.
    TLumMainThread::Finalize();
    TLumExceptionHandler::FreeInstance();
    TLumEnvironment::FreeSingleton();
    setenv("XDG_DATA_HOME", FSavedDataHome.c_str(), 1);
  }
  std::string ErrorLog() { return KfReadFile(TLumEnvironment::Instance().FErrorLog); }

  std::string FSavedDataHome;
};

}  // namespace

// Each text as the user reads it, written out here as the catalog's texts are worded, and the
// box it comes in: the refusals a user can understand are plain messages, the others error
// boxes; neither reaches the error log.
TEST_F(ZuResourceStringTest, EachErrorReachesTheUserWithItsTextInItsBox) {
  struct Case {
    // A function that throws, not a stored exception: every row has its own type, and copying it
    // into a common base object would cut off the class that the test checks.
    std::function<void()> Raise;
    const char* ClassName;
    const char* Shown;
    TeLumExceptionDisplay Display;
  };
  const Case Cases[] = {
      {[] { throw EZuErrorAttachNotFound(rsZuErrorAttachNotFound); }, "EZuErrorAttachNotFound",
       "The requested attachment was not found.", lumDisplayAsError},
      {[] { throw EZuErrorDetailNotFound(rsZuErrorDetailNotFound); }, "EZuErrorDetailNotFound",
       "The message detail record was not found.", lumDisplayAsError},
      {[] { throw EZuErrorDuplicateAddress(rsZuErrorDuplicateAddress); },
       "EZuErrorDuplicateAddress", "The address already exists. Each address must be different.",
       lumDisplayAsError},
      {[] { throw EZuErrorDuplicateFolderName(rsZuErrorDuplicateFolderName); },
       "EZuErrorDuplicateFolderName",
       "The folder name already exists. Each folder of this type must have a unique name.",
       lumDisplayAsMessage},
      {[] { throw EZuErrorFolderHasContents(rsZuErrorFolderHasContents); },
       "EZuErrorFolderHasContents", "The folder contains messages - it cannot be deleted.",
       lumDisplayAsMessage},
      {[] { throw EZuErrorFolderHasSubfolders(rsZuErrorFolderHasSubfolders); },
       "EZuErrorFolderHasSubfolders", "The folder contains subfolders - it cannot be deleted.",
       lumDisplayAsMessage},
      {[] {
         // The catalog text is a template here; Format puts in 42 and Inbox before the throw, so
         // the handler receives a finished sentence.
         throw EZuErrorFolderNotFound(Format(rsZuErrorFolderNotFound, {int32_t(42), "Inbox"}));
       },
       "EZuErrorFolderNotFound",
       "The requested folder was not found (FolderId = 42, Name = Inbox).", lumDisplayAsError},
      {[] { throw EZuErrorFolderRecursiveMove(rsZuErrorFolderRecursiveMove); },
       "EZuErrorFolderRecursiveMove", "A folder cannot be moved to one of its subfolders.",
       lumDisplayAsMessage},
      {[] { throw EZuErrorInvalidSession(rsZuErrorInvalidSession); }, "EZuErrorInvalidSession",
       "The current session is no longer valid.", lumDisplayAsError},
      {[] { throw EZuErrorShortcutNotFound(rsZuErrorShortcutNotFound); },
       "EZuErrorShortcutNotFound", "The requested shortcut was not found.", lumDisplayAsError},
      {[] { throw EZuErrorSubjectNotFound(rsZuErrorSubjectNotFound); }, "EZuErrorSubjectNotFound",
       "The requested subject was not found.", lumDisplayAsError},
      // The raise site appends the message id; the handler then ends the text with a period.
      {[] {
         throw EZuErrorSummaryNotFound(std::string(rsZuErrorSummaryNotFound) + " MessageId: 7");
       },
       "EZuErrorSummaryNotFound", "The message summary record was not found. MessageId: 7.",
       lumDisplayAsError},
      {[] { throw EZuErrorTimerNotFound(rsZuErrorTimerNotFound); }, "EZuErrorTimerNotFound",
       "The requested timer was not found.", lumDisplayAsError},
  };
  // One script serves all rows, so its record of requests grows as the loop runs.
  TLumDialogScript Script;
  for (const Case& C : Cases) {
    // The count before the row; exactly one more afterwards means the handler opened one dialog,
    // neither none nor two.
    const size_t Shown = Script.Exceptions().size();
    std::string Answer;
    try {
      C.Raise();
    } catch (...) {
      // The handler is not passed the exception and must fetch the current one, which exists only
      // inside this catch block. The answer it returns is the text shown.
      Answer = TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay,
                                                                 lumResultMessage);
    }
    EXPECT_EQ(Answer, C.Shown) << C.ClassName;
    // An assertion that stops the test, because back() on an empty record would be undefined.
    ASSERT_EQ(Script.Exceptions().size(), Shown + 1) << C.ClassName;
    const TLumExceptionDialogRequest R = Script.Exceptions().back().Request;
    EXPECT_EQ(R.ClassName, C.ClassName);
    EXPECT_EQ(R.Message, C.Shown) << C.ClassName;
    // The call asked for lumDefaultDisplay, so the kind of box found here was not chosen by the
    // caller.
    EXPECT_EQ(R.DisplayFlags, C.Display) << C.ClassName;
    EXPECT_FALSE(R.Expanded) << C.ClassName << " opens as a message box";
  }
  EXPECT_EQ(ErrorLog(), "") << "none of them is logged";
}
