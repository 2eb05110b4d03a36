// The view filter without a display: which rows and folders it hides, ages in local days,
// and its saved XML form. The test zone is CET/CEST (the shared test main sets TZ), so the
// cases can cross a daylight-saving change.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuSortKey.h"
#include "ZuA/ActFilterLogic.h"
#include "ZuS/Srv/TxnData.h"

namespace {

// Rows dated at chosen local times go through a TActFilterLogic, and the tests compare what it
// hides with a table of expected answers; folders, the saved text and the age list are checked in
// the same way. The fixture pins the process-wide clock to GFilterNow, so ages are counted from
// one fixed Tuesday. Cases are written in local time, and FilterLocalToUtc turns them into UTC
// before they become date keys. The age list test needs no clock and runs without the fixture.
double GFilterNow = 0;
double FilterUtcNow() { return GFilterNow; }

// The result is wall clock time with no zone applied, so it must pass through FilterLocalToUtc
// before it meets a UTC value.
double FilterLocal(int Y, int M, int D, int h = 0, int m = 0) {
  SYSTEMTIME S{};
  S.wYear = uint16_t(Y);
  S.wMonth = uint16_t(M);
  S.wDay = uint16_t(D);
  S.wHour = uint16_t(h);
  S.wMinute = uint16_t(m);
  return TLumTimestamp::SystemTimeToDateTime(S);
}
// The offset is the one in force on that date in the test zone: 10:00 on 31 March 2026 becomes
// 08:00 UTC, while 23:45 on 24 March becomes 22:45 UTC.
double FilterLocalToUtc(double L) {
  TLumTimestamp T;
  T.PutLocalDateTime(L);
  return T.GetUTCDateTime();
}

// A row dated at a local time (quarter hours: the date key's own precision).
TrTxnDataShortcut RowAt(double LocalTime) {
  TrTxnDataShortcut S;
  S.DateTimeKey = DateTimeToKey(FilterLocalToUtc(LocalTime), zuSortDescending);
  S.Direction = mdoDirectionReceive;
  S.MailClass = zuMailClassCorresp;
  return S;
}

class ActFilterLogicTest : public testing::Test {
 protected:
  void SetUp() override {
    // Tuesday 31 March 2026, 10:00 summer time; the clocks went forward on Sunday the 29th.
    GFilterNow = FilterLocalToUtc(FilterLocal(2026, 3, 31, 10, 0));
    // The hook is process-wide, so TearDown has to take it out again, or later tests in this
    // binary would keep living on 31 March.
    SetUTCNowFunc(&FilterUtcNow);
  }
  void TearDown() override { SetUTCNowFunc(nullptr); }
};

}  // namespace

TEST_F(ActFilterLogicTest, SavedFilterBarHidesTheReadRowsAndTheRowsOlderThanSevenLocalDays) {
  TActFilterLogic F;
  // Status 1 is the bit for unread, and an age of 7 lets through today and the six local days
  // before it, here 25 to 31 March. A row has to meet both criteria to show.
  F.SetAsXML("<filter><enabled>1</enabled><status>1</status><age>7</age></filter>");
  ASSERT_TRUE(F.Enabled());
  ASSERT_EQ(F.AgeInDays(), 7);

  struct Case { double When; bool bUnread; bool bHidden; const char* Why; };
  const Case Cases[] = {
      {FilterLocal(2026, 3, 31, 9, 0), true, false, "unread, today"},
      {FilterLocal(2026, 3, 31, 9, 0), false, true, "read, today"},
      {FilterLocal(2026, 3, 25, 0, 0), true, false, "unread, first minute of the seventh local day"},
      {FilterLocal(2026, 3, 25, 0, 0), false, true, "read, seventh day"},
      // 23:45 on the 24th in winter time is less than 8 x 24 hours before the base (the clocks
      // lost an hour since), yet it is the eighth local day: it must go.
      {FilterLocal(2026, 3, 24, 23, 45), true, true, "unread, last quarter of the eighth local day"},
      {FilterLocal(2026, 3, 1, 12, 0), true, true, "unread, a month old"},
      {FilterLocal(2026, 4, 3, 12, 0), true, false, "unread, dated after the age base (age 1)"},
      {FilterLocal(2026, 4, 3, 12, 0), false, true, "read, dated in the future"},
  };
  for (const Case& C : Cases) {
    TrTxnDataShortcut S = RowAt(C.When);
    S.IsUnread = C.bUnread;
    EXPECT_EQ(F.IsShortcutFiltered(S, zuCorrespFolder, mdoFolderInbox), C.bHidden) << C.Why;
  }
}

