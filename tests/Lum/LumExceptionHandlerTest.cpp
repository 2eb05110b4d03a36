/*
 * Checks how exceptions are turned into a message, a dialog request and an error log entry, on the
 * main thread and on workers. The fixture gives each test its own data folder, clock and fresh
 * singletons; Handle raises an exception inside a try block and passes it to the handler while it
 * is still being caught. TLumDialogScript stands in for the user and records what would be shown,
 * while ErrorLog and Entries read back what was written. The worker tests depend on order: a
 * thread that needs a dialog waits until the main thread serves its queue or shutdown begins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Lum/LumDebug.h"
#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumThread.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Classes of other hierarchies that carry the library's class names: the handler goes by class
// name as well as by class.
class EForeignMessage : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ELumMessage"; }
};
class EForeignError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ELumError"; }
};
class EForeignLoggedError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ELumLoggedError"; }
};

// The search resumes one character after the start of a match, so overlapping matches count:
// "\r\n\r\n" is found twice in three line breaks in a row.
size_t CountOf(const std::string& Text, const std::string& Part) {
  size_t N = 0;
  for (size_t P = Text.find(Part); P != std::string::npos; P = Text.find(Part, P + 1)) ++N;
  return N;
}

// HandleException takes no exception argument, so it has to be called inside the catch block,
// where the exception is still current. "not raised" tells a Raise that returned normally apart
// from the empty answer that lumResultNone gives.
template <typename Throw>
std::string HandleWith(TLumExceptionHandler& H, Throw&& Raise,
                       TeLumExceptionDisplay Display = lumDefaultDisplay,
                       TeLumExceptionResult Result = lumResultMessage,
                       const std::string& Prefix = {}, const std::string& LogInfo = {}) {
  try {
    Raise();
  } catch (...) {
    return H.HandleException(Display, Result, Prefix, LogInfo);
  }
  return "not raised";
}

// Every test writes its own error log in a fresh application-data folder, at a fixed time; the
// test thread is the main thread.
class TLumExceptionHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    FSavedDataHome = std::getenv("XDG_DATA_HOME");
    // The folder has to be set before the singletons are freed and built again, because the
    // environment derives its log paths from this variable when it starts.
    setenv("XDG_DATA_HOME", KfTestEnv::MakeTempDir("handler").c_str(), 1);
    TLumEnvironment::FreeSingleton();
    TLumExceptionHandler::FreeInstance();
    // The instant is 09:20:30 UTC, while the tests expect entries stamped 10:20:30, so those
    // expectations need a local time one hour ahead of UTC.
    TLumLog::SetClock([] { return std::chrono::system_clock::from_time_t(1073899230); });
    TLumMainThread::Initialize();
  }
  // Hooks, clock and singletons are process-wide, so whatever a test installed is taken back here;
  // otherwise the next test would start with this one's settings.
  void TearDown() override {
    TLumMainThread::Finalize();
    TLumExceptionHandler::FreeInstance();
    TLumLog::SetClock(nullptr);
    TLumLog::SetFullLoggingQuery(nullptr);
    TLumEnvironment::FreeSingleton();
    TLumEnvironment::SetLayoutsSettingHook(nullptr);
    setenv("XDG_DATA_HOME", FSavedDataHome.c_str(), 1);
  }
  // The path is asked for on each call, so it follows an environment that a test has rebuilt.
  // Tests that expect no entry compare the result with an empty string.
  std::string ErrorLog() { return KfReadFile(TLumEnvironment::Instance().FErrorLog); }
  // The head line of an entry holds "(KEP Vazo " once. A signature in the body reads "KEP
  // (4.0.4.4261)" and does not match, so the count equals the number of entries.
  size_t Entries() { return CountOf(ErrorLog(), "(KEP Vazo "); }

  // Instance() is evaluated on the thread that calls Handle, which matters when a test calls it
  // from a plain std::thread.
  template <typename Throw>
  std::string Handle(Throw&& Raise, TeLumExceptionDisplay Display = lumDefaultDisplay,
                     TeLumExceptionResult Result = lumResultMessage, const std::string& Prefix = {},
                     const std::string& LogInfo = {}) {
    return HandleWith(TLumExceptionHandler::Instance(), Raise, Display, Result, Prefix, LogInfo);
  }

  std::string FSavedDataHome;
};

// A worker that raises Raise and hands it to its own handler.
class TRaisingThread : public TLumThread {
 public:
  TRaisingThread(std::function<void()> Raise, TeLumExceptionDisplay Display)
      : FRaise(std::move(Raise)), FDisplay(Display) {}
  // Waits here and not only in a base class: Execute uses FRaise, FDisplay and FAnswer, which are
  // destroyed as soon as this destructor is done.
  ~TRaisingThread() override { WaitFor(); }
  std::string FAnswer;
  // Atomic because the main thread polls it while the worker runs. It is set after FAnswer, so
  // whoever reads true may also read FAnswer.
  std::atomic<bool> FDone{false};

 protected:
  void Execute() override {
    try {
      FRaise();
    } catch (...) {
      // This is the thread's own HandleException, not the process-wide instance, so the results
      // end up in the FExceptionHandler of this thread object.
      FAnswer = HandleException(FDisplay, lumResultMessage);
    }
    FDone = true;
  }

 private:
  std::function<void()> FRaise;
  TeLumExceptionDisplay FDisplay;
};

// Display is the kind the handler is expected to choose by itself when it is asked for
// lumDefaultDisplay, and Message is the finished text, closing period included.
struct TClassCase {
  std::function<void()> Raise;
  const char* Message;
  TeLumExceptionDisplay Display;
  const char* Why;
};

// The messages also cover the period rule: "Kept" becomes "Kept.", while "Bad input." already ends
// in one and stays as it is. The last two rows raise things outside the Exception family, a
// standard exception and a plain int.
const std::vector<TClassCase>& ClassCases() {
  static const std::vector<TClassCase> Cases = {
      {[] { throw ELumMessage("Nothing to do"); }, "Nothing to do.", lumDisplayAsMessage,
       "a user message"},
      {[] { throw EForeignMessage("By name"); }, "By name.", lumDisplayAsMessage,
       "a message by class name"},
      {[] { throw ELumError("Bad input."); }, "Bad input.", lumDisplayAsError,
       "an application error"},
      {[] { throw EForeignError("Elsewhere"); }, "Elsewhere.", lumDisplayAsError,
       "a foreign class named ELumError"},
      {[] { throw ELumNamedError("Store failed", "MAPI", 0x80040111u, "A01", "src", ""); },
       "Store failed.", lumDisplayAsError, "a named error is an application error"},
      {[] { throw ELumLoggedError("Kept"); }, "Kept.", lumDisplayAsErrorAndLog,
       "a logged error"},
      {[] { throw EForeignLoggedError("Kept too"); }, "Kept too.", lumDisplayAsErrorAndLog,
       "a logged error by class name"},
      {[] { throw ELumException("General"); }, "General.", lumDisplayAsException,
       "any other exception"},
      {[] { throw std::runtime_error("from the library"); }, "from the library.",
       lumDisplayAsException, "a standard exception"},
      {[] { throw 42; }, "Unknown exception of type int.", lumDisplayAsException,
       "not even an exception class"},
  };
  return Cases;
}

// The display kinds that write a log entry; the table in ExplicitDisplayKindsDecideDialogAndLog
// spells out the same split.
bool Logs(TeLumExceptionDisplay D) {
  return D == lumLogException || D == lumDisplayAsErrorAndLog || D == lumDisplayAsException;
}

}  // namespace

TEST_F(TLumExceptionHandlerTest, DefaultDisplayShowsAndLogsByClass) {
  TLumDialogScript Script;
  for (const TClassCase& C : ClassCases()) {
    // The log and the script keep growing over the cases, so each case is measured against the
    // counts taken just before it.
    size_t Before = Entries();
    size_t Shown = Script.Exceptions().size();
    EXPECT_EQ(Handle(C.Raise), C.Message) << C.Why;
    // Has to be an ASSERT: back() on an empty list would be undefined if no dialog had been
    // recorded.
    ASSERT_EQ(Script.Exceptions().size(), Shown + 1) << C.Why;
    const TLumExceptionDialogRequest R = Script.Exceptions().back().Request;
    EXPECT_EQ(R.DisplayFlags, C.Display) << C.Why;
    // The details start unfolded only for the exception kind; messages and plain or logged errors
    // open collapsed.
    EXPECT_EQ(R.Expanded, C.Display == lumDisplayAsException) << C.Why;
    EXPECT_EQ(R.Message, C.Message) << C.Why;
    EXPECT_EQ(Entries(), Before + (Logs(C.Display) ? 1 : 0)) << C.Why;
  }
}

TEST_F(TLumExceptionHandlerTest, WithoutAUserInterfaceNothingIsShownAndTheLogFollowsTheClass) {
  // No TLumDialogScript is created in this test, and this makes sure that no dialog service is
  // left registered from elsewhere. With one present the handler would show a dialog and the
  // console check below would mean nothing.
  ASSERT_EQ(TLumDialogService::Registered(), nullptr);
  for (const TClassCase& C : ClassCases()) {
    size_t Before = Entries();
    // Captured per case, so that a message printed for an earlier case cannot satisfy the search
    // for a later one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Handle(C.Raise), C.Message) << C.Why;
    std::string Console = testing::internal::GetCapturedStderr();
    EXPECT_NE(Console.find(C.Message), std::string::npos) << "the console gets it: " << C.Why;
    EXPECT_EQ(Entries(), Before + (Logs(C.Display) ? 1 : 0)) << C.Why;
  }
}

TEST_F(TLumExceptionHandlerTest, ExplicitDisplayKindsDecideDialogAndLog) {
  // All cases raise the same ELumMessage, so a difference in the outcome can only come from the
  // display argument. By default that class would be shown and not logged, yet lumLogException
  // must do the reverse.
  struct Case {
    TeLumExceptionDisplay Display;
    bool Dialog;
    bool Logged;
  };
  const Case Cases[] = {
      {lumFormatException, false, false},     {lumLogException, false, true},
      {lumDisplayAsMessage, true, false},     {lumDisplayAsError, true, false},
      {lumDisplayAsErrorAndLog, true, true},  {lumDisplayAsException, true, true},
  };
  TLumDialogScript Script;
  for (const Case& C : Cases) {
    size_t Before = Entries();
    size_t Shown = Script.Exceptions().size();
    // The class would say otherwise: the caller's choice wins.
    EXPECT_EQ(Handle([] { throw ELumMessage("m"); }, C.Display), "m.");
    EXPECT_EQ(Script.Exceptions().size(), Shown + (C.Dialog ? 1 : 0)) << int(C.Display);
    EXPECT_EQ(Entries(), Before + (C.Logged ? 1 : 0)) << int(C.Display);
  }
}

TEST_F(TLumExceptionHandlerTest, MessageGetsPrefixPeriodAndLineBreaks) {
  EXPECT_EQ(
      Handle([] { throw ELumError("done."); }, lumFormatException, lumResultMessage, "Saving: "),
      "Saving: done.");
  // Both calls give the same text: the period is added only where the message lacks one, and the
  // prefix is put in front unchanged, its own blank included.
  EXPECT_EQ(Handle([] { throw ELumError("done"); }, lumFormatException, lumResultMessage, "Saving: "),
            "Saving: done.");
  EXPECT_EQ(Handle([] { throw ELumError("first\nsecond\rthird\r\nfourth"); }, lumFormatException),
            "first\r\nsecond\r\nthird\r\nfourth.");
  // The caller can decline the answer: with lumResultNone an empty string comes back although an
  // exception was handled.
  EXPECT_EQ(Handle([] { throw ELumError("x"); }, lumFormatException, lumResultNone), "");
  EXPECT_EQ(ErrorLog(), "") << "formatting only logs nothing";
}

TEST_F(TLumExceptionHandlerTest, ControlBytesAreShownEscapedEverywhere) {
  // A message made from a file name or a mail header can hold any byte.
  const std::string Raw = std::string("bad\0name\x1B[2J\x7F", 13) + "\tend";
  TLumDialogScript Script;
  testing::internal::CaptureStderr();
  // The strings are built with explicit lengths (13 bytes for the name, 4 for the prefix, 6 for
  // the log information), because a plain literal would end at the embedded zero byte. Byte 0
  // becomes the four characters \x00 and 7F becomes \x7F, while the tab passes through as it is.
  const std::string Msg =
      Handle([&] { throw ELumLoggedError(Raw); }, lumDefaultDisplay, lumResultMessage,
             std::string("in \x01", 4), std::string("info\0x", 6));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Msg, "in \\x01bad\\x00name\\x1B[2J\\x7F\tend.");
  ASSERT_EQ(Script.Exceptions().size(), 1u);
  EXPECT_EQ(Script.Exceptions()[0].Request.Message, Msg) << "the dialog shows all of it";
  const std::string Log = ErrorLog();
  // In the log the message and the log information each take a line of their own, indented by
  // three blanks, with the same escapes as in the answer.
  EXPECT_NE(Log.find("   in \\x01bad\\x00name\\x1B[2J\\x7F\tend.\r\n   info\\x00x\r\n"),
            std::string::npos)
      << Log;
  EXPECT_EQ(Log.find('\0'), std::string::npos);
  EXPECT_EQ(Log.find('\x1B'), std::string::npos);

  // A library exception's text is escaped as well.
  EXPECT_EQ(Handle([] { throw std::runtime_error("a\x01" "b"); }, lumFormatException), "a\\x01b.");

  // Texts logged directly are escaped too.
  TLumExceptionHandler::Instance().LogText(std::string("direct\0text\r\nnext", 17), "Id");
  // The text is 17 bytes long. Its zero byte is escaped, but the CR LF pair is kept as a line
  // break, so one text gives two indented lines.
  EXPECT_NE(ErrorLog().find("   direct\\x00text\r\n   next\r\n"), std::string::npos);
}

TEST_F(TLumExceptionHandlerTest, LogEntryFormat) {
  std::string Msg = Handle([] { throw ELumMessage("disk full"); }, lumLogException,
                           lumResultMessage, "", "while saving");
  EXPECT_EQ(Msg, "disk full.");
  std::string Log = ErrorLog();
  // "\r\n<date> (KEP Vazo <file version>) / <report id>\r\n   <short report lines>"
  const std::string Head = "\r\n2004-01-12 10:20:30 (KEP Vazo 4.04 Bld 4261) / ";
  ASSERT_EQ(Log.compare(0, Head.size(), Head), 0) << Log;
  const TLumExceptionHandler& H = TLumExceptionHandler::Instance();
  // 38 is the report id of 36 characters (8, three groups of 4, one of 12, and four hyphens) plus
  // CR LF.
  EXPECT_EQ(Log.substr(Head.size(), 38), H.FReportId + "\r\n");
  EXPECT_TRUE(std::regex_match(H.FReportId, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")))
      << H.FReportId;
  // Skips the head line with its id and line break, leaving only the indented report lines.
  std::string Body = Log.substr(Head.size() + 38);
  std::smatch M;
  // Checked in order: class name and signature, message, log information and the first trace line.
  // The signature ends in a blank, hence the space before the first line break. The group captures
  // what follows the address in the trace line, which is the part that should name this test.
  ASSERT_TRUE(std::regex_search(
      Body, M,
      std::regex("^   ELumMessage KEP \\(4\\.0\\.4\\.4261\\) \\[[0-9A-F]{16}\\] \r\n"
                 "   disk full\\.\r\n   while saving\r\n   \\[[0-9A-F]{16}\\] ([^\r]*)\r\n")))
      << Body;
  // The compact trace follows, its first line at the raise site in this test.
  EXPECT_NE(M[1].str().find("LogEntryFormat"), std::string::npos) << M[1].str();
  EXPECT_EQ(Body.substr(Body.size() - 2), "\r\n");
  // The line break that separates entries stands at the very start of the entry, so two in a row
  // could only come from an empty line inside it.
  EXPECT_EQ(CountOf(Log, "\r\n\r\n"), 0u) << "no blank line inside the entry";
}

TEST_F(TLumExceptionHandlerTest, NamedErrorTexts) {
  auto Raise = [] {
    throw ELumNamedError("Cannot open the store", "MAPI", 0x80040111u, "A01", "MSPST", "");
  };
  // The report goes on with trace lines that begin with an address in brackets. Addresses differ
  // from build to build, so the comparison stops before the first of them.
  std::string Short = Handle(Raise, lumFormatException, lumResultShortReport);
  EXPECT_EQ(Short.substr(0, Short.find("\r\n[")),
            "ELumNamedError KEP MAPI 80040111-A01 MSPST\r\nCannot open the store.");
  // The console text is the message, then the signature, a comma and the code information. Here
  // the result code appears twice, once in the signature with its location and once with the
  // source in parentheses.
  EXPECT_EQ(Handle(Raise, lumFormatException, lumResultConsole),
            "Cannot open the store.\r\nKEP MAPI 80040111-A01, 80040111 (MSPST)");
  TLumExceptionHandler& H = TLumExceptionHandler::Instance();
  // The fields still describe the exception handled last, so they can be read after Handle has
  // returned.
  EXPECT_EQ(H.FOleErrorCode, "80040111");
  EXPECT_EQ(H.FOleErrorSource, "MSPST");
  EXPECT_EQ(H.FOleErrorInfo, "80040111 (MSPST)");
}

TEST_F(TLumExceptionHandlerTest, SignatureRules) {
  struct Case {
    ELumNamedError E;
    const char* Signature;
    const char* Console;
    const char* Why;
  };
  // Carries both codes: the constructor taking an int32_t sets the error number, and the result
  // code is added by hand. The signature then uses 3, while the code information still shows
  // 80004005. FormatErrorCode makes the opposite choice and prefers the result code.
  ELumNamedError Numbered("Busy", "Db", int32_t(3), "X1", "");
  Numbered.FResultCode = 0x80004005u;
  // The type of the third argument decides which code is set, so int32_t(0) and 0x1u must keep
  // their types. A zero error number without a location leaves just "KEP Db", with no comma and no
  // code information behind it.
  const Case Cases[] = {
      {ELumNamedError("m", "MAPI", 0x8004010Fu, "B02", "", ""), "KEP MAPI 8004010F-B02",
       "m.\r\nKEP MAPI 8004010F-B02, 8004010F", "result code as upper-case hex, then location"},
      {Numbered, "KEP Db 3-X1", "Busy.\r\nKEP Db 3-X1, 80004005",
       "the error number wins over the result code"},
      {ELumNamedError("m", "Db", int32_t(0), "", ""), "KEP Db", "m.\r\nKEP Db",
       "neither: the name alone, no code information"},
      {ELumNamedError("m", "Web", 0x1u, "", "svc", "kb text"), "KEP Web 00000001",
       "m.\r\nKEP Web 00000001, 00000001 (svc)", "eight digits, no location"},
  };
  TLumExceptionHandler& H = TLumExceptionHandler::Instance();
  for (const Case& C : Cases) {
    // Throws a copy of the table entry, so the case stays intact for the comparisons that follow.
    EXPECT_EQ(Handle([&] { throw C.E; }, lumFormatException, lumResultConsole), C.Console) << C.Why;
    EXPECT_EQ(H.FSignature, C.Signature) << C.Why;
    EXPECT_EQ(H.FKbArticle, C.E.FKbArticle) << C.Why;
  }

  // Anything else: the module, the program's version and the offset of the raise site.
  auto RaiseHere = [] { throw ELumException("here"); };
  auto RaiseThere = [] { throw std::logic_error("there"); };
  const std::regex Own("KEP \\(4\\.0\\.4\\.4261\\) \\[[0-9A-F]{16}\\] ");
  // Only the signature left in the handler is of interest here, so the returned message is
  // dropped.
  Handle(RaiseHere, lumFormatException);
  std::string First = H.FSignature;
  EXPECT_TRUE(std::regex_match(First, Own)) << First << ": raised in the program, ends in a blank";
  TLumModuleInfo Program;
  ASSERT_TRUE(LumGetModuleOfAddress(H.FExceptionAddr, Program));
  // Sixteen hexadecimal digits and the terminating zero.
  char Offset[17];
  // Works out the offset independently, as the raise address minus the load address of the module,
  // in the same width and upper case as the signature. Relative to the base it stays the same when
  // the program is loaded elsewhere.
  std::snprintf(Offset, sizeof Offset, "%016zX",
                size_t(reinterpret_cast<uintptr_t>(H.FExceptionAddr) - Program.Base));
  EXPECT_NE(First.find(Offset), std::string::npos) << "offset into the module";
  // Runs the same throw statement again, so the raise address and with it the signature must
  // repeat.
  Handle(RaiseHere, lumFormatException);
  EXPECT_EQ(H.FSignature, First) << "the same fault gives the same signature";
  Handle(RaiseThere, lumFormatException);
  EXPECT_TRUE(std::regex_match(H.FSignature, Own)) << H.FSignature;
  EXPECT_NE(H.FSignature, First) << "another place, another signature";
}

TEST_F(TLumExceptionHandlerTest, DialogRequestCarriesTheReport) {
  TLumDialogScript Script;
  // Switched on before anything is raised, because the lines of the full report are examined
  // below.
  Script.SetCollectFullReports(true);
  Handle([] { throw ELumNamedError("No link", "Web", int32_t(12), "W1", ""); });
  Handle([] { throw ELumNamedError("Known", "Web", int32_t(12), "W1", "See article 7."); });
  Handle([] { throw ELumException("Broken"); }, lumDefaultDisplay, lumResultMessage, "", "context");
  auto Shown = Script.Exceptions();
  ASSERT_EQ(Shown.size(), 3u);
  // The first two errors differ in message and article only, so it is the empty article that makes
  // the dialog offer a search for a solution. The third is no named error and gets no such offer
  // although it has no article either.
  EXPECT_TRUE(Shown[0].Request.ShowCheckForSolution) << "a named error without an article";
  EXPECT_FALSE(Shown[1].Request.ShowCheckForSolution);
  EXPECT_EQ(Shown[1].Request.KbArticle, "See article 7.");
  EXPECT_EQ(Shown[0].Request.Signature, "KEP Web 12-W1");
  EXPECT_EQ(Shown[0].Request.ClassName, "ELumNamedError");
  EXPECT_FALSE(Shown[2].Request.ShowCheckForSolution);
  const std::vector<std::string>& Report = Shown[2].FullReport;
  // Guards the six indexed reads below; a shorter report ends the test here.
  ASSERT_GE(Report.size(), 6u);
  EXPECT_EQ(Report[0].substr(0, 14), "Signature:    ");
  EXPECT_EQ(Report[1], "Error class:  ELumException");
  EXPECT_EQ(Report[2], "Log info:     context");
  // The trailing blank belongs to the expected line.
  EXPECT_EQ(Report[3], "Message:      Broken. ");
  EXPECT_EQ(Report[4], std::string(70, '-'));
  EXPECT_EQ(Report[5], "Stack trace:");
}

TEST_F(TLumExceptionHandlerTest, AWorkersReportIsShownOnTheMainThreadAndItsAnswerReturns) {
  TLumDialogScript Script;
  Script.SetCollectFullReports(true);
  TRaisingThread T([] { throw ELumLoggedError("Sync failed"); }, lumDefaultDisplay);
  T.Start();
  // The worker waits for the main thread; drain by hand until it has its answer.
  TLumMainThread::ProcessUntil([&] { return T.FDone.load() || !Script.Exceptions().empty(); });
  // The loop above may end as soon as the dialog is recorded, before the worker has stored its
  // answer. FAnswer may be read only after this wait.
  T.WaitFor();
  EXPECT_EQ(T.FAnswer, "Sync failed.");
  auto Shown = Script.Exceptions();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_TRUE(Shown[0].OnMainThread);
  EXPECT_EQ(Shown[0].Request.DisplayFlags, lumDisplayAsErrorAndLog);
  bool HasThreadLine = false;
  // A result of 0 from find means that the line starts with "Thread:"; the class name may stand
  // anywhere behind it.
  for (const std::string& L : Shown[0].FullReport)
    if (L.find("Thread:") == 0 && L.find("TRaisingThread") != std::string::npos) HasThreadLine = true;
  EXPECT_TRUE(HasThreadLine) << "the report names the worker's class";
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(T.FExceptionHandler->FThreadResultInfo, "Sync failed.");
}

TEST_F(TLumExceptionHandlerTest, AWorkerThatOnlyLogsNeverWaitsForTheMainThread) {
  TLumDialogScript Script;
  TRaisingThread T([] { throw ELumError("quiet"); }, lumLogException);
  T.Start();
  // No draining here: a worker that waited for the main thread would never finish.
  while (!T.FDone) std::this_thread::yield();
  // Read before WaitFor on purpose: FDone is already true, so the worker finished without the main
  // thread having served its queue.
  EXPECT_EQ(T.FAnswer, "quiet.");
  EXPECT_TRUE(Script.Exceptions().empty());
  EXPECT_EQ(Entries(), 1u);
  T.WaitFor();
}

TEST_F(TLumExceptionHandlerTest, ASilentAbortOnAWorkerIsIgnored) {
  TLumDialogScript Script;
  TRaisingThread T([] { throw EAbort("cancelled"); }, lumDefaultDisplay);
  T.Start();
  // WaitFor serves the queue, so a dialog requested by mistake would be shown and recorded here
  // instead of going unnoticed.
  T.WaitFor();
  // FAnswer is empty from the start as well, so the two checks below are what shows that the abort
  // left no trace.
  EXPECT_EQ(T.FAnswer, "");
  EXPECT_TRUE(Script.Exceptions().empty());
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(TLumExceptionHandlerTest, AnExceptionEscapingAThreadIsHandled) {
  class TEscaping : public TLumThread {
   protected:
    // Nothing in Execute catches this, so the thread base class has to stop it and report it; an
    // exception leaving a thread's function would otherwise end the process.
    void Execute() override { throw ELumException("escaped"); }
  };
  TLumDialogScript Script;
  TEscaping T;
  T.Start();
  T.WaitFor();  // serves the queue: the dialog is shown meanwhile
  ASSERT_TRUE(T.FFatalException);
  ASSERT_EQ(Script.Exceptions().size(), 1u);
  EXPECT_EQ(Script.Exceptions()[0].Request.Message, "escaped.");
  EXPECT_TRUE(Script.Exceptions()[0].OnMainThread);
}

TEST_F(TLumExceptionHandlerTest, ShutDownReleasesAWorkerWaitingForItsReport) {
  TLumDialogScript Script;
  TRaisingThread T([] { throw ELumLoggedError("late"); }, lumDefaultDisplay);
  // The loop that follows waits until the worker's request is in the queue. Starting shutdown
  // earlier would not exercise the release of a worker that is already waiting.
  T.Start();
  while (TLumMainThread::PendingCount() == 0) std::this_thread::yield();
  TLumMainThread::BeginShutDown();
  T.WaitFor();  // would deadlock if the worker still waited
  EXPECT_EQ(T.FAnswer, "late.");
  EXPECT_TRUE(Script.Exceptions().empty()) << "nothing is shown while terminating";
  EXPECT_EQ(Entries(), 1u) << "but the entry is written";

  // The main thread's own exceptions: logged, not shown.
  EXPECT_EQ(Handle([] { throw ELumException("closing"); }), "closing.");
  EXPECT_TRUE(Script.Exceptions().empty());
  // The second entry is the main thread's own; the worker's entry was the first.
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(TLumExceptionHandlerTest, TheProcessWideHandlerOffTheMainThreadShowsOnTheMainThread) {
  TLumDialogScript Script;
  std::atomic<bool> Done{false};
  std::string Answer;
  // A std::thread has no handler object of its own as a TLumThread has, so this goes through
  // Instance() off the main thread.
  std::thread Worker([&] {
    Answer = Handle([] { throw ELumError("from a plain thread"); });
    // Set after Answer and before Wake, so the main thread, once woken, finds its condition
    // fulfilled. Without the wake-up it could go on waiting, as no further work is queued after
    // the dialog.
    Done = true;
    TLumMainThread::Wake();
  });
  TLumMainThread::ProcessUntil([&] { return Done.load(); });
  Worker.join();
  EXPECT_EQ(Answer, "from a plain thread.");
  ASSERT_EQ(Script.Exceptions().size(), 1u);
  EXPECT_TRUE(Script.Exceptions()[0].OnMainThread);
  EXPECT_EQ(TLumExceptionHandler::Instance().FMessage, "")
      << "the main thread's handler was not touched";
}

TEST_F(TLumExceptionHandlerTest, ReentryWhileAReportShowsGivesOnePlainBox) {
  TLumDialogScript Script;
  TLumExceptionHandler& H = TLumExceptionHandler::Instance();
  int Escapes = 0;
  // Runs while the report for "first" is on display, so both throws reach the same handler object
  // in the middle of its work.
  Script.SetOnException([&](const TLumExceptionDialogRequest&) {
    // Two more exceptions escape from the dialog's own event loop.
    for (int I = 0; I < 2; ++I) {
      try {
        throw ELumError("escaped " + std::to_string(I));
      } catch (...) {
        ++Escapes;
        H.HandleApplicationException();
      }
    }
  });
  try {
    throw ELumException("first");
  } catch (...) {
    H.HandleApplicationException();
  }
  // Shows that both nested calls returned to this loop, so the single box below is not due to the
  // loop ending early.
  EXPECT_EQ(Escapes, 2);
  auto Boxes = Script.Messages();
  ASSERT_EQ(Boxes.size(), 1u) << "the second shows a box, the third nothing";
  EXPECT_EQ(Boxes[0].Request.Message, "first.") << "the box is for the report in progress";
  EXPECT_EQ(Boxes[0].Request.Kind, mtError);
  EXPECT_EQ(Script.Exceptions().size(), 1u);
  // The flag has to be cleared once the outer report closes, or later exceptions would still be
  // treated as nested.
  EXPECT_FALSE(H.FExceptionShowing);

  // The application's event ignores a silent abort.
  try {
    throw EAbort("");
  } catch (...) {
    H.HandleApplicationException();
  }
  EXPECT_EQ(Script.Exceptions().size(), 1u);
}

TEST_F(TLumExceptionHandlerTest, AnExceptionEscapingPostedWorkReachesTheApplicationEvent) {
  TLumDialogScript Script;
  TLumMainThread::Post([] { throw ELumMessage("posted"); });
  // The test has no try block around this call, so Drain itself must catch what the posted work
  // throws and pass it on.
  TLumMainThread::Drain();
  ASSERT_EQ(Script.Exceptions().size(), 1u);
  EXPECT_EQ(Script.Exceptions()[0].Request.Message, "posted.");
}

TEST_F(TLumExceptionHandlerTest, ErrorLogIsRotatedAndFullLoggingCopiesEntries) {
  // With the query answering true, entries are also copied to the full log, which the last check
  // reads.
  TLumLog::SetFullLoggingQuery([] { return true; });
  // In the entry format checked above, each of these takes about 160 bytes, so 200 of them come to
  // some 32,000 bytes and must push the log past 15,000 at least once.
  for (int I = 0; I < 200; ++I)
    TLumExceptionHandler::Instance().LogText(std::string(100, 'x'), "id" + std::to_string(I));
  const TLumEnvironment& E = TLumEnvironment::Instance();
  ASSERT_TRUE(fs::exists(E.FErrorLogOld));
  EXPECT_GT(fs::file_size(E.FErrorLogOld), 15000u);
  // The log may exceed the limit by the entry that crosses it; 200 bytes leave room for one entry
  // of about 160.
  EXPECT_LE(fs::file_size(E.FErrorLog), 15000u + 200u);
  std::string Full = KfReadFile(E.FLogDataPath + "/KEPFindFullLogging.txt");
  // Looks for the last entry, id199, to show that copying goes on after the error log has been
  // rotated.
  EXPECT_NE(Full.find("TLumExceptionHandler Error.Log Header: 2004-01-12 10:20:30 (KEP Vazo 4.04 "
                      "Bld 4261) / id199; sText: xxx"),
            std::string::npos);
}

TEST_F(TLumExceptionHandlerTest, AnErrorMetWhileTheEnvironmentStartsIsNotLost) {
  // The environment's start writes the settings (through the layouts hook); a read-only or
  // full settings folder makes that fail and the failure is logged before the start is over.
  struct Case {
    bool LogsBlocked;  // a file stands where the product folder should be
    const char* Why;
  };
  const Case Cases[] = {
      {false, "the error log's own folder takes it"},
      {true, "the error log cannot be written: standard error takes it"},
  };
  const std::string C_Early = "Cannot write the settings: Read-only file system";
  for (const Case& C : Cases) {
    const std::string Data = KfTestEnv::MakeTempDir("early").string();
    const std::string Product = Data + "/Morva/KEP Vazo/4.0";
    if (C.LogsBlocked) {
      fs::create_directories(Data + "/Morva/KEP Vazo");
      // The temporary stream is closed at the end of the statement, so a regular file stands at
      // the folder's path before the environment starts.
      std::ofstream(Product) << "in the way";
    }
    setenv("XDG_DATA_HOME", Data.c_str(), 1);
    TLumEnvironment::FreeSingleton();
    // The hook runs inside the environment's start, so LogText is called before Instance() has
    // returned for the first time. It refers to locals of this test and is therefore removed again
    // after the start.
    TLumEnvironment::SetLayoutsSettingHook(
        [&](const std::string&) { TLumExceptionHandler::Instance().LogText(C_Early, "early"); });
    testing::internal::CaptureStderr();
    TLumEnvironment::Instance();
    const std::string Err = testing::internal::GetCapturedStderr();
    TLumEnvironment::SetLayoutsSettingHook(nullptr);
    // Two adjacent quotes would mean that a file with an empty name had been opened, as could
    // happen if the log path were not yet set when the hook logs.
    EXPECT_EQ(Err.find("\"\""), std::string::npos) << C.Why << ": never an empty file name\n" << Err;
    if (!C.LogsBlocked) {
      EXPECT_NE(KfReadFile(Product + "/Logs/Error.log").find(C_Early), std::string::npos) << C.Why;
      EXPECT_EQ(Err.find("Cannot write the error log"), std::string::npos) << C.Why << "\n" << Err;
    } else {
      EXPECT_NE(Err.find("Cannot write the error log: Cannot create file \"" + Product + "/Logs/Error.log\""),
                std::string::npos)
          << C.Why << ": the reason names the log\n" << Err;
      // Besides the reason for the failure, the entry itself goes to standard error, both its text
      // and its head line with the id.
      EXPECT_NE(Err.find(C_Early), std::string::npos) << C.Why << ": the error itself\n" << Err;
      EXPECT_NE(Err.find("(KEP Vazo 4.04 Bld 4261) / early"), std::string::npos) << C.Why << "\n" << Err;
    }
  }
}

TEST_F(TLumExceptionHandlerTest, NeverThrows) {
  // The Logs folder cannot be made: a file stands where the product folder should be.
  std::string Data = KfTestEnv::MakeTempDir("blocked").string();
  fs::create_directories(Data + "/Morva/KEP Vazo");
  std::ofstream(Data + "/Morva/KEP Vazo/4.0") << "in the way";
  setenv("XDG_DATA_HOME", Data.c_str(), 1);
  TLumEnvironment::FreeSingleton();
  testing::internal::CaptureStderr();
  std::string Msg;
  // The message must come back even though its log entry cannot be written: the failed write is
  // reported on standard error and does not replace the answer.
  EXPECT_NO_THROW(Msg = Handle([] { throw ELumException("lost"); }));
  EXPECT_NO_THROW(TLumExceptionHandler::Instance().LogText("text", "id"));
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Msg, "lost.");
  EXPECT_NE(Err.find("Cannot write the error log"), std::string::npos);
  // Called outside any catch block, so there is no current exception and the answer is empty.
  EXPECT_EQ(TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultMessage),
            "")
      << "outside a handler there is nothing to handle";
}
