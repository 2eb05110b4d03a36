// The texts the exception handler builds for each exception: the error code information, the
// error signature, the short report (the error log's entry), the console message and the full
// report with its stack trace, module list and system information.

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>

#include "Lum/LumDebug.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumExceptionTold.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumText.h"
#include "Lum/LumVersionInfo.h"

namespace {

// Guards the three hooks below. The setters replace a hook under it, and the readers copy the hook
// under it but call the copy after releasing it, so a hook may run long or register another one
// without blocking on this lock. Setting an empty function removes the hook.
std::mutex GQueryLock;
std::function<bool(int&, int&, int&)> GDisplayInfoQuery;
std::function<std::vector<std::pair<std::string, std::string>>()> GActiveControlQuery;
std::function<bool(const std::exception_ptr&)> GToldQuery;

// Counts the colon too, so titles of up to 12 characters leave the values aligned in one column.
constexpr int CReportTitleWidth = 14;

// By default a row without a value is dropped whole. Pass false for OnlyIfValue to keep the title
// in the report even when nothing is known.
void AddLine(std::vector<std::string>& Strings, const std::string& Title, const std::string& Value,
             bool OnlyIfValue = true) {
  if (OnlyIfValue && Value.empty()) return;
  Strings.push_back(TLumExceptionHandler::FormatReportTitle(Title) + Value);
}

}  // namespace

TteLumExceptionReportFlags lumExceptionReportFull() {
  return TteLumExceptionReportFlags{lumReportSummary, lumReportStackTrace, lumReportSystemInfo};
}

void TLumExceptionHandler::SetDisplayInfoQuery(std::function<bool(int&, int&, int&)> Query) {
  std::lock_guard<std::mutex> Guard(GQueryLock);
  GDisplayInfoQuery = std::move(Query);
}

void TLumExceptionHandler::SetActiveControlQuery(
    std::function<std::vector<std::pair<std::string, std::string>>()> Query) {
  std::lock_guard<std::mutex> Guard(GQueryLock);
  GActiveControlQuery = std::move(Query);
}

void LumSetExceptionToldQuery(std::function<bool(const std::exception_ptr&)> Query) {
  std::lock_guard<std::mutex> Guard(GQueryLock);
  GToldQuery = std::move(Query);
}

// Answers false when no hook is registered, when Failure is null or when the hook throws, so a
// caller inside a catch block gets no second exception from the hook.
bool LumIsExceptionTold(const std::exception_ptr& Failure) {
  std::function<bool(const std::exception_ptr&)> Query;
  {
    std::lock_guard<std::mutex> Guard(GQueryLock);
    Query = GToldQuery;
  }
  if (!Query || !Failure) return false;
  try {
    return Query(Failure);
  } catch (...) {
    return false;
  }
}

// Gives an empty list without a hook, when the hook throws, or on another thread once a main
// thread is known. The caller cannot tell these cases apart.
std::vector<std::pair<std::string, std::string>> TLumExceptionHandler::QueryActiveControls() {
  std::function<std::vector<std::pair<std::string, std::string>>()> Query;
  {
    std::lock_guard<std::mutex> Guard(GQueryLock);
    Query = GActiveControlQuery;
  }
  // The focused control lives on the main thread.
  if (!Query || (TLumMainThread::HasMainThread() && !TLumMainThread::IsMainThread())) return {};
  try {
    return Query();
  } catch (...) {
    return {};
  }
}

// The three values count only when this returns true. The hook runs on whatever thread builds the
// report.
bool TLumExceptionHandler::QueryDisplayInfo(int& Width, int& Height, int& Bpp) {
  std::function<bool(int&, int&, int&)> Query;
  {
    std::lock_guard<std::mutex> Guard(GQueryLock);
    Query = GDisplayInfoQuery;
  }
  if (!Query) return false;
  try {
    return Query(Width, Height, Bpp);
  } catch (...) {
    return false;
  }
}

std::string TLumExceptionHandler::GetReportSeparator() { return std::string(70, '-'); }