TEST_F(ActFilterLogicTest, AgesCountLocalDaysAcrossADaylightSavingChange) {
  TActFilterLogic F;
  F.SetEnabled(true);
  // The base is the local midnight that begins the second day after today: from 31 March that is 2
  // April 00:00, or 22:00 UTC on 1 April.
  EXPECT_DOUBLE_EQ(F.AgeBase(), FilterLocalToUtc(FilterLocal(2026, 4, 2)));
  struct Case { double When; int32_t Age; };
  // Up to the base, the age is the number of local dates from the row to 1 April: 31 March gives 1
  // at either end of the day. Rows at 28 March 23:45 and 29 March 00:00 are fifteen minutes apart
  // yet get 4 and 3. A date past the base, such as 5 April, gets 1 rather than a negative age.
  const Case Cases[] = {
      {FilterLocal(2026, 3, 31, 0, 0), 1},  {FilterLocal(2026, 3, 31, 23, 45), 1}, {FilterLocal(2026, 3, 30, 23, 45), 2},
      {FilterLocal(2026, 3, 29, 0, 0), 3},  {FilterLocal(2026, 3, 28, 23, 45), 4}, {FilterLocal(2026, 3, 24, 23, 45), 8},
      {FilterLocal(2026, 4, 1, 12, 0), 0},  {FilterLocal(2026, 4, 5, 12, 0), 1},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(F.CalcAgeInDays(FilterLocalToUtc(C.When)), C.Age) << LumFormatDateTime("yyyy-mm-dd hh:nn", C.When);

  // AgeInDays 1 shows only today's rows.
  F.SetAgeInDays(1);
  // The two rows lie fifteen minutes apart on either side of local midnight: their ages are 1 and
  // 2, and the limit is 1.
  EXPECT_FALSE(F.IsShortcutFiltered(RowAt(FilterLocal(2026, 3, 31, 0, 0)), zuNoFolder, mdoFolderInbox));
  EXPECT_TRUE(F.IsShortcutFiltered(RowAt(FilterLocal(2026, 3, 30, 23, 45)), zuNoFolder, mdoFolderInbox));
}

// Each case starts from a new filter and the same row, so its outcome depends on the case's own
// two functions. The criterion setters switch the filter on by themselves, which is why no case
// calls SetEnabled(true).
TEST_F(ActFilterLogicTest, EachRowCriterionHidesWhatItShould) {
  struct Case {
    const char* Why;
    std::function<void(TActFilterLogic&)> Set;
    std::function<void(TrTxnDataShortcut&)> Row;
    TeZuFolderType eFolder;
    TeMdoFolderType eSource;
    bool bHidden;
  };
  auto None = [](TrTxnDataShortcut&) {};
  // The returned function keeps its own copy of the vector. A capture by reference would dangle,
  // because the parameter is gone by the time the case runs.
  auto Dir = [](std::vector<TeMdoDirection> D) {
    return [D](TActFilterLogic& F) {
      TteMdoDirection Set;
      for (TeMdoDirection E : D) Set.Include(E);
      F.SetDirection(Set);
    };
  };
  auto Status = [](std::vector<TeZuStatusFlags> S) {
    return [S](TActFilterLogic& F) {
      TteZuStatusFlags Set;
      for (TeZuStatusFlags E : S) Set.Include(E);
      F.SetStatusFlags(Set);
    };
  };
  auto Sent = [](TrTxnDataShortcut& S) { S.Direction = mdoDirectionSend; };
  // Directions form a set in which one match is enough, so asking for both shows a sent row.
  // Status flags must all be met, so filed together with not filed hides filed and unfiled rows
  // alike. Received only skips Sent Items and the Outbox, whereas sent only is tested in the Inbox
  // and in Sent Items. Mail class is skipped in correspondent and bulk name folders. The shared
  // row is dated 20 March, before the ranges that start on the 30th, yet an end of 0 keeps a range
  // out of force.
  const Case Cases[] = {
      {"received only: a sent row in Sent Items is not tested", Dir({mdoDirectionReceive}), Sent,
       zuNoFolder, mdoFolderSentItems, false},
      {"received only: a sent row in the Outbox is not tested", Dir({mdoDirectionReceive}), Sent,
       zuNoFolder, mdoFolderOutbox, false},
      {"received only: a sent row elsewhere is hidden", Dir({mdoDirectionReceive}), Sent, zuNoFolder,
       mdoFolderInbox, true},
      {"sent only: a received row in the Inbox is tested", Dir({mdoDirectionSend}), None, zuNoFolder,
       mdoFolderInbox, true},
      {"sent only: a received row in Sent Items is tested too", Dir({mdoDirectionSend}), None, zuNoFolder,
       mdoFolderSentItems, true},
      {"both directions: an unknown direction is hidden", Dir({mdoDirectionSend, mdoDirectionReceive}),
       [](TrTxnDataShortcut& S) { S.Direction = mdoDirectionUnknown; }, zuNoFolder, mdoFolderInbox, true},
      {"both directions: a sent row shows", Dir({mdoDirectionSend, mdoDirectionReceive}), Sent, zuNoFolder,
       mdoFolderInbox, false},
      {"bulk class: a correspondent row in a group folder is hidden",
       [](TActFilterLogic& F) { F.SetMailClass({zuMailClassBulk}); }, None, zuNoFolder, mdoFolderInbox, true},
      {"bulk class: never hides in a correspondent folder",
       [](TActFilterLogic& F) { F.SetMailClass({zuMailClassBulk}); }, None, zuCorrespFolder, mdoFolderInbox,
       false},
      {"bulk class: never hides in the bulk name folders",
       [](TActFilterLogic& F) { F.SetMailClass({zuMailClassBulk}); }, None, zuBulkSpamFolder, mdoFolderInbox,
       false},
      {"filed and not filed together hide a filed row", Status({zuIsFiled, zuIsNotFiled}),
       [](TrTxnDataShortcut& S) { S.IsFiled = true; }, zuNoFolder, mdoFolderInbox, true},
      {"filed and not filed together hide an unfiled row", Status({zuIsFiled, zuIsNotFiled}), None,
       zuNoFolder, mdoFolderInbox, true},
      {"not filed shows an unfiled row", Status({zuIsNotFiled}), None, zuNoFolder, mdoFolderInbox, false},
      {"flagged: a completed flag is no flag", Status({zuIsFlagged}),
       [](TrTxnDataShortcut& S) { S.Flag = mdoFlagCompleted; }, zuNoFolder, mdoFolderInbox, true},
      {"flagged: purple is a flag", Status({zuIsFlagged}), [](TrTxnDataShortcut& S) { S.Flag = mdoFlagPurple; },
       zuNoFolder, mdoFolderInbox, false},
      {"to do: a do-later mark is no to-do", Status({zuIsToDo}),
       [](TrTxnDataShortcut& S) { S.ToDo = mdoDoLater; }, zuNoFolder, mdoFolderInbox, true},
      {"to do: low is a to-do", Status({zuIsToDo}), [](TrTxnDataShortcut& S) { S.ToDo = mdoToDoLow; },
       zuNoFolder, mdoFolderInbox, false},
      {"active: a disabled mark is not active", Status({zuIsActive}),
       [](TrTxnDataShortcut& S) { S.Active = mdoActiveDisabled; }, zuNoFolder, mdoFolderInbox, true},
      {"important: low importance is hidden", Status({zuIsImportant}),
       [](TrTxnDataShortcut& S) { S.Importance = mdoImportanceLow; }, zuNoFolder, mdoFolderInbox, true},
      {"kept: a kept row shows", Status({zuIsKept}), [](TrTxnDataShortcut& S) { S.Keep = true; }, zuNoFolder,
       mdoFolderInbox, false},
      {"recipient: Cc asked, To row hidden", [](TActFilterLogic& F) { F.SetRecipientType({zuRecipientCc}); },
       [](TrTxnDataShortcut& S) { S.RecipientType = zuRecipientTo; }, zuNoFolder, mdoFolderInbox, true},
      {"recipient: a row value outside the set's range is never a member",
       [](TActFilterLogic& F) { F.SetRecipientType({zuRecipientCc}); },
       [](TrTxnDataShortcut& S) { S.RecipientType = TeZuRecipientType(11); }, zuNoFolder, mdoFolderInbox, true},
      {"identity: another identity is hidden", [](TActFilterLogic& F) { F.SetIdentity(2); },
       [](TrTxnDataShortcut& S) { S.Identity = 3; }, zuNoFolder, mdoFolderInbox, true},
      {"identity: the same one shows", [](TActFilterLogic& F) { F.SetIdentity(2); },
       [](TrTxnDataShortcut& S) { S.Identity = 2; }, zuNoFolder, mdoFolderInbox, false},
      {"a one-sided date range hides nothing",
       [](TActFilterLogic& F) { F.SetFromToDateFilter(FilterLocal(2026, 3, 30), 0); }, None, zuNoFolder,
       mdoFolderInbox, false},
      {"a date range hides a row before it",
       [](TActFilterLogic& F) { F.SetFromToDateFilter(FilterLocal(2026, 3, 30), FilterLocal(2026, 3, 31, 12)); }, None,
       zuNoFolder, mdoFolderInbox, true},
      {"a filter switched off hides nothing",
       [](TActFilterLogic& F) {
         // The order matters: the status setter switches the filter on, so SetEnabled(false) has
         // to come after it for the case to test a filter that is off.
         F.SetStatusFlags({zuIsUnread});
         F.SetEnabled(false);
       },
       None, zuNoFolder, mdoFolderInbox, false},
  };
  for (const Case& C : Cases) {
    TActFilterLogic F;
    C.Set(F);
    TrTxnDataShortcut S = RowAt(FilterLocal(2026, 3, 20, 12, 0));
    C.Row(S);
    EXPECT_EQ(F.IsShortcutFiltered(S, C.eFolder, C.eSource), C.bHidden) << C.Why;
  }
}

TEST_F(ActFilterLogicTest, SettersSwitchTheFilterOnAndClearingTheLastCriterionSwitchesItOff) {
  TActFilterLogic F;
  F.SetStatusFlags({zuIsUnread});
  EXPECT_TRUE(F.Enabled());
  EXPECT_TRUE(F.WasDisabled()) << "switched on from off";
  F.SetAgeInDays(7);
  // An empty set removes the status criterion. The setter then looks at what is left, and the age
  // of 7 keeps the filter on; setting the age to 0 below removes that too.
  F.SetStatusFlags({});
  EXPECT_TRUE(F.Enabled()) << "the age is still set";
  F.SetAgeInDays(0);
  EXPECT_FALSE(F.Enabled()) << "the last criterion went";

  // A one-sided range is no range in force, yet it counts as a criterion set.
  F.SetFromToDateFilter(FilterLocal(2026, 3, 1), 0);
  EXPECT_TRUE(F.AreFiltersSet());
  EXPECT_FALSE(F.IsDateFilterActive());
  EXPECT_TRUE(F.Enabled()) << "the check finds a criterion set";
  F.SetFromToDateFilter(FilterLocal(2026, 3, 1), FilterLocal(2026, 3, 2));
  EXPECT_TRUE(F.Enabled());
  // Unlike the setters given an empty value, this call does not look again at what is left. The
  // filter stays on without a criterion, so Enabled() alone does not tell that something is being
  // filtered.
  F.ClearFromToDateFilter();
  EXPECT_TRUE(F.Enabled()) << "clearing the range leaves Enabled alone";
  EXPECT_FALSE(F.AreFiltersSet());
}

TEST_F(ActFilterLogicTest, FoldersAreHiddenByTheirUnreadAndActiveCounts) {
  TTxnDataFolder Folder;
  Folder.UnreadShortcuts = 3;
  Folder.ActiveShortcuts = 0;
  TActFilterLogic F;
  EXPECT_FALSE(F.IsFolderFiltered(Folder));
  F.SetFolderFilter({zuFolderFilterUnread});
  EXPECT_TRUE(F.IsFolderFilterEnabled());
  EXPECT_FALSE(F.IsFolderFiltered(Folder));
  // Both tests have to be met: 3 unread messages satisfy the first, but 0 active ones fail the
  // second.
  F.SetFolderFilter({zuFolderFilterUnread, zuFolderFilterActive});
  EXPECT_TRUE(F.IsFolderFiltered(Folder)) << "unread but no active messages, both asked for";
  F.SetEnabled(false);
  EXPECT_FALSE(F.IsFolderFiltered(Folder)) << "the filter is off";
  EXPECT_FALSE(F.IsFolderFilterEnabled());
}

// Asks whether rows of a folder could be hidden at all, with the same exemptions as for single
// rows: received only does not touch Sent Items, and a mail class does not touch a correspondent
// folder. The two folders therefore swap answers between the criteria.
TEST_F(ActFilterLogicTest, RowCriteriaApplyToAFolderUnlessTheFolderCannotHaveHiddenRows) {
  TTxnDataFolder Sent;
  Sent.FolderType = zuNoFolder;
  Sent.SourceFolderType = mdoFolderSentItems;
  TTxnDataFolder Corresp;
  Corresp.FolderType = zuCorrespFolder;
  Corresp.SourceFolderType = mdoFolderInbox;

  TActFilterLogic F;
  F.SetDirection({mdoDirectionReceive});
  EXPECT_FALSE(F.DoesShortcutFilterApplyToFolder(Sent));
  EXPECT_TRUE(F.DoesShortcutFilterApplyToFolder(Corresp));
  // Emptying the only criterion switches the filter off, and the mail class setter on the next
  // line switches it on again, so just one criterion is in force for the next two checks.
  F.SetDirection({});
  F.SetMailClass({zuMailClassCorresp});
  EXPECT_FALSE(F.DoesShortcutFilterApplyToFolder(Corresp));
  EXPECT_TRUE(F.DoesShortcutFilterApplyToFolder(Sent));
  F.SetEnabled(false);
  EXPECT_FALSE(F.DoesShortcutFilterApplyToFolder(Sent));
  EXPECT_EQ(TActFilterLogic::AppendFilterOnCaption(u"Inbox"), u"Inbox  [Filter on]");
}

TEST_F(ActFilterLogicTest, SavedFormRoundTripsAndWritesOnlyWhatIsSet) {
  TActFilterLogic F;
  EXPECT_EQ(F.GetAsXML(), "<?xml version=\"1.0\"?><filter><enabled>0</enabled></filter>");

  F.SetFolderFilter({zuFolderFilterUnread});
  F.SetDirection({mdoDirectionSend});
  F.SetStatusFlags({zuIsUnread, zuIsFiled});
  F.SetAgeInDays(14);
  F.SetAgeText(u"2 weeks");
  F.SetIdentity(-3);
  F.SetFromToDateFilter(FilterLocal(2026, 3, 1), FilterLocal(2026, 3, 2));
  const std::string Xml = F.GetAsXML();
  // Sets are saved as sums of bits: unread is 1 and filed 128, which gives status 129. The
  // identity keeps its sign, and the date range set above leaves no element behind.
  EXPECT_EQ(Xml,
            "<?xml version=\"1.0\"?><filter><enabled>1</enabled><folder>2</folder><direction>2</direction>"
            "<status>129</status><age>14</age><age_text>2 weeks</age_text><identity>-3</identity></filter>");

  TActFilterLogic G;
  G.SetAsXML(Xml);
  EXPECT_EQ(G.GetAsXML(), Xml);
  EXPECT_FALSE(G.IsDateFilterActive()) << "the date range is not saved";
  EXPECT_EQ(G.AgeText(), u"2 weeks");
}

TEST_F(ActFilterLogicTest, LoadingKeepsWhatIsAbsentAndRaisesOnWhatIsNotANumberOrNotXml) {
  TActFilterLogic F;
  F.SetStatusFlags({zuIsFlagged});
  F.SetAsXML("");
  EXPECT_TRUE(F.StatusFlags().Contains(zuIsFlagged)) << "an empty text changes nothing";

  // Unknown elements are ignored; "enabled" 0 with criteria loads them and stays off.
  TActFilterLogic G;
  // Direction 4 is the received bit. It is read after enabled 0 here, so loading must not switch
  // the filter on as SetDirection does when called directly.
  G.SetAsXML("<filter><colour>9</colour><enabled>0</enabled><direction>4</direction><age></age></filter>");
  EXPECT_FALSE(G.Enabled());
  EXPECT_EQ(G.Direction(), TteMdoDirection{mdoDirectionReceive});
  EXPECT_EQ(G.AgeInDays(), 0) << "an empty element reads as 0";

  struct Case { const char* Text; const char* Why; };
  // The number cases begin with a valid enabled element, so the error strikes halfway through a
  // load. The last value, 99999999999, is over the signed 32-bit limit of 2147483647.
  const Case Bad[] = {
      {"not xml at all", "plain text"},
      {"<filter><enabled>1</enabled><status>x1</status>", "cut document"},
      {"<filter><enabled>1</enabled><status>one</status></filter>", "a word for a number"},
      {"<filter><enabled>1</enabled><age>7.5</age></filter>", "a fraction"},
      {"<filter><enabled>1</enabled><age>99999999999</age></filter>", "beyond 32 bits"},
  };
  for (const Case& C : Bad) {
    TActFilterLogic H;
    EXPECT_THROW(H.SetAsXML(C.Text), ELumError) << C.Why;
    // The loading state has to end on the error path too, or the object would stay marked as
    // loading after the exception.
    EXPECT_FALSE(H.IsLoading()) << C.Why;
  }
  TActFilterLogic H;
  // A failed load is not rolled back: enabled was read first and stays 1. A caller that wants a
  // neutral filter after the exception has to reset it.
  EXPECT_THROW(H.SetAsXML("<filter><enabled>1</enabled><status>one</status></filter>"), ELumError);
  EXPECT_TRUE(H.Enabled()) << "elements read before the error keep their values";
}

TEST(ActFilterAgeEntries, TypedTextFindsTheFirstEntryItBegins) {
  struct Case { const char16_t* Text; int Entry; const char* Why; };
  // Blanks do not count on either side, and what is left must be at least two characters long and
  // the beginning of an entry in the same letter case: " 2 w" becomes "2w", which begins "2weeks",
  // entry 8. The result -1 means no match.
  const Case Cases[] = {
      {u"2weeks", 8, "without its blank"},
      {u"2 weeks", 8, "as listed"},
      {u" 2 w", 8, "a beginning, blanks anywhere"},
      {u"2 Weeks", -1, "letter case counts"},
      {u"zz", -1, "nothing begins so"},
      {u"1", -1, "one character is too short"},
      {u" 1 ", -1, "blanks do not count"},
      {u"1d", 1, "1 day"},
      {u"1w", 7, "1 week"},
      {u"1m", 11, "1 month"},
      {u"6m", 14, "6 months"},
      {u"5years", 19, "the last entry"},
      {u"5 years and more", -1, "longer than any entry"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TActFilterLogic::LookupAgeEntry(C.Text), C.Entry) << C.Why;

  // An entry is an index into the age list and the result a count of days: 8, which is 2 weeks,
  // gives 14, and 18 gives 4 x 365 = 1460. Index 40 lies past the last entry, 19, and gets that
  // entry's 1825.
  const std::pair<int, int32_t> Days[] = {{0, 0}, {6, 6}, {7, 7}, {8, 14}, {11, 31}, {14, 183},
                                          {15, 365}, {18, 1460}, {19, 1825}, {40, 1825}};
  for (auto [Entry, Expected] : Days) EXPECT_EQ(TActFilterLogic::AgeEntryDays(Entry), Expected) << Entry;
}
