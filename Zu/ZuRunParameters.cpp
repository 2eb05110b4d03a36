#include "Zu/ZuRunParameters.h"

#include <cstddef>
#include <string_view>

#include "Lum/LumText.h"
#include "Zu/ZuConfiguration.h"

TZuRunParameters* RunParameters = nullptr;

namespace {

// The first MaxChars characters of UTF-8 text; a character is never cut in half.
std::string_view LeadingChars(std::string_view S, size_t MaxChars) {
  size_t Chars = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    bool bContinuation = (static_cast<unsigned char>(S[I]) & 0xC0) == 0x80;
    if (!bContinuation && Chars++ == MaxChars) return S.substr(0, I);
  }
  return S;
}

// "-tName.Flags.more": the words after "-t", split at dots with empty words skipped; the
// first is the trace name, the second its flags text, the rest is not used.
void SplitTraceSwitch(std::string_view Rest, std::string& Name, std::string& Flags) {
  Name.clear();
  Flags.clear();
  int Word = 0;
  while (!Rest.empty() && Word < 2) {
    size_t Dot = Rest.find('.');
    std::string_view Part = Rest.substr(0, Dot);
    Rest = Dot == std::string_view::npos ? std::string_view() : Rest.substr(Dot + 1);
    if (Part.empty()) continue;
    (Word++ == 0 ? Name : Flags) = std::string(Part);
  }
}

}  // namespace

TZuRunParameters::TZuRunParameters(const std::vector<std::string>& Args, bool bStartMinimized)
    : FArgs(Args) {
  Parse(bStartMinimized);
}

TZuRunParameters::TZuRunParameters(const std::vector<std::string>& Args) : FArgs(Args) {
  Parse(Configuration != nullptr && Configuration->StartMinimized().AsBoolean());
}

void TZuRunParameters::Parse(bool bStartMinimized) {
  FMinimizeOnStartup = bStartMinimized;

  for (size_t I = 1; I < FArgs.size(); ++I) {
    const std::string& Arg = FArgs[I];
    if (LumStartsWithNoCase(Arg, "-m")) {
      FMinimizeOnStartup = true;
    } else if (LumSameTextAscii(Arg, "-i1")) {
      FOutlookAutomation = true;
    } else if (LumSameTextAscii(Arg, "-i2")) {
      FOutlookVTable = true;
    } else if (LumSameTextAscii(Arg, "-p")) {
      FPrivateFeatures = true;
    } else if (LumSameTextAscii(Arg, "-sendlogs")) {
      FSendLogs = true;
    } else if (LumStartsWithNoCase(Arg, "-t")) {
      std::string Name;
      std::string Flags;
      SplitTraceSwitch(std::string_view(Arg).substr(2), Name, Flags);
      AddTrace(Name, Flags);
    }
  }

  // The catalog switch is found in the argument text, not among the arguments: everything
  // after " -o" is the name, blanks and later switches included, so an unquoted name with
  // blanks works. The program's own path is not searched: a folder whose name holds " -o"
  // must not be taken for the switch.
  std::string Text;
  for (size_t I = 1; I < FArgs.size(); ++I) Text += " " + FArgs[I];
  for (size_t P = 0; P + 3 <= Text.size(); ++P) {
    if (Text[P] == ' ' && Text[P + 1] == '-' && (Text[P + 2] == 'o' || Text[P + 2] == 'O')) {
      FCatalogName =
          LumTrim(LeadingChars(std::string_view(Text).substr(P + 3), C_MaxCatalogName));
      break;
    }
  }
}

void TZuRunParameters::AddTrace(const std::string& Name, const std::string& Flags) {
  FTraceList.push_back(Name);
  FTraceParamList.push_back(Flags);
}

bool TZuRunParameters::IsTraceActive(const std::string& Name) const {
  for (const std::string& Trace : FTraceList)
    if (LumSameTextAscii(Trace, Name)) return true;
  return false;
}

std::string TZuRunParameters::GetTraceParams(const std::string& Name) const {
  for (size_t I = 0; I < FTraceList.size(); ++I)
    if (LumSameTextAscii(FTraceList[I], Name)) return FTraceParamList[I];
  return {};
}

std::string TZuRunParameters::ParamStr(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FArgs.size()) return {};
  return FArgs[static_cast<size_t>(Index)];
}

std::string TZuRunParameters::CommandLine() const {
  std::string Line;
  for (size_t I = 0; I < FArgs.size(); ++I) {
    if (I > 0) Line += ' ';
    const std::string& Arg = FArgs[I];
    if (Arg.empty() || Arg.find(' ') != std::string::npos)
      Line += '"' + Arg + '"';
    else
      Line += Arg;
  }
  return Line;
}

bool TZuRunParameters::IsCommandMode() const {
  return FArgs.size() > 1 && (FArgs[1] == "-c" || FArgs[1] == "-C");
}

void InitializeZuRunParameters(const std::vector<std::string>& Args) {
  FinalizeZuRunParameters();
  RunParameters = new TZuRunParameters(Args);
}

void InitializeZuRunParameters(int argc, const char* const* argv) {
  std::vector<std::string> Args;
  for (int I = 0; I < argc; ++I) Args.emplace_back(argv[I] != nullptr ? argv[I] : "");
  InitializeZuRunParameters(Args);
}

void FinalizeZuRunParameters() {
  delete RunParameters;
  RunParameters = nullptr;
}
