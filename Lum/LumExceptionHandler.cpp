// The exception handler: saving the context of the exception being handled, classifying it,
// handing dialogs to the main thread and writing the error log. The report texts are built in
// LumErrorReport.cpp.

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "Lum/LumDebug.h"
#include "Lum/LumDialogService.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumExceptionTold.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumText.h"
#include "Lum/LumThread.h"
#include "Lum/LumUrl.h"

namespace {

std::mutex GInstanceLock;
std::unique_ptr<TLumExceptionHandler> GInstance;

// The handler of a thread that calls the process-wide instance off the main thread.
thread_local std::unique_ptr<TLumExceptionHandler> GThreadHandler;

TLumExceptionHandler& ThreadHandler() {
  if (!GThreadHandler) GThreadHandler = std::make_unique<TLumExceptionHandler>();
  return *GThreadHandler;
}

constexpr int32_t CErrorLogLimit = 15000;
const char* const CErrorLogMutex = "LumException-ErrorLogMutex";

std::string Demangle(const char* Name) {
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> D(abi::__cxa_demangle(Name, nullptr, nullptr, &Status),
                                           std::free);
  return (Status == 0 && D) ? std::string(D.get()) : std::string(Name);
}

// What the handler needs to know of an exception.
struct TCaught {
  std::string ClassName;
  std::string Message;
  bool IsMessage = false;
  bool IsError = false;
  bool IsLoggedError = false;
  bool IsAbort = false;
  const Exception* Object = nullptr;
  const ELumNamedError* Named = nullptr;
};

// The pointers point into the exception object, which Current keeps alive. The message comes
// with its control bytes escaped: a message may carry bytes from a mail or a file name, and a
// NUL would cut every text made from it (the dialog, the error log, the console) while other
// control bytes would garble the log or steer a terminal. Line breaks and tabs stay.
TCaught Inspect(const std::exception_ptr& Current) {
  TCaught C;
  try {
    std::rethrow_exception(Current);
  } catch (const Exception& E) {
    C.Object = &E;
    C.ClassName = E.ClassName();
    C.Message = LumEscapeControlBytes(E.Message());
    // By class, and by class name for a class of the same name declared elsewhere.
    C.IsMessage = dynamic_cast<const ELumMessage*>(&E) || C.ClassName == "ELumMessage";
    C.IsError = dynamic_cast<const ELumError*>(&E) || C.ClassName == "ELumError";
    C.IsLoggedError =
        dynamic_cast<const ELumLoggedError*>(&E) || C.ClassName == "ELumLoggedError";
    C.IsAbort = dynamic_cast<const EAbort*>(&E) || C.ClassName == "EAbort";
    C.Named = dynamic_cast<const ELumNamedError*>(&E);
  } catch (const std::exception& E) {
    C.ClassName = Demangle(typeid(E).name());
    C.Message = LumEscapeControlBytes(E.what());
  } catch (...) {
    const std::type_info* T = abi::__cxa_current_exception_type();
    C.ClassName = T ? Demangle(T->name()) : "unknown exception";
    C.Message = "Unknown exception of type " + C.ClassName;
  }
  return C;
}

// The first test that holds wins: a user message, an application error, a logged error;
// anything else is a full report.
TeLumExceptionDisplay Classify(const TCaught& C) {
  if (C.IsMessage) return lumDisplayAsMessage;
  if (C.IsError) return lumDisplayAsError;
  if (C.IsLoggedError) return lumDisplayAsErrorAndLog;
  return lumDisplayAsException;
}

bool IsDialogKind(TeLumExceptionDisplay D) {
  return D == lumDisplayAsMessage || D == lumDisplayAsError || D == lumDisplayAsErrorAndLog ||
         D == lumDisplayAsException;
}

bool IsLoggedKind(TeLumExceptionDisplay D) {
  return D == lumLogException || D == lumDisplayAsErrorAndLog || D == lumDisplayAsException;
}

// Every line break becomes CR LF.
std::string NormaliseLineBreaks(const std::string& S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\r') {
      Out += "\r\n";
      if (I + 1 < S.size() && S[I + 1] == '\n') ++I;
    } else if (S[I] == '\n') {
      Out += "\r\n";
    } else {
      Out += S[I];
    }
  }
  return Out;
}

// Local date and time in days since 1899-12-30.
double LocalDateTimeNow() {
  time_t T = std::chrono::system_clock::to_time_t(TLumLog::Now());
  tm Local{};
  localtime_r(&T, &Local);
  return (static_cast<double>(T) + static_cast<double>(Local.tm_gmtoff)) / 86400.0 + 25569.0;
}

void PrintError(const char* Text) {
  try {
    std::fprintf(stderr, "%s\n", Text);
  } catch (...) {
  }
}

// The platform's plain box for an exception: its message, ended by a period, with an error icon
// and OK.
void ShowPlainBox(std::string Message) {
  if (!Message.empty() && Message.back() != '.') Message += '.';
  TLumDialogService::MessageDlg(Message, mtError, TMsgDlgButtons{mbOK});
}

