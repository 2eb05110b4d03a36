#pragma once
#include <cstdint>
#include <exception>
#include <string>

// The root of every exception the program raises. The message is UTF-8. The exception handler
// decides how to show an exception by its class name, so every class reports its own name.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  ~Exception() override = default;

  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string Message) { FMessage = std::move(Message); }
  virtual const char* ClassName() const { return "Exception"; }

 protected:
  std::string FMessage;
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

// The one place where a caught exception becomes something the user sees or the error log
// keeps. Until the user interface registers its dialogs, nothing is shown: an exception that
// would be logged is written to the error log, and the requested text is returned.
class TLumExceptionHandler {
 public:
  static TLumExceptionHandler& Instance();
  static void FreeInstance();

  // Handles the exception being handled now (call inside a catch block) and returns the text
  // the Result kind asks for. Never throws.
  std::string HandleException(TeLumExceptionDisplay Display, TeLumExceptionResult Result,
                              const std::string& Prefix = {}, const std::string& LogInfo = {});
  // The application's exception event: an exception that escaped to the event loop.
  void HandleApplicationException();
  // Appends one entry to the error log. Never throws; a failure to write is reported on stderr.
  void LogText(const std::string& Text, const std::string& ErrorId = {});
};
