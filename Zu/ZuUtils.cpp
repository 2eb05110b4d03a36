#include "Zu/ZuUtils.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumLog.h"
#include "Lum/LumText.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuGlobal.h"

namespace {

std::mutex GHooksLock;
std::function<void(bool)> GClipboardReowner;
TZuDirectoryPicker GDirectoryPicker;

[[noreturn]] void InvalidNameFormat(const std::string& Fmt) {
  throw ELumError(Format("Invalid name format string \"%0:s\".", {Fmt}));
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The traces of one run: the first trace of each file in a run starts it afresh, so that it
// shows this run only (without an old-file name neither log could ever rotate). One lock for
// both files: a trace is rare, and the first one must delete its file before any other line
// of the run is written.
std::mutex GTraceLock;
bool GStartupTraced = false;
bool GShutdownTraced = false;

void WriteTrace(const char* FileName, int32_t Limit, const char* FullLogPrefix,
                const std::string& sText, bool bDeleteLog, bool& TracedThisRun) {
  try {
    // The environment is made before the lock is taken: making it may run the configuration's
    // hooks, which may trace.
    std::string Path = TLumEnvironment::Instance().FLogDataPath + "/" + FileName;
    std::lock_guard<std::mutex> Guard(GTraceLock);
    if (bDeleteLog || !TracedThisRun) unlink(Path.c_str());
    TracedThisRun = true;
    // No old-file name: a start-up trace past its limit fails its rotation and keeps growing
    // until the next run deletes it; that failure is not worth reporting.
    TLumLog Log(Path, "", Limit, "");
    Log.WriteLine(TLumLog::DateTimeText(TLumLog::Now()) + "  " + sText);
    Log.Close();
  } catch (...) {
  }
  try {
    if (bKepFullLogging) TLumLog::WriteLogFileNoMax(FullLogPrefix + sText);
  } catch (...) {
  }
}

}  // namespace

std::string aEnDeCrypt(const std::string& Value) {
  std::string Out = Value;
  for (char& C : Out) C = char(255 - static_cast<unsigned char>(C));
  return Out;
}

std::u16string wEnDeCrypt(const std::u16string& Value) {
  std::u16string Out = Value;
  for (char16_t& C : Out) C = char16_t(65535 - C);
  return Out;
}

std::u16string FormatStringsW(const std::string& sFormat,
                              const std::vector<std::u16string>& aswElement) {
  if (sFormat.empty()) InvalidNameFormat(sFormat);
  size_t P = 1;  // the strategy character is not part of the template
  auto ReadSeparator = [&]() {
    std::string Sep;
    while (P < sFormat.size() && !IsDigit(sFormat[P])) Sep += sFormat[P++];
    return Utf8ToUtf16(Sep);
  };
  std::u16string Separator = ReadSeparator();
  std::u16string Result;
  bool LastNonEmpty = false;
  while (P < sFormat.size()) {
    size_t D = size_t(sFormat[P] - '0');
    const std::u16string Empty;
    const std::u16string& Element = D < aswElement.size() ? aswElement[D] : Empty;
    LastNonEmpty = !Element.empty();
    if (LastNonEmpty) Result = Result.empty() ? Element : Result + Separator + Element;
    ++P;
    Separator = ReadSeparator();
  }
  if (LastNonEmpty) Result += Separator;
  return Result;
}

std::u16string FormatName(const std::string& sNameFormat, const std::u16string& swFirstName,
                          const std::u16string& swMiddleName, const std::u16string& swLastName,
                          const std::u16string& swNamePrefix, const std::u16string& swNameSuffix,
                          const std::u16string& swOrganizationName) {
  if (sNameFormat.empty()) InvalidNameFormat(sNameFormat);
  switch (sNameFormat[0]) {
    case '*':
      return {};
    case 'F':
      return FormatStringsW("F0 1 2 3 4",
                            {swNamePrefix, swFirstName, swMiddleName, swLastName, swNameSuffix});
    case '+':
      return FormatStringsW(sNameFormat,
                            {swFirstName, swMiddleName, swLastName, swOrganizationName});
    case '-': {
      bool DropOrganization =
          !swFirstName.empty() && !swLastName.empty() && !swOrganizationName.empty();
      return FormatStringsW(sNameFormat,
                            {swFirstName, swMiddleName, swLastName,
                             DropOrganization ? std::u16string() : swOrganizationName});
    }
    default:
      InvalidNameFormat(sNameFormat);
  }
}

std::string FormatProductName(const std::string& s) {
  try {
    return Format(s, {C_LumProductAbbreviation, C_LumProductName, "KEP Vazo", "KEP Vazo"});
  } catch (...) {
    return s;
  }
}

std::string BuildOutlookAddressString(const std::string& sInputString,
                                      const std::string& sAddressName,
                                      const std::string& sAddressDomain,
                                      const std::string& sAddress, bool bFormatForDisplay) {
  (void)sAddressDomain;
  std::string Result = sInputString.empty() ? std::string() : sInputString + "; ";
  if (bFormatForDisplay && !LumSameTextNoCase(sAddressName, sAddress))
    Result += Format("%s [%s]", {sAddressName, sAddress});
  else
    Result += sAddress;
  return Result;
}

void TraceStartup(const std::string& sText, bool bDeleteLog) {
  WriteTrace("Startup.log", 1000, "TraceStartup logging: ", sText, bDeleteLog, GStartupTraced);
}

void TraceShutdown(const std::string& sText, bool bDeleteLog) {
  WriteTrace("Shutdown.log", 0, "TraceShutdown logging: ", sText, bDeleteLog, GShutdownTraced);
}

void TraceBeginNewRun() {
  std::lock_guard<std::mutex> Guard(GTraceLock);
  GStartupTraced = false;
  GShutdownTraced = false;
}

bool IsInternalHelp() { return TLumUrl::HasHelpViewer(); }

bool IsDebuggerPresent() {
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.compare(0, 10, "TracerPid:") == 0) return std::atoi(Line.c_str() + 10) != 0;
  return false;
}