void ShowPlainBoxForCurrent() {
  try {
    std::exception_ptr Current = std::current_exception();
    if (Current) ShowPlainBox(Inspect(Current).Message);
  } catch (...) {
    PrintError("The exception handler failed while handling an exception.");
  }
}

}  // namespace

TLumExceptionHandler& TLumExceptionHandler::Instance() {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  if (!GInstance) {
    GInstance = std::make_unique<TLumExceptionHandler>();
    GInstance->FProcessWide = true;
  }
  return *GInstance;
}

void TLumExceptionHandler::FreeInstance() {
  std::unique_ptr<TLumExceptionHandler> Old;
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  Old = std::move(GInstance);
}

TLumExceptionHandler::TLumExceptionHandler(TLumThread* Thread)
    : FThread(Thread), FHomeThread(std::this_thread::get_id()) {}

TLumExceptionHandler::~TLumExceptionHandler() = default;

bool TLumExceptionHandler::OnHomeThread() const {
  // The process-wide handler belongs to the main thread; before one is marked, to the thread
  // that made it.
  if (TLumMainThread::HasMainThread()) return TLumMainThread::IsMainThread();
  return std::this_thread::get_id() == FHomeThread;
}

void TLumExceptionHandler::ShowStandardMessageBox() const {
  try {
    ShowPlainBox(FExceptionMessage);
  } catch (...) {
    PrintError("The exception handler failed while handling an exception.");
  }
}

void TLumExceptionHandler::SaveContext(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                                       const std::string& Prefix, const std::string& LogInfo,
                                       void* CallerAddr) {
  FException = std::current_exception();
  TCaught C = Inspect(FException);
  FExceptionClassName = C.ClassName;
  FExceptionMessage = C.Message;
  FNamedError = C.Named;
  FIsAbort = C.IsAbort;

  FStackInfo = LumBuildExceptionStackTrace(FException, CallerAddr, FExceptionAddr);
  FIsOsException = LumGetIsOsException();
  FLastActiveControl = QueryActiveControls();

  FResultFlags = Result;
  FPrefix = LumEscapeControlBytes(Prefix);
  FLogInfo = LumEscapeControlBytes(LogInfo);
  if (Display == lumDefaultDisplay) Display = Classify(C);
  // Its cause has been told once, in the program's own words: it is only logged now.
  if (IsDialogKind(Display) && LumIsExceptionTold(FException)) Display = lumLogException;
  FDisplayFlags = Display;
  FThreadInfo = FThread ? FThread->ClassName() : std::string();
}

std::string TLumExceptionHandler::Handle(bool MayShow) {
  FConsoleMessage.clear();
  FFullReport.clear();
  FShortReport.clear();
  FConsoleMessageBuilt = FFullReportBuilt = FShortReportBuilt = false;

  FReportId = TLumUrl::VndMorvaData_CreateId();
  FReportDateTime = LocalDateTimeNow();
  FMessage = FPrefix + FExceptionMessage;
  if (FMessage.empty() || FMessage.back() != '.') FMessage += '.';
  FMessage = NormaliseLineBreaks(FMessage);
  BuildOleErrorInfo();
  BuildSignature();

  if (IsDialogKind(FDisplayFlags) && MayShow && !TLumMainThread::ShuttingDown()) {
    TLumExceptionDialogRequest R;
    R.DisplayFlags = FDisplayFlags;
    R.Expanded = FDisplayFlags == lumDisplayAsException;
    R.ShowCheckForSolution = FNamedError && FKbArticle.empty();
    R.Message = FMessage;
    R.KbArticle = FKbArticle;
    R.ErrorCodeInfo = FOleErrorInfo;
    R.ClassName = FExceptionClassName;
    R.Signature = FSignature;
    R.ReportId = FReportId;
    R.FullReport = [this] { return GetFullReport(); };
    R.Handler = this;
    TLumDialogService::ShowExceptionDialog(R);
  }
  // After the dialog has closed.
  if (IsLoggedKind(FDisplayFlags)) {
    try {
      LogText(GetShortReport(), FReportId);
    } catch (...) {
    }
  }
  switch (FResultFlags) {
    case lumResultMessage:
      return FMessage;
    case lumResultConsole:
      return GetConsoleMessage();
    case lumResultShortReport:
      return GetShortReport();
    case lumResultNone:
      break;
  }
  return {};
}

__attribute__((noinline)) void TLumExceptionHandler::HandleApplicationException() {
  void* CallerAddr = __builtin_return_address(0);
  std::exception_ptr Current = std::current_exception();
  if (!Current) return;
  if (FProcessWide && !OnHomeThread()) {
    ThreadHandler().DoHandleThreadException(lumDefaultDisplay, lumResultMessage, {}, {},
                                            CallerAddr);
    return;
  }
  try {
    if (Inspect(Current).IsAbort) return;
  } catch (...) {
    return;
  }
  if (FExceptionShowing) {
    // An exception escaped while a report is showing (from the dialog's own event loop): one
    // plain box for the report in progress, then nothing.
    ++FExceptionDepth;
    if (FExceptionDepth < 3) ShowStandardMessageBox();
    return;
  }
  FExceptionShowing = true;
  FExceptionDepth = 1;
  try {
    SaveContext(lumDefaultDisplay, lumResultMessage, {}, {}, CallerAddr);
    Handle(true);
  } catch (...) {
    ShowPlainBoxForCurrent();
  }
  FExceptionShowing = false;
}

