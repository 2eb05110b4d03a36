/*
 * Converts points in time between FILETIME ticks (100 ns since 1601), SYSTEMTIME calendar fields
 * and a double that counts days from 1899-12-30. A stamp itself holds fields to the second and a
 * zone as a signed hhmm number. The setters for dates, system times and file times end in
 * SetFields, while PutRFC822 parses words. The getters for UTC, local time and the sort key build
 * on GetDateTime and GetUTCDateTime, with the C library's zone rules for the local step. The last
 * part interprets format text, using names and separators from the locale or a fixed English set.
 */
#include "Lum/LumTimestamp.h"

#include <langinfo.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Platform/PlatText.h"

namespace {

constexpr int64_t TicksPerMs = 10000;
constexpr int64_t TicksPerSecond = 10000000;
constexpr int64_t TicksPerDay = TicksPerSecond * 86400;
constexpr int64_t MsPerDay = 86400000;
// Days from 1601-01-01 (FILETIME's epoch) and from 1899-12-30 (date-time zero) to 1970-01-01.
constexpr int64_t DaysFrom1601 = 134774;
constexpr int64_t DaysFrom1899 = 25569;
// The last day that a SYSTEMTIME can hold (year 30827).
constexpr int MaxFileTimeYear = 30827;

// Indexed by month number from 1. Entry 0 stands in for a month that is not valid. The RFC822
// reader and writer and the English settings share this table.
const char* const MonthNames[13] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

[[noreturn]] void DateEncodeError() { throw EConvertError("Invalid argument to date encode"); }
[[noreturn]] void TimeEncodeError() { throw EConvertError("Invalid argument to time encode"); }

// Knows month lengths and leap years: 29 February passes for 2024 and fails for 2023. Callers test
// a date here before DaysFromCivil turns it into a day count.
bool IsValidDate(int Year, unsigned Month, unsigned Day) {
  return std::chrono::year_month_day{std::chrono::year{Year}, std::chrono::month{Month},
                                     std::chrono::day{Day}}
      .ok();
}

// Days since 1970-01-01 of a valid civil date.
int64_t DaysFromCivil(int Year, unsigned Month, unsigned Day) {
  return std::chrono::sys_days{std::chrono::year{Year} / std::chrono::month{Month} /
                               std::chrono::day{Day}}
      .time_since_epoch()
      .count();
}

void CivilFromDays(int64_t Days, int& Year, unsigned& Month, unsigned& Day) {
  std::chrono::year_month_day Ymd{std::chrono::sys_days{std::chrono::days{Days}}};
  Year = static_cast<int>(Ymd.year());
  Month = static_cast<unsigned>(Ymd.month());
  Day = static_cast<unsigned>(Ymd.day());
}

// 0 = Sunday; 1970-01-01 was a Thursday.
uint16_t DayOfWeek(int64_t DaysSince1970) {
  // The remainder of a negative number is negative or zero, so 7 is added before the final step.
  // Day 0 gives 11 % 7 = 4, a Thursday; day -1 gives (6 + 4) % 7 = 3, a Wednesday.
  return static_cast<uint16_t>(((DaysSince1970 % 7) + 7 + 4) % 7);
}

int64_t FileTimeTicks(const FILETIME& F) {
  uint64_t V = (static_cast<uint64_t>(F.dwHighDateTime) << 32) | F.dwLowDateTime;
  // A FILETIME is unsigned, but the arithmetic here is signed. Refusing the upper half keeps every
  // tick count from this function non-negative, so later divisions and remainders are too.
  if (V > static_cast<uint64_t>(INT64_MAX)) DateEncodeError();
  return static_cast<int64_t>(V);
}

FILETIME TicksFileTime(int64_t Ticks) {
  // Negative ticks lie before 1601, which a FILETIME cannot express. A shift to local time near
  // the epoch can lead here.
  if (Ticks < 0) DateEncodeError();
  FILETIME F;
  F.dwLowDateTime = static_cast<uint32_t>(static_cast<uint64_t>(Ticks) & 0xFFFFFFFFu);
  F.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(Ticks) >> 32);
  return F;
}

// The time-of-day part of a date-time value, as the stored values encode it.
double EncodeTime(unsigned Hour, unsigned Minute, unsigned Second, unsigned Ms) {
  // 06:00 gives 21600000 / 86400000 = 0.25. GetUTCDateTime also passes zone offsets through here,
  // so an offset with 60 or more minutes is refused by the same test.
  if (Hour >= 24 || Minute >= 60 || Second >= 60 || Ms >= 1000) TimeEncodeError();
  return static_cast<double>(Hour * 3600000u + Minute * 60000u + Second * 1000u + Ms) /
         static_cast<double>(MsPerDay);
}

std::string ErrorText(const std::string& Text) {
  return Format("\"%0:s\" is not a valid RFC822 timestamp.", {Text});
}

