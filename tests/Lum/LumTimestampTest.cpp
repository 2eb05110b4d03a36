/*
 * Checks the timestamp class and the date formatter against worked values: RFC 822 texts, UTC and
 * local time, sort keys, file times and format strings. A date-time is a double counting days from
 * 1899-12-30, with the time of day as its fraction. A zone is a number whose decimal digits are
 * hours and minutes, so 100 means +0100. A timestamp is filled by one of the Put or Assign calls
 * and then read back in several forms. The local-time expectations are those of Central European
 * time, so the process has to run in such a zone.
 */
#include "Lum/LumTimestamp.h"

#include <gtest/gtest.h>

#include "Lum/LumException.h"

namespace {

// Comparing text to the second avoids exact comparison of doubles that went through a zone shift.
// The fixed English settings keep the result independent of the user's locale.
std::string FormatUtc(const TLumTimestamp& T) {
  return LumFormatDateTime("yyyy-mm-dd hh:nn:ss", T.GetUTCDateTime(),
                           TLumFormatSettings::English());
}

std::string FormatStamp(double DateTime) {
  return LumFormatDateTime("yyyy-mm-dd hh:nn:ss", DateTime, TLumFormatSettings::English());
}

// Builds the input doubles with the class's own converter, so on its own it would not notice a
// wrong day zero. The literal values 0.5 and 37998.0 in
// DateTimeValuesBeforeZeroCountTheTimeForward pin that down.
double Stamp(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour = 0, uint16_t Minute = 0,
             uint16_t Second = 0) {
  SYSTEMTIME S;
  S.wYear = Year;
  S.wMonth = Month;
  S.wDay = Day;
  S.wHour = Hour;
  S.wMinute = Minute;
  S.wSecond = Second;
  return TLumTimestamp::SystemTimeToDateTime(S);
}

}  // namespace

TEST(TLumTimestamp, ReadsRfc822Offsets) {
  // Back is the normalised form: no weekday, no leading zero on the day, a four-digit year and a
  // numeric offset, even when the input named its zone.
  struct Case { const char* Text; const char* Utc; const char* Back; const char* Why; };
  // UTC is the clock time minus the offset: 10:20:30 at +1345 is 20:35:30 on the day before. The
  // sign covers the minutes as well: 09:07:03 at -0530 gives 14:37:03, while applying it to the
  // hours alone would give 13:37:03.
  const Case Cases[] = {
    {"Mon, 12 Jan 2004 10:20:30 +0100", "2004-01-12 09:20:30", "12 Jan 2004 10:20:30 +0100",
     "east of UTC, with weekday"},
    {"12 Jan 2004 10:20:30 +0100", "2004-01-12 09:20:30", "12 Jan 2004 10:20:30 +0100",
     "no weekday"},
    {"Mon, 12 Jan 2004 10:20:30 -0500", "2004-01-12 15:20:30", "12 Jan 2004 10:20:30 -0500",
     "west of UTC"},
    {"Mon, 12 Jan 2004 10:20:30 +1345", "2004-01-11 20:35:30", "12 Jan 2004 10:20:30 +1345",
     "a real quarter-hour zone beyond +1200"},
    {"Sat, 3 Jan 2004 10:20:30 +1300", "2004-01-02 21:20:30", "3 Jan 2004 10:20:30 +1300",
     "Tonga"},
    {"1 Jan 2004 00:00:00 +1400", "2003-12-31 10:00:00", "1 Jan 2004 00:00:00 +1400",
     "Line Islands, the widest real offset"},
    {"1 Jan 2004 00:00:00 -1200", "2004-01-01 12:00:00", "1 Jan 2004 00:00:00 -1200",
     "the widest offset west"},
    {"5 Mar 2004 09:07:03 -0530", "2004-03-05 14:37:03", "5 Mar 2004 09:07:03 -0530",
     "minutes of a negative zone"},
    {"12 jan 04 10:20:30 est", "2004-01-12 15:20:30", "12 Jan 2004 10:20:30 -0500",
     "named zone and month in lower case, two-digit year below 35"},
    {"12 Jan 1850 00:20:30 +0100", "1850-01-11 23:20:30", "12 Jan 1850 00:20:30 +0100",
     "a date before 1899-12-30 moves back across midnight"},
    {"30 Dec 1899 00:30:00 +0100", "1899-12-29 23:30:00", "30 Dec 1899 00:30:00 +0100",
     "from day zero to the day before"},
    {"12 Jan 35 10:20:30 GMT", "1935-01-12 10:20:30", "12 Jan 1935 10:20:30 +0000",
     "two-digit year from 35 is in the 1900s"},
    {"  Tue,,12/Jan/2004  10:20:30 PST (Pacific)", "2004-01-12 18:20:30",
     "12 Jan 2004 10:20:30 -0800", "runs of separators, a trailing comment ignored"},
  };
  for (const Case& C : Cases) {
    TLumTimestamp T;
    ASSERT_NO_THROW(T.PutRFC822(C.Text)) << C.Why;
    // GMT counts as a stated zone too, although its offset is 0, so the mark cannot be derived
    // from FTimeZone.
    EXPECT_TRUE(T.FHasTimeZone) << C.Why;
    EXPECT_EQ(FormatUtc(T), C.Utc) << C.Why;
    EXPECT_EQ(T.GetRFC822(), C.Back) << C.Why;
    // With a stated zone the display keeps the sender's clock time and does not convert to local
    // time.
    EXPECT_EQ(T.GetDisplay(), C.Back) << C.Why;
  }
}

