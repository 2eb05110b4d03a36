// The bridge's record engine fed the request blocks a faulty or hostile program could write
// into the shared memory: each input is a few calls (fuzz/FuzzRorFormat.h) on a fresh engine.
// The block is a heap array of exactly the shared memory object's size, so a read past the
// object is one the sanitizer reports. Files are made only in a private folder: each input
// starts by setting the engine's directory to it, a set-directory call of the input sets it
// again, and the file names of open and create have their "/", "\" and "." made "_", so every
// path stays inside it. (The working folder stays libFuzzer's: its corpus and findings.)
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Prj/RORarido/RorEngine.h"
#include "ZuS/Db/BtrBridgeBlock.h"

namespace fs = std::filesystem;

namespace {

fs::path GFolder;
uint8_t* GBlock = nullptr;
constexpr int C_MaxCalls = 16;
constexpr uint16_t C_OpOpen = 0, C_OpCreate = 14, C_OpSetDirectory = 17;

// The operation without its lock bias or concurrent-transaction offset, as the engine reads it.
uint16_t BaseOp(uint16_t Op) {
  if (Op >= 1000 && Op < 1100) Op = uint16_t(Op - 1000);
  if (Op >= 100 && Op < 500) Op = uint16_t(Op % 100);
  return Op;
}

void SetKeyText(const std::string& Text) {
  uint8_t* Key = GBlock + C_BtrBlockKeyBuffer;
  std::memset(Key, 0, C_BtrKeyBufferSize);
  std::memcpy(Key, Text.data(), std::min(Text.size(), C_BtrKeyBufferReturned));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char Folder[] = "/tmp/kf-fuzz-ror-XXXXXX";
  if (!mkdtemp(Folder)) abort();
  GFolder = Folder;
  std::atexit([] {
    std::error_code Ec;
    fs::remove_all(GFolder, Ec);
  });
  GBlock = new uint8_t[ValueMemMapSize];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Size) {
  std::memset(GBlock, 0, ValueMemMapSize);
  std::memcpy(GBlock + C_BtrBlockClientId, "KFfuzzclient0001", C_BtrClientIdSize);
  {
    TRorEngine Engine;
    BtrPutU16(GBlock + C_BtrBlockOpCode, C_OpSetDirectory);
    SetKeyText(GFolder.string());
    Engine.Execute(GBlock);
    size_t At = 0;
    for (int Call = 0; Call < C_MaxCalls && At + 8 <= Size; ++Call) {
      const uint16_t Op = BtrGetU16(Input + At);
      const uint8_t KeyNumber = Input[At + 2];
      const int32_t DataLength = BtrGetI32(Input + At + 3);
      const size_t KeyLength = Input[At + 7];
      At += 8;
      if (At + KeyLength + 2 > Size) break;
      uint8_t* Key = GBlock + C_BtrBlockKeyBuffer;
      std::memset(Key, 0, C_BtrKeyBufferSize);
      std::memcpy(Key, Input + At, KeyLength);
      At += KeyLength;
      const uint16_t Base = BaseOp(Op);
      if (Base == C_OpSetDirectory) {
        SetKeyText(GFolder.string());
      } else if (Base == C_OpOpen || Base == C_OpCreate) {
        for (size_t I = 0; I < KeyLength && Key[I]; ++I)
          if (Key[I] == '/' || Key[I] == '\\' || Key[I] == '.') Key[I] = '_';
      }
      const size_t DataBytes = std::min<size_t>(BtrGetU16(Input + At), Size - At - 2);
      At += 2;
      std::memset(GBlock + C_BtrBlockData, 0, size_t(C_BtrMaxDataLength));
      std::memcpy(GBlock + C_BtrBlockData, Input + At, std::min<size_t>(DataBytes, size_t(C_BtrMaxDataLength)));
      At += DataBytes;
      BtrPutU16(GBlock + C_BtrBlockOpCode, Op);
      BtrPutI32(GBlock + C_BtrBlockDataLength, DataLength);
      GBlock[C_BtrBlockKeyLength] = 255;
      GBlock[C_BtrBlockKeyNumber] = KeyNumber;
      Engine.Execute(GBlock);
    }
  }
  std::error_code Ec;
  for (const fs::directory_entry& E : fs::directory_iterator(GFolder, Ec)) fs::remove_all(E.path(), Ec);
  return 0;
}
