/*
 * Checks how a time is placed relative to now: the bounds of its week, the flags for days, weeks
 * and the last 30 days, and the text a user reads. The table tests pass the time, and where needed
 * the current time and the first day of the week, as arguments. The fixture at the end covers the
 * shorter calls, which ask a replaceable clock and the configuration instead. It therefore stops
 * the clock at Now and moves the configuration to a temporary directory before the calls, and
 * undoes both afterwards.
 */
#include "Zu/ZuRelativeDate.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Lum/LumTimestamp.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// The result counts days, with the time of day as the fraction, so adding 7 to it gives the same
// time a week later.
double Date(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour = 0, uint16_t Minute = 0) {
  SYSTEMTIME S;
  S.wYear = Year;
  S.wMonth = Month;
  S.wDay = Day;
  S.wHour = Hour;
  S.wMinute = Minute;
  return TLumTimestamp::SystemTimeToDateTime(S);
}

// Wednesday 2024-03-13 10:00; with weeks from Monday this week began on 2024-03-11.
const double Now = Date(2024, 3, 13, 10, 0);

// The flags are bits joined with |, since one date can carry several of them at once.
constexpr int Today = C_ZuRelativeToday;
constexpr int Yesterday = C_ZuRelativeYesterday;
constexpr int ThisWeek = C_ZuRelativeThisWeek;
constexpr int LastWeek = C_ZuRelativeLastWeek;
constexpr int Last30 = C_ZuRelativeLast30Days;

}  // namespace

TEST(ZuRelativeDate, FindsTheStartOfTheWeek) {
  // StartOfWeek counts from 0 for Monday, so 5 is Saturday and 6 is Sunday. Friday 2024-03-15 with
  // start 5 goes back six days to Saturday 2024-03-09.
  struct Case { double Time; int StartOfWeek; double Start; const char* Why; };
  const Case Cases[] = {
      {Date(2024, 3, 10, 15), 0, Date(2024, 3, 4), "a Sunday ends the week from Monday"},
      {Date(2024, 3, 10, 15), 6, Date(2024, 3, 10), "a Sunday starts the week from Sunday"},
      {Date(2024, 3, 11), 0, Date(2024, 3, 11), "a Monday starts the week from Monday"},
      {Date(2024, 3, 11, 8), 6, Date(2024, 3, 10), "a Monday in the week from Sunday"},
      {Date(2024, 3, 16, 23, 59), 5, Date(2024, 3, 16), "a Saturday start"},
      {Date(2024, 3, 15), 5, Date(2024, 3, 9), "the day before a Saturday start"},
      {Date(2024, 1, 2), 0, Date(2024, 1, 1), "a week that starts on New Year's Day"},
      {Date(2023, 12, 31), 0, Date(2023, 12, 25), "a week ending a year"},
      {Date(2024, 3, 13), 9, Date(2024, 3, 11), "an unknown start day counts as Monday"},
  };
  for (const Case& C : Cases) {
    // Comparing doubles exactly works here because a week's bound is a whole number of days.
    EXPECT_EQ(StartOfWeek(C.Time, C.StartOfWeek), C.Start) << C.Why;
    // The end is the midnight that opens the next week, not the last moment of this one.
    EXPECT_EQ(EndOfWeek(C.Time, C.StartOfWeek), C.Start + 7) << C.Why;
  }
}

