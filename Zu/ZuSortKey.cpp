/*
 * Builds small fixed-size keys whose byte order is the wanted sort order, and converts ids and raw
 * bytes to compact or hexadecimal forms. A date-time becomes a signed count of quarter hours from
 * a base date, negated for descending order and stored as three big-endian bytes. ByteToSortKey
 * puts one more byte in front of such a date key, while text keys take the leading bytes of a
 * collation key. All-zero date bytes stand for the zero date throughout, so the decoding functions
 * test for them before reading a count.
 */
#include "Zu/ZuSortKey.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Lum/LumUnicode.h"

namespace {

constexpr double C_QuarterHoursPerDay = 96.0;
// Offset binary of a 24-bit count: byte order is numeric order. The count -2^23 is never
// built (the range is symmetric), so its bytes 00 00 00 are free to mark the zero date.
constexpr int32_t C_DateTimeKeyBias = 0x800000;
// Date-time values are sums of days and fractions of a day, so a time on a quarter hour can
// come out a hair below it; the margin (about a millisecond) keeps it on its own quarter hour.
constexpr double C_QuarterHourMargin = 1e-6;

// Count 0 gives 80 00 00, 1 gives 80 00 01 and -1 gives 7F FF FF, so comparing the bytes as
// unsigned values orders the counts.
TrZuShortcutDateTimeKey CountToKey(int32_t Count) {
  const uint32_t U = static_cast<uint32_t>(Count + C_DateTimeKeyBias);
  return TrZuShortcutDateTimeKey{
      {static_cast<uint8_t>(U >> 16), static_cast<uint8_t>(U >> 8), static_cast<uint8_t>(U)}};
}

uint32_t KeyBits(const TrZuShortcutDateTimeKey& Key) {
  return uint32_t(Key.Bytes[0]) << 16 | uint32_t(Key.Bytes[1]) << 8 | uint32_t(Key.Bytes[2]);
}

bool IsZeroDateKey(const TrZuShortcutDateTimeKey& Key) { return KeyBits(Key) == 0; }

int32_t KeyToCount(const TrZuShortcutDateTimeKey& Key) {
  return static_cast<int32_t>(KeyBits(Key)) - C_DateTimeKeyBias;
}

char HexDigit(unsigned V) { return "0123456789ABCDEF"[V & 15]; }

void AppendHexByte(std::string& S, uint8_t B) {
  S += HexDigit(B >> 4);
  S += HexDigit(B);
}

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

}  // namespace

TrZuShortcutDateTimeKey DateTimeToKey(double DateTime, TeZuSortDirection eSortDirection) {
  // NaN must be caught here, because it would pass through the clamp and has no valid integer
  // conversion. The zero date gets the same key in both directions.
  if (DateTime == 0 || std::isnan(DateTime)) return TrZuShortcutDateTimeKey{};
  double Quarters = (DateTime - C_ZuDateTimeKeyBase) * C_QuarterHoursPerDay;
  // The margin follows the sign, pushing away from zero on both sides of the base before the
  // fraction is dropped.
  Quarters = std::trunc(Quarters + std::copysign(C_QuarterHourMargin, Quarters));
  // Clamping has to precede the cast: converting a double outside the int32_t range is undefined.
  Quarters = std::clamp(Quarters, -double(C_ZuDateTimeKeyMax), double(C_ZuDateTimeKeyMax));
  int32_t Count = static_cast<int32_t>(Quarters);
  // Six hours after the base is count 24: 80 00 18 ascending, 7F FF E8 descending.
  if (eSortDirection == zuSortDescending) Count = -Count;
  return CountToKey(Count);
}

double KeyToDateTime(const TrZuShortcutDateTimeKey& Key) {
  // Without this test the zero key would read as count -8388608, a date some 87381 days past the
  // base.
  if (IsZeroDateKey(Key)) return 0;
  // The sign is taken as the direction mark and dropped, so both directions decode alike. The time
  // comes back rounded to its quarter hour: 06:14 was stored as count 24 and returns as 06:00.
  return std::abs(KeyToCount(Key)) / C_QuarterHoursPerDay + C_ZuDateTimeKeyBase;
}

