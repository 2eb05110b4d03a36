/*
 * Checks the rules TAppFolder keeps when folders are added, moved, cloned, deleted or rewritten,
 * and how it works out counts, dates and display names. The catalog tests build folders with the
 * fixture's helpers, make the change in a body handed to Run, and then look at the stored rows
 * through ReadFolder or FolderExists. An exception thrown in such a body comes out of Run, which
 * is how a refusal reaches the test. Posted events gather in FEvents, so a test that compares them
 * clears the list after its setup and before the change. The counter, date and display-name checks
 * work on records in memory and store no folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/Srv/SrvCaches.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

class TAppFolderServiceTest : public TAppCatalogTest {
 protected:
  // A user folder under the Outlook mirror's root: plain folders that take any name.
  int32_t UserFolder(int32_t iParent, const std::u16string& Name) {
    return AddFolder(iParent, zuSyncUserFolder, Name);
  }
  // Files a received message (dated Days days before now) into the folder.
  int32_t File(int32_t iFolderId, double Days = 1, bool bUnread = false) {
    // The request body returns nothing, so the new message's id leaves it through this variable,
    // captured by reference.
    int32_t iMessageId = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S = AddMessage(T, UTCNow() - Days, u"Subject", bUnread);
      // AddMessage is not told the folder. It is this shortcut that places the message there and
      // raises the folder's counts, on which the move and deletion tests rely.
      TAppShortcut::Add(T, iFolderId, S, nullptr);
      iMessageId = S.MessageId;
    });
    return iMessageId;
  }
};

TEST_F(TAppFolderServiceTest, DuplicateNamesAreRefusedWithinTheirClass) {
  const int32_t A = UserFolder(zuOutlookRootFolder, u"Parent A");
  const int32_t B = UserFolder(zuOutlookRootFolder, u"Parent B");
  UserFolder(A, u"Smith");

  // Handling says where a folder of the same name is looked for, and Types which folder types
  // count as a clash. The folder being added is a zuSyncUserFolder in every row, so the row with
  // zuSavedSearchFolder is accepted although a sibling Smith exists: that Smith is not of a type
  // the set names.
  struct Case {
    int32_t Parent;
    std::u16string Name;
    TeAppDuplicateHandling Handling;
    TteZuFolderType Types;
    bool bRefused;
    const char* Why;
  };
  const Case Cases[] = {
      {A, u"Smith", appNoDuplicateSiblings, {zuSyncUserFolder}, true, "same parent, same type"},
      {A, u"sMITH", appNoDuplicateSiblings, {zuSyncUserFolder}, true, "letter case is ignored"},
      {B, u"Smith", appNoDuplicateSiblings, {zuSyncUserFolder}, false, "another parent"},
      {B, u"Smith", appNoDuplicatesAnywhere, {zuSyncUserFolder}, true, "anywhere"},
      {A, u"Smith", appNoDuplicateSiblings, {zuSavedSearchFolder}, false, "another class"},
      {A, u"Smith", appNoDuplicateSiblings, {}, true, "an empty set counts every type"},
      {A, u"Smith", appDuplicatesAllowed, {zuSyncUserFolder}, false, "no test asked"},
  };
  for (const Case& C : Cases) {
    TDbDataFolder F;
    F.ParentFolderId = C.Parent;
    F.FolderType = zuSyncUserFolder;
    F.FolderName = C.Name;
    // Set only by the duplicate-name error. Any other exception is not caught here and fails the
    // test instead of passing for a refusal.
    bool bRefused = false;
    try {
      // F is captured by reference because Add fills in its FolderId, which the clean-up below
      // needs to delete the right folder.
      Run([&](TDbTables& T, TSrvSession*) { TAppFolder::Add(T, F, C.Handling, C.Types); });
    } catch (const EZuErrorDuplicateFolderName& E) {
      bRefused = true;
      EXPECT_STREQ(E.what(), rsZuErrorDuplicateFolderName);
    }
    EXPECT_EQ(bRefused, C.bRefused) << C.Why;
    // A successful add is undone so that the next case meets only the first Smith.
    if (!bRefused) Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoDelete(T, F.FolderId, appException); });
  }
}

TEST_F(TAppFolderServiceTest, MoveIntoAParentHoldingTheNameNumbersIt) {
  const int32_t Target = UserFolder(zuOutlookRootFolder, u"Target");
  UserFolder(Target, u"Smith");
  // A name outside any single-byte code page keeps its characters in the numbered names.
  UserFolder(Target, u"Ærø ✓");
  // The three sources stand under separate parents, so their names clash only once they arrive in
  // Target.
  const int32_t First = UserFolder(UserFolder(zuOutlookRootFolder, u"From 1"), u"Smith");
  // Lower case on purpose: the clash must be found whatever the letter case, while the numbered
  // name keeps the moved folder's own spelling.
  const int32_t Second = UserFolder(UserFolder(zuOutlookRootFolder, u"From 2"), u"smith");
  const int32_t Third = UserFolder(UserFolder(zuOutlookRootFolder, u"From 3"), u"Ærø ✓");
  // Drops what the setup posted, so that the list compared at the end holds the events of the
  // three moves alone.
  FEvents.clear();

  Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoMove(T, First, Target); });
  Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoMove(T, Second, Target); });
  Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoMove(T, Third, Target); });

  // Target starts with Smith, so the first move takes number 1. The second, smith, then meets both
  // Smith and Smith 1 and takes 2. The third clashes with another name, and its numbering starts
  // at 1 again.
  EXPECT_EQ(ReadFolder(First).FolderName, u"Smith 1");
  EXPECT_EQ(ReadFolder(Second).FolderName, u"smith 2");
  EXPECT_EQ(ReadFolder(Third).FolderName, u"Ærø ✓ 1");
  EXPECT_EQ(ReadFolder(First).ParentFolderId, Target);
  // Each move posts the modification of the write and the move itself.
  const std::vector<TeZuEvent> Expected = {zuEventFolderModify, zuEventFolderMove,
                                           zuEventFolderModify, zuEventFolderMove,
                                           zuEventFolderModify, zuEventFolderMove};
  EXPECT_EQ(TakeEventKinds(), Expected);
}

TEST_F(TAppFolderServiceTest, RefusedMovesChangeNothing) {
  const int32_t Top = UserFolder(zuOutlookRootFolder, u"Top");
  const int32_t Child = UserFolder(Top, u"Child");
  const int32_t Grandchild = UserFolder(Child, u"Grandchild");
  // One unread and one read message give a total of 2 and an unread count of 1, so a mix-up of the
  // two counters would show.
  File(Top, 1, true);
  File(Top, 2, false);
  const TDbDataFolder Before = ReadFolder(Top);
  ASSERT_EQ(Before.VisibleShortcuts, 2);
  ASSERT_EQ(Before.UnreadShortcuts, 1);
  FEvents.clear();

  // Grandchild lies two levels below Top. A test of the target's direct parent alone would find
  // Child and let the move through, cutting the branch off from the root, so the whole chain of
  // parents has to be climbed.
  EXPECT_THROW(Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoMove(T, Top, Grandchild); }),
               EZuErrorFolderRecursiveMove);
  // Caught by hand rather than with EXPECT_THROW, because the message text is checked as well as
  // the type.
  try {
    Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoMove(T, Top, Top); });
    ADD_FAILURE() << "a move onto itself went through";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "The source and destination folders are the same.");
  }
  const TDbDataFolder After = ReadFolder(Top);
  EXPECT_EQ(After.ParentFolderId, zuOutlookRootFolder);
  EXPECT_EQ(After.VisibleShortcuts, 2);
  EXPECT_EQ(After.UnreadShortcuts, 1);
  EXPECT_EQ(After.CorrespondentShortcuts, 2);
  // A refused move must not tell listeners of a change that did not take place.
  EXPECT_TRUE(FEvents.empty());
}

TEST_F(TAppFolderServiceTest, DeletionRefusals) {
  // Parent has a subfolder but no messages, and Full has a message but no subfolders, so each
  // deletion below can meet only its own reason for refusal.
  const int32_t Parent = UserFolder(zuOutlookRootFolder, u"Parent");
  UserFolder(Parent, u"Child");
  const int32_t Full = UserFolder(zuOutlookRootFolder, u"Full");
  File(Full);

  EXPECT_THROW(Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoDelete(T, Parent, appException); }),
               EZuErrorFolderHasSubfolders);
  EXPECT_THROW(Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoDelete(T, Full, appException); }),
               EZuErrorFolderHasContents);
  EXPECT_THROW(Run([&](TDbTables& T, TSrvSession*) {
                 TAppFolder::DoDelete(T, zuStatusRootFolder, appException);
               }),
               ELumMessage);
  // A missing folder: nothing with appNoException, the not-found error naming it otherwise.
  EXPECT_NO_THROW(Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoDelete(T, 99999, appNoException); }));
  try {
    Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoDelete(T, 99999, appException); });
    ADD_FAILURE();
  } catch (const EZuErrorFolderNotFound& E) {
    // The name is blank because DoDelete is given an id only, and no row was found to supply one.
    EXPECT_STREQ(E.what(), "The requested folder was not found (FolderId = 99999, Name = ).");
  }
  EXPECT_TRUE(FolderExists(Parent));
  EXPECT_EQ(ReadFolder(Full).VisibleShortcuts, 1);
}

TEST_F(TAppFolderServiceTest, AnEmptyAutomaticFolderVanishesOnItsNextWrite) {
  struct Case {
    TeZuFolderType Type;
    bool bStamped;
    TeZuHotType Hot;
    bool bWithShortcut;
    bool bVanishes;
    const char* Why;
  };
  const Case Cases[] = {
      {zuCorrespFolder, false, zuNotHot, false, true, "automatic correspondent folder"},
      {zuCorrespFolder, true, zuNotHot, false, false, "stamped by the user"},
      {zuCorrespFolder, false, zuNotHot, true, false, "holds a message"},
      {zuMonthFolder, false, zuNotHot, false, true, "month folder"},
      {zuMonthFolder, false, zuHot, false, false, "hot month folder"},
      {zuCategoryPublicFolder, false, zuNotHot, false, true, "automatic category"},
  };
  // Runs parallel to Cases by position: a row added or moved there needs its parent folder at the
  // same index here.
  int32_t iParentFor[] = {zuCorrespNewSystemFolder, zuCorrespNewSystemFolder,
                          zuCorrespNewSystemFolder, zuDateRootFolder, zuDateRootFolder,
                          zuCategoryCurrentSystemFolder};
  int I = 0;
  for (const Case& C : Cases) {
    const int32_t Id = AddFolder(iParentFor[I], C.Type, Utf8ToUtf16("Auto " + std::to_string(I)),
                                 C.bStamped);
    ++I;
    ASSERT_GE(Id, TAppFolder::C_FirstUserFolderId);
    if (C.bWithShortcut) File(Id);
    // Adding the folder and filing into it may have posted events of their own; only those of the
    // write below are compared.
    FEvents.clear();
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataFolder F;
      F.FolderId = Id;
      TAppFolder::ReadPK(T, F, dbLockWait, appException);
      // The two month rows differ in nothing but this value, so Update has to decide on the record
      // being written.
      F.HotType = C.Hot;
      TAppFolder::Update(T, F, dbFolderPrimaryKey, true);
    });
    EXPECT_EQ(FolderExists(Id), !C.bVanishes) << C.Why;
    // A write that ends in deletion posts the deletion alone, with no modification before it.
    const std::vector<TeZuEvent> Expected = {C.bVanishes ? zuEventFolderDelete : zuEventFolderModify};
    EXPECT_EQ(TakeEventKinds(), Expected) << C.Why;
  }
  // A folder of the default tree is never deleted this way.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataFolder F;
    F.FolderId = zuCorrespNewSystemFolder;
    TAppFolder::ReadPK(T, F, dbLockWait, appException);
    F.DeleteWhenEmpty = true;
    TAppFolder::Update(T, F, dbFolderPrimaryKey, true);
  });
  EXPECT_TRUE(FolderExists(zuCorrespNewSystemFolder));
}

TEST_F(TAppFolderServiceTest, AMoveCarriesThePromotionStateDownTheBranch) {
  const int32_t Folder = AddFolder(zuCorrespNewSystemFolder, zuCorrespGroupFolder, u"Group");
  const int32_t Child = AddFolder(Folder, zuCorrespFolder, u"Lee");
  // Confirms the state before the move, so that the dormant state found afterwards can only come
  // from the move.
  ASSERT_EQ(ReadFolder(Child).PromotionState, zuStateNew);
  Run([&](TDbTables& T, TSrvSession*) { TAppFolder::DoMove(T, Folder, zuCorrespDormantSystemFolder); });
  EXPECT_EQ(ReadFolder(Folder).PromotionState, zuStateDormant);
  // Child was not moved itself and still hangs under Folder; its state changes because its
  // ancestor went to another branch.
  EXPECT_EQ(ReadFolder(Child).PromotionState, zuStateDormant);
}

TEST_F(TAppFolderServiceTest, CountersAndDates) {
  TDbDataFolder F;
  TDbDataShortcut S;
  S.MailClass = zuMailClassCorresp;
  S.IsUnread = true;
  S.Active = mdoActiveEnabled;
  // A bare set of tables will do, since the counts are changed in the record F and nothing is read
  // back from the catalog.
  TDbTables Unused;
  // Taking a shortcut off a folder that counts none must leave zero, not -1.
  TAppFolder::DecrementFolderShortcutCounts(Unused, F, S);
  EXPECT_EQ(F.VisibleShortcuts, 0);
  EXPECT_EQ(F.UnreadCorrespShortcuts, 0);
  // The shortcut is unread, active and of the correspondent class, so it raises all five counters
  // checked below. Each must read exactly 1, which also shows that the decrement before left none
  // of them negative.
  TAppFolder::IncrementFolderShortcutCounts(Unused, F, S);
  EXPECT_EQ(F.VisibleShortcuts, 1);
  EXPECT_EQ(F.UnreadShortcuts, 1);
  EXPECT_EQ(F.CorrespondentShortcuts, 1);
  EXPECT_EQ(F.UnreadCorrespShortcuts, 1);
  EXPECT_EQ(F.ActiveShortcuts, 1);

  TDbDataSummary M;
  M.Direction = mdoDirectionReceive;
  // Dates are counted in days. The folder's date is ten days old, so a message dated now would
  // move it forward, while one dated two days ahead must be ignored, or a wrong clock would keep
  // the folder on top.
  F.MruDateTime = UTCNow() - 10;
  M.ReceiveDateTime = UTCNow() + 2;
  EXPECT_EQ(TAppFolder::GetMruDateTime(F, M), F.MruDateTime) << "dated ahead";
  M.ReceiveDateTime = UTCNow();
  EXPECT_EQ(TAppFolder::GetMruDateTime(F, M), M.ReceiveDateTime) << "dated today";
  M.Direction = mdoDirectionSend;
  M.SendDateTime = UTCNow();
  // The message is now a sent one dated today, newer than the folder's ten-day-old date. For this
  // folder the direction decides, so the old date stays.
  F.FolderId = zuNewSinceFolder;
  EXPECT_EQ(TAppFolder::GetMruDateTime(F, M), F.MruDateTime) << "New Since takes received mail";
}

TEST_F(TAppFolderServiceTest, ChangedNamePartsRefreshTheMessageListOnce) {
  const int32_t Id = AddFolder(zuCorrespNewSystemFolder, zuCorrespFolder, u"Lee");
  FEvents.clear();
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataFolder F;
    F.FolderId = Id;
    TAppFolder::ReadPK(T, F, dbLockWait, appException);
    // The count display is no part of the name, so this update must post the modification only and
    // no refresh of the message list.
    F.CountDisplay = zuDisplayTotalCount;
    TAppFolder::DoUpdate(T, F);
  });
  EXPECT_EQ(TakeEventKinds(), std::vector<TeZuEvent>{zuEventFolderModify});
  Run([&](TDbTables& T, TSrvSession*) {
    // Two name changes in a single request. If each queued its own refresh, the two handlers would
    // record four events rather than the two expected below.
    for (const char16_t* Last : {u"Li", u"Lo"}) {
      TDbDataFolder F;
      F.FolderId = Id;
      TAppFolder::ReadPK(T, F, dbLockWait, appException);
      F.LastName = Last;
      TAppFolder::DoUpdate(T, F);
    }
  });
  const std::vector<TeZuEvent> Kinds = TakeEventKinds();
  // Both handlers see the plain event; one refresh was queued for the request.
  EXPECT_EQ(std::count(Kinds.begin(), Kinds.end(), zuEventSummaryRefresh), 2);
  // The test never sets FolderName: it follows from the changed LastName, and the later of the two
  // updates wins.
  EXPECT_EQ(ReadFolder(Id).FolderName, u"Lo");
}

TEST_F(TAppFolderServiceTest, ClonesChangeTheirTypeForTheTargetBranch) {
  const int32_t Corresp = AddFolder(zuCorrespNewSystemFolder, zuCorrespFolder, u"Lee");
  TDbDataFolder Source = ReadFolder(Corresp), Clone;
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::DoClone(T, Source, zuRecycledFolder, Clone, "+2, 0 1 - 3", false,
                        appNoDuplicateSiblings);
  });
  // The recycled branch has a folder type of its own, so the clone takes that and keeps the former
  // type in OriginalFolderType.
  EXPECT_EQ(Clone.FolderType, zuSyncRecycleFolder);
  EXPECT_EQ(Clone.OriginalFolderType, zuCorrespFolder);
  EXPECT_EQ(Source.FolderId, Corresp);

  TDbDataFolder Back;
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::DoClone(T, Clone, zuCorrespCurrentSystemFolder, Back, "+2, 0 1 - 3", false,
                        appNoDuplicateSiblings);
  });
  // Cloning out of the recycled branch takes the type back from OriginalFolderType, which is then
  // cleared, as the clone is an ordinary correspondent folder again.
  EXPECT_EQ(Back.FolderType, zuCorrespFolder);
  EXPECT_EQ(Back.OriginalFolderType, zuNoFolder);

  TDbDataFolder Month;
  Month.FolderId = zuTodayFolder;
  Month = ReadFolder(zuTodayFolder);
  TDbDataFolder Unused;
  try {
    Run([&](TDbTables& T, TSrvSession*) {
      // The Today folder has no counterpart type in the correspondent branch, so the clone must
      // fail rather than store a folder of an unsuitable type.
      TAppFolder::DoClone(T, Month, zuCorrespCurrentSystemFolder, Unused, "+2, 0 1 - 3", false,
                          appNoDuplicateSiblings);
    });
    ADD_FAILURE() << "an unsupported clone went through";
  } catch (const ELumException& E) {
    EXPECT_STREQ(E.what(), "Software error - Unsupported folder clone.");
  }
}

TEST_F(TAppFolderServiceTest, FolderPathsAreCreatedOnce) {
  const std::u16string Path = std::u16string(u"2024") + TAppFolder::C_FolderPathSeparator + u"03";
  int32_t First = 0, Second = 0, Empty = 0;
  Run([&](TDbTables& T, TSrvSession*) {
    // Both calls run in one request, so the second has to find the two folders the first has just
    // added there, and return the same leaf.
    First = TAppFolder::CreateFolderPath(T, zuDateRootFolder, Path, zuMonthFolder, "");
    Second = TAppFolder::CreateFolderPath(T, zuDateRootFolder, Path, zuMonthFolder, "");
    Empty = TAppFolder::CreateFolderPath(T, zuDateRootFolder, u"", zuMonthFolder, "");
  });
  EXPECT_EQ(First, Second);
  // A path without parts creates nothing and gives back the folder it would have started from.
  EXPECT_EQ(Empty, zuDateRootFolder);
  const TDbDataFolder Leaf = ReadFolder(First);
  EXPECT_EQ(Leaf.FolderName, u"03");
  // The id returned is that of the last part; one step up from it stands the folder made for the
  // first part.
  EXPECT_EQ(ReadFolder(Leaf.ParentFolderId).FolderName, u"2024");
}

// Needs no catalog fixture, as FormatFolderName works from the record and the format string alone.
TEST(TAppFolderDisplayNames, MonthAndAttachmentFolders) {
  TDbDataFolder Month;
  Month.FolderType = zuMonthFolder;
  Month.FolderName = u"2024/03";
  // The part after the slash is read as a month number: 03 becomes March, placed after the year.
  EXPECT_EQ(TAppFolder::FormatFolderName(Month, "+2, 0 1 - 3"), u"2024 March");
  Month.FolderName = u"2024-3x";
  // A name that does not have the year/month form is shown as stored, not refused.
  EXPECT_EQ(TAppFolder::FormatFolderName(Month, "+2, 0 1 - 3"), u"2024-3x");
  Month.FolderName = u"2024/13";
  // The form is right but there is no month 13, so this name is also left as it is.
  EXPECT_EQ(TAppFolder::FormatFolderName(Month, "+2, 0 1 - 3"), u"2024/13");

  TDbDataFolder Attach;
  Attach.FolderType = zuAttachFolder;
  Attach.FolderName = u"no-such-kind-of-file";
  // An attachment folder whose kind of file is not known falls back to its stored name.
  EXPECT_EQ(TAppFolder::FormatFolderName(Attach, "+2, 0 1 - 3"), u"no-such-kind-of-file");

  TDbDataFolder Person;
  Person.FolderType = zuCorrespFolder;
  Person.FirstName = u"Ann";
  Person.LastName = u"Lee";
  Person.FolderName = u"stored";
  // Built from the name parts and not from FolderName, which would give "stored". In this format 0
  // stands for the first name and 2 for the last, hence "Ann Lee".
  EXPECT_EQ(TAppFolder::FormatFolderName(Person, "+0 2"), u"Ann Lee");
  // A name that reaches the catalog keeps characters a file name could not hold.
  TDbDataFolder Plain;
  Plain.FolderType = zuSyncUserFolder;
  Plain.FolderName = u"a/b:c*?";
  EXPECT_EQ(TAppFolder::FormatFolderName(Plain, "+0"), u"a/b:c*?");
}

}  // namespace
