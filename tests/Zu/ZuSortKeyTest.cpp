/*
 * Checks the short binary keys that put shortcuts in order, and the conversions around them: times
 * to three-byte keys and back, numbers and text to four-byte keys, ids to three bytes, and hex
 * texts for SQL. Keys are compared byte by byte from the front, so the ordering tests take two
 * values whose order is known and compare the bytes of their keys. Times can be keyed in either
 * direction, and the key with all bytes zero is kept for "no date". Several tests look at the
 * price of the small size: rounding to quarter hours, limits of the range, and texts that share a
 * key.
 */
#include "Zu/ZuSortKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Lum/LumTimestamp.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"

namespace {

// Keys compare byte by byte, as the catalog compares them.
template <size_t N>
int CompareBytes(const std::array<uint8_t, N>& A, const std::array<uint8_t, N>& B) {
  // Only the sign of memcmp's result is defined, so it is reduced to -1, 0 or 1. It compares bytes
  // as unsigned, which puts 0xFF after 0x01.
  const int R = std::memcmp(A.data(), B.data(), N);
  return (R > 0) - (R < 0);
}

double DateAt(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour = 0, uint16_t Minute = 0) {
  SYSTEMTIME S;
  S.wYear = Year;
  S.wMonth = Month;
  S.wDay = Day;
  S.wHour = Hour;
  S.wMinute = Minute;
  return TLumTimestamp::SystemTimeToDateTime(S);
}

std::string Bytes(const TrZuShortcutDateTimeKey& K) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%02X %02X %02X", K.Bytes[0], K.Bytes[1], K.Bytes[2]);
  return Buf;
}

}  // namespace

TEST(ZuSortKey, DateKeysSortAsTheirTimesInBothDirections) {
  // Ascending order of time; each a different quarter hour inside the key's range.
  struct Case { double Time; const char* Why; };
  // Rows must stay in ascending order and in different quarter hours, since two times in one
  // quarter hour share a key and the strict checks would fail. Three bytes hold 16777216 values;
  // at 96 quarter hours a day that is 174762 days or about 478 years, which 1742 to 2217 nearly
  // fills.
  const Case Cases[] = {
      {DateAt(1742, 1, 1), "near the earliest time the key holds"},
      {DateAt(1899, 12, 29, 12), "before the date-time epoch (a negative value)"},
      {DateAt(1970, 1, 1), "a mail clock reset to 1970: before 1980"},
      {DateAt(1979, 12, 31, 23, 45), "the last quarter hour before 1980"},
      {DateAt(1980, 1, 1), "the key's origin"},
      {DateAt(1980, 1, 1, 0, 15), "one quarter hour after it"},
      {29222.25, "1980-01-02 06:00"},
      {DateAt(2024, 3, 10, 9, 30), "today's mail"},
      {DateAt(2024, 3, 10, 9, 45), "a quarter hour later"},
      {DateAt(2217, 12, 31), "near the latest time the key holds"},
  };
  // Comparing neighbours is enough, because byte order is transitive.
  for (size_t I = 0; I + 1 < std::size(Cases); ++I) {
    const Case& A = Cases[I];
    const Case& B = Cases[I + 1];
    EXPECT_LT(CompareBytes(DateTimeToKey(A.Time, zuSortAscending).Bytes,
                           DateTimeToKey(B.Time, zuSortAscending).Bytes), 0)
        << "ascending: " << A.Why << " before " << B.Why;
    EXPECT_GT(CompareBytes(DateTimeToKey(A.Time, zuSortDescending).Bytes,
                           DateTimeToKey(B.Time, zuSortDescending).Bytes), 0)
        << "descending: " << A.Why << " after " << B.Why;
  }

  // No date sorts before every date in both directions.
  const TrZuShortcutDateTimeKey None = DateTimeToKey(0, zuSortAscending);
  EXPECT_EQ(Bytes(None), "00 00 00");
  // The direction is not applied to the zero date; reversing it would send undated entries to the
  // other end of the list.
  EXPECT_EQ(Bytes(DateTimeToKey(0, zuSortDescending)), "00 00 00");
  for (const Case& C : Cases) {
    EXPECT_LT(CompareBytes(None.Bytes, DateTimeToKey(C.Time, zuSortAscending).Bytes), 0) << C.Why;
    EXPECT_LT(CompareBytes(None.Bytes, DateTimeToKey(C.Time, zuSortDescending).Bytes), 0) << C.Why;
  }
}

