/*
 * Builds the exceptions the program raises: the root constructor records message and call stack,
 * and the named error adds the identifying fields that the handler turns into signatures and
 * codes.
 */
#include "Lum/LumException.h"

#include <cstdio>

#include "Lum/LumDebug.h"

namespace {
// Enough to reach from a raise site deep in the engine to the event loop or the thread's start.
constexpr int CRaiseStackDepth = 48;
}  // namespace

Exception::Exception(std::string Message)
    : FMessage(std::move(Message)), FRaiseStack(LumCaptureStack(1, CRaiseStackDepth)) {}

ELumNamedError::ELumNamedError(const std::string& Message, const std::string& Name,
                               int32_t ErrorNumber, const std::string& Location,
                               const std::string& KbArticle)
    : ELumError(Message),
      FErrorNumber(ErrorNumber),
      FName(Name),
      FLocation(Location),
      FKbArticle(KbArticle) {}

ELumNamedError::ELumNamedError(const std::string& Message, const std::string& Name,
                               uint32_t ResultCode, const std::string& Location,
                               const std::string& Source, const std::string& KbArticle)
    : ELumError(Message),
      FResultCode(ResultCode),
      FName(Name),
      FLocation(Location),
      FSource(Source),
      FKbArticle(KbArticle) {}

// Copying the other error first also keeps its raise stack, so the report points to the original
// failure and not to this re-raise. "Save: " and "disk full" give "Save: disk full".
ELumNamedError::ELumNamedError(const ELumNamedError& Other, const std::string& Prefix)
    : ELumNamedError(Other) {
  FMessage = Prefix + Other.Message();
}

std::string ELumNamedError::FormatErrorCode() const {
  char Buf[32];
  // Zero means no result code. Code 0x1F at "Open" gives "0000001F-Open"; without a code, number
  // 12 gives "12-Open".
  if (FResultCode != 0)
    std::snprintf(Buf, sizeof Buf, "%.8X", static_cast<unsigned>(FResultCode));
  else
    std::snprintf(Buf, sizeof Buf, "%d", static_cast<int>(FErrorNumber));
  std::string Result = Buf;
  if (!FLocation.empty()) Result += "-" + FLocation;
  return Result;
}
