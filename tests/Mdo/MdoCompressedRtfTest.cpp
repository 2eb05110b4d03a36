/*
 * Exercises the decoding of compressed RTF, both from strings and through a stream wrapper. Input
 * is either a fixed hex example or the output of a small test writer, which the tests then patch
 * at known header offsets to contradict the data. The offsets used are 0 for the size of what
 * follows, 4 for the RTF size and 8 for the form marker, with the data starting at byte 16.
 */
#include "Mdo/MdoCompressedRtf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/Mdo/MdoRtfTestEncoder.h"

namespace {

// Takes two digits per byte, so "2d00" gives 2D 00. A lone last digit is dropped, and stoi throws
// when a pair does not begin with a hex digit.
std::string FromHex(std::string_view Hex) {
  std::string Out;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) Out.push_back(static_cast<char>(std::stoi(std::string(Hex.substr(I, 2)), nullptr, 16)));
  return Out;
}

// Overwrites four existing bytes, lowest first: 10 becomes 0A 00 00 00. S must already reach At +
// 4, since nothing is appended.
void PutLe32(std::string& S, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) S[At + I] = static_cast<char>((V >> (8 * I)) & 0xFF);
}

std::string ReadAll(IStream& Stream) {
  std::string Out;
  char Buffer[100];
  for (;;) {
    ULONG Done = 0;
    if (Stream.Read(Buffer, sizeof Buffer, Done) != S_OK || Done == 0) return Out;
    Out.append(Buffer, Done);
  }
}

}  // namespace

