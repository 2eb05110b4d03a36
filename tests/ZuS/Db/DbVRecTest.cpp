/*
 * Checks how TDbVRec packs a record's fields into one byte string and splits it again. The string
 * is a slot count, one presence bit per slot, then a 16-bit length and the data for each field
 * present. Pack and Unpack wrap CombineFields and SeparateFields so that the tests can compare
 * plain byte vectors. Split fields are pointers into the packed block, so the block has to outlive
 * them. Damaged strings must end in ELumException with the fields before the damage still
 * readable. The last test covers the process-wide memory of damage already reported.
 */
#include "ZuS/Db/DbVRec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lum/LumException.h"

namespace {

// One field as the table classes pass it: raw bytes, or UTF-16 code units (little-endian on
// this platform, which is the stored order).
using TBytes = std::vector<uint8_t>;

TBytes Bytes(const std::string& S) { return TBytes(S.begin(), S.end()); }
// Puts the low byte of each code unit first whatever the host's byte order: U+6771 becomes 0x71,
// 0x67.
TBytes Bytes(const std::u16string& S) {
  TBytes B(S.size() * 2);
  for (size_t I = 0; I < S.size(); ++I) {
    B[2 * I] = static_cast<uint8_t>(S[I] & 0xFF);
    B[2 * I + 1] = static_cast<uint8_t>(S[I] >> 8);
  }
  return B;
}
// Length counts bytes, as the record stores it, so the string gets half as many code units and an
// odd last byte would be dropped.
std::u16string Utf16(const uint8_t* p, uint16_t Length) {
  std::u16string S(Length / 2, u'\0');
  for (size_t I = 0; I < S.size(); ++I)
    S[I] = static_cast<char16_t>(p[2 * I] | (p[2 * I + 1] << 8));
  return S;
}

// Packs the fields and returns the packed bytes (exactly iBufferLength of them).
TBytes Pack(const std::vector<TBytes>& Fields) {
  std::vector<const void*> Pointers;
  std::vector<uint16_t> Lengths;
  for (const TBytes& F : Fields) {
    // An empty field goes in as a null pointer with length 0. Null with any other length is
    // refused, as RefusesFieldArraysItCannotPack shows.
    Pointers.push_back(F.empty() ? nullptr : F.data());
    // Lengths are 16-bit, so a test field may hold at most 65535 bytes; 65536 would wrap to 0 and
    // pack as empty.
    Lengths.push_back(static_cast<uint16_t>(F.size()));
  }
  std::unique_ptr<uint8_t[]> Buffer;
  int32_t Length = -1;
  TDbVRec VRec;
  VRec.CombineFields(Buffer, Length, Pointers, Lengths);
  return TBytes(Buffer.get(), Buffer.get() + Length);
}

// Owns only the two arrays. The pointers lead into the block that Unpack leaves in its Holder
// argument, so Field may be called only while that holder is alive.
struct TUnpacked {
  std::vector<const uint8_t*> Pointers;
  std::vector<uint16_t> Lengths;
  TBytes Field(size_t I) const { return TBytes(Pointers[I], Pointers[I] + Lengths[I]); }
};

// Splits Packed, held in a heap block of exactly its size so that the address sanitizer
// catches any read behind it. Throws what SeparateFields throws.
TUnpacked Unpack(const TBytes& Packed, size_t FieldCount, std::unique_ptr<uint8_t[]>& Holder) {
  // The caller owns the block, because the returned pointers refer to it and a local one would be
  // freed on return.
  Holder = std::make_unique<uint8_t[]>(Packed.size());
  // data() of an empty vector may be null, which memcpy does not allow even for zero bytes.
  if (!Packed.empty()) std::memcpy(Holder.get(), Packed.data(), Packed.size());
  TUnpacked U;
  U.Pointers.assign(FieldCount, nullptr);
  // Starting at 0xFFFF shows a slot that SeparateFields leaves unset: it would come back 65535
  // bytes long instead of passing as empty.
  U.Lengths.assign(FieldCount, 0xFFFF);
  TDbVRec VRec;
  VRec.SeparateFields("KTEST.dat", Holder.get(), static_cast<int32_t>(Packed.size()), U.Pointers,
                      U.Lengths);
  return U;
}

}  // namespace

