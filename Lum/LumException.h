#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The root of every exception the program raises. The message is UTF-8. The exception handler
// decides how to show an exception by its class name, so every class reports its own name.
//
// An exception remembers the stack it was made on (raw return addresses, innermost first; the
// constructors' own frames included), so that the error report can show where it was raised.
// Nothing is looked up until a report is built.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message);
  ~Exception() override = default;

  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string Message) { FMessage = std::move(Message); }
  virtual const char* ClassName() const { return "Exception"; }
  const std::vector<void*>& RaiseStack() const { return FRaiseStack; }

 protected:
  std::string FMessage;
  std::vector<void*> FRaiseStack;
};

// Declares an exception class with the message constructor and its own class name.
#define LUM_DECLARE_EXCEPTION(Name, Base)                       \
  class Name : public Base {                                    \
   public:                                                      \
    using Base::Base;                                           \
    const char* ClassName() const override { return #Name; }    \
  }

// General failure of the library or the program: shown with the full error report, logged.
LUM_DECLARE_EXCEPTION(ELumException, Exception);
// Application error with a message meant for the user: an error box, not logged.
LUM_DECLARE_EXCEPTION(ELumError, Exception);
// Application error that must also reach the error log. Not an ELumError.
LUM_DECLARE_EXCEPTION(ELumLoggedError, Exception);
// A message for the user, no error: a message box, not logged. Not an ELumError.
LUM_DECLARE_EXCEPTION(ELumMessage, Exception);
// The silent abort: ends an operation the user cancelled, without any message. The handler of
// a worker thread and the application's exception event ignore it.
LUM_DECLARE_EXCEPTION(EAbort, Exception);
// A conversion failed (a Format string that does not fit its arguments, a number that does
// not parse): a programming or data error, shown with the full report.
LUM_DECLARE_EXCEPTION(EConvertError, Exception);

// An application error with a name, an error number or result code, and a location.
class ELumNamedError : public ELumError {
 public:
  explicit ELumNamedError(const std::string& Message) : ELumError(Message) {}
  ELumNamedError(const std::string& Message, const std::string& Name, int32_t ErrorNumber,
                 const std::string& Location, const std::string& KbArticle);
  ELumNamedError(const std::string& Message, const std::string& Name, uint32_t ResultCode,
                 const std::string& Location, const std::string& Source,
                 const std::string& KbArticle);
  // Re-raises a lower-level named error with context: the message is Prefix followed by the
  // other error's message; every field is copied.
  ELumNamedError(const ELumNamedError& Other, const std::string& Prefix);
  ELumNamedError(const ELumNamedError&) = default;
  const char* ClassName() const override { return "ELumNamedError"; }

  // The result code as eight upper-case hex digits when set, else the error number in
  // decimal; then "-" and the location when there is one.
  std::string FormatErrorCode() const;

  int32_t FErrorNumber = 0;
  uint32_t FResultCode = 0;
  std::string FName;
  std::string FLocation;
  std::string FSource;
  std::string FKbArticle;
};

#include "Lum/LumGlobal.h"
#include "Lum/LumSet.h"

// The sections of the full error report.
enum TeLumExceptionReportFlags : uint8_t {
  lumReportSummary = 0,
  lumReportStackTrace = 1,
  lumReportSystemInfo = 2,
  lumReportModuleList = 3,
  lumReportActiveControls = 4,
};
using TteLumExceptionReportFlags = TLumSet<TeLumExceptionReportFlags, 5>;
// Summary, stack trace and system information: what a full report holds.
TteLumExceptionReportFlags lumExceptionReportFull();

class TLumThread;
class TLumStackTrace;

// The one place where a caught exception becomes something the user sees or the error log
// keeps. For each exception it saves the context (the exception, where it was raised, its stack
// trace), classifies it, builds the report id, the message and the error signature, shows the
// exception dialog through the dialog service, writes the error log entry and returns the text
// its caller asked for.
//
// The process-wide instance (Instance) belongs to the main thread. Called on another thread, it
// hands the call to a handler of that thread's own, which works as a worker thread's handler:
// texts and log entries are made on the calling thread, dialogs are shown on the main thread
// while the caller waits. Every TLumThread owns a handler of its own.
class TLumExceptionHandler {
 public:
  static TLumExceptionHandler& Instance();
  static void FreeInstance();

  // The handler of a worker thread (Thread) or, without one, a free-standing handler.
  explicit TLumExceptionHandler(TLumThread* Thread = nullptr);
  ~TLumExceptionHandler();
  TLumExceptionHandler(const TLumExceptionHandler&) = delete;
  TLumExceptionHandler& operator=(const TLumExceptionHandler&) = delete;

  // The application's exception event: an exception that escaped to the event loop (call it
  // inside the catch block). A silent abort is ignored. Never throws.
  void HandleApplicationException();
  // Handles the exception being handled now (call inside a catch block) and returns the text
  // the Result kind asks for. Never throws.
  std::string HandleException(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                              const std::string& Prefix = {}, const std::string& LogInfo = {});
  // The same for a worker thread's handler (TLumThread::HandleException calls it): formatting
  // and logging run on the calling thread, a dialog runs on the main thread while the caller
  // waits. A silent abort is ignored. Never throws.
  std::string HandleThreadException(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                                    const std::string& Prefix = {},
                                    const std::string& LogInfo = {});
  // Appends one entry to the error log. Never throws; when the log cannot be written, the entry
  // goes to stderr after the reason, so the error itself is not lost.
  // Safe from any thread.
  void LogText(const std::string& Text, const std::string& ErrorId = {});

  // ---- Report texts of the last exception (built on first request, then cached) ----
  const std::vector<std::string>& GetFullReport();
  std::string GetShortReport();
  std::string GetConsoleMessage();
  void AppendModuleList(std::vector<std::string>& Strings) const;
  void AppendSystemInfo(std::vector<std::string>& Strings) const;
  // 70 "-".
  static std::string GetReportSeparator();
  // The trimmed title, ":" and blanks up to 14 characters (at least one); 14 blanks for an
  // empty title.
  static std::string FormatReportTitle(const std::string& Title);
  // A module's version text: "<version> (<description>)", "<version>", "(no version info)" or
  // "no version info".
  static std::string GetVersionInfo(const std::string& ModulePath, bool WithDescription);

  // The user interface tells the screen's size and colour depth for the report; without it the
  // "Display" line stays empty.
  static void SetDisplayInfoQuery(std::function<bool(int& Width, int& Height, int& Bpp)> Query);
  // The user interface tells the focused control and its parents (class name and object name,
  // the focused one first) for the report's active-control section.
  static void SetActiveControlQuery(
      std::function<std::vector<std::pair<std::string, std::string>>()> Query);

  // The class name and message of the exception being handled, and the named error when it is
  // one (points into FException; valid until the next exception).
  const std::string& ExceptionClassName() const { return FExceptionClassName; }
  const std::string& ExceptionMessage() const { return FExceptionMessage; }
  const ELumNamedError* NamedError() const { return FNamedError; }

  // ---- Fields, in the order of the design; the dialogs read several of them ----
  std::exception_ptr FException;  // kept alive until the next exception
  void* FExceptionAddr = nullptr;  // where it was raised (or, if unknown, caught)
  bool FIsOsException = false;
  // The focused control when the exception was handled: class name and object name, then its
  // parents'.
  std::vector<std::pair<std::string, std::string>> FLastActiveControl;
  std::unique_ptr<TLumStackTrace> FStackInfo;
  TLumThread* FThread = nullptr;
  std::string FReportId;
  double FReportDateTime = 0;  // local time, days since 1899-12-30
  TeLumExceptionDisplay FDisplayFlags = lumDefaultDisplay;
  std::string FLogInfo;
  std::string FPrefix;
  TeLumExceptionResult FResultFlags = lumResultMessage;
  std::vector<std::string> FFullReport;
  std::string FShortReport;
  std::string FConsoleMessage;
  std::string FMessage;
  std::string FOleErrorCode;
  std::string FOleErrorInfo;
  std::string FOleErrorSource;
  std::string FSignature;
  std::string FThreadInfo;
  std::string FKbArticle;
  std::string FThreadResultInfo;
  bool FExceptionShowing = false;
  int32_t FExceptionDepth = 0;

 private:
  friend class TLumThread;
  bool OnHomeThread() const;
  std::string ForwardToThreadHandler(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                                     const std::string& Prefix, const std::string& LogInfo,
                                     void* CallerAddr);
  std::string DoHandleException(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                                const std::string& Prefix, const std::string& LogInfo,
                                void* CallerAddr);
  std::string DoHandleThreadException(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                                      const std::string& Prefix, const std::string& LogInfo,
                                      void* CallerAddr);
  void SaveContext(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                   const std::string& Prefix, const std::string& LogInfo, void* CallerAddr);
  std::string Handle(bool MayShow);
  void ShowStandardMessageBox() const;
  void BuildOleErrorInfo();
  void BuildSignature();
  void BuildReport(std::vector<std::string>& Strings, const TteLumExceptionReportFlags& Flags);
  static std::vector<std::pair<std::string, std::string>> QueryActiveControls();
  static bool QueryDisplayInfo(int& Width, int& Height, int& Bpp);

  std::string FExceptionClassName;
  std::string FExceptionMessage;
  const ELumNamedError* FNamedError = nullptr;
  bool FIsAbort = false;
  bool FFullReportBuilt = false;
  bool FShortReportBuilt = false;
  bool FConsoleMessageBuilt = false;
  bool FProcessWide = false;
  std::thread::id FHomeThread;
};