TEST(TLumTimestamp, RefusesWhatIsNoRfc822Date) {
  struct Case { const char* Text; const char* Why; };
  // Each row breaks one rule. 257 is there because it becomes 1 when cut to eight bits, so the
  // range must be checked before the number is narrowed.
  const Case Cases[] = {
    {"", "no words"},
    {"Mon,", "a weekday only"},
    {"12 Jan 2004 10:20 +0100", "no seconds: six words"},
    {"Mon, 12 Jan 2004 10:20:30", "no zone"},
    {"12 Foo 2004 10:20:30 GMT", "unknown month"},
    {"12 Jan 2004 10:20:30 XYZ", "unknown zone name"},
    {"12 Jan 2004 10:20:30 +1500", "no zone is that far east"},
    {"12 Jan 2004 10:20:30 -1401", "nor that far west"},
    {"12 Jan 2004 10:20:30 +0160", "an offset with 60 minutes"},
    {"30 Feb 2004 10:20:30 GMT", "impossible day"},
    {"12 Jan 2004 24:00:00 GMT", "impossible hour"},
    {"12 Jan 2004 10:20:60 GMT", "impossible second"},
    {"257 Jan 2004 10:20:30 GMT", "a day that would wrap into the 1st"},
    {"12 Jan 2004 10:20:x0 GMT", "a second that is no number"},
    {"12 Jan 1500 10:20:30 GMT", "before the earliest convertible year"},
  };
  for (const Case& C : Cases) {
    TLumTimestamp T;
    // A try block is used instead of EXPECT_THROW because the message is checked too: it must
    // quote the input unchanged.
    try {
      T.PutRFC822(C.Text);
      // ADD_FAILURE records the failure and lets the loop go on, where FAIL would leave the test
      // and hide the later rows.
      ADD_FAILURE() << "accepted: " << C.Why;
    } catch (const ELumError& E) {
      EXPECT_EQ(E.Message(), "\"" + std::string(C.Text) + "\" is not a valid RFC822 timestamp.")
          << C.Why;
    }
  }
}

