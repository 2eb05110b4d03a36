// The record engine of the bridge, driven the way the bridge program drives it: one request
// block at the start of a shared memory object of 18,000 bytes. The block here is a heap
// array of exactly that size, so a read past the object's end is one AddressSanitizer reports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Prj/RORarido/RorEngine.h"
#include "ZuS/Db/BtrBridgeBlock.h"
#include "tests/Support/KfTestEnv.h"

namespace {

constexpr uint16_t C_OpOpen = 0, C_OpCreate = 14, C_OpStat = 15;
constexpr int32_t C_StatusDataBufferLength = 22;

class TRorEngineTest : public testing::Test {
 protected:
  // One call: the key buffer holds Name, the data buffer Data, and the data length field says
  // DataLength (which a faulty caller may set past the bytes it sent).
  int32_t Call(uint16_t Op, const std::string& Name, const std::vector<uint8_t>& Data, int32_t DataLength,
               uint8_t KeyNumber = 0) {
    BtrPutU16(FBlock.get() + C_BtrBlockOpCode, Op);
    std::memset(FBlock.get() + C_BtrBlockData, 0, size_t(C_BtrMaxDataLength));
    if (!Data.empty()) std::memcpy(FBlock.get() + C_BtrBlockData, Data.data(), Data.size());
    BtrPutI32(FBlock.get() + C_BtrBlockDataLength, DataLength);
    std::memset(FBlock.get() + C_BtrBlockKeyBuffer, 0, C_BtrKeyBufferSize);
    std::memcpy(FBlock.get() + C_BtrBlockKeyBuffer, Name.data(), Name.size());
    FBlock[C_BtrBlockKeyLength] = 255;
    FBlock[C_BtrBlockKeyNumber] = KeyNumber;
    std::memcpy(FBlock.get() + C_BtrBlockClientId, "KFtestclient0001", C_BtrClientIdSize);
    FEngine.Execute(FBlock.get());
    return BtrGetI32(FBlock.get() + C_BtrBlockReturned);
  }
  int32_t ReturnedLength() const { return BtrGetI32(FBlock.get() + C_BtrBlockDataLength); }
  const uint8_t* ReturnedData() const { return FBlock.get() + C_BtrBlockData; }

  // A file specification (record length 12, page size 4096, one key) followed by one key of
  // one segment (bytes 1 to 4, unsigned binary), and Tail bytes after it.
  static std::vector<uint8_t> CreateBuffer(size_t Tail) {
    std::vector<uint8_t> B(32 + Tail, 0);
    BtrPutU16(B.data(), 12);
    BtrPutU16(B.data() + 2, 4096);
    BtrPutU16(B.data() + 4, 1);
    BtrPutU16(B.data() + 16, 1);  // position, 1-based
    BtrPutU16(B.data() + 18, 4);  // length
    B[26] = 14;                   // unsigned binary
    for (size_t I = 0; I < Tail; ++I) B[32 + I] = uint8_t(0xA0 + I);
    return B;
  }

  std::unique_ptr<uint8_t[]> FBlock{new uint8_t[ValueMemMapSize]()};
  TRorEngine FEngine;
  std::filesystem::path FFolder = KfTestEnv::MakeTempDir("ror");
};

// The specifications of a create are read from the data buffer; a data length past it is
// refused before a byte is read, as insert and update refuse it.
TEST_F(TRorEngineTest, CreateRefusesADataLengthPastTheDataBuffer) {
  struct Case {
    int32_t DataLength;
    int32_t Status;
    const char* Why;
  };
  const Case Cases[] = {
      {C_BtrMaxDataLength, 0, "the whole data buffer"},
      {C_BtrMaxDataLength + 1, C_StatusDataBufferLength, "one byte past the data buffer"},
      {int32_t(ValueMemMapSize - C_BtrBlockData) + 1, C_StatusDataBufferLength,
       "one byte past the shared memory object"},
      {1 << 24, C_StatusDataBufferLength, "far past the shared memory object"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    const std::string Name = (FFolder / ("F" + std::to_string(++N) + ".dat")).string();
    EXPECT_EQ(Call(C_OpCreate, Name, CreateBuffer(0), C.DataLength), C.Status) << C.Why;
    EXPECT_EQ(std::filesystem::exists(Name), C.Status == 0) << C.Why;
  }
}

// The key specifications are kept sixteen bytes a row; bytes after the last whole one are
// kept as sent, no more: the file's status gives back exactly the bytes of the create.
TEST_F(TRorEngineTest, CreateKeepsTheBytesAfterTheLastKeySpecificationExactly) {
  struct Case {
    size_t Tail;
    const char* Why;
  };
  const Case Cases[] = {
      {0, "whole specifications only"},
      {1, "one byte after the last specification"},
      {15, "fifteen bytes after it"},
      {16, "a whole row of bytes after it"},
      {17, "a row and one byte after it"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    const std::string Name = (FFolder / ("T" + std::to_string(++N) + ".dat")).string();
    const std::vector<uint8_t> Sent = CreateBuffer(C.Tail);
    ASSERT_EQ(Call(C_OpCreate, Name, Sent, int32_t(Sent.size())), 0) << C.Why;
    ASSERT_EQ(Call(C_OpOpen, Name, {}, 0), 0) << C.Why;
    ASSERT_EQ(Call(C_OpStat, "", {}, C_BtrMaxDataLength), 0) << C.Why;
    ASSERT_EQ(ReturnedLength(), int32_t(Sent.size())) << C.Why;
    EXPECT_EQ(std::vector<uint8_t>(ReturnedData() + 16, ReturnedData() + Sent.size()),
              std::vector<uint8_t>(Sent.begin() + 16, Sent.end()))
        << C.Why;
  }
}

}  // namespace