TEST(ZuSortKey, DateKeysOutsideTheRangeStayAtItsEnds) {
  const auto Latest = DateTimeToKey(DateAt(2217, 12, 31), zuSortAscending);
  // Holding far dates at the end of the range costs their order among themselves: 2400 and 9999
  // become equal, while 2217 still sorts before both.
  const auto Beyond = DateTimeToKey(DateAt(2400, 1, 1), zuSortAscending);
  const auto FarBeyond = DateTimeToKey(DateAt(9999, 12, 31), zuSortAscending);
  EXPECT_GT(CompareBytes(Beyond.Bytes, Latest.Bytes), 0) << "a far date does not wrap to an early key";
  EXPECT_EQ(Beyond, FarBeyond) << "every time past the range shares the last key";

  const auto Earliest = DateTimeToKey(DateAt(1742, 1, 1), zuSortAscending);
  const auto Before = DateTimeToKey(DateAt(1601, 1, 1), zuSortAscending);
  EXPECT_LT(CompareBytes(Before.Bytes, Earliest.Bytes), 0);
  EXPECT_LT(CompareBytes(DateTimeToKey(0, zuSortAscending).Bytes, Before.Bytes), 0)
      << "the earliest key is still after the zero date";
}

TEST(ZuSortKey, DateKeysReadBackTheirQuarterHour) {
  // Every quarter hour of a day: the sum of date and time must not drop to the quarter before.
  for (uint16_t Hour = 0; Hour < 24; ++Hour)
    for (uint16_t Minute = 0; Minute < 60; Minute += 15) {
      // Fractions of a day such as 10:15, which is 41/96, have no exact double, so simply cutting
      // off the decimals could land one quarter hour too early.
      const double Time = DateAt(2023, 7, 14, Hour, Minute);
      // KeyToDateTime is not told the direction; it has to recognise it from the key. The
      // tolerance of 1e-9 days is below a tenth of a millisecond, so a key that is off by one
      // quarter hour still fails.
      for (TeZuSortDirection Dir : {zuSortAscending, zuSortDescending})
        EXPECT_NEAR(KeyToDateTime(DateTimeToKey(Time, Dir)), Time, 1e-9)
            << Hour << ":" << Minute << " direction " << int(Dir);
    }
  // A time inside a quarter hour reads back as its start.
  EXPECT_NEAR(KeyToDateTime(DateTimeToKey(DateAt(2023, 7, 14, 10, 29), zuSortAscending)),
              DateAt(2023, 7, 14, 10, 15), 1e-9);
  EXPECT_EQ(KeyToDateTime(TrZuShortcutDateTimeKey{}), 0) << "the zero date reads back as none";
  EXPECT_NEAR(KeyToDateTime(DateTimeToKey(29222.25, zuSortDescending)), 29222.25, 1e-9);
}

