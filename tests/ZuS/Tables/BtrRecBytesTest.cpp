#include "ZuS/Tables/BtrRecBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

}  // namespace

// The stored records are read by other builds and by old catalogs: every field must come out
// low byte first, whatever the sign or the platform.
TEST(TBtrRecBytes, WritesFieldsLowByteFirstAndReadsThemBack) {
  std::array<uint8_t, 8> B{};

  TBtrRecBytes::PutI32(B.data(), -2);
  EXPECT_EQ(Bytes(B.data(), 4), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF})) << "negative";
  EXPECT_EQ(TBtrRecBytes::GetI32(B.data()), -2);
  EXPECT_EQ(TBtrRecBytes::GetU32(B.data()), 0xFFFFFFFEu);

  TBtrRecBytes::PutU32(B.data(), 0x80000001u);
  EXPECT_EQ(Bytes(B.data(), 4), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x80})) << "high bit";
  EXPECT_EQ(TBtrRecBytes::GetI32(B.data()), static_cast<int32_t>(0x80000001u));

  TBtrRecBytes::PutU16(B.data(), 0xBEEF);
  EXPECT_EQ(Bytes(B.data(), 2), (std::vector<uint8_t>{0xEF, 0xBE}));
  EXPECT_EQ(TBtrRecBytes::GetU16(B.data()), 0xBEEF);

  // A date-time as the IEEE 754 bits of the double: 1.0 is 3FF0000000000000.
  TBtrRecBytes::PutF64(B.data(), 1.0);
  EXPECT_EQ(Bytes(B.data(), 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  for (double V : {45321.123456789, -0.0, 1e-300}) {
    TBtrRecBytes::PutF64(B.data(), V);
    const double Back = TBtrRecBytes::GetF64(B.data());
    EXPECT_EQ(std::signbit(Back), std::signbit(V)) << V;
    EXPECT_EQ(Back, V);
  }
}

TEST(TBtrRecBytes, KeepsUtf16TextsAsTheirCodeUnits) {
  const std::u16string Text = u"A\u00e9\U0001F4E7";  // a surrogate pair stays two units
  const std::string Stored = TBtrRecBytes::U16ToBytes(Text);
  EXPECT_EQ(Stored, std::string("A\0\xE9\0\x3D\xD8\xE7\xDC", 8));
  const auto* P = reinterpret_cast<const uint8_t*>(Stored.data());
  EXPECT_EQ(TBtrRecBytes::BytesToU16(P, Stored.size()), Text);
  EXPECT_EQ(TBtrRecBytes::BytesToU16(P, 3), u"A") << "an odd last byte is no code unit";
  EXPECT_EQ(TBtrRecBytes::BytesToU16(nullptr, 0), u"");
  EXPECT_EQ(TBtrRecBytes::FieldToString(nullptr, 0), "") << "an empty slot has no pointer";
  EXPECT_EQ(TBtrRecBytes::FieldToString(P, 3), std::string("A\0\xE9", 3));
}

// The tables that cut an over-long text must cut it to what a field's 16-bit length holds, on
// a whole code unit: a wrapped length would damage every field after it.
TEST(TBtrRecBytes, CutsTextsToWhatOneFieldHolds) {
  struct Case {
    size_t Units;
    size_t StoredBytes;
    const char* Why;
  };
  const Case Cases[] = {
      {32767, 65534, "the longest UTF-16 text that fits"},
      {32768, 65534, "one unit more is cut to whole units"},
      {100000, 65534, "a text far too long"},
      {0, 0, "an empty text"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TBtrRecBytes::U16ToFieldBytes(std::u16string(C.Units, u'x')).size(), C.StoredBytes)
        << C.Why;
  EXPECT_EQ(TBtrRecBytes::CutToField(std::string(65535, 'a')).size(), 65535u);
  EXPECT_EQ(TBtrRecBytes::CutToField(std::string(65536, 'a')).size(), 65535u);
  EXPECT_EQ(TBtrRecBytes::CutToField("entry"), "entry");
}
