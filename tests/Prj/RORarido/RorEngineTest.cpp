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

constexpr uint16_t C_OpOpen = 0, C_OpInsert = 2, C_OpGetEqual = 5, C_OpGetFirst = 12, C_OpCreate = 14,
                   C_OpStat = 15, C_OpGetNextExtended = 36, C_OpUpdateChunk = 53;
constexpr int32_t C_StatusEndOfFile = 9, C_StatusDataBufferLength = 22, C_StatusInvalidKeyLength = 29;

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

  // Makes the file of CreateBuffer(0) in the test's folder, opens it and inserts one record
  // of twelve 'a's.
  void OpenFileWithOneRecord(const std::string& FileName) {
    const std::string Name = (FFolder / FileName).string();
    const std::vector<uint8_t> Layout = CreateBuffer(0);
    ASSERT_EQ(Call(C_OpCreate, Name, Layout, int32_t(Layout.size())), 0);
    ASSERT_EQ(Call(C_OpOpen, Name, {}, 0), 0);
    ASSERT_EQ(Call(C_OpInsert, "", std::vector<uint8_t>(12, 'a'), 12), 0);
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

// A read by key takes the key's whole length from the 255 bytes of the key buffer, so a key
// longer than that is refused when the file is made: a hostile create followed by a read
// would otherwise read past the shared block. A key of exactly 255 bytes, in one segment or
// several, is made and found.
TEST_F(TRorEngineTest, CreateRefusesAKeyLongerThanTheKeyBuffer) {
  struct Case {
    std::vector<uint16_t> Segments;  // lengths, one key of these segments
    int32_t Status;
    const char* Why;
  };
  const Case Cases[] = {
      {{255}, 0, "one segment of 255 bytes"},
      {{200, 55}, 0, "two segments of 255 bytes together"},
      {{256}, C_StatusInvalidKeyLength, "one segment of 256 bytes"},
      {{200, 56}, C_StatusInvalidKeyLength, "two segments of 256 bytes together"},
      {{0xFFFF}, C_StatusInvalidKeyLength, "the largest segment length"},
      {std::vector<uint16_t>(100, 0x1000), C_StatusInvalidKeyLength, "many long segments"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    const std::string Name = (FFolder / ("K" + std::to_string(++N) + ".dat")).string();
    const uint16_t RecordLength = 300;
    std::vector<uint8_t> B(16 + 16 * C.Segments.size(), 0);
    BtrPutU16(B.data(), RecordLength);
    BtrPutU16(B.data() + 2, 4096);
    BtrPutU16(B.data() + 4, 1);
    uint16_t Position = 1;
    for (size_t I = 0; I < C.Segments.size(); ++I) {
      uint8_t* S = B.data() + 16 + 16 * I;
      BtrPutU16(S, Position);
      BtrPutU16(S + 2, C.Segments[I]);
      BtrPutU16(S + 4, I + 1 < C.Segments.size() ? 0x10 : 0);  // segmented but the last
      S[10] = 0;                                                // text
      Position = uint16_t(Position + C.Segments[I]);
    }
    ASSERT_EQ(Call(C_OpCreate, Name, B, int32_t(B.size())), C.Status) << C.Why;
    EXPECT_EQ(std::filesystem::exists(Name), C.Status == 0) << C.Why;
    if (C.Status != 0) continue;
    ASSERT_EQ(Call(C_OpOpen, Name, {}, 0), 0) << C.Why;
    std::vector<uint8_t> Record(RecordLength, 'r');
    ASSERT_EQ(Call(C_OpInsert, "", Record, RecordLength), 0) << C.Why;
    EXPECT_EQ(Call(C_OpGetEqual, std::string(255, 'r'), {}, C_BtrMaxDataLength), 0) << C.Why;
    EXPECT_EQ(ReturnedLength(), int32_t(RecordLength)) << C.Why;
  }
}

// A chunk update copies its bytes from the data buffer: a data length past the buffer is
// refused and the record stays as it was; within it the chunk is written.
TEST_F(TRorEngineTest, UpdateChunkRefusesADataLengthPastTheDataBuffer) {
  ASSERT_NO_FATAL_FAILURE(OpenFileWithOneRecord("C.dat"));
  // A direct chunk at offset 12 (the record's end), as long as the data length allows.
  std::vector<uint8_t> Chunk(24, 'c');
  BtrPutI32(Chunk.data(), 0);
  BtrPutI32(Chunk.data() + 4, 1);
  BtrPutI32(Chunk.data() + 8, 12);
  BtrPutI32(Chunk.data() + 12, 0x7FFFFFFF);
  struct Case {
    int32_t DataLength;
    int32_t Status;
    size_t RecordAfter;
    const char* Why;
  };
  const Case Cases[] = {
      {int32_t(ValueMemMapSize - C_BtrBlockData) + 100, C_StatusDataBufferLength, 12, "past the shared memory object"},
      {C_BtrMaxDataLength + 1, C_StatusDataBufferLength, 12, "one byte past the data buffer"},
      {24, 0, 16, "four bytes of chunk"},
  };
  for (const Case& C : Cases) {
    ASSERT_EQ(Call(C_OpGetFirst, "", {}, C_BtrMaxDataLength), 0) << C.Why;
    EXPECT_EQ(Call(C_OpUpdateChunk, "", Chunk, C.DataLength), C.Status) << C.Why;
    ASSERT_EQ(Call(C_OpGetFirst, "", {}, C_BtrMaxDataLength), 0) << C.Why;
    EXPECT_EQ(ReturnedLength(), int32_t(C.RecordAfter)) << C.Why;
  }
}

// An extended read's filter term may be of no bytes (a hostile or faulty caller's): it
// compares equal, so every record passes an "equal" term of no bytes.
TEST_F(TRorEngineTest, AnExtendedReadTermOfNoBytesComparesEqual) {
  ASSERT_NO_FATAL_FAILURE(OpenFileWithOneRecord("E.dat"));
  ASSERT_EQ(Call(C_OpInsert, "", std::vector<uint8_t>(12, 'b'), 12), 0);
  ASSERT_EQ(Call(C_OpGetFirst, "", {}, C_BtrMaxDataLength), 0);
  // Header (length, "UC", no reject limit, one term), the term (text, 0 bytes at offset 0,
  // equal, last), then up to ten records of one field (4 bytes at offset 0).
  std::vector<uint8_t> D(8 + 7 + 4 + 4, 0);
  BtrPutU16(D.data(), uint16_t(D.size()));
  D[2] = 'U';
  D[3] = 'C';
  BtrPutU16(D.data() + 6, 1);
  D[8 + 5] = 1;
  BtrPutU16(D.data() + 15, 10);
  BtrPutU16(D.data() + 17, 1);
  BtrPutU16(D.data() + 19, 4);
  EXPECT_EQ(Call(C_OpGetNextExtended, "", D, C_BtrMaxDataLength), C_StatusEndOfFile);
  EXPECT_EQ(BtrGetU16(ReturnedData()), 2);
}

// Nothing is copied from an empty list: a file made with no keys gives its status (the file's
// sixteen-byte header alone), and a record truncated to no bytes is read back as no bytes.
TEST_F(TRorEngineTest, AFileWithoutKeysAndARecordOfNoBytesAreReadBack) {
  const std::string Bare = (FFolder / "Bare.dat").string();
  std::vector<uint8_t> Header(16, 0);
  BtrPutU16(Header.data(), 12);
  BtrPutU16(Header.data() + 2, 4096);
  ASSERT_EQ(Call(C_OpCreate, Bare, Header, 16), 0);
  ASSERT_EQ(Call(C_OpOpen, Bare, {}, 0), 0);
  ASSERT_EQ(Call(C_OpStat, "", {}, C_BtrMaxDataLength), 0);
  EXPECT_EQ(ReturnedLength(), 16);

  ASSERT_NO_FATAL_FAILURE(OpenFileWithOneRecord("Empty.dat"));
  ASSERT_EQ(Call(C_OpGetFirst, "", {}, C_BtrMaxDataLength), 0);
  std::vector<uint8_t> Truncate(8, 0);
  BtrPutI32(Truncate.data(), int32_t(0x80000004u));  // truncate at offset 0
  ASSERT_EQ(Call(C_OpUpdateChunk, "", Truncate, 8), 0);
  ASSERT_EQ(Call(C_OpGetFirst, "", {}, C_BtrMaxDataLength), 0);
  EXPECT_EQ(ReturnedLength(), 0);
}

}  // namespace