// A decimal integer with an optional leading sign, nothing else, within int range.
bool ParseInt(const std::string& S, int& Value) {
  size_t I = 0;
  bool Negative = false;
  // A sign alone, as in "-", is refused below because no digit follows it.
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) {
    Negative = S[I] == '-';
    ++I;
  }
  if (I >= S.size()) return false;
  int64_t V = 0;
  for (; I < S.size(); ++I) {
    if (S[I] < '0' || S[I] > '9') return false;
    V = V * 10 + (S[I] - '0');
    // Checked after each digit, so V can overflow neither here nor in the cast to int, however
    // long the text is.
    if (V > 1000000000) return false;
  }
  Value = static_cast<int>(Negative ? -V : V);
  return true;
}

// Offset uses the same signed hhmm form as a numeric zone: -400 means four hours behind UTC, not
// 400 minutes.
struct TZoneName {
  const char* Name;
  int Offset;
};
const TZoneName ZoneNames[] = {
    {"UT", 0},      {"GMT", 0},     {"Z", 0},       {"EDT", -400}, {"EST", -500}, {"CDT", -500},
    {"CST", -600},  {"MDT", -600},  {"MST", -700},  {"PDT", -700}, {"PST", -800},
};

// The widest offsets that real zones use: from -1200 (Baker Island) to +1400 (Line Islands).
// +1300 and +1345 (Tonga, Chatham Islands in summer) are real and must read.
constexpr int MaxZoneOffset = 1400;

}  // namespace

// ---- conversions ----

SYSTEMTIME TLumTimestamp::FileTimeToSystemTime(const FILETIME& FileTime) {
  int64_t Ticks = FileTimeTicks(FileTime);
  // Whole days give the date and the rest the time of day. Both are non-negative, because
  // FileTimeTicks refuses anything else.
  int64_t Days = Ticks / TicksPerDay;
  int64_t Rest = Ticks % TicksPerDay;
  int Year;
  unsigned Month, Day;
  CivilFromDays(Days - DaysFrom1601, Year, Month, Day);
  // The largest tick count that passes FileTimeTicks falls in the year 30828, one beyond the
  // limit.
  if (Year > MaxFileTimeYear) DateEncodeError();
  SYSTEMTIME S;
  S.wYear = static_cast<uint16_t>(Year);
  S.wMonth = static_cast<uint16_t>(Month);
  S.wDay = static_cast<uint16_t>(Day);
  S.wDayOfWeek = DayOfWeek(Days - DaysFrom1601);
  S.wHour = static_cast<uint16_t>(Rest / (TicksPerSecond * 3600));
  // Each unit is divided out and then reduced by the next larger one: 5400 seconds are 90 minutes,
  // and 90 % 60 leaves 30 beside the hour 1.
  S.wMinute = static_cast<uint16_t>(Rest / (TicksPerSecond * 60) % 60);
  S.wSecond = static_cast<uint16_t>(Rest / TicksPerSecond % 60);
  S.wMilliseconds = static_cast<uint16_t>(Rest / TicksPerMs % 1000);
  return S;
}

FILETIME TLumTimestamp::SystemTimeToFileTime(const SYSTEMTIME& S) {
  // Years before 1601 would give negative ticks. The weekday field is not looked at.
  if (S.wYear < 1601 || S.wYear > MaxFileTimeYear || !IsValidDate(S.wYear, S.wMonth, S.wDay) ||
      S.wHour >= 24 || S.wMinute >= 60 || S.wSecond >= 60 || S.wMilliseconds >= 1000)
    DateEncodeError();
  int64_t Days = DaysFromCivil(S.wYear, S.wMonth, S.wDay) + DaysFrom1601;
  return TicksFileTime(Days * TicksPerDay +
                       (S.wHour * 3600 + S.wMinute * 60 + S.wSecond) * TicksPerSecond +
                       S.wMilliseconds * TicksPerMs);
}

FILETIME TLumTimestamp::FileTimeToLocalFileTime(const FILETIME& FileTime) {
  int64_t Ticks = FileTimeTicks(FileTime);
  // Ticks are cut to whole seconds and moved from the 1601 to the 1970 epoch only to look up the
  // zone. The offset is then added to the full tick count, so fractions of a second survive.
  time_t T = static_cast<time_t>(Ticks / TicksPerSecond - DaysFrom1601 * 86400);
  struct tm Tm {};
  if (!localtime_r(&T, &Tm)) DateEncodeError();
  // The zone's offset at that instant, daylight saving included.
  int64_t Local = Ticks + static_cast<int64_t>(Tm.tm_gmtoff) * TicksPerSecond;
  return TicksFileTime(Local);
}

