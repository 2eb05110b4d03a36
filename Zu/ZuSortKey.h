#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "Zu/ZuGlobal.h"

// The byte keys by which shortcuts sort, and their text forms for SQL.
//
// Every key is compared byte by byte (memcmp, or as the unsigned big-endian number that
// SortKeyToHexString2 writes), so each is built so that byte order is the order of the values
// it stands for: numbers are stored most significant byte first with the sign bit flipped
// (offset binary), which makes a negative value sort before a positive one. The plain two's
// complement would put every negative value after every positive one.

// ---- Date-time keys ----------------------------------------------------------------------

// Quarter hours since 1980-01-01 00:00 (the date-time value 29,221) fit a signed 24-bit count.
constexpr double C_ZuDateTimeKeyBase = 29221.0;
constexpr int32_t C_ZuDateTimeKeyMax = 8388607;  // 2^23 - 1 quarter hours, about 239 years

// The key of a date-time (days since 1899-12-30) for a sort direction: the whole quarter hours
// since 1980 (truncated toward zero), negated for zuSortDescending so that byte order puts the
// newest first. Times beyond the range take the key of its end, so they still sort at that end.
// The zero date (no date) has the key 00 00 00 in both directions, which sorts before every
// other key: no date value maps to it.
TrZuShortcutDateTimeKey DateTimeToKey(double DateTime, TeZuSortDirection eSortDirection);
// The date-time a key stands for, whichever direction it was built for (the count's magnitude
// is used). The key 00 00 00 gives the zero date. A time before 1980 in an ascending key
// cannot be told from a later time in a descending key, so such keys read back as after 1980.
double KeyToDateTime(const TrZuShortcutDateTimeKey& Key);
// The key turned to the other encoding: for zuSortDescending a positive count is negated, for
// zuSortAscending a negative one; zero, the zero date and keys already in that direction stay.
TrZuShortcutDateTimeKey ChangeDateTimeKeyDirection(const TrZuShortcutDateTimeKey& Key,
                                                   TeZuSortDirection eSortDirection);

// ---- Four-byte sort keys ------------------------------------------------------------------

// A 32-bit integer as a key that sorts in numeric order (offset binary, big-endian).
TrZuShortcutSortKey IntegerToSortKey(int32_t i);
// The first four bytes of the locale collation key of the first two characters of a text,
// ignoring case (so only those two decide the order); unused bytes are 0. An empty text, or a
// text the collator refuses, gives four zero bytes. A surrogate pair is never split.
TrZuShortcutSortKey UnicodeToSortKey(const char16_t* pcw, int iLength);
TrZuShortcutSortKey UnicodeToSortKey(std::u16string_view Text);
// One value byte followed by a date-time key: ties on the value sort by the date.
TrZuShortcutSortKey ByteToSortKey(uint8_t byByteKey, const TrZuShortcutDateTimeKey& rDateTimeKey);

// ---- Compact ids --------------------------------------------------------------------------

// The low 24 bits of an id, most significant byte first (a larger id wraps).
TrZuShortcutCompactId IdToCompactId(int32_t Id);
// The id of a compact id: 0 to 16,777,215.
int32_t CompactIdToId(const TrZuShortcutCompactId& CompactId);

// ---- Text forms for SQL -------------------------------------------------------------------

// "0x" and eight upper-case hexadecimal digits, the key's bytes in stored order: as an SQL
// integer literal it orders as the key does.
std::string SortKeyToHexString2(const TrZuShortcutSortKey& rSortKey);
// Two upper-case hexadecimal digits per byte of an 8-bit text.
std::string String2Hex8(std::string_view s);
// Four upper-case hexadecimal digits per UTF-16 unit, the low byte first (as the unit lies in
// memory): "A" gives "4100".
std::string String2Hex16(std::u16string_view s);
// "NULL" for the text "0", else the text unchanged: absent ids in SQL value lists.
std::string ZeroToNull(const std::string& s);