std::string TLumExceptionHandler::FormatReportTitle(const std::string& Title) {
  std::string T = LumTrim(Title);
  // A blank title yields the bare margin, which BuildReport uses to line up continuation lines.
  if (T.empty()) return std::string(CReportTitleWidth, ' ');
  T += ':';
  // "Thread" becomes "Thread:" (7 characters) plus 7 blanks. A title that fills the column with
  // its colon still gets one blank, so title and value never touch.
  T += std::string(T.size() < CReportTitleWidth ? CReportTitleWidth - T.size() : 1, ' ');
  return T;
}

std::string TLumExceptionHandler::GetVersionInfo(const std::string& ModulePath,
                                                 bool WithDescription) {
  TVersionInfo V(ModulePath);
  if (!V.Valid()) return WithDescription ? "(no version info)" : "no version info";
  std::string Version = V.GetFileVersion();
  std::string Description = V.GetFileDescription();
  if (WithDescription && !Description.empty())
    return Format("%s (%s)", {Version, Description});
  return Version;
}

// Has to run before BuildSignature, which reads FOleErrorCode and sets FKbArticle; run afterwards,
// it would wipe the article again. Clearing first keeps the previous exception's values out of
// this report.
void TLumExceptionHandler::BuildOleErrorInfo() {
  FOleErrorCode.clear();
  FOleErrorInfo.clear();
  FOleErrorSource.clear();
  FKbArticle.clear();
  if (FNamedError) {
    FOleErrorSource = FNamedError->FSource;
    if (FNamedError->FResultCode != 0)
      FOleErrorCode = Format("%.8x", {FNamedError->FResultCode});
  }
  // This platform has no OLE errors: only named errors carry a code and a source.
  FOleErrorInfo =
      FOleErrorSource.empty() ? FOleErrorCode : Format("%s (%s)", {FOleErrorCode, FOleErrorSource});
}

// A named error is identified by its own name and number, other exceptions by the place they were
// raised. Name "Db", number 12 and location "Open" give "KEP Db 12-Open".
void TLumExceptionHandler::BuildSignature() {
  if (FNamedError) {
    const ELumNamedError& N = *FNamedError;
    // The error number before the result code (FormatErrorCode tests them the other way).
    if (N.FErrorNumber != 0)
      FSignature = Format("%s %s %d", {"KEP", N.FName, N.FErrorNumber});
    else if (N.FResultCode != 0)
      FSignature = Format("%s %s %.8x", {"KEP", N.FName, N.FResultCode});
    else
      FSignature = Format("%s %s", {"KEP", N.FName});
    if (!N.FLocation.empty()) FSignature += "-" + N.FLocation;
    FKbArticle = N.FKbArticle;
    return;
  }
  // The module the exception was raised in and the offset into it: the same fault in the same
  // build gives the same signature on every machine, wherever the module was loaded.
  std::string ProgramPath = LumProgramPath();
  std::string ModulePath;
  uintptr_t Offset = 0;
  TLumModuleInfo Module;
  uintptr_t Addr = reinterpret_cast<uintptr_t>(FExceptionAddr);
  // Subtracting the load base makes the offset independent of where the module sits: address
  // 0x7f0000012345 in a module based at 0x7f0000000000 gives 0x12345.
  if (Addr && LumGetModuleOfAddress(FExceptionAddr, Module)) {
    ModulePath = Module.Path;
    Offset = Addr - Module.Base;
  } else {
    // An address that belongs to no known module is counted as the program's own, and a null
    // address gives offset 0.
    ModulePath = ProgramPath;
    Offset = Addr ? Addr - 0x1000 : 0;
  }
  // The program appears under a fixed name even if its file is renamed. Other modules appear by
  // file name alone, so the install folder does not change the signature.
  std::string ModuleName = LumLowerAscii(ModulePath) == LumLowerAscii(ProgramPath)
                               ? std::string("KEP")
                               : std::filesystem::path(ModulePath).filename().string();
  // May be reached while the environment is still being built on this thread. The version fields
  // are usable then, because Initialize reads them before it calls the layouts hook.
  const TLumEnvironment& Env = TLumEnvironment::Instance();
  std::string Version = Format(
      "%d.%d.%d.%d", {Env.FMajorVersion, Env.FMinorVersion, Env.FMajorBuild, Env.FMinorBuild});
  // The offset is cast to a pointer only to suit %p; it must not be dereferenced. The version is
  // the program's, even when the module is another library.
  FSignature = Format("%s (%s) [%p] %s", {ModuleName, Version,
                                          reinterpret_cast<const void*>(Offset), FOleErrorCode});
}