// The inverse of FileTimeToLocalFileTime. The ticks are taken apart as wall-clock fields, and
// mktime finds the instant at which the local clock shows them.
FILETIME TLumTimestamp::LocalFileTimeToFileTime(const FILETIME& LocalFileTime) {
  int64_t Ticks = FileTimeTicks(LocalFileTime);
  int64_t Seconds = Ticks / TicksPerSecond;
  // mktime counts whole seconds, so the part below a second is put aside and added back to the
  // result.
  int64_t Fraction = Ticks % TicksPerSecond;
  int Year;
  unsigned Month, Day;
  CivilFromDays(Seconds / 86400 - DaysFrom1601, Year, Month, Day);
  int64_t InDay = Seconds % 86400;
  struct tm Tm {};
  // struct tm counts years from 1900 and months from 0.
  Tm.tm_year = Year - 1900;
  Tm.tm_mon = static_cast<int>(Month) - 1;
  Tm.tm_mday = static_cast<int>(Day);
  Tm.tm_hour = static_cast<int>(InDay / 3600);
  Tm.tm_min = static_cast<int>(InDay / 60 % 60);
  Tm.tm_sec = static_cast<int>(InDay % 60);
  Tm.tm_isdst = -1;  // let the zone rules decide whether daylight saving applies
  // mktime sets the weekday when it succeeds, so a -1 left here marks a failure.
  Tm.tm_wday = -1;
  time_t T = mktime(&Tm);
  // The return value -1 alone is not proof of an error: it is also the valid time one second
  // before 1970 began.
  if (T == static_cast<time_t>(-1) && Tm.tm_wday == -1) DateEncodeError();
  return TicksFileTime((static_cast<int64_t>(T) + DaysFrom1601 * 86400) * TicksPerSecond +
                       Fraction);
}

// The whole part of the value is the date and the fraction, taken without its sign, the time of
// day. For example, -1.25 is 1899-12-29 06:00: one day before day zero, and a quarter of a day
// into it.
SYSTEMTIME TLumTimestamp::DateTimeToSystemTime(double DateTime) {
  // Beyond 9999-12-31 no date exists; this also keeps the millisecond count in range.
  if (!std::isfinite(DateTime) || std::fabs(DateTime) > 2958466.0) DateEncodeError();
  // Rounding comes before the split, so a value a hair below midnight carries into the next day
  // instead of giving 24:00 or 23:59:59.999.
  int64_t Ms = static_cast<int64_t>(std::nearbyint(DateTime * MsPerDay));
  int64_t Days = Ms / MsPerDay;  // toward zero: the fraction of a negative value counts forward
  // For -1.25, Ms is -108000000. Days becomes -1, and 108000000 % 86400000 leaves 21600000, which
  // is six hours.
  int64_t Time = (Ms < 0 ? -Ms : Ms) % MsPerDay;
  int Year;
  unsigned Month, Day;
  CivilFromDays(Days - DaysFrom1899, Year, Month, Day);
  // Catches what the rough limit above lets pass: 2958466.0 itself is the first day of the year
  // 10000, and large negative values fall before the year 1.
  if (Year < 1 || Year > 9999) DateEncodeError();
  SYSTEMTIME S;
  S.wYear = static_cast<uint16_t>(Year);
  S.wMonth = static_cast<uint16_t>(Month);
  S.wDay = static_cast<uint16_t>(Day);
  S.wDayOfWeek = DayOfWeek(Days - DaysFrom1899);
  S.wHour = static_cast<uint16_t>(Time / 3600000);
  S.wMinute = static_cast<uint16_t>(Time / 60000 % 60);
  S.wSecond = static_cast<uint16_t>(Time / 1000 % 60);
  S.wMilliseconds = static_cast<uint16_t>(Time % 1000);
  return S;
}

// The inverse of DateTimeToSystemTime. An impossible date or time raises EConvertError.
double TLumTimestamp::SystemTimeToDateTime(const SYSTEMTIME& S) {
  if (S.wYear < 1 || S.wYear > 9999 || !IsValidDate(S.wYear, S.wMonth, S.wDay))
    DateEncodeError();
  double Date = static_cast<double>(DaysFromCivil(S.wYear, S.wMonth, S.wDay) + DaysFrom1899);
  double Time = EncodeTime(S.wHour, S.wMinute, S.wSecond, S.wMilliseconds);
  // On days before 1899-12-30 the time is subtracted, so that the fraction still counts forward
  // within the day: day -1 at 06:00 is -1 - 0.25 = -1.25.
  return Date >= 0 ? Date + Time : Date - Time;
}

// ---- setting the value ----

void TLumTimestamp::SetFields(const SYSTEMTIME& S) {
  // Weekday and milliseconds are not kept, so a stamp has a resolution of one second.
  FYear = S.wYear;
  FMonth = static_cast<uint8_t>(S.wMonth);
  FDay = static_cast<uint8_t>(S.wDay);
  FHour = static_cast<uint8_t>(S.wHour);
  FMinute = static_cast<uint8_t>(S.wMinute);
  FSecond = static_cast<uint8_t>(S.wSecond);
}

void TLumTimestamp::PutUTCDateTime(double DateTime) {
  PutUTCSystemTime(DateTimeToSystemTime(DateTime));
}

void TLumTimestamp::PutUTCFileTime(const FILETIME& FileTime) {
  PutUTCSystemTime(FileTimeToSystemTime(FileTime));
}

// With the flag off, GetDisplay shows the stamp converted to local time, not as a zoned text. The
// zone 0 lets GetUTCDateTime return the fields as they are.
void TLumTimestamp::PutUTCSystemTime(const SYSTEMTIME& SystemTime) {
  SetFields(SystemTime);
  FTimeZone = 0;
  FHasTimeZone = false;
}

