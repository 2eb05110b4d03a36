#include "ZuW/SeGlobal.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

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

// ---- TSeArena ----------------------------------------------------------------------------------

namespace {

// The records kept in arenas hold nothing wider than 8 bytes (pointers, doubles, 32-bit
// numbers); a coarser alignment would pad each search result by a quarter.
constexpr size_t C_ArenaAlignment = 8;

// Never destroyed: an arena may still give blocks back while the process ends, and blocks
// held here at exit are still reachable, not leaks.
struct TSpareStore {
  std::mutex Mutex;
  std::vector<uint8_t*> Blocks;
};

TSpareStore& Spare() {
  static TSpareStore* Store = new TSpareStore;
  return *Store;
}

uint8_t* NewBlock(size_t Size) {
  return static_cast<uint8_t*>(::operator new(Size, std::align_val_t{C_ArenaAlignment}));
}

void DeleteBlock(uint8_t* Block) { ::operator delete(Block, std::align_val_t{C_ArenaAlignment}); }

}  // namespace

void* TSeArena::GetMem(uint32_t Size) {
  const size_t Rounded = (size_t(Size) + C_ArenaAlignment - 1) & ~(C_ArenaAlignment - 1);
  if (Rounded > C_BlockSize) {
    FLargeBlocks.reserve(FLargeBlocks.size() + 1);
    FLargeBlocks.push_back(NewBlock(Rounded));
    FLargeBytes += int64_t(Rounded);
    return FLargeBlocks.back();
  }
  if (FBytesAvailable < Rounded || !FNext) {
    FBlocks.reserve(FBlocks.size() + 1);
    uint8_t* Block = nullptr;
    {
      TSpareStore& Store = Spare();
      std::lock_guard<std::mutex> Lock(Store.Mutex);
      if (!Store.Blocks.empty()) {
        Block = Store.Blocks.back();
        Store.Blocks.pop_back();
      }
    }
    if (!Block) Block = NewBlock(C_BlockSize);
    FBlocks.push_back(Block);
    FNext = Block;
    FBytesAvailable = C_BlockSize;
  }
  void* Result = FNext;
  FNext += Rounded;
  FBytesAvailable -= Rounded;
  return Result;
}

void* TSeArena::AllocMem(uint32_t Size) {
  void* p = GetMem(Size);
  std::memset(p, 0, Size);
  return p;
}

void TSeArena::Clear() {
  for (uint8_t* Block : FLargeBlocks) DeleteBlock(Block);
  FLargeBlocks.clear();
  FLargeBytes = 0;
  if (!FBlocks.empty()) {
    TSpareStore& Store = Spare();
    std::lock_guard<std::mutex> Lock(Store.Mutex);
    for (uint8_t* Block : FBlocks) {
      if (Store.Blocks.size() * C_BlockSize < C_MaxSpareBytes) {
        Store.Blocks.push_back(Block);
      } else {
        DeleteBlock(Block);
      }
    }
  }
  FBlocks.clear();
  FNext = nullptr;
  FBytesAvailable = 0;
}

int64_t TSeArena::GetMemUsed() const {
  return int64_t(FBlocks.size()) * C_BlockSize - int64_t(FBytesAvailable) + FLargeBytes;
}

void TSeArena::FreeSpareBlocks() {
  TSpareStore& Store = Spare();
  std::lock_guard<std::mutex> Lock(Store.Mutex);
  for (uint8_t* Block : Store.Blocks) DeleteBlock(Block);
  Store.Blocks.clear();
  Store.Blocks.shrink_to_fit();
}

size_t TSeArena::SpareBlockCount() {
  TSpareStore& Store = Spare();
  std::lock_guard<std::mutex> Lock(Store.Mutex);
  return Store.Blocks.size();
}