TrZuShortcutDateTimeKey ChangeDateTimeKeyDirection(const TrZuShortcutDateTimeKey& Key,
                                                   TeZuSortDirection eSortDirection) {
  if (IsZeroDateKey(Key)) return Key;
  const int32_t Count = KeyToCount(Key);
  // Negates only when the sign disagrees with the requested direction, so repeating a call changes
  // nothing.
  if ((eSortDirection == zuSortDescending && Count > 0) ||
      (eSortDirection == zuSortAscending && Count < 0))
    return CountToKey(-Count);
  return Key;
}

TrZuShortcutSortKey IntegerToSortKey(int32_t i) {
  TrZuShortcutSortKey Key;
  Key.SetIntegerKey(i);
  return Key;
}

TrZuShortcutSortKey UnicodeToSortKey(const char16_t* pcw, int iLength) {
  TrZuShortcutSortKey Key;
  if (!pcw || iLength <= 0) return Key;
  int Count = std::min(iLength, 2);
  // Takes a third code unit when the second opens a surrogate pair, so the pair is not split.
  if (Count == 2 && IsHighSurrogate(pcw[1]) && iLength > 2 && IsLowSurrogate(pcw[2])) Count = 3;

  // Two characters make a short key; the buffer only grows for exotic input.
  std::vector<uint8_t> Buffer(60);
  int Length = StrMapSortKeyW(pcw, Count, Buffer.data(), static_cast<int>(Buffer.size()));
  if (Length == 0) {
    // A zero result is treated as a buffer that was too small: ask for the needed size, then map
    // again. If that fails too, the default key is returned.
    const int Needed = StrMapSortKeyW(pcw, Count, nullptr, 0);
    if (Needed <= 0) return Key;
    Buffer.resize(static_cast<size_t>(Needed));
    Length = StrMapSortKeyW(pcw, Count, Buffer.data(), Needed);
    if (Length == 0) return Key;
  }
  // Only the first four bytes are kept, so different texts can share a key; equal keys do not
  // prove equal text.
  std::copy_n(Buffer.begin(), std::min(Length, 4), Key.Bytes.begin());
  return Key;
}

TrZuShortcutSortKey UnicodeToSortKey(std::u16string_view Text) {
  // The pointer overload looks at no more than three units, and the cap keeps the size within int.
  return UnicodeToSortKey(Text.data(), static_cast<int>(std::min<size_t>(Text.size(), 3)));
}

TrZuShortcutSortKey ByteToSortKey(uint8_t byByteKey, const TrZuShortcutDateTimeKey& rDateTimeKey) {
  // The leading byte decides the order first; the date key orders entries that share it.
  return TrZuShortcutSortKey{
      {byByteKey, rDateTimeKey.Bytes[0], rDateTimeKey.Bytes[1], rDateTimeKey.Bytes[2]}};
}

// Keeps the low 24 bits, so only ids from 0 to 16777215 survive the round trip through
// CompactIdToId. Id 74565 (0x012345) becomes 01 23 45.
TrZuShortcutCompactId IdToCompactId(int32_t Id) {
  const uint32_t U = static_cast<uint32_t>(Id);
  return TrZuShortcutCompactId{
      {static_cast<uint8_t>(U >> 16), static_cast<uint8_t>(U >> 8), static_cast<uint8_t>(U)}};
}

int32_t CompactIdToId(const TrZuShortcutCompactId& CompactId) {
  return static_cast<int32_t>(uint32_t(CompactId.Bytes[0]) << 16 |
                              uint32_t(CompactId.Bytes[1]) << 8 | uint32_t(CompactId.Bytes[2]));
}

std::string SortKeyToHexString2(const TrZuShortcutSortKey& rSortKey) {
  std::string S = "0x";
  for (uint8_t B : rSortKey.Bytes) AppendHexByte(S, B);
  return S;
}

std::string String2Hex8(std::string_view s) {
  std::string Result;
  Result.reserve(s.size() * 2);
  for (char C : s) AppendHexByte(Result, static_cast<uint8_t>(C));
  return Result;
}

std::string String2Hex16(std::u16string_view s) {
  std::string Result;
  Result.reserve(s.size() * 4);
  for (char16_t C : s) {
    // The low byte is written first whatever the machine's byte order: "A" (0x0041) gives 4100.
    AppendHexByte(Result, static_cast<uint8_t>(C & 0xFF));
    AppendHexByte(Result, static_cast<uint8_t>(C >> 8));
  }
  return Result;
}

// Only the exact text "0" is replaced; an empty text or "00" passes through unchanged.
std::string ZeroToNull(const std::string& s) { return s == "0" ? "NULL" : s; }
