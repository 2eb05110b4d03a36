#pragma once
#include <functional>
#include <string>

// Dates relative to today: the start of the week, the relative-date flags of a date, and the
// relative form in which message lists and folder views print dates. Date-times are local
// times as days since 1899-12-30.

// Relative-date flags (an integer of bits). Today and yesterday exclude each other, as do this
// week and last week; the 30-day flag stands on its own.
constexpr int C_ZuRelativeToday = 1;
constexpr int C_ZuRelativeYesterday = 2;
constexpr int C_ZuRelativeThisWeek = 4;
constexpr int C_ZuRelativeLastWeek = 8;
constexpr int C_ZuRelativeLast30Days = 16;

// The words of the relative form.
inline constexpr char rsZuRelativeToday[] = "Today ";
inline constexpr char rsZuRelativeYesterday[] = "Yesterday ";
inline constexpr char rsZuRelativeLast[] = "Last ";

// The local time now. The system clock unless a clock was set: relative dates depend on the
// time, so tests set a fixed one. An empty function gives the system clock back.
double ZuNow();
void SetZuClock(std::function<double()> Clock);

// The midnight that starts the week of DateTime. iStartOfWeek is the first day of the week,
// counted from Monday (0 Monday ... 6 Sunday); a value outside 0 to 6 counts as Monday. The
// one-argument form takes it from the configuration (Format section, StartOfWeek).
double StartOfWeek(double DateTime, int iStartOfWeek);
double StartOfWeek(double DateTime);
// The start of the following week.
double EndOfWeek(double DateTime, int iStartOfWeek);
double EndOfWeek(double DateTime);

// The relative-date flags of DateTime at the time Now: today (on or after today's midnight),
// else yesterday; this week (on or after the week's start), else last week; and within the
// last 30 days. The one-argument form uses ZuNow and the configured start of the week.
int CalculateRelativeDate(double DateTime, double Now, int iStartOfWeek);
int CalculateRelativeDate(double DateTime);

// The relative form of DateTime, in the user's locale: "Today " and the short time (the short
// time alone with bOmitToday), "Yesterday " and the short time, the abbreviated day name and
// the short time within this week, "Last " with day name and time within the last seven days
// of last week, else the short date and the short time. A date on a later day than today is
// never called today or this week: it is written with its date.
std::string FormatRelativeDate(double DateTime, bool bOmitToday, double Now, int iStartOfWeek);
std::string FormatRelativeDate(double DateTime, bool bOmitToday);