TEST(TLumTimestamp, SortKeyOfUtcTime) {
  struct Case { double Utc; TrLumDateTimeSortKey Key; const char* Why; };
  // The year is stored minus 1900 and held within 1 to 255, so 2004 gives 104 and 2200 gives 255.
  // The last field is twice the second plus one: 0 gives 1, 30 gives 61 and 59 gives 119.
  const Case Cases[] = {
    {Stamp(1899, 12, 31, 10, 20, 30), {1, 12, 31, 10, 20, 61}, "years up to 1900 give 1"},
    {Stamp(1900, 6, 1), {1, 6, 1, 0, 0, 1}, "1900 itself gives 1"},
    {Stamp(2004, 1, 12, 9, 20, 0), {104, 1, 12, 9, 20, 1}, "second 0 gives 1, never 0"},
    {Stamp(2004, 1, 12, 9, 20, 59), {104, 1, 12, 9, 20, 119}, "second 59 gives 119"},
    {Stamp(2154, 12, 31, 23, 59, 59), {254, 12, 31, 23, 59, 119}, "the last year in range"},
    {Stamp(2200, 1, 1), {255, 1, 1, 0, 0, 1}, "years from 2155 give 255"},
  };
  for (const Case& C : Cases) {
    TLumTimestamp T;
    T.PutUTCDateTime(C.Utc);
    EXPECT_EQ(T.GetSortKey(), C.Key) << C.Why;
  }

  // The key is of the UTC time, whatever zone the fields are in.
  TLumTimestamp Zoned;
  Zoned.PutRFC822("1 Jan 2004 00:30:00 +0100");
  // 00:30 at +0100 is 23:30 UTC on 31 December 2003, so the year field is 103 and not 104.
  TrLumDateTimeSortKey Want{103, 12, 31, 23, 30, 1};
  EXPECT_EQ(Zoned.GetSortKey(), Want);
  TLumTimestamp Later;
  Later.PutRFC822("1 Jan 2004 00:30:01 +0100");
  EXPECT_LT(Zoned.GetSortKey(), Later.GetSortKey()) << "keys order as the times do";
}

TEST(TLumTimestamp, LocalTimeFollowsDaylightSavingAtThatMoment) {
  // Central European time: +0100 in winter, +0200 from 01:00 UTC on the last Sunday of March
  // to 01:00 UTC on the last Sunday of October.
  struct Case { double Utc; const char* Local; int16_t Zone; const char* Why; };
  // The October row starts at 02:00 UTC on purpose. 00:30 and 01:30 UTC on that day both show
  // 02:30 on the local clock, so the way back to UTC could restore just one of them.
  const Case Cases[] = {
    {Stamp(2004, 1, 12, 9, 20, 30), "2004-01-12 10:20:30", 100, "winter"},
    {Stamp(2004, 7, 1, 12, 0, 0), "2004-07-01 14:00:00", 200, "summer"},
    {Stamp(2004, 3, 28, 0, 59, 59), "2004-03-28 01:59:59", 100, "just before the change"},
    {Stamp(2004, 3, 28, 1, 0, 0), "2004-03-28 03:00:00", 200, "the hour skipped"},
    {Stamp(2004, 10, 31, 2, 0, 0), "2004-10-31 03:00:00", 100, "back to winter"},
    {Stamp(2100, 7, 1, 12, 0, 0), "2100-07-01 14:00:00", 200, "the rules of later years"},
    {Stamp(1850, 1, 12, 9, 20, 30), "1850-01-12 10:20:30", 100,
     "before 1899-12-30, where the fraction counts forward from a negative date"},
  };
  for (const Case& C : Cases) {
    TLumTimestamp T;
    T.PutUTCDateTime(C.Utc);
    // Storing a UTC value does not count as stating a zone, which is what makes GetDisplay switch
    // to local time.
    EXPECT_FALSE(T.FHasTimeZone) << C.Why;
    double Local = T.GetLocalDateTime();
    EXPECT_EQ(FormatStamp(Local), C.Local) << C.Why;

    TLumTimestamp L;
    // Here the offset is looked up from the local clock time itself, and the zone then counts as
    // stated.
    L.PutLocalDateTime(Local);
    EXPECT_EQ(L.FTimeZone, C.Zone) << C.Why;
    EXPECT_TRUE(L.FHasTimeZone) << C.Why;
    EXPECT_EQ(FormatStamp(L.GetUTCDateTime()), FormatStamp(C.Utc)) << C.Why << ": back to UTC";
    // The argument is local clock time; passing UTC would pick the wrong offset near a change.
    EXPECT_EQ(TLumTimestamp::LocalTimeZone(Local), C.Zone) << C.Why;
  }
}