void TLumTimestamp::PutLocalDateTime(double DateTime) {
  PutLocalSystemTime(DateTimeToSystemTime(DateTime));
}

void TLumTimestamp::PutLocalFileTime(const FILETIME& FileTime) {
  PutLocalSystemTime(FileTimeToSystemTime(FileTime));
}

// The fields stay in local time, and the zone valid at that date is stored beside them. A summer
// and a winter date can therefore get different zones on one machine.
void TLumTimestamp::PutLocalSystemTime(const SYSTEMTIME& SystemTime) {
  SetFields(SystemTime);
  FTimeZone = LocalTimeZone(SystemTimeToDateTime(SystemTime));
  FHasTimeZone = true;
}

void TLumTimestamp::AssignDateTime(double DateTime, int16_t TimeZone) {
  AssignSystemTime(DateTimeToSystemTime(DateTime), TimeZone);
}

void TLumTimestamp::AssignFileTime(const FILETIME& FileTime, int16_t TimeZone) {
  AssignSystemTime(FileTimeToSystemTime(FileTime), TimeZone);
}

// The zone takes part in the conversions, but the flag stays off, so GetDisplay gives local time
// instead of the zoned text.
void TLumTimestamp::AssignSystemTime(const SYSTEMTIME& SystemTime, int16_t TimeZone) {
  SetFields(SystemTime);
  FTimeZone = TimeZone;
  FHasTimeZone = false;
}

// Reads day, month name, year, hour, minute, second and zone, in that order. "Mon, 6 Jan 2020
// 10:20:30 +0100" splits into eight words, of which the weekday is skipped. Any refusal raises
// ELumError with the whole text.
void TLumTimestamp::PutRFC822(const std::string& Text) {
  // Words are separated by any run of blanks, "/", "," and ":".
  std::vector<std::string> Words;
  std::string Word;
  for (char C : Text) {
    if (C == ' ' || C == '/' || C == ',' || C == ':') {
      // Only non-empty words are kept, so ", " between weekday and day separates once. The
      // moved-from word is cleared before it is used again.
      if (!Word.empty()) Words.push_back(std::move(Word));
      Word.clear();
    } else {
      Word += C;
    }
  }
  if (!Word.empty()) Words.push_back(std::move(Word));
  if (Words.empty()) throw ELumError(ErrorText(Text));

  // A leading weekday name is optional; its text is not checked.
  int Dummy;
  // A first word that is not a number is taken for the weekday, and the date starts one word
  // later.
  size_t Start = ParseInt(Words[0], Dummy) ? 0 : 1;
  // Seven words are needed from the day on, so a time without seconds is refused. Words after the
  // zone are ignored.
  if (Words.size() < Start + 7) throw ELumError(ErrorText(Text));

  int Day, Year, Hour, Minute, Second;
  if (!ParseInt(Words[Start], Day)) throw ELumError(ErrorText(Text));
  // 0 means not found. The whole word must equal a three-letter name in any case, so "JAN" is read
  // and "January" is not.
  int Month = 0;
  for (int M = 1; M <= 12; ++M)
    if (TPlatText::SameIgnoringCase(Words[Start + 1], MonthNames[M])) Month = M;
  if (Month == 0) throw ELumError(ErrorText(Text));
  if (!ParseInt(Words[Start + 2], Year) || !ParseInt(Words[Start + 3], Hour) ||
      !ParseInt(Words[Start + 4], Minute) || !ParseInt(Words[Start + 5], Second))
    throw ELumError(ErrorText(Text));
  // The fields are narrow: a value out of their range would wrap into a valid-looking one
  // ("257 Jan" into the 1st), so it is refused before it is stored.
  if (Day < 1 || Day > 31 || Year < 0 || Year > 9999 || Hour < 0 || Hour > 23 || Minute < 0 ||
      Minute > 59 || Second < 0 || Second > 59)
    throw ELumError(ErrorText(Text));

  int Zone;
  const std::string& ZoneWord = Words[Start + 6];
  // "+0100" reads as the number 100 and "-0530" as -530, already in the stored form. Anything that
  // is not a number is looked up by name.
  if (!ParseInt(ZoneWord, Zone)) {
    const TZoneName* Found = nullptr;
    for (const TZoneName& Z : ZoneNames)
      if (!Found && TPlatText::SameIgnoringCase(ZoneWord, Z.Name)) Found = &Z;
    if (!Found) throw ELumError(ErrorText(Text));
    Zone = Found->Offset;
  }
  if (Zone < -MaxZoneOffset || Zone > MaxZoneOffset) throw ELumError(ErrorText(Text));

  // Two-digit years fall between 1935 and 2034: 34 becomes 2034 and 35 becomes 1935. Years from
  // 100 up stay as written.
  if (Year < 100) Year += Year < 35 ? 2000 : 1900;
  FDay = static_cast<uint8_t>(Day);
  FMonth = static_cast<uint8_t>(Month);
  FYear = static_cast<uint16_t>(Year);
  FHour = static_cast<uint8_t>(Hour);
  FMinute = static_cast<uint8_t>(Minute);
  FSecond = static_cast<uint8_t>(Second);
  FTimeZone = static_cast<int16_t>(Zone);
  FHasTimeZone = true;
  // The whole conversion must work: this refuses impossible dates (30 Feb), zones whose
  // minutes are 60 or more and years the local conversion cannot reach.
  try {
    // The result is dropped. The call matters for its checks, which read the fields just stored,
    // so it must follow the assignments.
    GetLocalDateTime();
  } catch (const Exception&) {
    throw ELumError(ErrorText(Text));
  }
}