const std::vector<std::string>& TLumExceptionHandler::GetFullReport() {
  if (!FFullReportBuilt) {
    // Set before building, so a report that fails halfway is cached as it stands and not tried
    // again on the next call.
    FFullReportBuilt = true;
    FFullReport.clear();
    try {
      BuildReport(FFullReport, lumExceptionReportFull());
    } catch (...) {
      // What was built stays.
    }
  }
  return FFullReport;
}

// Unlike GetFullReport, the flag is set last: if formatting the stack throws, nothing is cached
// and the next call starts over. Lines end in CR LF.
std::string TLumExceptionHandler::GetShortReport() {
  if (!FShortReportBuilt) {
    std::string S = FExceptionClassName + " " + FSignature;
    if (!FOleErrorSource.empty()) S += " " + FOleErrorSource;
    S += "\r\n" + FMessage;
    if (!FLogInfo.empty()) S += "\r\n" + FLogInfo;
    S += "\r\n";
    if (FStackInfo) {
      std::vector<std::string> Lines;
      FStackInfo->AddToStrings(Lines, "", true);
      for (const std::string& L : Lines) S += L + "\r\n";
    }
    FShortReport = S;
    FShortReportBuilt = true;
  }
  return FShortReport;
}

std::string TLumExceptionHandler::GetConsoleMessage() {
  if (!FConsoleMessageBuilt) {
    FConsoleMessage = FMessage + "\r\n" + FSignature;
    if (!FOleErrorInfo.empty()) FConsoleMessage += ", " + FOleErrorInfo;
    FConsoleMessageBuilt = true;
  }
  return FConsoleMessage;
}

// Appends to Strings without clearing it. The sections come out in the fixed order of the code,
// and each one written ends with a separator.
void TLumExceptionHandler::BuildReport(std::vector<std::string>& Strings,
                                       const TteLumExceptionReportFlags& Flags) {
  if (Flags.Contains(lumReportSummary)) {
    AddLine(Strings, "Signature", FSignature);
    AddLine(Strings, "Error class", FExceptionClassName);
    AddLine(Strings, "Error code", FOleErrorInfo);
    AddLine(Strings, "Thread", FThreadInfo);
    AddLine(Strings, "Log info", FLogInfo);
    if (!FMessage.empty()) {
      std::vector<std::string> Lines = LumSplitLines(LumTrim(FMessage));
      // The first message line shares the row with the title; later lines go under it behind 14
      // blanks, and empty ones are left out.
      Strings.push_back(FormatReportTitle("Message") + Lines.front() + " ");
      for (size_t I = 1; I < Lines.size(); ++I)
        if (!Lines[I].empty()) Strings.push_back(FormatReportTitle("") + Lines[I]);
    }
    Strings.push_back(GetReportSeparator());
  }
  if (Flags.Contains(lumReportStackTrace)) {
    Strings.push_back("Stack trace:");
    if (FStackInfo) FStackInfo->AddToStrings(Strings, "  ", false);
    Strings.push_back(GetReportSeparator());
  }
  if (Flags.Contains(lumReportModuleList)) AppendModuleList(Strings);
  // Uses the hierarchy saved in the field instead of asking again, since the focus may have moved
  // since the exception. GetFullReport does not request this section or the module list.
  if (Flags.Contains(lumReportActiveControls) && !FLastActiveControl.empty()) {
    Strings.push_back("Active control hierarchy:");
    for (const auto& [ClassName, Name] : FLastActiveControl)
      Strings.push_back(Format("%s%s \"%s\"", {"  ", ClassName, Name}));
    Strings.push_back(GetReportSeparator());
  }
  if (Flags.Contains(lumReportSystemInfo)) AppendSystemInfo(Strings);
}

