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

// The packed records put fields at odd offsets (the subject record's folder id at 11): a field
// is written and read there whole, and the bytes beside it stay as they were.
TEST(TBtrRecBytes, WritesOnlyItsOwnBytesAtAnyOffset) {
  struct TrCase {
    const char* Name;
    size_t Width;
    void (*Put)(uint8_t*);
    bool (*ReadsBack)(const uint8_t*);
    std::vector<uint8_t> Expected;
  };
  const TrCase Cases[] = {
      {"U16",
       2,
       [](uint8_t* p) { TBtrRecBytes::PutU16(p, 0x1234); },
       [](const uint8_t* p) { return TBtrRecBytes::GetU16(p) == 0x1234; },
       {0x34, 0x12}},
      {"U32",
       4,
       [](uint8_t* p) { TBtrRecBytes::PutU32(p, 0x01020304u); },
       [](const uint8_t* p) { return TBtrRecBytes::GetU32(p) == 0x01020304u; },
       {0x04, 0x03, 0x02, 0x01}},
      {"I32",
       4,
       [](uint8_t* p) { TBtrRecBytes::PutI32(p, -0x01020304); },
       [](const uint8_t* p) { return TBtrRecBytes::GetI32(p) == -0x01020304; },
       {0xFC, 0xFC, 0xFD, 0xFE}},
      {"F64",
       8,
       [](uint8_t* p) { TBtrRecBytes::PutF64(p, -2.5); },
       [](const uint8_t* p) { return TBtrRecBytes::GetF64(p) == -2.5; },
       {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
  };
  for (const TrCase& C : Cases) {
    for (size_t Offset : {0u, 1u, 3u, 5u, 11u}) {
      std::array<uint8_t, 24> B;
      B.fill(0xAA);
      C.Put(B.data() + Offset);
      EXPECT_EQ(Bytes(B.data() + Offset, C.Width), C.Expected) << C.Name << " at " << Offset;
      EXPECT_TRUE(C.ReadsBack(B.data() + Offset)) << C.Name << " at " << Offset;
      for (size_t i = 0; i < B.size(); ++i) {
        if (i >= Offset && i < Offset + C.Width) continue;
        EXPECT_EQ(B[i], 0xAA) << C.Name << " at " << Offset << " touched byte " << i;
      }
    }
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

// The tables that cut an over-long text must cut it to what a field's 16-bit length holds,
// and at a whole character: a wrapped length would damage every field after it, and half a
// character would be a text no reader can take (a lone surrogate, a cut UTF-8 sequence).
TEST(TBtrRecBytes, CutsTextsToWhatOneFieldHoldsAtAWholeCharacter) {
  const std::u16string Mail = u"\U0001F4E7";  // one character, two code units
  struct U16Case {
    std::u16string Text;
    std::u16string Kept;
    const char* Why;
  };
  auto Pairs = [&](size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i) s += Mail;
    return s;
  };
  const U16Case U16Cases[] = {
      {std::u16string(32767, u'x'), std::u16string(32767, u'x'), "the longest text that fits"},
      {std::u16string(32768, u'x'), std::u16string(32767, u'x'), "one unit more is cut"},
      {Pairs(20001), Pairs(16383), "40,002 units of pairs: the pair the room splits goes whole"},
      {u"a" + Pairs(20000), u"a" + Pairs(16383), "a pair that ends right at the room stays"},
      {std::u16string(32766, u'x') + u"\xDC00yz", std::u16string(32766, u'x') + u"\xDC00",
       "a lone second half is no pair to keep whole: cut where the room ends"},
      {u"", u"", "an empty text"},
  };
  for (const U16Case& C : U16Cases) {
    const std::u16string Cut = TBtrRecBytes::CutU16ToField(C.Text);
    EXPECT_EQ(Cut.size(), C.Kept.size()) << C.Why;
    EXPECT_TRUE(Cut == C.Kept) << C.Why;
  }

  // UTF-8: the euro sign is 3 bytes, the mail sign 4.
  const std::string Euro = "\xE2\x82\xAC";
  const std::string MailUtf8 = "\xF0\x9F\x93\xA7";
  struct Utf8Case {
    std::string Text;
    size_t KeptBytes;
    const char* Why;
  };
  const Utf8Case Utf8Cases[] = {
      {std::string(65535, 'a'), 65535, "the longest text that fits"},
      {std::string(65536, 'a'), 65535, "one byte more is cut"},
      {std::string(65534, 'a') + Euro, 65534, "a sequence cut after its lead byte goes whole"},
      {std::string(65533, 'a') + Euro, 65533, "... and cut after its second byte"},
      {std::string(65532, 'a') + Euro + "b", 65535, "a sequence that ends at the room stays"},
      {std::string(65532, 'a') + MailUtf8, 65532, "a 4-byte sequence cut before its last byte"},
      {std::string(65530, 'a') + std::string(10, '\x80'), 65535,
       "bytes that are no UTF-8 are cut where the room ends"},
  };
  for (const Utf8Case& C : Utf8Cases) {
    const std::string Cut = TBtrRecBytes::CutUtf8ToField(C.Text);
    EXPECT_EQ(Cut.size(), C.KeptBytes) << C.Why;
    EXPECT_EQ(Cut, C.Text.substr(0, C.KeptBytes)) << C.Why;
  }

  // Bytes that are no text: cut where the room ends, or at whole 32-bit ids.
  EXPECT_EQ(TBtrRecBytes::CutToField(std::string(65535, 'a')).size(), 65535u);
  EXPECT_EQ(TBtrRecBytes::CutToField(std::string(65536, 'a')).size(), 65535u);
  EXPECT_EQ(TBtrRecBytes::CutToField(std::string(70000, 'a'), 4).size(), 65532u);
  EXPECT_EQ(TBtrRecBytes::CutToField("entry"), "entry");
}