TEST(ZuSortKey, ChangingDirectionIsItsOwnInverse) {
  for (double Time : {DateAt(1980, 1, 1, 0, 15), 29222.25, DateAt(2024, 2, 29, 23, 45),
                      DateAt(2217, 12, 31)}) {
    const auto Up = DateTimeToKey(Time, zuSortAscending);
    const auto Down = DateTimeToKey(Time, zuSortDescending);
    // The change works on the key alone, without the time. Asking for the direction a key already
    // has returns it unchanged, so a caller need not know the present one.
    EXPECT_EQ(ChangeDateTimeKeyDirection(Up, zuSortDescending), Down) << Time;
    EXPECT_EQ(ChangeDateTimeKeyDirection(Down, zuSortAscending), Up) << Time;
    EXPECT_EQ(ChangeDateTimeKeyDirection(Up, zuSortAscending), Up) << "already ascending";
    EXPECT_EQ(ChangeDateTimeKeyDirection(Down, zuSortDescending), Down) << "already descending";
  }
  const TrZuShortcutDateTimeKey None{};
  EXPECT_EQ(ChangeDateTimeKeyDirection(None, zuSortDescending), None);
  const auto Origin = DateTimeToKey(DateAt(1980, 1, 1), zuSortAscending);
  // Counts start at this time, and a count of 0 has no opposite, so the key stays as it is.
  EXPECT_EQ(ChangeDateTimeKeyDirection(Origin, zuSortDescending), Origin) << "a count of 0";
}

TEST(ZuSortKey, IntegerKeysSortAsTheirValues) {
  // The neighbours sit where a key could go wrong: 255 to 256 carries into the next byte, and -1
  // to 0 crosses the sign. In plain two's complement -1 is FF FF FF FF and would sort after 0.
  const int32_t Values[] = {INT_MIN, INT_MIN + 1, -65536, -256, -1, 0, 1, 255, 256, 65536,
                            INT_MAX - 1, INT_MAX};
  for (size_t I = 0; I + 1 < std::size(Values); ++I) {
    const TrZuShortcutSortKey A = IntegerToSortKey(Values[I]);
    const TrZuShortcutSortKey B = IntegerToSortKey(Values[I + 1]);
    EXPECT_LT(CompareBytes(A.Bytes, B.Bytes), 0) << Values[I] << " before " << Values[I + 1];
    // The SQL form orders as the bytes do (the shortcut table sorts by it as a number).
    EXPECT_LT(SortKeyToHexString2(A), SortKeyToHexString2(B)) << Values[I];
  }
}

TEST(ZuSortKey, ByteKeysSortByByteThenDate) {
  const auto Early = DateTimeToKey(DateAt(2001, 1, 1), zuSortAscending);
  const auto Late = DateTimeToKey(DateAt(2002, 1, 1), zuSortAscending);
  // The number fills the first byte and the date key the other three, so the date decides only
  // between equal numbers: 1 with the late date still comes before 2 with the early one.
  const TrZuShortcutSortKey K = ByteToSortKey(7, Late);
  EXPECT_EQ(K.Bytes[0], 7);
  EXPECT_EQ(K.DateTimeSubKey(), Late);
  EXPECT_LT(CompareBytes(ByteToSortKey(1, Late).Bytes, ByteToSortKey(2, Early).Bytes), 0);
  EXPECT_LT(CompareBytes(ByteToSortKey(2, Early).Bytes, ByteToSortKey(2, Late).Bytes), 0);
}