TEST(TLumTimestamp, DisplayFormOfValueWithoutZoneIsLocal) {
  TLumTimestamp T;
  T.PutUTCDateTime(Stamp(2004, 3, 5, 9, 7, 3));
  // Without a stated zone the display is local, pads the day and names no offset, whereas
  // GetRFC822 on the next line stays in UTC.
  EXPECT_EQ(T.GetDisplay(), "05 Mar 2004 10:07:03");
  EXPECT_EQ(T.GetRFC822(), "5 Mar 2004 09:07:03 +0000");
  EXPECT_EQ(T.FormatDateTime("yyyy-mm-dd hh:nn"), "2004-03-05 10:07");
}

TEST(TLumTimestamp, ClearedAndImpossibleFields) {
  TLumTimestamp T;
  // The 0 returned here is also the value of 1899-12-30 at midnight, so a caller cannot tell the
  // two apart by the number.
  EXPECT_EQ(T.GetDateTime(), 0) << "month 0 means no date";
  T.FYear = 2004;
  T.FMonth = 13;
  T.FDay = 1;
  // Month 13 must throw and not roll over into January of the next year.
  EXPECT_THROW(T.GetDateTime(), EConvertError);
  EXPECT_THROW(T.GetUTCDateTime(), EConvertError);
  EXPECT_THROW(T.GetSortKey(), EConvertError);
}

TEST(TLumTimestamp, CopiesEveryField) {
  TLumTimestamp A;
  A.PutRFC822("12 Jan 2004 10:20:30 -0530");
  TLumTimestamp B;
  B.Assign(A);
  EXPECT_EQ(B.GetRFC822(), "12 Jan 2004 10:20:30 -0530") << "seconds included";
  EXPECT_TRUE(B.FHasTimeZone);

  TLumTimestamp C;
  C.PutRecord(A.GetRecord());
  EXPECT_EQ(C.GetRFC822(), A.GetRFC822());
  EXPECT_TRUE(C.FHasTimeZone);

  // Assigning fields with a zone keeps the clock time and drops the explicit-zone mark.
  C.AssignDateTime(Stamp(2004, 1, 12, 10, 20, 30), 100);
  EXPECT_FALSE(C.FHasTimeZone);
  // The offset of 100 still counts in the conversion although the mark is off: 10:20:30 becomes
  // 09:20:30.
  EXPECT_EQ(FormatUtc(C), "2004-01-12 09:20:30");
}

TEST(TLumTimestamp, FileTimesAndSystemTimes) {
  // 2004-01-12 09:20:30.250 UTC in 100-ns units since 1601.
  const uint64_t Ticks = 127183728302500000ull;
  // The low 32 bits come first, then the high ones.
  FILETIME F{static_cast<uint32_t>(Ticks & 0xFFFFFFFF), static_cast<uint32_t>(Ticks >> 32)};
  SYSTEMTIME S = TLumTimestamp::FileTimeToSystemTime(F);
  EXPECT_EQ(S.wYear, 2004);
  EXPECT_EQ(S.wMonth, 1);
  EXPECT_EQ(S.wDay, 12);
  EXPECT_EQ(S.wDayOfWeek, 1) << "a Monday";
  EXPECT_EQ(S.wHour, 9);
  EXPECT_EQ(S.wMinute, 20);
  EXPECT_EQ(S.wSecond, 30);
  EXPECT_EQ(S.wMilliseconds, 250);
  // The round trip has to be exact, so the 250 milliseconds must survive in the system time.
  EXPECT_EQ(TLumTimestamp::SystemTimeToFileTime(S), F);

  FILETIME Local = TLumTimestamp::FileTimeToLocalFileTime(F);
  EXPECT_EQ(TLumTimestamp::FileTimeToSystemTime(Local).wHour, 10);
  EXPECT_EQ(TLumTimestamp::LocalFileTimeToFileTime(Local), F);

  TLumTimestamp T;
  T.PutUTCFileTime(F);
  EXPECT_EQ(FormatUtc(T), "2004-01-12 09:20:30");
  EXPECT_EQ(TLumTimestamp::FileTimeToSystemTime(T.GetLocalFileTime()).wHour, 10);
  T.PutLocalFileTime(Local);
  // The offset is found from the January date, since a file time carries no zone.
  EXPECT_EQ(T.FTimeZone, 100);
  EXPECT_EQ(FormatUtc(T), "2004-01-12 09:20:30");

  // This sets the top bit of the 64-bit tick count, which would be negative as a signed number.
  FILETIME HighBit{0, 0x80000000u};
  EXPECT_THROW(TLumTimestamp::FileTimeToSystemTime(HighBit), EConvertError);
  // File times start in 1601, so 1600 has no tick count.
  SYSTEMTIME Early = S;
  Early.wYear = 1600;
  EXPECT_THROW(TLumTimestamp::SystemTimeToFileTime(Early), EConvertError);
  // 31 April must be refused and not turned into 1 May.
  SYSTEMTIME NoDay = S;
  NoDay.wDay = 31;
  NoDay.wMonth = 4;
  EXPECT_THROW(TLumTimestamp::SystemTimeToFileTime(NoDay), EConvertError);
}

