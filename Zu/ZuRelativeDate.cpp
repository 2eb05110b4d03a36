/*
 * Places a date-time relative to the current day and week, then turns that into the short text
 * shown to users. The long overloads take the current time and first weekday as arguments; the
 * short ones fill them in from ZuNow and the configuration. FormatRelativeDate picks its wording
 * from the flags of CalculateRelativeDate, which gets its week boundary from StartOfWeek. The
 * replaceable clock is shared between threads behind a mutex.
 */
#include "Zu/ZuRelativeDate.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "Lum/LumTimestamp.h"
#include "Zu/ZuConfiguration.h"

namespace {

std::mutex GClockLock;
std::function<double()> GClock;

double SystemNow() {
  timespec Ts{};
  clock_gettime(CLOCK_REALTIME, &Ts);
  tm Local{};
  localtime_r(&Ts.tv_sec, &Local);
  SYSTEMTIME S;
  S.wYear = static_cast<uint16_t>(Local.tm_year + 1900);
  S.wMonth = static_cast<uint16_t>(Local.tm_mon + 1);
  S.wDay = static_cast<uint16_t>(Local.tm_mday);
  S.wHour = static_cast<uint16_t>(Local.tm_hour);
  S.wMinute = static_cast<uint16_t>(Local.tm_min);
  // A leap second reads as the last second of its minute.
  S.wSecond = static_cast<uint16_t>(Local.tm_sec > 59 ? 59 : Local.tm_sec);
  S.wMilliseconds = static_cast<uint16_t>(Ts.tv_nsec / 1000000);
  return TLumTimestamp::SystemTimeToDateTime(S);
}

// The whole day of a date-time: its date part (date-time values count the time of day forward
// from the date, negative ones too).
double WholeDay(double DateTime) { return std::trunc(DateTime); }

int ConfiguredStartOfWeek() {
  return TZuConfiguration::Instance().FormatStartOfWeek().AsInteger();
}

}  // namespace

double ZuNow() {
  std::function<double()> Clock;
  {
    // The clock is copied under the lock and called after its release, so a clock function may
    // itself call SetZuClock without deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> G(GClockLock);
    Clock = GClock;
  }
  return Clock ? Clock() : SystemNow();
}

void SetZuClock(std::function<double()> Clock) {
  std::lock_guard<std::mutex> G(GClockLock);
  GClock = std::move(Clock);
}

double StartOfWeek(double DateTime, int iStartOfWeek) {
  if (iStartOfWeek < 0 || iStartOfWeek > 6) iStartOfWeek = 0;
  const double Day = WholeDay(DateTime);
  // Day 0 (1899-12-30) was a Saturday: day 2 is the first Monday.
  int DayOfWeek = static_cast<int>(std::fmod(Day - 2, 7.0));  // Monday 0 ... Sunday 6
  // fmod keeps the sign of its first argument, so days before day 2 come out negative: day 0 gives
  // -2, then 5, Saturday.
  if (DayOfWeek < 0) DayOfWeek += 7;
  // Counts on from the previous week when its first day has not come round yet. With Sunday (6) as
  // first day, Saturday 5 becomes 12, and going 12 - 6 = 6 days back from day 0 gives day -6, a
  // Sunday.
  if (DayOfWeek < iStartOfWeek) DayOfWeek += 7;
  return Day - (DayOfWeek - iStartOfWeek);
}

double StartOfWeek(double DateTime) { return StartOfWeek(DateTime, ConfiguredStartOfWeek()); }

double EndOfWeek(double DateTime, int iStartOfWeek) {
  return StartOfWeek(DateTime, iStartOfWeek) + 7;
}

double EndOfWeek(double DateTime) { return StartOfWeek(DateTime) + 7; }

int CalculateRelativeDate(double DateTime, double Now, int iStartOfWeek) {
  const double Today = WholeDay(Now);
  const double Week = StartOfWeek(Now, iStartOfWeek);
  int Flags = 0;
  if (DateTime >= Today)
    Flags |= C_ZuRelativeToday;
  else if (DateTime >= Today - 1)
    Flags |= C_ZuRelativeYesterday;
  // There is no upper bound, so later days also count as this week.
  if (DateTime >= Week)
    Flags |= C_ZuRelativeThisWeek;
  else if (DateTime >= Week - 7)
    Flags |= C_ZuRelativeLastWeek;
  if (DateTime >= Today - 30) Flags |= C_ZuRelativeLast30Days;
  return Flags;
}

int CalculateRelativeDate(double DateTime) {
  return CalculateRelativeDate(DateTime, ZuNow(), ConfiguredStartOfWeek());
}

std::string FormatRelativeDate(double DateTime, bool bOmitToday, double Now, int iStartOfWeek) {
  const double Today = WholeDay(Now);
  // A date ahead of today (a sender's wrong clock) keeps its date: "Today" would hide it.
  if (DateTime >= Today + 1) return LumFormatDateTime("ddddd t", DateTime);

  const int Flags = CalculateRelativeDate(DateTime, Now, iStartOfWeek);
  if (Flags & C_ZuRelativeToday) {
    const std::string Time = LumFormatDateTime("t", DateTime);
    return bOmitToday ? Time : rsZuRelativeToday + Time;
  }
  // Tested before the week flags: on the first day of a week, yesterday also carries the last-week
  // flag.
  if (Flags & C_ZuRelativeYesterday) return rsZuRelativeYesterday + LumFormatDateTime("t", DateTime);
  if (Flags & C_ZuRelativeThisWeek) return LumFormatDateTime("ddd t", DateTime);
  // Last week can begin up to 13 days back. On a Wednesday in a Monday-based week, the previous
  // Wednesday (7 days) prints as "Last", but the Monday before it (9 days) falls through to its
  // date.
  if ((Flags & C_ZuRelativeLastWeek) && DateTime >= Today - 7)
    return rsZuRelativeLast + LumFormatDateTime("ddd t", DateTime);
  return LumFormatDateTime("ddddd t", DateTime);
}

std::string FormatRelativeDate(double DateTime, bool bOmitToday) {
  return FormatRelativeDate(DateTime, bOmitToday, ZuNow(), ConfiguredStartOfWeek());
}