// Adds nothing, not even the heading, when the module list cannot be read.
void TLumExceptionHandler::AppendModuleList(std::vector<std::string>& Strings) const {
  std::vector<TLumModuleInfo> Modules;
  if (!LumGetModuleList(Modules)) return;
  // By file name, ignoring case, in the user's collation.
  UErrorCode Status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> Coll(icu::Collator::createInstance(icu::Locale::getDefault(), Status));
  auto Name = [](const TLumModuleInfo& M) {
    return std::filesystem::path(M.Path).filename().string();
  };
  if (U_SUCCESS(Status) && Coll) {
    // Secondary strength ignores case but still tells accented letters apart.
    Coll->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(Modules.begin(), Modules.end(),
                     [&](const TLumModuleInfo& A, const TLumModuleInfo& B) {
                       // Each comparison needs a fresh status, because ICU functions do nothing
                       // when handed one that already holds a failure.
                       UErrorCode S = U_ZERO_ERROR;
                       return Coll->compareUTF8(Name(A), Name(B), S) == UCOL_LESS;
                     });
  } else {
    // Without a collator the order falls back to lower-cased ASCII. The stable sort keeps modules
    // with equal names in their listed order.
    std::stable_sort(Modules.begin(), Modules.end(),
                     [&](const TLumModuleInfo& A, const TLumModuleInfo& B) {
                       return LumLowerAscii(Name(A)) < LumLowerAscii(Name(B));
                     });
  }
  Strings.push_back("Loaded modules:");
  for (const TLumModuleInfo& M : Modules) {
    // Indent 2, name column 12 and gap 2 put the version at column 16, where the 2 + 14 blanks of
    // the next row put the base address. Longer names push the version to the right.
    Strings.push_back(Format("%s%-12.30s  %s", {"  ", Name(M), GetVersionInfo(M.Path, true)}));
    // Only the low 32 bits of the base are shown: 0x7f1234560000 prints as 34560000.
    Strings.push_back(Format("%s              [%.8x] %s",
                             {"  ", static_cast<uint32_t>(M.Base & 0xFFFFFFFFu), M.Path}));
  }
  Strings.push_back(GetReportSeparator());
}

void TLumExceptionHandler::AppendSystemInfo(std::vector<std::string>& Strings) const {
  TLumSystemInfo S = LumReadSystemInfo();
  AddLine(Strings, "System",
          Format("%s %s, Version: %d.%d, Build: %s, \"%s\"",
                 {S.SystemName, S.Distribution, S.MajorVersion, S.MinorVersion, S.Release,
                  S.KernelVersion}),
          false);
  // Memory is rounded to the nearest MB, not cut: 16,500,000,000 bytes show as 15736.
  AddLine(Strings, "Processor",
          Format("%s, %s, %d MHz %s%s, %d MB of RAM",
                 {S.Manufacturer, S.ProcessorName, S.FrequencyMHz, S.HasMmx ? "MMX" : "",
                  S.HasFdivBug ? " [FDIV Bug]" : "",
                  static_cast<int64_t>(std::llround(static_cast<double>(S.TotalMemory) / 1048576.0))}),
          false);
  int Width = 0, Height = 0, Bpp = 0;
  // The condition is evaluated first, so the hook has filled the three values before Format reads
  // them.
  AddLine(Strings, "Display",
          QueryDisplayInfo(Width, Height, Bpp)
              ? Format("%dx%d pixels, %d bpp", {Width, Height, Bpp})
              : std::string(),
          false);
  const TLumEnvironment& Env = TLumEnvironment::Instance();
  // Left out when the computer's name could not be found.
  AddLine(Strings, "Host", Env.FComputerName);
  Strings.push_back(GetReportSeparator());
  AddLine(Strings, "Product", Format("%s %s", {C_LumProductAbbreviation, Env.FFileVersion}), false);
  // GetUserInfo already returns padded title and data, so these rows bypass AddLine.
  for (int I = 0; I < Env.GetUserInfoCount(); ++I) Strings.push_back(Env.GetUserInfo(I));
  Strings.push_back(GetReportSeparator());
}