TEST(TLumTimestamp, DateTimeValuesBeforeZeroCountTheTimeForward) {
  // -1.25 is 1899-12-29 06:00: the date part is -1 and the fraction its time of day.
  SYSTEMTIME S = TLumTimestamp::DateTimeToSystemTime(-1.25);
  EXPECT_EQ(S.wYear, 1899);
  EXPECT_EQ(S.wMonth, 12);
  EXPECT_EQ(S.wDay, 29);
  EXPECT_EQ(S.wHour, 6);
  // Simply adding the time to the date would give -1 + 0.25 = -0.75, which stands for 18:00 on
  // 1899-12-30. Before day zero the fraction has to be subtracted instead.
  EXPECT_EQ(TLumTimestamp::SystemTimeToDateTime(S), -1.25);
  EXPECT_EQ(Stamp(1899, 12, 30, 12), 0.5);
  EXPECT_EQ(Stamp(2004, 1, 12), 37998.0);
}

TEST(LumFormatDateTime, FormatsDelphiSpecifiers) {
  // 86400000 is the number of milliseconds in a day.
  const double When = Stamp(2004, 3, 5, 14, 7, 3) + 45.0 / 86400000;  // a Friday, 45 ms
  struct Case { const char* Fmt; const char* Want; const char* Why; };
  // "m" is the month unless it follows an hour, while "n" is the minute wherever it stands. The
  // English settings put the day before the month, so "c" shows 5 March as 05/03.
  const Case Cases[] = {
    {"d/m/yy", "5/3/04", "short numbers and the date separator"},
    {"dd.mm.yyyy", "05.03.2004", "padded numbers, literal dots"},
    {"ddd dddd mmm mmmm", "Fri Friday Mar March", "names"},
    {"hh:mm:ss", "14:07:03", "m right after h is the minute"},
    {"h:nn am/pm", "2:07 pm", "12-hour clock, marker in the format's case"},
    {"h:nn A/P", "2:07 P", "one-letter marker"},
    {"hh ampm", "02 PM", "marker from the settings"},
    {"ss.zzz z", "03.045 45", "milliseconds"},
    {"c", "05/03/2004 14:07:03", "short date and long time"},
    {"ddddd t", "05/03/2004 14:07", "short date and short time"},
    {"'at' hh \"h\"", "at 14 h", "quoted text stays as it is"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(LumFormatDateTime(C.Fmt, When, TLumFormatSettings::English()), C.Want) << C.Why;
  EXPECT_EQ(LumFormatDateTime("c", Stamp(2004, 3, 5), TLumFormatSettings::English()),
            "05/03/2004")
      << "midnight leaves the time out";
  EXPECT_FALSE(TLumFormatSettings::Default().ShortMonthNames[0].empty());
}