// The counterpart of GetRecord. The year passes through a signed 16-bit field there and back
// without losing a bit.
void TLumTimestamp::PutRecord(const TrLumTimestamp& R) {
  FTimeZone = R.TimeZone;
  FYear = static_cast<uint16_t>(R.Year);
  FMonth = R.Month;
  FDay = R.Day;
  FHour = R.Hour;
  FMinute = R.Minute;
  FSecond = R.Second;
  FHasTimeZone = R.HasTimeZone != 0;
}

void TLumTimestamp::Assign(const TLumTimestamp& Other) { *this = Other; }

// ---- reading the value ----

double TLumTimestamp::GetDateTime() const {
  // A month or day of 0 means that no date is set. The value is then 0, which is 1899-12-30, and
  // not an error.
  if (FMonth == 0 || FDay == 0) return 0;
  SYSTEMTIME S;
  S.wYear = FYear;
  S.wMonth = FMonth;
  S.wDay = FDay;
  S.wHour = FHour;
  S.wMinute = FMinute;
  S.wSecond = FSecond;
  return SystemTimeToDateTime(S);
}

// The way through the double checks the fields and supplies the weekday, which the stamp does not
// hold.
SYSTEMTIME TLumTimestamp::GetSystemTime() const { return DateTimeToSystemTime(GetDateTime()); }

FILETIME TLumTimestamp::GetFileTime() const { return SystemTimeToFileTime(GetSystemTime()); }

// Local fields minus the zone give UTC, so a zone west of Greenwich, being negative, is added.
// Offsets are hhmm: 530 splits into 5 hours and 30 minutes.
double TLumTimestamp::GetUTCDateTime() const {
  double D = GetDateTime();
  if (FTimeZone == 0) return D;
  int Abs = FTimeZone < 0 ? -FTimeZone : FTimeZone;
  double Offset =
      EncodeTime(static_cast<unsigned>(Abs / 100), static_cast<unsigned>(Abs % 100), 0, 0);
  // Before 1899-12-30 a value's fraction counts forward from its (negative) date, so plain
  // addition would move the clock the wrong way: shift on a continuous day scale instead.
  double Linear = D >= 0 ? D : std::trunc(D) + (std::trunc(D) - D);
  // For 1899-12-29 06:00 the value is -1.25 and Linear is -0.75. A zone of +1200 takes off 0.5,
  // which leaves -1.25 on the continuous scale.
  double Utc = FTimeZone < 0 ? Linear + Offset : Linear - Offset;
  if (Utc >= 0) return Utc;
  // Back to the stored form: the floor of -1.25 is -2, the time of day is 0.75, and the result
  // -2.75 reads as 1899-12-28 18:00.
  double Days = std::floor(Utc);
  return Days - (Utc - Days);
}

SYSTEMTIME TLumTimestamp::GetUTCSystemTime() const {
  return DateTimeToSystemTime(GetUTCDateTime());
}

FILETIME TLumTimestamp::GetUTCFileTime() const {
  return SystemTimeToFileTime(GetUTCSystemTime());
}

// Local time is derived from UTC by the machine's zone rules, not from the stored zone. The path
// through FILETIME limits it to years from 1601.
FILETIME TLumTimestamp::GetLocalFileTime() const {
  return FileTimeToLocalFileTime(GetUTCFileTime());
}

SYSTEMTIME TLumTimestamp::GetLocalSystemTime() const {
  return FileTimeToSystemTime(GetLocalFileTime());
}

double TLumTimestamp::GetLocalDateTime() const {
  return SystemTimeToDateTime(GetLocalSystemTime());
}

// Writes the stamp in its own zone, without a weekday, in a form that PutRFC822 can read. The sign
// is written apart from the digits, so that -500 becomes "-0500" and 0 becomes "+0000".
std::string TLumTimestamp::GetRFC822() const {
  int Abs = FTimeZone < 0 ? -FTimeZone : FTimeZone;
  const char* Month = FMonth <= 12 ? MonthNames[FMonth] : MonthNames[0];
  return Format("%d %s %.4d %.2d:%.2d:%.2d %s%.4d",
                {FDay, Month, FYear, FHour, FMinute, FSecond, FTimeZone < 0 ? "-" : "+", Abs});
}

std::string TLumTimestamp::GetDisplay() const {
  if (FHasTimeZone) return GetRFC822();
  // The "mm" after "hh" means minutes here; see the change of M to N in FormatInto.
  return FormatDateTime("dd mmm yyyy hh:mm:ss");
}

std::string TLumTimestamp::FormatDateTime(std::string_view Fmt) const {
  return LumFormatDateTime(Fmt, GetLocalDateTime());
}