TEST(ZuSortKey, TextKeysSortAsTheCollatorWithCaseIgnored) {
  EXPECT_EQ(UnicodeToSortKey(u""), TrZuShortcutSortKey{}) << "empty text";
  EXPECT_EQ(UnicodeToSortKey(nullptr, 0), TrZuShortcutSortKey{});
  EXPECT_EQ(UnicodeToSortKey(u"ab"), UnicodeToSortKey(u"AB"));
  // Texts with the same first two letters share a key, so equal keys do not mean equal texts; a
  // full order needs the texts themselves.
  EXPECT_EQ(UnicodeToSortKey(u"Zebra"), UnicodeToSortKey(u"zEBU")) << "only two characters count";
  EXPECT_NE(UnicodeToSortKey(u"ab"), TrZuShortcutSortKey{});

  // In collation order with case ignored (first two characters).
  const std::u16string Ordered[] = {u"1st", u"a", u"Ab", u"ac", u"Adam", u"b", u"BA",
                                    u"bz", u"Ca", u"mo", u"zz"};
  // The strict check holds because no two neighbours agree in their first two letters; "Adam"
  // counts as "ad" and follows "ac".
  for (size_t I = 0; I + 1 < std::size(Ordered); ++I)
    EXPECT_LT(CompareBytes(UnicodeToSortKey(Ordered[I]).Bytes,
                           UnicodeToSortKey(Ordered[I + 1]).Bytes), 0)
        << "position " << I;

  // Any pair: the key never contradicts the collator.
  const std::u16string Words[] = {u"apple", u"Apple", u"éclair", u"Eclair", u"zoo", u"Zürich",
                                  u"straße", u"Strasse", u"Øre", u"中文", u"日本", u"42",
                                  u"-dash", u"\U0001F600x"};
  for (const auto& A : Words)
    for (const auto& B : Words) {
      // The collator is given at most two UTF-16 units, as much as the key covers. In the last
      // word these two are one surrogate pair, so its x is left out.
      const int Collated = StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.data(),
                                       std::min<int>(A.size(), 2), B.data(),
                                       std::min<int>(B.size(), 2));
      // 0 is none of the three CSTR results and would mean that the comparison itself failed.
      ASSERT_NE(Collated, 0);
      SCOPED_TRACE(Utf16ToUtf8(A) + " / " + Utf16ToUtf8(B));
      const int Keyed = CompareBytes(UnicodeToSortKey(A).Bytes, UnicodeToSortKey(B).Bytes);
      if (Collated == CSTR_LESS_THAN) {
        // Equal keys are allowed here: four bytes may be too coarse to separate two texts, but
        // they must not reverse them.
        EXPECT_LE(Keyed, 0);
      } else if (Collated == CSTR_EQUAL) {
        // Texts that the collator holds equal, such as "apple" and "Apple", must get the same key.
        EXPECT_EQ(Keyed, 0);
      } else {
        EXPECT_GE(Keyed, 0);
      }
    }
}

TEST(ZuSortKey, CompactIdsKeepTheLow24Bits) {
  // Only ids from 0 to 16777215 come back unchanged. 16777216 is 2 to the 24th, so its single set
  // bit is lost and 0 remains; -1 has all bits set and returns as 16777215.
  struct Case { int32_t Id; uint8_t B0, B1, B2; int32_t Back; const char* Why; };
  const Case Cases[] = {
      {0, 0, 0, 0, 0, "zero"},
      {0x010203, 1, 2, 3, 0x010203, "most significant first"},
      {16777215, 0xFF, 0xFF, 0xFF, 16777215, "largest"},
      {16777216, 0, 0, 0, 0, "wraps"},
      {-1, 0xFF, 0xFF, 0xFF, 16777215, "a negative id keeps its low bits"},
  };
  for (const Case& C : Cases) {
    const TrZuShortcutCompactId K = IdToCompactId(C.Id);
    EXPECT_EQ(K.Bytes, (std::array<uint8_t, 3>{C.B0, C.B1, C.B2})) << C.Why;
    EXPECT_EQ(CompactIdToId(K), C.Back) << C.Why;
  }
}

TEST(ZuSortKey, WritesHexTextsForSql) {
  EXPECT_EQ(SortKeyToHexString2(TrZuShortcutSortKey{{0x01, 0x02, 0x0A, 0xFF}}), "0x01020AFF");
  // The last byte is negative where char is signed and must still give exactly two digits, FF.
  EXPECT_EQ(String2Hex8(std::string("A\x01\xFF", 3)), "4101FF");
  EXPECT_EQ(String2Hex8(""), "");
  EXPECT_EQ(String2Hex16(u"A"), "4100") << "low byte first";
  // The euro sign is 20AC and gives AC 20; the exclamation mark is 0021 and gives 21 00.
  EXPECT_EQ(String2Hex16(u"\u20AC!"), "AC202100");
  // The test is on the text and not on its value: only "0" itself becomes NULL, while "00" passes
  // through.
  EXPECT_EQ(ZeroToNull("0"), "NULL");
  EXPECT_EQ(ZeroToNull("00"), "00");
  EXPECT_EQ(ZeroToNull("10"), "10");
}