TEST(TDbVRec, PacksTheDocumentedLayout) {
  struct Case {
    std::vector<TBytes> Fields;
    TBytes Expected;
    const char* Why;
  };
  // In the first case 0x05 is binary 101, so slots 0 and 2 are present. Slot 1 has no length word
  // at all: after "abc" comes the word 0x02, 0x00 of "xy".
  const Case Cases[] = {
      {{Bytes("abc"), {}, Bytes("xy")},
       {0x03, 0x05, 0x03, 0x00, 'a', 'b', 'c', 0x02, 0x00, 'x', 'y'},
       "three slots, the middle one empty"},
      {{{}, {}, {}}, {0x03, 0x00}, "all empty: the count and cleared bits only"},
      {{{}, {}, {}, {}, {}, {}, {}, {}, Bytes("z")},
       {0x09, 0x00, 0x01, 0x01, 0x00, 'z'},
       "nine slots: field 8 is bit 0 of the second bit byte"},
      {{Bytes(u"\u00e9\u6771")}, {0x01, 0x01, 0x04, 0x00, 0xE9, 0x00, 0x71, 0x67},
       "UTF-16 code units, little-endian"},
      {{}, {0x00}, "no slots at all"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Pack(C.Fields), C.Expected) << C.Why;
}

TEST(TDbVRec, RoundTripsFields) {
  const std::u16string Wide = u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600 caf\u00e9";
  struct Case {
    std::vector<TBytes> Fields;
    const char* Why;
  };
  const std::vector<Case> Cases = {
      {{Bytes("abc"), {}, Bytes("xy")}, "mixed empty and non-empty"},
      {{{}, {}, {}, {}}, "all empty"},
      {{Bytes(Wide), Bytes("SMTP"), Bytes(std::u16string(u"\0x", 2))},
       "non-ASCII UTF-16 with a surrogate pair, and a field holding a NUL"},
      {{TBytes(65535, 0xA5), Bytes("tail")}, "a field of the largest length"},
      {{TBytes(300, 0x00), {}, TBytes(1, 0xFF)}, "zero bytes and a single 0xFF byte"},
      {std::vector<TBytes>(255, Bytes("f")), "the most slots a string can describe"},
      {{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, Bytes("last")},
       "only the last of two bit bytes' fields present"},
  };
  for (const Case& C : Cases) {
    const TBytes Packed = Pack(C.Fields);
    std::unique_ptr<uint8_t[]> Holder;
    // Holder is declared outside the call and lives through the comparisons below, which read the
    // fields out of it.
    const TUnpacked U = Unpack(Packed, C.Fields.size(), Holder);
    for (size_t I = 0; I < C.Fields.size(); ++I) EXPECT_EQ(U.Field(I), C.Fields[I]) << C.Why << ", field " << I;
  }
  // The wide text comes back as the same code units.
  const TBytes Packed = Pack({Bytes(Wide)});
  std::unique_ptr<uint8_t[]> Holder;
  const TUnpacked U = Unpack(Packed, 1, Holder);
  EXPECT_EQ(Utf16(U.Pointers[0], U.Lengths[0]), Wide);
}

// The number of presence bytes has to follow the stored count, not the reader's. With 3 slots
// written and 9 read there is one presence byte; a reader expecting two would take the first
// length byte for presence bits and lose its place.
TEST(TDbVRec, ReadsWithADifferentNumberOfSlots) {
  struct Case {
    size_t Written;
    size_t Read;
    const char* Why;
  };
  const Case Cases[] = {
      {13, 15, "more slots read, same number of bit bytes"},
      {3, 9, "more slots read, one more bit byte"},
      {9, 3, "fewer slots read than written"},
      {16, 17, "the reader's slots need a third bit byte"},
  };
  for (const Case& C : Cases) {
    std::vector<TBytes> Fields;
    // Slots 1, 4, 7 and so on are left empty, so that a presence bit read from the wrong place
    // shifts the fields and shows up.
    for (size_t I = 0; I < C.Written; ++I)
      Fields.push_back(I % 3 == 1 ? TBytes{} : Bytes("field" + std::to_string(I)));
    const TBytes Packed = Pack(Fields);
    std::unique_ptr<uint8_t[]> Holder;
    const TUnpacked U = Unpack(Packed, C.Read, Holder);
    for (size_t I = 0; I < C.Read; ++I) {
      // Slots beyond the written count must come back empty without an error. When fewer are read,
      // the surplus fields are simply not looked at.
      const TBytes Expected = I < C.Written ? Fields[I] : TBytes{};
      EXPECT_EQ(U.Field(I), Expected) << C.Why << ", field " << I;
    }
  }
}

TEST(TDbVRec, RejectsDamagedStrings) {
  // Each string is damaged at field FirstBad: the fields before it keep their values, it and
  // every later one come back empty, and the error names the table.
  struct Case {
    TBytes Packed;
    size_t FirstBad;
    const char* Why;
  };
  // In the case 0x03, 0x05 the bits name slots 0 and 2. Slot 0 takes 'a', then slot 2 claims 65535
  // bytes with one left. FirstBad is still 1, since the absent slot 1 has length 0 as well.
  const Case Cases[] = {
      {{}, 0, "no bytes at all"},
      {{0x00}, 0, "a count of no fields"},
      {{0x09, 0xFF}, 0, "nine slots but only one presence byte"},
      {{0x03, 0x01}, 0, "a present field without its length word"},
      {{0x03, 0x01, 0x05}, 0, "half a length word"},
      {{0x03, 0x01, 0x05, 0x00, 'a', 'b'}, 0, "a length past the end"},
      {{0x03, 0x03, 0x01, 0x00, 'a', 0x02}, 1, "the second field's length word cut"},
      {{0x03, 0x05, 0x01, 0x00, 'a', 0xFF, 0xFF, 'b'}, 1, "the third field's length past the end"},
      {{0x02, 0x03, 0x01, 0x00, 'a'}, 1, "a presence bit for a field that is not there"},
  };
  for (const Case& C : Cases) {
    std::unique_ptr<uint8_t[]> Holder;
    // The call is made here rather than through Unpack, whose result is lost when it throws; the
    // arrays must stay readable after the exception.
    std::vector<const uint8_t*> Pointers(3, nullptr);
    std::vector<uint16_t> Lengths(3, 0xFFFF);
    Holder = std::make_unique<uint8_t[]>(C.Packed.size());
    if (!C.Packed.empty()) std::memcpy(Holder.get(), C.Packed.data(), C.Packed.size());
    TDbVRec VRec;
    try {
      VRec.SeparateFields("KAD.dat", Holder.get(), static_cast<int32_t>(C.Packed.size()), Pointers,
                          Lengths);
      // ADD_FAILURE does not end the test, so the lengths below are still checked when no
      // exception came.
      ADD_FAILURE() << C.Why << ": no error";
    } catch (const ELumException& E) {
      EXPECT_STREQ(E.what(),
                   "Variable data is corrupted and cannot be decoded for the \"KAD.dat\" table.")
          << C.Why;
    }
    for (size_t I = 0; I < 3; ++I) {
      // The intact field in these cases is the single byte 'a', hence the expected length of 1.
      if (I < C.FirstBad)
        EXPECT_EQ(Lengths[I], 1) << C.Why << ", field " << I << " before the damage";
      else
        EXPECT_EQ(Lengths[I], 0) << C.Why << ", field " << I;
    }
  }
}

TEST(TDbVRec, RejectsALengthBeyondTheGivenLength) {
  // The buffer holds more bytes than the caller says are the record's: the count decides.
  const TBytes Packed = Pack({Bytes("abc"), Bytes("defg")});
  std::vector<const uint8_t*> Pointers(2);
  std::vector<uint16_t> Lengths(2);
  TDbVRec VRec;
  EXPECT_THROW(VRec.SeparateFields("KDT.dat", Packed.data(),
                                   static_cast<int32_t>(Packed.size()) - 1, Pointers, Lengths),
               ELumException);
  EXPECT_EQ(Lengths[0], 3);
  EXPECT_EQ(Lengths[1], 0);
  // A negative length has to be refused as well, not turned into a huge unsigned one.
  EXPECT_THROW(VRec.SeparateFields("KDT.dat", Packed.data(), -5, Pointers, Lengths),
               ELumException);
}

TEST(TDbVRec, DamagedStringsNeverReadPastTheirEnd) {
  // Valid strings, then cut, with bytes flipped or overwritten, each held in a block of
  // exactly its size: every outcome is either fields that lie inside the string or the
  // corruption error (and the address sanitizer sees no read behind the block).
  std::mt19937 Random(20240229);
  // Yields 0 to Range - 1. Range must be at least 1, because 0 - 1 wraps to the largest uint32_t.
  auto Draw = [&](uint32_t Range) { return std::uniform_int_distribution<uint32_t>(0, Range - 1)(Random); };
  int Rejected = 0;
  int Accepted = 0;
  for (int Round = 0; Round < 4000; ++Round) {
    std::vector<TBytes> Fields(1 + Draw(20));
    for (TBytes& F : Fields) {
      if (Draw(3) == 0) continue;
      // About one field in four may reach 599 bytes, which needs the high byte of the length word;
      // the others stay below 12. A draw of 0 gives another empty field.
      F.resize(Draw(Draw(4) == 0 ? 600 : 12));
      for (uint8_t& B : F) B = static_cast<uint8_t>(Draw(256));
    }
    TBytes Packed = Pack(Fields);
    switch (Draw(4)) {
      case 0:
        // The new size runs from 0 to the full size, so both an empty string and an uncut one can
        // occur.
        Packed.resize(Draw(static_cast<uint32_t>(Packed.size()) + 1));
        break;
      case 1:
        // Packed is not empty here: at least one slot was written, which gives a count and a
        // presence byte.
        Packed[Draw(static_cast<uint32_t>(Packed.size()))] ^= static_cast<uint8_t>(1u << Draw(8));
        break;
      case 2:
        for (int K = 0; K < 3; ++K)
          Packed[Draw(static_cast<uint32_t>(Packed.size()))] = static_cast<uint8_t>(Draw(256));
        break;
      default:
        Packed.resize(Packed.size() + Draw(4), static_cast<uint8_t>(Draw(256)));
        break;
    }
    // Half of the rounds read as many slots as were written, the others 1 to 24, so damage and a
    // differing slot count also occur together.
    const size_t ReadSlots = Draw(2) == 0 ? Fields.size() : 1 + Draw(24);
    std::unique_ptr<uint8_t[]> Holder;
    try {
      const TUnpacked U = Unpack(Packed, ReadSlots, Holder);
      for (size_t I = 0; I < ReadSlots; ++I) {
        // This holds for empty slots too: their pointers must lie in the block or exactly at its
        // end, so a null pointer would fail.
        ASSERT_GE(U.Pointers[I], Holder.get()) << "round " << Round;
        ASSERT_LE(U.Pointers[I] + U.Lengths[I], Holder.get() + Packed.size()) << "round " << Round;
      }
      ++Accepted;
    } catch (const ELumException&) {
      ++Rejected;
    }
  }
  // Both outcomes occur, so the generator really reaches the checks.
  EXPECT_GT(Rejected, 100);
  EXPECT_GT(Accepted, 100);
}

TEST(TDbVRec, RefusesFieldArraysItCannotPack) {
  std::unique_ptr<uint8_t[]> Buffer;
  int32_t Length = 0;
  TDbVRec VRec;
  const char* Text = "x";
  {
    // The count is stored in one byte, so 255 slots is the limit.
    std::vector<const void*> Pointers(256, Text);
    std::vector<uint16_t> Lengths(256, 1);
    EXPECT_THROW(VRec.CombineFields(Buffer, Length, Pointers, Lengths), ELumException)
        << "256 slots would be stored as a count of 0";
  }
  {
    std::vector<const void*> Pointers(2, Text);
    std::vector<uint16_t> Lengths(3, 1);
    EXPECT_THROW(VRec.CombineFields(Buffer, Length, Pointers, Lengths), ELumException)
        << "arrays of different lengths";
  }
  {
    std::vector<const void*> Pointers = {Text, nullptr};
    std::vector<uint16_t> Lengths = {1, 4};
    EXPECT_THROW(VRec.CombineFields(Buffer, Length, Pointers, Lengths), ELumException)
        << "a length without data";
  }
  // Buffer is shared by the three refused calls, so this one check covers them all.
  EXPECT_EQ(Buffer, nullptr) << "a refused call hands out no buffer";
}

// A damaged row is logged the first time it is met, not at every read of it; another row,
// or the same bytes in another table, is news.
TEST(TDbVRec, ReportsEachDamagedRowOnce) {
  // The memory of reports is static and outlasts a test. It is cleared first so that earlier
  // reports cannot turn a first sighting into a repeat, and again at the end for later tests.
  TDbVRec::ForgetDamageReports();
  const std::vector<uint8_t> Fixed1 = {1, 0, 0, 0};
  const std::vector<uint8_t> Fixed2 = {2, 0, 0, 0};
  // Two slots with the first present, whose length word 0xFF, 0x7F claims 32767 bytes while only
  // one follows.
  const std::vector<uint8_t> Damaged = {2, 1, 0xFF, 0x7F, 'a'};
  EXPECT_TRUE(TDbVRec::FirstDamageReport("KFLv620.dat", Fixed1, Damaged));
  EXPECT_FALSE(TDbVRec::FirstDamageReport("KFLv620.dat", Fixed1, Damaged)) << "read again";
  EXPECT_TRUE(TDbVRec::FirstDamageReport("KFLv620.dat", Fixed2, Damaged)) << "another row";
  EXPECT_TRUE(TDbVRec::FirstDamageReport("KAD.dat", Fixed1, Damaged)) << "another table";
  const std::vector<uint8_t> Other = {2, 1, 0xFF, 0x7F, 'b'};
  EXPECT_TRUE(TDbVRec::FirstDamageReport("KFLv620.dat", Fixed1, Other)) << "other bytes";
  TDbVRec::ForgetDamageReports();
  EXPECT_TRUE(TDbVRec::FirstDamageReport("KFLv620.dat", Fixed1, Damaged)) << "forgotten";
  TDbVRec::ForgetDamageReports();
}