// Built from UTC, so that stamps from different zones compare by instant. Comparing the fields in
// their order, the year first, gives the order in time.
TrLumDateTimeSortKey TLumTimestamp::GetSortKey() const {
  SYSTEMTIME S = GetUTCSystemTime();
  TrLumDateTimeSortKey K;
  // The year is held as an offset from 1900 and limited to 1..255: 2024 gives 124, years up to
  // 1900 give 1, and years from 2155 on share 255.
  K.Year = S.wYear <= 1900 ? 1 : S.wYear >= 2155 ? 255 : static_cast<uint8_t>(S.wYear - 1900);
  K.Month = static_cast<uint8_t>(S.wMonth);
  K.Day = static_cast<uint8_t>(S.wDay);
  K.Hour = static_cast<uint8_t>(S.wHour);
  K.Minute = static_cast<uint8_t>(S.wMinute);
  // Gives odd values from 1 to 119, so the seconds byte is never 0 and keeps its order.
  K.Second = static_cast<uint8_t>(S.wSecond * 2 + 1);
  return K;
}

TrLumTimestamp TLumTimestamp::GetRecord() const {
  TrLumTimestamp R;
  R.TimeZone = FTimeZone;
  R.Year = static_cast<int16_t>(FYear);
  R.Month = FMonth;
  R.Day = FDay;
  R.Hour = FHour;
  R.Minute = FMinute;
  R.Second = FSecond;
  R.HasTimeZone = FHasTimeZone ? 1 : 0;
  return R;
}

// The local zone in hhmm at the given local time: the time is converted to UTC and the difference
// measured, which takes in daylight saving.
int16_t TLumTimestamp::LocalTimeZone(double LocalDateTime) {
  FILETIME Local = SystemTimeToFileTime(DateTimeToSystemTime(LocalDateTime));
  FILETIME Utc = LocalFileTimeToFileTime(Local);
  int64_t Diff = FileTimeTicks(Local) - FileTimeTicks(Utc);
  int64_t Seconds = (Diff < 0 ? -Diff : Diff) / TicksPerSecond;
  // 19800 seconds give 5 * 100 + 330 % 60 = 530. This is worked out without the sign, which is put
  // back afterwards, so the minutes divide the same way in the west.
  int Hhmm = static_cast<int>(Seconds / 3600 * 100 + Seconds / 60 % 60);
  return static_cast<int16_t>(Diff < 0 ? -Hhmm : Hhmm);
}

// ---- formatting ----

namespace {

// Turns a C library date or time pattern (strftime) into the program's format text. The first
// separator met becomes Separator and is written as SeparatorToken ("/" or ":"), which the
// formatter replaces with the separator again.
std::string FromStrftime(const std::string& Pattern, std::string& Separator,
                         char SeparatorToken, int Depth = 0) {
  std::string Out;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    char C = Pattern[I];
    if (C != '%') {
      bool Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
      bool Blank = C == ' ';
      // Bytes from 0x80 up are left out, because part of a multi-byte character must not become
      // the separator.
      if (!Letter && !Blank && (static_cast<unsigned char>(C) < 0x80)) {
        if (Separator.empty()) Separator = std::string(1, C);
        // "%d.%m.%Y" gives "dd/mm/yyyy" with "." as the separator. Punctuation that differs from
        // the first one met is kept as text.
        if (Separator == std::string(1, C)) {
          Out += SeparatorToken;
          continue;
        }
      }
      if (Letter || C == '/' || C == ':')
        Out += std::string("\"") + C + "\"";
      else
        Out += C;
      continue;
    }
    // A lone "%" at the end has no conversion and is dropped.
    if (++I >= Pattern.size()) break;
    C = Pattern[I];
    // The modifiers E and O only ask for another way of writing the same field, so "%Ey" is read
    // as "%y".
    if ((C == 'E' || C == 'O') && I + 1 < Pattern.size()) C = Pattern[++I];
    auto Sub = [&](const char* P) {
      // The limit stops a locale whose 12-hour pattern contains "%r" again. The separator is
      // passed on, so nested patterns can set it too.
      if (Depth < 2) Out += FromStrftime(P, Separator, SeparatorToken, Depth + 1);
    };
    switch (C) {
      case 'd': Out += "dd"; break;
      case 'e': Out += "d"; break;
      case 'm': Out += "mm"; break;
      case 'y': Out += "yy"; break;
      case 'Y': Out += "yyyy"; break;
      case 'b': case 'h': Out += "mmm"; break;
      case 'B': Out += "mmmm"; break;
      case 'a': Out += "ddd"; break;
      case 'A': Out += "dddd"; break;
      // Both clocks give "hh": the formatter changes to 12 hours when it finds an am/pm marker
      // later in the format.
      case 'H': case 'I': Out += "hh"; break;
      case 'k': case 'l': Out += "h"; break;
      // "nn" always means minutes, while "mm" does so only after an hour.
      case 'M': Out += "nn"; break;
      case 'S': Out += "ss"; break;
      case 'p': case 'P': Out += "ampm"; break;
      case 'D': Sub("%m/%d/%y"); break;
      case 'F': Sub("%Y-%m-%d"); break;
      case 'T': Sub("%H:%M:%S"); break;
      case 'R': Sub("%H:%M"); break;
      case 'r': Sub(nl_langinfo(T_FMT_AMPM)); break;
      case 'n': case 't': Out += ' '; break;
      case '%': Out += '%'; break;
      default: break;  // time zones and other parts have no place in these formats
    }
  }
  return Out;
}

}  // namespace

