#include "ZuW/SeGlobal.h"

#include <filesystem>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuRunParameters.h"
#include "ZuW/SeWordList.h"

const TteSeFields teSeBodyFields{seFieldBody};
const TteSeFields teSeSubjectFields{seFieldSubject};
const TteSeFields teSeNameAddressFields{seFieldAddresses, seFieldNames};
const TteSeFields teSeAttachmentFields{seFieldAttachmentInfo};

namespace {

bool TraceActive(const char* Name) { return RunParameters && RunParameters->IsTraceActive(Name); }

// The first blank-separated token of the text.
std::u16string FirstToken(const std::u16string& Text) {
  const size_t End = Text.find(u' ');
  return End == std::u16string::npos ? Text : Text.substr(0, End);
}

}  // namespace

TSeSearchDebug::TSeSearchDebug() = default;

TSeSearchDebug::~TSeSearchDebug() = default;

void TSeSearchDebug::OpenLog(const std::string& FileName, bool bAppend) {
  const std::filesystem::path Path =
      std::filesystem::path(TLumEnvironment::Instance().FLogDataPath) / FileName;
  std::error_code Ignored;
  std::filesystem::create_directories(Path.parent_path(), Ignored);
  FDebugStream = std::make_unique<std::ofstream>(
      Path, std::ios::binary | (bAppend ? std::ios::app : std::ios::trunc));
  if (!*FDebugStream) {
    FDebugStream.reset();
    throw ELumError("Cannot create file \"" + Path.string() + "\".");
  }
}

std::u16string TSeSearchDebug::ParseSearchPhrase(const std::u16string& Phrase) {
  if (!TraceActive("Search")) return Phrase;
  const std::u16string Given = Phrase;
  std::u16string Rest = Phrase;
  for (;;) {
    const std::u16string Token = FirstToken(Rest);
    if (Token.empty()) break;
    if (Token == C_SeDebugSearchLogic) DebugFlags.Include(seDebugSearchLogic);
    else if (Token == C_SeDebugWordDecoding) DebugFlags.Include(seDebugWordDecoding);
    else if (Token == C_SeDebugWordIntegrity) DebugFlags.Include(seDebugWordIntegrity);
    else if (Token == C_SeDebugMessageIntegrity) DebugFlags.Include(seDebugMessageIntegrity);
    else break;
    // The token and the one character behind it.
    Rest.erase(0, std::min(Rest.size(), Token.size() + 1));
  }
  if (!DebugFlags.Empty()) {
    OpenLog("SearchDebug.log", false);
    Write("Search phrase: " + Encode(Given) + "\r\n");
    if (DebugFlags.Contains(seDebugWordIntegrity)) {
      FWordToTrace = FirstToken(Rest);
      Write("Validate word integrity for: " + Encode(FWordToTrace) + "\r\n");
    }
  }
  return Rest;
}

void TSeSearchDebug::ReadWordIndexRunParameters() {
  if (!TraceActive("WordEncoding")) return;
  const std::string Word = RunParameters->GetTraceParams("WordEncoding");
  if (Word.empty()) return;
  DebugFlags.Include(seDebugWordEncoding);
  // Lower-cased as the index lower-cases its words, so the traced word is the indexed one.
  FWordToTrace = Utf8ToUtf16(Word);
  SeLowerCaseW(FWordToTrace.data(), static_cast<int>(FWordToTrace.size()), FWordToTrace.data());
  OpenLog("WordIndexDebug.log", true);
  if (FDebugStream->tellp() > 0) Write("\r\n\r\n");
  Write("Word encoding for: " + Word + "\r\n");
}

void TSeSearchDebug::Write(const std::string& Text1, const std::string& Text2) {
  if (!FDebugStream) return;
  *FDebugStream << Text1;
  if (!Text2.empty()) *FDebugStream << Text2;
  FDebugStream->flush();
}

std::string TSeSearchDebug::Encode(const std::u16string& Text) {
  static constexpr char C_Hex[] = "0123456789ABCDEF";
  std::string Result;
  Result.reserve(Text.size());
  for (char16_t U : Text) {
    if (U == C_Ampersand) {
      Result += "&&";
    } else if (U < 128) {
      Result += static_cast<char>(U);
    } else if (U == C_Nbsp) {
      Result += ' ';
    } else {
      std::string Digits;
      for (unsigned V = U; V != 0; V >>= 4) Digits.insert(Digits.begin(), C_Hex[V & 0xF]);
      Result += "&" + Digits + ";";
    }
  }
  return Result;
}