TEST(ZuRelativeDate, ClassifiesDatesAgainstNow) {
  // Limits go by calendar day, not by spans of 24 hours. With Now at 10:00 on 13 March, midnight
  // on 12 March is 34 hours back and still yesterday; 12 February, 30 days before, is the last day
  // with Last30.
  struct Case { double Time; int StartOfWeek; int Flags; const char* Why; };
  const Case Cases[] = {
      {Date(2024, 3, 13), 0, Today | ThisWeek | Last30, "today's midnight"},
      {Date(2024, 3, 13, 9, 59), 0, Today | ThisWeek | Last30, "earlier today"},
      {Date(2024, 3, 14, 9), 0, Today | ThisWeek | Last30, "a later day counts as today"},
      {Date(2024, 3, 12, 23, 59), 0, Yesterday | ThisWeek | Last30, "yesterday 23:59"},
      {Date(2024, 3, 12), 0, Yesterday | ThisWeek | Last30, "yesterday's midnight"},
      {Date(2024, 3, 11, 23, 59), 0, ThisWeek | Last30, "Monday: this week, not yesterday"},
      {Date(2024, 3, 10, 23, 59), 0, LastWeek | Last30, "Sunday before: last week"},
      {Date(2024, 3, 4), 0, LastWeek | Last30, "last week's Monday"},
      {Date(2024, 3, 3, 23, 59), 0, Last30, "the week before last"},
      {Date(2024, 2, 12), 0, Last30, "30 days before today"},
      {Date(2024, 2, 11, 23, 59), 0, 0, "31 days before today"},
      {Date(2024, 3, 10, 8), 6, ThisWeek | Last30, "weeks from Sunday: Sunday is this week"},
      {Date(2024, 3, 3), 6, LastWeek | Last30, "weeks from Sunday: the Sunday before"},
      {Date(2024, 3, 2, 23, 59), 6, Last30, "weeks from Sunday: before last week"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(CalculateRelativeDate(C.Time, Now, C.StartOfWeek), C.Flags) << C.Why;
}

TEST(ZuRelativeDate, FormatsByTheFirstMatchingFlag) {
  struct Case { double Time; bool OmitToday; std::string Want; const char* Why; };
  // The expected texts use the formatter itself, so the test fixes which pattern and which word
  // are chosen, not how a time is spelled.
  const auto T = [](double D) { return LumFormatDateTime("t", D); };
  const auto DayT = [](double D) { return LumFormatDateTime("ddd t", D); };
  const auto DateT = [](double D) { return LumFormatDateTime("ddddd t", D); };
  const double Morning = Date(2024, 3, 13, 9, 5);
  const double LateYesterday = Date(2024, 3, 12, 23, 59);
  const double Monday = Date(2024, 3, 11, 8, 30);
  // This and the next date both lie in last week, 4 to 10 March, but only the one within seven
  // days is named by its weekday.
  const double SevenDaysAgo = Date(2024, 3, 6, 12);
  const double EightDaysAgo = Date(2024, 3, 5, 12);
  // A later day carries the today flag, yet its text must show the date and not the word "Today".
  const double Tomorrow = Date(2024, 3, 14, 9);
  const double LastMonth = Date(2024, 2, 20, 17, 45);
  const Case Cases[] = {
      {Morning, false, "Today " + T(Morning), "today"},
      {Morning, true, T(Morning), "today, the word left out"},
      {LateYesterday, true, "Yesterday " + T(LateYesterday), "yesterday 23:59"},
      {Monday, false, DayT(Monday), "this week: day name and time"},
      {SevenDaysAgo, false, "Last " + DayT(SevenDaysAgo), "last week, within seven days"},
      {EightDaysAgo, false, DateT(EightDaysAgo), "last week, eight days ago: the date"},
      {LastMonth, false, DateT(LastMonth), "older"},
      {Tomorrow, false, DateT(Tomorrow), "a later day keeps its date"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(FormatRelativeDate(C.Time, C.OmitToday, Now, 0), C.Want) << C.Why;
  // If both patterns gave the same text, the eight-day row could not tell them apart.
  EXPECT_NE(DateT(EightDaysAgo), DayT(EightDaysAgo)) << "the date form names the date";
}

class ZuRelativeDateConfigured : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, because the setenv below may invalidate the pointer.
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = Old;
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("reldate").c_str(), 1);
    // The cache and the configuration instance are dropped after the variable changes, so that the
    // next use reads from the new directory.
    TPlatRegistry::ResetCache();
    TZuConfiguration::FreeInstance();
    SetZuClock([] { return Now; });
  }
  void TearDown() override {
    SetZuClock(nullptr);
    TZuConfiguration::FreeInstance();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }
  std::string FOldConfigHome;
};

TEST_F(ZuRelativeDateConfigured, UsesTheClockAndTheConfiguredWeek) {
  EXPECT_EQ(ZuNow(), Now);
  const double Sunday = Date(2024, 3, 10, 8);
  EXPECT_EQ(CalculateRelativeDate(Sunday), LastWeek | Last30) << "weeks from Monday by default";

  TLumRegIniEntry& Start = TZuConfiguration::Instance().FormatStartOfWeek();
  // 6 is Sunday, so 10 March now opens the current week instead of closing the last one, and the
  // same date changes its flags without any reset.
  Start.SetAsInteger(6);
  Start.Write();
  EXPECT_EQ(StartOfWeek(Sunday), Date(2024, 3, 10));
  EXPECT_EQ(CalculateRelativeDate(Sunday), ThisWeek | Last30);
  EXPECT_EQ(FormatRelativeDate(Sunday, false), LumFormatDateTime("ddd t", Sunday));

  SetZuClock(nullptr);
  EXPECT_GT(ZuNow(), Date(2024, 3, 1)) << "the system clock is back";
}