TEST(MdoCompressedRtf, DecodesTheWorkedExampleOfTheFormat) {
  // The example of the format's public description: a short RTF whose second half repeats
  // prologue text, compressed by another writer.
  const std::string Compressed = FromHex(
      "2d0000002b0000004c5a4675f1c5c7a703000a007263706731323542320af32068656c090020627705b06c647d"
      "0a800fa0");
  std::string Rtf;
  ASSERT_EQ(DecompressRtf(Compressed, Rtf), S_OK);
  EXPECT_EQ(Rtf, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
}

TEST(MdoCompressedRtf, RoundTripsThroughTheTestWriter) {
  struct Case { std::string Rtf; const char* Why; };
  std::string Long;
  // 7919 and 1000 share no factor, so the 800 numbers differ (0, 919, 838, ...) and the lines
  // cannot match as a whole. At 20 to 22 bytes a line, the text is several times the 4096 bytes of
  // the dictionary.
  for (int I = 0; I < 800; ++I) Long += "{\\pard line " + std::to_string(I * 7919 % 1000) + "\\par}\r\n";
  const Case Cases[] = {
      {"", "empty"},
      {"{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n", "prologue matches"},
      {std::string(300, 'a'), "a reference overlapping the bytes it writes"},
      {Long, "beyond the ring dictionary's size: offsets wrap"},
      {std::string("\0\xff\x80 binary", 10), "any byte"},
  };
  for (const Case& C : Cases) {
    std::string Rtf;
    ASSERT_EQ(DecompressRtf(CompressRtfForTest(C.Rtf), Rtf), S_OK) << C.Why;
    EXPECT_EQ(Rtf, C.Rtf) << C.Why;
  }
  // Makes sure the test writer really emits references; a writer of plain literals would pass the
  // round trips without testing them.
  EXPECT_LT(CompressRtfForTest(Long).size(), Long.size() / 2);
}

TEST(MdoCompressedRtf, ReadsTheStoredForm) {
  std::string Rtf;
  ASSERT_EQ(DecompressRtf(StoreRtfUncompressedForTest("{\\rtf1 plain}"), Rtf), S_OK);
  EXPECT_EQ(Rtf, "{\\rtf1 plain}");
  // A stored value cut short gives what is there.
  std::string Cut = StoreRtfUncompressedForTest("{\\rtf1 plain}");
  // Removes "in}", while the header still declares the full length.
  Cut.resize(Cut.size() - 3);
  ASSERT_EQ(DecompressRtf(Cut, Rtf), S_OK);
  EXPECT_EQ(Rtf, "{\\rtf1 pla");
}

TEST(MdoCompressedRtf, RejectsDataThatContradictsItsHeader) {
  const std::string Good = CompressRtfForTest("{\\rtf1\\ansi some text, some text}");
  struct Case { std::string Data; const char* Why; };
  std::string BadCrc = Good;
  // Byte 20 lies in the data behind the 16-byte header, so the header stays intact and the flipped
  // bit shows up in the checksum.
  BadCrc[20] = static_cast<char>(BadCrc[20] ^ 0x40);
  std::string BadMagic = Good;
  BadMagic[8] = 'X';
  std::string Truncated = Good.substr(0, Good.size() - 2);
  std::string SizeTooLarge = Good;
  PutLe32(SizeTooLarge, 0, 0xFFFFFFF0u);
  std::string SizeTooSmall = Good;
  // The size does not count its own four bytes, but it does count the other twelve of the header,
  // so 4 ends before the data begins.
  PutLe32(SizeTooSmall, 0, 4);
  const Case Cases[] = {
      {"", "empty"},
      {Good.substr(0, 15), "header cut short"},
      {BadCrc, "a changed byte fails the checksum"},
      {BadMagic, "unknown form"},
      {Truncated, "data cut short of its declared size"},
      {SizeTooLarge, "declared size beyond the data"},
      {SizeTooSmall, "declared size inside the header"},
  };
  for (const Case& C : Cases) {
    // Filled beforehand to prove that a failure empties the output.
    std::string Rtf = "stale";
    EXPECT_EQ(DecompressRtf(C.Data, Rtf), MAPI_E_CORRUPT_DATA) << C.Why;
    EXPECT_EQ(Rtf, "") << C.Why;
  }
}

TEST(MdoCompressedRtf, DeclaredRtfSizeBoundsTheOutput) {
  const std::string Text = "{\\rtf1\\ansi abcdefghijklmnopqrstuvwxyz}";
  std::string Smaller = CompressRtfForTest(Text);
  PutLe32(Smaller, 4, 10);
  std::string Rtf;
  ASSERT_EQ(DecompressRtf(Smaller, Rtf), S_OK);
  EXPECT_EQ(Rtf, Text.substr(0, 10));
  // A hostile size larger than the data can fill gives what the data holds, without
  // reserving the declared size.
  std::string Larger = CompressRtfForTest(Text);
  PutLe32(Larger, 4, 0xFFFFFFFFu);
  ASSERT_EQ(DecompressRtf(Larger, Rtf), S_OK);
  EXPECT_EQ(Rtf, Text);
  EXPECT_LT(Rtf.capacity(), 4096u);
}

TEST(MdoCompressedRtf, WrapsAStream) {
  TPlatMapiMemoryStream Compressed(CompressRtfForTest("{\\rtf1 wrapped}"));
  ULONG Done = 0;
  char Skip[3];
  Compressed.Read(Skip, 3, Done);  // read from the start whatever the position
  std::shared_ptr<IStream> Rtf;
  ASSERT_EQ(WrapCompressedRTFStream(&Compressed, 0, Rtf), S_OK);
  ASSERT_TRUE(Rtf);
  EXPECT_EQ(ReadAll(*Rtf), "{\\rtf1 wrapped}");

  // Rtf still holds the stream of the successful call, so the check below proves that a refused
  // call resets it.
  EXPECT_EQ(WrapCompressedRTFStream(&Compressed, MAPI_MODIFY, Rtf), MAPI_E_NO_SUPPORT);
  EXPECT_FALSE(Rtf);
  EXPECT_EQ(WrapCompressedRTFStream(nullptr, 0, Rtf), E_INVALIDARG);
  // Longer than a header, so it is not refused for being short: its first four bytes, "not ", read
  // as a size of 0x20746F6E.
  TPlatMapiMemoryStream Garbage("not compressed RTF at all");
  EXPECT_EQ(WrapCompressedRTFStream(&Garbage, 0, Rtf), MAPI_E_CORRUPT_DATA);
  EXPECT_FALSE(Rtf);
}

TEST(MdoCompressedRtf, RoundTripsEveryCorpusFile) {
  size_t Files = 0;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(KEPFIND_CORPORA)) {
    if (!Entry.is_regular_file()) continue;
    std::ifstream In(Entry.path(), std::ios::binary);
    std::stringstream Bytes;
    Bytes << In.rdbuf();
    std::string Rtf;
    ASSERT_EQ(DecompressRtf(CompressRtfForTest(Bytes.str()), Rtf), S_OK) << Entry.path();
    EXPECT_EQ(Rtf, Bytes.str()) << Entry.path();
    ++Files;
  }
  // Keeps the test from passing on a missing or nearly empty corpus.
  EXPECT_GT(Files, 20u);
}