__attribute__((noinline)) std::string TLumExceptionHandler::HandleException(
    TeLumExceptionDisplay Display, TeLumExceptionResult Result, const std::string& Prefix,
    const std::string& LogInfo) {
  return DoHandleException(Display, Result, Prefix, LogInfo, __builtin_return_address(0));
}

std::string TLumExceptionHandler::DoHandleException(TeLumExceptionDisplay Display,
                                                    TeLumExceptionResult Result,
                                                    const std::string& Prefix,
                                                    const std::string& LogInfo,
                                                    void* CallerAddr) {
  if (FProcessWide && !OnHomeThread())
    return ThreadHandler().DoHandleThreadException(Display, Result, Prefix, LogInfo, CallerAddr);
  if (!std::current_exception()) return {};
  if (FExceptionShowing) {
    ShowStandardMessageBox();
    return {};
  }
  FExceptionShowing = true;
  FExceptionDepth = 1;
  std::string Answer;
  try {
    SaveContext(Display, Result, Prefix, LogInfo, CallerAddr);
    Answer = Handle(true);
  } catch (...) {
    ShowPlainBoxForCurrent();
  }
  FExceptionShowing = false;
  return Answer;
}

__attribute__((noinline)) std::string TLumExceptionHandler::HandleThreadException(
    TeLumExceptionDisplay Display, TeLumExceptionResult Result, const std::string& Prefix,
    const std::string& LogInfo) {
  return DoHandleThreadException(Display, Result, Prefix, LogInfo, __builtin_return_address(0));
}

std::string TLumExceptionHandler::DoHandleThreadException(TeLumExceptionDisplay Display,
                                                          TeLumExceptionResult Result,
                                                          const std::string& Prefix,
                                                          const std::string& LogInfo,
                                                          void* CallerAddr) {
  if (!std::current_exception()) return {};
  if (FExceptionShowing) {
    ShowStandardMessageBox();
    return {};
  }
  FExceptionShowing = true;
  try {
    if (Inspect(std::current_exception()).IsAbort) {
      FExceptionShowing = false;
      return {};
    }
    SaveContext(Display, Result, Prefix, LogInfo, CallerAddr);
    FThreadResultInfo.clear();
    if (FDisplayFlags == lumFormatException || FDisplayFlags == lumLogException) {
      FThreadResultInfo = Handle(true);
    } else {
      bool Ran = TLumMainThread::RunAndWait([this] {
        try {
          FThreadResultInfo = Handle(true);
        } catch (...) {
          ShowPlainBoxForCurrent();
        }
      });
      // Shut-down released the wait: nothing is shown any more, but what must be logged is.
      if (!Ran) FThreadResultInfo = Handle(false);
    }
  } catch (...) {
    ShowPlainBoxForCurrent();
  }
  FExceptionShowing = false;
  return FThreadResultInfo;
}

void TLumExceptionHandler::LogText(const std::string& RawText, const std::string& ErrorId) {
  // Callers log texts that came from outside (a question's message, a file name).
  std::string Text, Header;
  try {
    Text = LumEscapeControlBytes(RawText);
    const TLumEnvironment& Env = TLumEnvironment::Instance();
    Header = Format("%s (%s %s) / %s", {TLumLog::IsoDateTimeText(TLumLog::Now()),
                                        C_LumProductAbbreviation, Env.FFileVersion, ErrorId});
    // A file name is never empty here after the environment's start; should one be, the
    // error goes to standard error with a reason rather than to a file called "".
    if (Env.FErrorLog.empty()) throw ELumException("The error log's folder is not known yet.");
    {
      TLumLog Log(Env.FErrorLog, Env.FErrorLogOld, CErrorLogLimit, CErrorLogMutex);
      Log.WriteLine("");
      Log.WriteLine(Header);
      Log.WriteTextWithPrefix(Text, "   ", "   ");
      Log.Close();
    }
    if (TLumLog::FullLoggingOn())
      TLumLog::WriteLogFileNoMax("TLumExceptionHandler Error.Log Header: " + Header +
                                 "; sText: " + Text);
  } catch (const std::exception& E) {
    // The error itself must not be lost with its log: standard error gets it after the reason.
    try {
      std::fprintf(stderr, "Cannot write the error log: %s\n%s\n%s\n",
                   LumEscapeControlBytes(E.what()).c_str(), Header.c_str(), Text.c_str());
    } catch (...) {
    }
  } catch (...) {
    PrintError("Cannot write the error log.");
    PrintError(Text.c_str());
  }
}
