#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The original platform's two time records, as mail stores and file systems hand them over.
// FILETIME: 100-nanosecond intervals since 1601-01-01, split into two 32-bit halves.
// SYSTEMTIME: calendar fields; the day of the week is filled on output and ignored on input.
// (They belong to the platform layer; they live here until a stand-in of that layer needs them.)
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
  bool operator==(const FILETIME&) const = default;
};

struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;  // 0 = Sunday
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// The record form of a timestamp, for copying the value between objects.
struct TrLumTimestamp {
  int16_t TimeZone = 0;
  int16_t Year = 0;
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  uint8_t HasTimeZone = 0;
};

// The 6-byte receive-date key of the item index. Keys compare bytewise, so the year byte is
// clamped (1 up to 1900, 255 from 2155) and the second byte is never 0 (second * 2 + 1).
struct TrLumDateTimeSortKey {
  uint8_t Year = 0;
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  auto operator<=>(const TrLumDateTimeSortKey&) const = default;
};

// One point in time as calendar fields with an optional zone offset, converted between
// FILETIME, SYSTEMTIME, date-time values (days since 1899-12-30), local and UTC time, the
// date form of Internet mail and the catalog's sort key.
//
// The fields always hold the clock time of the zone FTimeZone; UTC is that time minus the
// offset. Date-time values decode and encode as the stored catalog values do: a negative
// value's fraction is the time of day counted forward from its date.
//
// Conversions that the fields cannot make (a month 13, a year before 1601 where a FILETIME is
// involved) raise EConvertError. No locking: one instance per thread at a time.
class TLumTimestamp {
 public:
  // Calendar year (four digits).
  uint16_t FYear = 0;
  // 1 to 12; 0 means no date.
  uint8_t FMonth = 0;
  // 1 to 31; 0 means no date.
  uint8_t FDay = 0;
  uint8_t FHour = 0;
  uint8_t FMinute = 0;
  uint8_t FSecond = 0;
  // Offset of the stored clock time from UTC as a signed "hhmm" number (+0100 is 100,
  // -0530 is -530; 0 for UTC).
  int16_t FTimeZone = 0;
  // The value came with an explicit zone (mail text or local time): it is shown in mail form.
  bool FHasTimeZone = false;

  // Store a UTC time: zone 0, no explicit zone.
  void PutUTCDateTime(double DateTime);
  void PutUTCFileTime(const FILETIME& FileTime);
  void PutUTCSystemTime(const SYSTEMTIME& SystemTime);
  // Store a local clock time with the local zone's offset at that moment; explicit zone.
  void PutLocalDateTime(double DateTime);
  void PutLocalFileTime(const FILETIME& FileTime);
  void PutLocalSystemTime(const SYSTEMTIME& SystemTime);
  // Store the value's fields as they are, with the given zone; no explicit zone.
  void AssignDateTime(double DateTime, int16_t TimeZone);
  void AssignFileTime(const FILETIME& FileTime, int16_t TimeZone);
  void AssignSystemTime(const SYSTEMTIME& SystemTime, int16_t TimeZone);
  // Reads an Internet mail date ("Mon, 12 Jan 2004 10:20:30 +0100"). Raises ELumError
  // ""<text>" is not a valid RFC822 timestamp." when the text is not one; the fields may
  // then hold parts of it.
  void PutRFC822(const std::string& Text);
  void PutRecord(const TrLumTimestamp& Record);
  void Assign(const TLumTimestamp& Other);

  // The stored fields, zone ignored; 0 when the month or day is 0.
  double GetDateTime() const;
  SYSTEMTIME GetSystemTime() const;
  FILETIME GetFileTime() const;
  // The UTC time.
  double GetUTCDateTime() const;
  SYSTEMTIME GetUTCSystemTime() const;
  FILETIME GetUTCFileTime() const;
  // The UTC time in the computer's local time (its zone rules at that moment).
  double GetLocalDateTime() const;
  SYSTEMTIME GetLocalSystemTime() const;
  FILETIME GetLocalFileTime() const;

  // "5 Mar 2004 09:07:03 -0500": no weekday, the zone always written.
  std::string GetRFC822() const;
  // The mail form when the value has an explicit zone, else the local time as
  // "dd mmm yyyy hh:mm:ss".
  std::string GetDisplay() const;
  // The local time formatted with LumFormatDateTime.
  std::string FormatDateTime(std::string_view Format) const;
  TrLumDateTimeSortKey GetSortKey() const;
  TrLumTimestamp GetRecord() const;

  // The signed "hhmm" offset of the local zone at the given local time (seconds ignored).
  static int16_t LocalTimeZone(double LocalDateTime);

  // The unit's conversions between the platform's time forms. Each raises EConvertError
  // "Invalid argument to date encode" when the value cannot be converted (a FILETIME with its
  // highest bit set, a SYSTEMTIME field out of range or a year before 1601).
  static SYSTEMTIME FileTimeToSystemTime(const FILETIME& FileTime);
  static FILETIME SystemTimeToFileTime(const SYSTEMTIME& SystemTime);
  static FILETIME FileTimeToLocalFileTime(const FILETIME& FileTime);
  static FILETIME LocalFileTimeToFileTime(const FILETIME& LocalFileTime);
  // Date-time values and SYSTEMTIME, to the millisecond (rounded). SystemTimeToDateTime
  // raises EConvertError for fields that form no date ("Invalid argument to date encode") or
  // no time ("Invalid argument to time encode").
  static SYSTEMTIME DateTimeToSystemTime(double DateTime);
  static double SystemTimeToDateTime(const SYSTEMTIME& SystemTime);

 private:
  void SetFields(const SYSTEMTIME& SystemTime);
};

// The locale texts of date and time formatting, in the forms LumFormatDateTime reads.
struct TLumFormatSettings {
  std::string ShortMonthNames[12];
  std::string LongMonthNames[12];
  std::string ShortDayNames[7];  // Sunday first
  std::string LongDayNames[7];
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string DateSeparator;
  std::string TimeSeparator;
  std::string TimeAMString;
  std::string TimePMString;

  // The settings of the C library's current LC_TIME locale, taken once on first use.
  static const TLumFormatSettings& Default();
  // Fixed English settings ("dd/mm/yyyy", "hh:nn:ss", "Jan" ... "Dec").
  static TLumFormatSettings English();
};

// Formats a date-time value with the program's date-time format texts:
//   d dd ddd dddd ddddd (short date) dddddd (long date), m mm mmm mmmm (minutes right after
//   h or hh), yy yyyy, h hh, n nn, s ss, z zzz, t (short time), tt (long time), c (short date
//   and long time, the time left out at midnight), am/pm a/p ampm (12-hour clock), "/" the
//   date separator, ":" the time separator, and text in single or double quotes as it stands.
// Any other character is copied. Raises EConvertError for a value that is no date.
std::string LumFormatDateTime(std::string_view Format, double DateTime,
                              const TLumFormatSettings& Settings = TLumFormatSettings::Default());