// Built at the first call and kept for the rest of the process, so the program's locale must be
// set before that. Initialisation of the static is safe when several threads call at once.
const TLumFormatSettings& TLumFormatSettings::Default() {
  static const TLumFormatSettings Settings = [] {
    TLumFormatSettings S;
    static const nl_item AbMon[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                      ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    static const nl_item Mon[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                    MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item AbDay[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    static const nl_item Day[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    for (int I = 0; I < 12; ++I) {
      S.ShortMonthNames[I] = nl_langinfo(AbMon[I]);
      S.LongMonthNames[I] = nl_langinfo(Mon[I]);
    }
    for (int I = 0; I < 7; ++I) {
      S.ShortDayNames[I] = nl_langinfo(AbDay[I]);
      S.LongDayNames[I] = nl_langinfo(Day[I]);
    }
    S.TimeAMString = nl_langinfo(AM_STR);
    S.TimePMString = nl_langinfo(PM_STR);
    S.ShortDateFormat = FromStrftime(nl_langinfo(D_FMT), S.DateSeparator, '/');
    S.LongTimeFormat = FromStrftime(nl_langinfo(T_FMT), S.TimeSeparator, ':');
    // A pattern without punctuation leaves the separator empty, and a default takes its place.
    if (S.DateSeparator.empty()) S.DateSeparator = "/";
    if (S.TimeSeparator.empty()) S.TimeSeparator = ":";
    S.ShortTimeFormat = S.LongTimeFormat;
    size_t Seconds = S.ShortTimeFormat.find(":ss");
    // Cuts the seconds together with the separator before them: "hh:nn:ss ampm" becomes "hh:nn
    // ampm". A format without ":ss" is the same in its short and long form.
    if (Seconds != std::string::npos) S.ShortTimeFormat.erase(Seconds, 3);
    S.LongDateFormat = "dddd, d mmmm yyyy";
    return S;
  }();
  return Settings;
}

// Does not consult the locale, so the names and patterns are the same on every machine.
TLumFormatSettings TLumFormatSettings::English() {
  static const char* const Long[12] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
  static const char* const Days[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  TLumFormatSettings S;
  for (int I = 0; I < 12; ++I) {
    S.ShortMonthNames[I] = MonthNames[I + 1];
    S.LongMonthNames[I] = Long[I];
  }
  for (int I = 0; I < 7; ++I) {
    S.LongDayNames[I] = Days[I];
    S.ShortDayNames[I] = std::string(Days[I], 3);
  }
  S.ShortDateFormat = "dd/mm/yyyy";
  S.LongDateFormat = "dddd, d mmmm yyyy";
  S.ShortTimeFormat = "hh:nn";
  S.LongTimeFormat = "hh:nn:ss";
  S.DateSeparator = "/";
  S.TimeSeparator = ":";
  S.TimeAMString = "AM";
  S.TimePMString = "PM";
  return S;
}

namespace {

struct TDateParts {
  SYSTEMTIME S;
  bool Midnight;
};

// Pads with zeros but never cuts: 7 at width 2 is "07", and 2024 at width 2 would stay "2024", so
// a two-digit year is reduced by the caller.
std::string Digits(unsigned V, int Width) {
  std::string T = std::to_string(V);
  if (static_cast<int>(T.size()) < Width) T.insert(0, static_cast<size_t>(Width) - T.size(), '0');
  return T;
}

// Pos must not be beyond the end of Text, or the unsigned subtraction would wrap. Callers pass
// positions inside it.
bool StartsWithNoCase(std::string_view Text, size_t Pos, std::string_view Word) {
  return Text.size() - Pos >= Word.size() &&
         TPlatText::SameIgnoringCase(Text.substr(Pos, Word.size()), Word);
}

// Whether an am/pm marker follows in the rest of the format (quoted text skipped): then the
// hours before it are on the 12-hour clock.
bool HasAmPmAfter(std::string_view F, size_t Pos) {
  for (size_t I = Pos; I < F.size(); ++I) {
    if (F[I] == '"' || F[I] == '\'') {
      size_t End = F.find(F[I], I + 1);
      // A quote that is never closed makes the rest plain text, so no marker can follow.
      if (End == std::string_view::npos) return false;
      I = End;
      continue;
    }
    if (StartsWithNoCase(F, I, "am/pm") || StartsWithNoCase(F, I, "a/p") ||
        StartsWithNoCase(F, I, "ampm"))
      return true;
  }
  return false;
}

// Reads the format as runs of one letter in either case, where the length of a run selects the
// form, and appends to Out. Locale formats named by "ddddd", "t" or "c" are expanded by calling
// itself one level deeper.
void FormatInto(std::string& Out, std::string_view F, const TDateParts& P,
                const TLumFormatSettings& Set, int Depth) {
  if (Depth > 2) return;  // a locale format that names itself must not loop
  const SYSTEMTIME& S = P.S;
  char LastToken = 0;
  size_t I = 0;
  while (I < F.size()) {
    char C = F[I];
    char Token = (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C;
    size_t Count = 1;
    while (I + Count < F.size() && (F[I + Count] | 0x20) == (C | 0x20) && Token >= 'A' &&
           Token <= 'Z')
      ++Count;
    if (Token >= 'A' && Token <= 'Z') {
      // LastToken changes only at letters, so the colon in "hh:mm" does not part the two and "mm"
      // gives minutes. It is then N, so a further "mm" is the month again.
      if (Token == 'M' && LastToken == 'H') Token = 'N';
      LastToken = Token;
    }
    switch (Token) {
      case '"':
      case '\'': {
        size_t End = F.find(C, I + 1);
        if (End == std::string_view::npos) End = F.size();
        Out += F.substr(I + 1, End - I - 1);
        I = End + 1;
        continue;
      }
      case 'Y':
        Out += Count <= 2 ? Digits(S.wYear % 100, 2) : Digits(S.wYear, 4);
        break;
      case 'M':
        if (Count == 1 || Count == 2)
          Out += Digits(S.wMonth, static_cast<int>(Count));
        else
          Out += Count == 3 ? Set.ShortMonthNames[S.wMonth - 1] : Set.LongMonthNames[S.wMonth - 1];
        break;
      case 'D':
        if (Count <= 2)
          Out += Digits(S.wDay, static_cast<int>(Count));
        else if (Count == 3)
          Out += Set.ShortDayNames[S.wDayOfWeek];
        else if (Count == 4)
          Out += Set.LongDayNames[S.wDayOfWeek];
        else
          FormatInto(Out, Count == 5 ? Set.ShortDateFormat : Set.LongDateFormat, P, Set, Depth + 1);
        break;
      case 'H': {
        unsigned H = S.wHour;
        // Only a marker after the hour counts. Then 0 is shown as 12 and 13 as 1.
        if (HasAmPmAfter(F, I + Count)) {
          H %= 12;
          if (H == 0) H = 12;
        }
        Out += Digits(H, Count >= 2 ? 2 : 1);
        break;
      }
      case 'N':
        Out += Digits(S.wMinute, Count >= 2 ? 2 : 1);
        break;
      case 'S':
        Out += Digits(S.wSecond, Count >= 2 ? 2 : 1);
        break;
      case 'Z':
        // 7 ms is "7" for a single z and "007" for a longer run.
        Out += Digits(S.wMilliseconds, Count >= 2 ? 3 : 1);
        break;
      case 'T':
        FormatInto(Out, Count == 1 ? Set.ShortTimeFormat : Set.LongTimeFormat, P, Set, Depth + 1);
        break;
      case 'C':
        FormatInto(Out, Set.ShortDateFormat, P, Set, Depth + 1);
        // At exactly midnight the date stands alone, without a blank after it.
        if (!P.Midnight) {
          Out += ' ';
          FormatInto(Out, Set.LongTimeFormat, P, Set, Depth + 1);
        }
        break;
      case 'A': {
        bool Pm = S.wHour >= 12;
        if (StartsWithNoCase(F, I, "am/pm")) {
          // The marker is copied from the format itself, so "AM/PM" gives "PM" and "am/pm" gives
          // "pm". The second half starts 3 characters in.
          std::string_view W = F.substr(I + (Pm ? 3 : 0), 2);
          Out += W;
          I += 5;
          continue;
        }
        if (StartsWithNoCase(F, I, "a/p")) {
          Out += F[I + (Pm ? 2 : 0)];
          I += 3;
          continue;
        }
        if (StartsWithNoCase(F, I, "ampm")) {
          // This form takes its text from the settings, not from the format.
          Out += Pm ? Set.TimePMString : Set.TimeAMString;
          I += 4;
          continue;
        }
        // An "a" that starts no marker is plain text. Only one character is consumed, so the next
        // is examined afresh.
        Out += C;
        I += 1;
        continue;
      }
      case '/':
        Out += Set.DateSeparator;
        break;
      case ':':
        Out += Set.TimeSeparator;
        break;
      default:
        // Letters without a meaning and other characters are copied unchanged. Bytes of multi-byte
        // characters pass one at a time.
        Out += F.substr(I, Count);
        break;
    }
    I += Count;
  }
}

}  // namespace

std::string LumFormatDateTime(std::string_view Fmt, double DateTime,
                              const TLumFormatSettings& Settings) {
  TDateParts P;
  // The value is split once, so nested formats show the same rounded time. A value outside the
  // supported years raises EConvertError here.
  P.S = TLumTimestamp::DateTimeToSystemTime(DateTime);
  P.Midnight = P.S.wHour == 0 && P.S.wMinute == 0 && P.S.wSecond == 0 && P.S.wMilliseconds == 0;
  std::string Out;
  FormatInto(Out, Fmt, P, Settings, 0);
  return Out;
}
