// The exception handler without its dialogs: it classifies the exception being handled,
// builds the message and the short texts, writes what must be logged to the error log and
// returns the text its caller asked for. The report dialog and the full report come with the
// user interface.

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumLog.h"
#include "Lum/LumUrl.h"

namespace {

std::mutex GInstanceLock;
std::unique_ptr<TLumExceptionHandler> GInstance;

// A report is being handled on this thread: an exception raised while handling must not start
// a second report.
thread_local bool GExceptionShowing = false;

constexpr int32_t CErrorLogLimit = 15000;
const char* const CErrorLogMutex = "LumException-ErrorLogMutex";

// What the handler needs to know of the exception being handled.
struct TCaught {
  std::string ClassName;
  std::string Message;
  bool IsMessage = false;
  bool IsError = false;
  bool IsLoggedError = false;
  const ELumNamedError* Named = nullptr;
  std::exception_ptr Keep;  // keeps Named alive
};

std::string Demangle(const char* Name) {
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> D(abi::__cxa_demangle(Name, nullptr, nullptr, &Status),
                                           std::free);
  return (Status == 0 && D) ? std::string(D.get()) : std::string(Name);
}

TCaught Inspect(std::exception_ptr Current) {
  TCaught C;
  C.Keep = Current;
  try {
    std::rethrow_exception(Current);
  } catch (const Exception& E) {
    C.ClassName = E.ClassName();
    C.Message = E.Message();
    C.IsMessage = dynamic_cast<const ELumMessage*>(&E) || C.ClassName == "ELumMessage";
    C.IsError = dynamic_cast<const ELumError*>(&E) || C.ClassName == "ELumError";
    C.IsLoggedError = dynamic_cast<const ELumLoggedError*>(&E) || C.ClassName == "ELumLoggedError";
    C.Named = dynamic_cast<const ELumNamedError*>(&E);
  } catch (const std::exception& E) {
    C.ClassName = Demangle(typeid(E).name());
    C.Message = E.what();
  } catch (...) {
    const std::type_info* T = abi::__cxa_current_exception_type();
    C.ClassName = T ? Demangle(T->name()) : "unknown exception";
    C.Message = "Unknown exception of type " + C.ClassName;
  }
  return C;
}

TeLumExceptionDisplay Classify(const TCaught& C) {
  if (C.IsMessage) return lumDisplayAsMessage;
  if (C.IsError) return lumDisplayAsError;
  if (C.IsLoggedError) return lumDisplayAsErrorAndLog;
  return lumDisplayAsException;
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

struct TTexts {
  std::string Message;
  std::string ErrorCodeInfo;
  std::string Source;
  std::string Signature;
  std::string ShortReport;
  std::string ConsoleMessage;
};

TTexts BuildTexts(const TCaught& C, const std::string& Prefix, const std::string& LogInfo) {
  TTexts T;
  T.Message = Prefix + C.Message;
  if (T.Message.empty() || T.Message.back() != '.') T.Message += '.';
  T.Message = NormaliseLineBreaks(T.Message);

  std::string Code;
  if (C.Named) {
    T.Source = C.Named->FSource;
    if (C.Named->FResultCode != 0) Code = Format("%.8x", {C.Named->FResultCode});
  }
  T.ErrorCodeInfo = T.Source.empty() ? Code : Format("%s (%s)", {Code, T.Source});

  if (C.Named) {
    const ELumNamedError& N = *C.Named;
    if (N.FErrorNumber != 0)
      T.Signature = Format("%s %s %d", {"KEP", N.FName, N.FErrorNumber});
    else if (N.FResultCode != 0)
      T.Signature = Format("%s %s %.8x", {"KEP", N.FName, N.FResultCode});
    else
      T.Signature = Format("%s %s", {"KEP", N.FName});
    if (!N.FLocation.empty()) T.Signature += "-" + N.FLocation;
  } else {
    // Without the stack walk the fault address is unknown: the offset is written as nil.
    const TLumEnvironment& Env = TLumEnvironment::Instance();
    std::string Version = Format(
        "%d.%d.%d.%d", {Env.FMajorVersion, Env.FMinorVersion, Env.FMajorBuild, Env.FMinorBuild});
    T.Signature = Format("%s (%s) [%s] %s", {"KEP", Version, "0000000000000000", Code});
  }

  T.ShortReport = C.ClassName + " " + T.Signature;
  if (!T.Source.empty()) T.ShortReport += " " + T.Source;
  T.ShortReport += "\r\n" + T.Message;
  if (!LogInfo.empty()) T.ShortReport += "\r\n" + LogInfo;

  T.ConsoleMessage = T.Message + "\r\n" + T.Signature;
  if (!T.ErrorCodeInfo.empty()) T.ConsoleMessage += ", " + T.ErrorCodeInfo;
  return T;
}

}  // namespace

TLumExceptionHandler& TLumExceptionHandler::Instance() {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  if (!GInstance) GInstance = std::make_unique<TLumExceptionHandler>();
  return *GInstance;
}

void TLumExceptionHandler::FreeInstance() {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  GInstance.reset();
}

std::string TLumExceptionHandler::HandleException(TeLumExceptionDisplay Display,
                                                  TeLumExceptionResult Result,
                                                  const std::string& Prefix,
                                                  const std::string& LogInfo) {
  std::exception_ptr Current = std::current_exception();
  if (!Current) return {};
  if (GExceptionShowing) {
    // An exception escaped while another was being handled on this thread: it is shown on
    // its own (here: on the console) and not handled again.
    try {
      std::fprintf(stderr, "Exception while handling an exception: %s\n",
                   Inspect(Current).Message.c_str());
    } catch (...) {
    }
    return {};
  }
  GExceptionShowing = true;
  std::string Answer;
  try {
    TCaught C = Inspect(Current);
    if (Display == lumDefaultDisplay) Display = Classify(C);
    TTexts T = BuildTexts(C, Prefix, LogInfo);
    std::string ReportId = TLumUrl::VndMorvaData_CreateId();
    // No dialog exists yet; what the dialog would show stays with the returned text.
    if (Display == lumLogException || Display == lumDisplayAsErrorAndLog ||
        Display == lumDisplayAsException)
      LogText(T.ShortReport, ReportId);
    switch (Result) {
      case lumResultMessage:
        Answer = T.Message;
        break;
      case lumResultConsole:
        Answer = T.ConsoleMessage;
        break;
      case lumResultShortReport:
        Answer = T.ShortReport;
        break;
      case lumResultNone:
        break;
    }
  } catch (...) {
    try {
      std::fprintf(stderr, "The exception handler failed while handling an exception.\n");
    } catch (...) {
    }
  }
  GExceptionShowing = false;
  return Answer;
}

void TLumExceptionHandler::LogText(const std::string& Text, const std::string& ErrorId) {
  try {
    const TLumEnvironment& Env = TLumEnvironment::Instance();
    std::string Header =
        Format("%s (%s %s) / %s", {TLumLog::IsoDateTimeText(TLumLog::Now()),
                                   C_LumProductAbbreviation, Env.FFileVersion, ErrorId});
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
    try {
      std::fprintf(stderr, "Cannot write the error log: %s\n", E.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      std::fprintf(stderr, "Cannot write the error log.\n");
    } catch (...) {
    }
  }
}

void TLumExceptionHandler::HandleApplicationException() {
  HandleException(lumDefaultDisplay, lumResultMessage);
}