std::string ExtractIP(const std::string& ToExtract) {
  try {
    return TLumUrl::IpLiteralOfHost(TLumUrl::ExtractHost(ToExtract));
  } catch (...) {
    return {};
  }
}

bool IsSafeURL(const std::string& url) {
  // A browser drops blanks and control bytes at both ends (ExtractIP reads the URL the same
  // way); one left inside is never part of an honest link, and how a viewer or the desktop
  // would read such a URL cannot be told.
  if (LumHasControlByte(LumTrim(url))) return false;
  return ExtractIP(url).empty();
}

void ResetClipBoard(bool bAlways) {
  std::function<void(bool)> Reowner;
  {
    std::lock_guard<std::mutex> Guard(GHooksLock);
    Reowner = GClipboardReowner;
  }
  try {
    if (Reowner) Reowner(bAlways);
  } catch (...) {
  }
}

void SetClipboardReowner(std::function<void(bool bAlways)> Reowner) {
  std::lock_guard<std::mutex> Guard(GHooksLock);
  GClipboardReowner = std::move(Reowner);
}

std::string FileNameFix(const std::string& cFile) {
  std::string Out = cFile;
  for (char& C : Out)
    if (std::string_view("\\/|:*\"?<>").find(C) != std::string_view::npos) C = '_';
  return Out;
}

bool DirectorySelect(const std::string& Caption, const std::string& Root, std::string& Directory,
                     TSelectDirExtOpts Options) {
  std::error_code Ec;
  if (!Directory.empty() && !std::filesystem::is_directory(Directory, Ec)) Directory.clear();
  TZuDirectoryPicker Picker;
  {
    std::lock_guard<std::mutex> Guard(GHooksLock);
    Picker = GDirectoryPicker;
  }
  if (!Picker) return false;
  return Picker(Caption, Root, Directory, Options);
}

void SetDirectoryPicker(TZuDirectoryPicker Picker) {
  std::lock_guard<std::mutex> Guard(GHooksLock);
  GDirectoryPicker = std::move(Picker);
}

int ButtonGlyphSize(int GlyphWidth, int PaneFontSize, bool bDouble) {
  int W = int(std::lround(double(GlyphWidth) * PaneFontSize / 8.0));
  int Cap = bDouble ? 64 : 32;
  return W > Cap ? Cap : W;
}

void TZuDiagnostics::WriteString(const std::string& Name, const std::string& Value) {
  FString += Format("%s: %s", {Name, Value}) + "\r\n";
}

void TZuDiagnostics::WriteWideString(const std::string& Name, const std::u16string& Value) {
  WriteString(Name, Utf16ToUtf8(Value));
}

void TZuDiagnostics::WriteInteger(const std::string& Name, int32_t Value) {
  WriteString(Name, Format("%d", {Value}));
}

void TZuDiagnostics::WriteHexInteger(const std::string& Name, int32_t Value) {
  // A negative value is written as its 32-bit two's complement, as the original did.
  WriteString(Name, Format("%x", {uint32_t(Value)}));
}

void TZuDiagnostics::WriteHexString(const std::string& Name, const std::string& Bytes) {
  WriteString(Name, BufferToHex(Bytes.data(), Bytes.size(), 0));
}

void TZuDiagnostics::WriteIntegerArray(const std::string& Name, const std::string& Bytes) {
  std::string Value;
  for (size_t I = 0; I + 4 <= Bytes.size(); I += 4) {
    uint32_t U = 0;
    for (int J = 3; J >= 0; --J) U = (U << 8) | static_cast<unsigned char>(Bytes[I + size_t(J)]);
    Value += Format("%d,", {int32_t(U)});
  }
  if (!Value.empty()) Value.pop_back();
  WriteString(Name, Value);
}

void TZuDiagnostics::WriteText(const std::string& Text) { FString += Text; }

void TZuDiagnostics::WriteHeader(const std::string& Title) {
  std::string Line(70, '=');
  FString += "\r\n" + Line + "\r\n" + Title + "\r\n" + Line + "\r\n";
}
