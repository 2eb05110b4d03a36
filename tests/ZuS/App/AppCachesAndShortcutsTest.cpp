/*
 * Checks the server's name, pattern and system folder caches, and the filing of shortcuts with its
 * sort keys, folder counts, events and refused deletions. The catalog tests change data inside Run
 * bodies and mostly check the outcome afterwards through the fixture's readers. The bucket test
 * needs no catalog and builds its caches directly. Events gather in FEvents, so the tests that
 * count them clear it just before they file anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvServer.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

// Adds two helpers to the catalog fixture: one makes a correspondent with a chosen display
// setting, the other formats names through the server's name cache into a guarded buffer.
class TAppCachesTest : public TAppCatalogTest {
 protected:
  // A correspondent folder of the person, showing the given names in the message list.
  int32_t Person(const std::u16string& First, const std::u16string& Last,
                 TeZuSummaryNameDisplay eDisplay) {
    TDbDataFolder F;
    F.ParentFolderId = zuCorrespCurrentSystemFolder;
    F.FolderType = zuCorrespFolder;
    F.FirstName = First;
    F.LastName = Last;
    F.ModifyDateTime = UTCNow();
    Run([&](TDbTables& T, TSrvSession*) {
      // The display setting is assigned after Add and stored by a second write, so nothing Add
      // does to the record can replace it.
      TAppFolder::Add(T, F, appNoDuplicateSiblings, {zuCorrespFolder});
      F.SummaryNameDisplay = eDisplay;
      TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
    });
    return F.FolderId;
  }
  std::u16string Names(const std::vector<int32_t>& Ids, const std::u16string& Lines,
                       int32_t iBufferSize = 256) {
    // Four characters longer than the size passed on and filled with '#', so a missing terminator
    // shows up as '#' and not as a chance zero.
    std::vector<char16_t> Buffer(size_t(iBufferSize) + 4, u'#');
    int32_t Length = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      Length = T.NameCache->FormatNames(T, "+0 2", u';', int32_t(Ids.size()), Ids.data(),
                                        Lines.c_str(), Buffer.data(), iBufferSize);
    });
    EXPECT_EQ(Buffer[size_t(Length)], 0) << "NUL-terminated";
    EXPECT_LT(Length, iBufferSize);
    return std::u16string(Buffer.data(), size_t(Length));
  }
};

TEST_F(TAppCachesTest, FormatNamesBuildsTheNamesColumn) {
  const int32_t Ann = Person(u"Ann", u"Lee", zuSummaryDisplayFolderName);
  const int32_t Bob = Person(u"Bob", u"Ray", zuSummaryDisplayBothNames);
  const int32_t Cid = Person(u"Cid", u"Orr", zuSummaryDisplayOriginalName);

  struct Case {
    std::vector<int32_t> Ids;
    std::u16string Lines;
    std::u16string Expected;
    const char* Why;
  };
  // A negative number opens a group: -2 joins the next two ids with " / " and uses one line of the
  // message's names for both. So {-2, Ann, Bob, Cid} needs two lines: "Msg A" goes to the group,
  // where Bob's setting adds it in brackets, and "Msg C" stands in for Cid. A repeated id leaves
  // its name out but keeps the separator, hence "Ann Lee; ".
  const Case Cases[] = {
      {{-2, Ann, Bob, Cid}, u"Msg A\nMsg C", u"Ann Lee / Bob Ray [Msg A]; Msg C",
       "a group of two, then a single folder showing the message's name"},
      {{Ann, Ann}, u"x\ny", u"Ann Lee; ", "an id met earlier shows once"},
      {{0}, u"From the message", u"From the message", "id 0 shows the message's name"},
      {{987654}, u"Gone", u"Gone", "a missing folder shows the message's name"},
      {{zuBulkUnsortedFolder}, u"Shop", u"Shop", "the unsorted folder keeps the original"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Names(C.Ids, C.Lines), C.Expected) << C.Why;
  // A text longer than the buffer ends with "..." inside it.
  EXPECT_EQ(Names({-2, Ann, Bob}, u"Msg", 8), u"Ann ...");
  // A changed folder shows its new name once the cache forgot it.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataFolder F;
    F.FolderId = Ann;
    TAppFolder::ReadPK(T, F, dbLockWait, appException);
    F.FirstName = u"Anne";
    TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
  });
  // TAppFolder::Update leaves the name cache alone, so the name kept by the calls above is still
  // given. DeleteName is what makes the next call read the folder again.
  EXPECT_EQ(Names({Ann}, u"x"), u"Ann Lee") << "still cached";
  Run([&](TDbTables& T, TSrvSession*) { T.NameCache->DeleteName(Ann); });
  EXPECT_EQ(Names({Ann}, u"x"), u"Anne Lee");
}

TEST(TSrvCaches, BucketsAndRelatedSystemFolders) {
  TSrvNameCache Names;
  // The ids differ by 2047 and fall into one bucket, so the checks below show that finding and
  // deleting one entry of a chain leaves the other intact.
  for (int32_t Id : {7, 2054}) {
    auto* E = new TSrvNameCacheEntry;
    E->FolderId = Id;
    ASSERT_TRUE(Names.HashAdd(E));
  }
  EXPECT_EQ(TSrvNameCache::BucketOf(7), TSrvNameCache::BucketOf(2054));
  ASSERT_NE(Names.HashFind(7), nullptr);
  ASSERT_NE(Names.HashFind(2054), nullptr);
  // A stack object will do only because HashAdd refuses it: an accepted entry would leave the
  // cache pointing to a local.
  TSrvNameCacheEntry Again;
  Again.FolderId = 7;
  EXPECT_FALSE(Names.HashAdd(&Again)) << "one entry per folder";
  Names.DeleteName(7);
  EXPECT_EQ(Names.HashFind(7), nullptr);
  EXPECT_NE(Names.HashFind(2054), nullptr);

  // The sign of a checksum does not affect the bucket. That lets the pattern stored under -5 be
  // found for the incoming address, whose domain checksum is 5.
  EXPECT_EQ(TSrvPatternCache::BucketOf(-5), TSrvPatternCache::BucketOf(5));
  TSrvPatternCache Patterns;
  TDbDataAddress A;
  A.AddressId = 3;
  A.DomainCrc = -5;
  A.ParseAddress("SMTP", "*@example.com");
  Patterns.Add(A);
  // A second Add of the same address raises and leaves the count at 1.
  EXPECT_THROW(Patterns.Add(A), ELumError);
  EXPECT_EQ(Patterns.Count(), 1u);
  TDbDataAddress Incoming;
  Incoming.DomainCrc = 5;
  // The domain is written in another case than the pattern's, so the match must ignore case; the
  // star takes the place of "Bob".
  Incoming.ParseAddress("SMTP", "Bob@Example.com");
  std::vector<const TDbDataAddress*> Matches;
  Patterns.FindAllMatches(Incoming, "Bob", Matches);
  ASSERT_EQ(Matches.size(), 1u);
  EXPECT_TRUE(Matches[0]->IsFromPatternCache);

  // The second argument selects the kind of system folder: 1 gives the current one, 2 the dormant
  // one. A type without such folders gives zuNoFolder.
  EXPECT_EQ(TSrvSystemFolderCache::RelatedFolder(zuCorrespFolder, 1), zuCorrespCurrentSystemFolder);
  EXPECT_EQ(TSrvSystemFolderCache::RelatedFolder(zuBulkFolder, 2), zuBulkDormantSystemFolder);
  EXPECT_EQ(TSrvSystemFolderCache::RelatedFolder(zuSavedSearchFolder, 1), zuNoFolder);
}

TEST_F(TAppCachesTest, TheServerLoadsTheSystemFolderSettings) {
  Run([&](TDbTables& T, TSrvSession*) {
    ASSERT_NE(T.SystemFolderCache, nullptr);
    TSrvSystemFolderCacheEntry Entry;
    ASSERT_TRUE(T.SystemFolderCache->GetRelatedCurrentEntry(zuCorrespFolder, Entry));
    EXPECT_EQ(Entry.AutoCleanup, zuAutoPromoteCurrentToDormant);
    // Saved searches have no related system folder, so the look-up answers false instead of
    // raising.
    EXPECT_FALSE(T.SystemFolderCache->GetRelatedCurrentEntry(zuSavedSearchFolder, Entry));
    TDbDataFolder F;
    F.FolderId = zuCorrespCurrentSystemFolder;
    TAppFolder::ReadPK(T, F, dbNoLock, appException);
    // Changed only in the record and never written to the catalog, so the 17 read below can come
    // from the cache alone.
    F.AutoCleanupDays = 17;
    T.SystemFolderCache->Update(F);
    ASSERT_TRUE(T.SystemFolderCache->GetEntry(zuCorrespCurrentSystemFolder, Entry));
    EXPECT_EQ(Entry.AutoCleanupDays, 17);
    // The cache takes system folders only: the same record under an ordinary folder type must
    // raise, not be passed over.
    F.FolderType = zuCorrespFolder;
    EXPECT_THROW(T.SystemFolderCache->Update(F), ELumException);
  });
}

TEST_F(TAppCachesTest, AShortcutIsFiledOnceAndKeyedByItsColumn) {
  const int32_t Folder = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Budget");
  int32_t iMessageId = 0;
  FEvents.clear();
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TDbDataSummary S = AddMessage(T, UTCNow() - 1, u"Re: Budget", true);
    iMessageId = S.MessageId;
    TAppShortcut::Add(T, Folder, S, nullptr);
    // Filing the same message again must change nothing: one row, counts of 1 and a single add
    // event are expected below.
    TAppShortcut::Add(T, Folder, S, nullptr);
  });
  EXPECT_EQ(Shortcuts(Folder).size(), 1u);
  EXPECT_EQ(ReadFolder(Folder).VisibleShortcuts, 1);
  EXPECT_EQ(ReadFolder(Folder).UnreadShortcuts, 1);
  const std::vector<TeZuEvent> Kinds = TakeEventKinds();
  EXPECT_EQ(std::count(Kinds.begin(), Kinds.end(), zuEventShortcutAdd), 1);

  // Sorted by subject, the reply prefix the summary records is passed over.
  TDbDataFolder BySubject = ReadFolder(Folder);
  BySubject.SummarySortColumn = zuscSubject;
  TDbDataSummary S;
  S.Subject = u"Re: Budget";
  // The 4 characters are "Re: ", so the key must be the one of "Budget".
  S.SubjectPrefixLength = 4;
  TDbDataShortcut Key;
  // The subject and flag keys here are built from the summary, so tables that were never opened
  // will do.
  TDbTables Unused;
  TAppShortcut::BuildSortKey(Unused, Key, BySubject, S, nullptr, false);
  EXPECT_EQ(Key.SortKey, UnicodeToSortKey(u"Budget"));

  // In a folder sorted by flag, ties read newest first both ways.
  TDbDataFolder ByFlag = BySubject;
  ByFlag.SummarySortColumn = zuscFlag;
  TDbDataSummary Old, New;
  Old.ItemType = New.ItemType = mdoItemMessage;
  Old.Direction = New.Direction = mdoDirectionReceive;
  Old.ReceiveDateTime = 45000;
  New.ReceiveDateTime = 45001;
  // An ascending folder reads its keys forwards, so the newer message (45001) needs the smaller
  // key to come first. A descending one reads them backwards, so there it needs the larger key.
  // Hence the expected key order flips with the direction while the order shown does not.
  for (TeZuSortDirection eDirection : {zuSortAscending, zuSortDescending}) {
    ByFlag.SummarySortDirection = eDirection;
    TDbDataShortcut KOld, KNew;
    TAppShortcut::BuildSortKey(Unused, KOld, ByFlag, Old, nullptr, false);
    TAppShortcut::BuildSortKey(Unused, KNew, ByFlag, New, nullptr, false);
    const bool bNewFirstInKeyOrder = KNew.SortKey.Bytes < KOld.SortKey.Bytes;
    EXPECT_EQ(bNewFirstInKeyOrder, eDirection == zuSortAscending) << int(eDirection);
  }
  EXPECT_GT(iMessageId, 0);
}

TEST_F(TAppCachesTest, OnlyFoldersOpenToClientsLetShortcutsBeDeleted) {
  const int32_t Corresp = AddFolder(zuCorrespNewSystemFolder, zuCorrespFolder, u"Lee");
  int32_t iMessageId = 0;
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TDbDataSummary S = AddMessage(T, UTCNow() - 1, u"Hello");
    iMessageId = S.MessageId;
    TAppShortcut::Add(T, Corresp, S, nullptr);
    TAppShortcut::Add(T, zuThisWeekFolder, S, nullptr);
  });
  // Deletes the message's shortcut from one folder. The ids in the list are freed on both ways
  // out, because a refused deletion leaves by an exception that the caller still has to see.
  auto Delete = [&](int32_t iFolderId) {
    TZuCidList Cids;
    Cids.Add(new TrZuCid(BuildCid(zuShortcutCid, 0, {iFolderId, iMessageId, 0})));
    try {
      Run([&](TDbTables& T, TSrvSession*) { TAppShortcut::DoDelete(T, iFolderId, Cids, 0, -1); });
    } catch (...) {
      Cids.FreeData();
      throw;
    }
    Cids.FreeData();
  };
  // Caught by hand because the text shown to the user is checked too. ADD_FAILURE covers a
  // deletion that wrongly goes through.
  try {
    Delete(Corresp);
    ADD_FAILURE();
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "These shortcuts cannot be deleted.");
  }
  Delete(zuThisWeekFolder);
  EXPECT_TRUE(Shortcuts(zuThisWeekFolder).empty());
  // The correspondent's row must survive both the refused deletion and the one in the other
  // folder.
  EXPECT_EQ(Shortcuts(Corresp).size(), 1u);
}

}  // namespace

// A new message's shortcuts are written in one statement when the list holds only new ones
// (TAppShortcutList::UpdateDatabase): the rows, the folders' counts and the shortcut events
// must be those of one insert after another, also when a folder comes twice (two attachments
// of one type) and when a row of the message exists already in one of the folders (its count
// is not raised again; the statement's rows are taken out and the list goes row by row).
TEST_F(TAppCachesTest, AMessagesNewShortcutsAreCountedAsOneByOne) {
  struct TrCase {
    const char* Name;
    std::vector<int> Slots;  // the list: an index into the three folders, in order
    bool bAttachments;       // each entry an attachment shortcut, ids 1, 2, ...
    int Existing;            // the folder (index) that holds the message's row already, or -1
  };
  const TrCase Cases[] = {
      {"three folders", {0, 1, 2}, false, -1},
      {"one folder twice", {0, 1, 1}, true, -1},
      {"a row there already", {0, 1, 2}, false, 1},
      {"a row there already, the folder twice", {1, 0, 1}, true, 1},
  };
  int iCase = 0;
  for (const TrCase& C : Cases) {
    // All cases share one catalog and one parent folder, so each gets names of its own: "LeftA",
    // "LeftB" and so on.
    const std::u16string Suffix = std::u16string(1, char16_t(u'A' + iCase++));
    const int32_t Folders[3] = {
        AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Left" + Suffix),
        AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Middle" + Suffix),
        AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Right" + Suffix)};
    std::vector<std::unique_ptr<TDbDataAttach>> Attachments;
    int32_t iMessageId = 0;
    FEvents.clear();
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S = AddMessage(T, UTCNow() - 1, u"Budget", true);
      iMessageId = S.MessageId;
      TAppShortcutList List;
      for (size_t i = 0; i < C.Slots.size(); ++i) {
        if (!C.bAttachments) {
          List.Add(Folders[C.Slots[i]]);
          continue;
        }
        auto A = std::make_unique<TDbDataAttach>();
        A->MessageId = S.MessageId;
        A->AttachmentId = static_cast<int32_t>(i + 1);
        A->Filename = u"part.pdf";
        List.AddAttach(Folders[C.Slots[i]], *A);
        // In an attachment case each slot adds one record, so Attachments[i] belongs to list entry
        // i; the search for the existing row relies on that.
        Attachments.push_back(std::move(A));
      }
      if (C.Existing >= 0) {
        // The row the list's entry for that folder would write (the first such entry's
        // attachment id).
        const TDbDataAttach* Attach = nullptr;
        // Without attachments the vector is empty, so the loop must not run and Attach stays null.
        // In the last case, slots {1, 0, 1} with folder 1 existing, it stops at i = 0 and takes
        // attachment id 1.
        for (size_t i = 0; i < C.Slots.size() && C.bAttachments; ++i)
          if (C.Slots[i] == C.Existing) {
            Attach = Attachments[i].get();
            break;
          }
        // Filed before the list is written and in the same Run body, so UpdateDatabase meets a row
        // equal to one of its own.
        TAppShortcut::Add(T, Folders[C.Existing], S, Attach);
      }
      List.UpdateDatabase(T, S, nullptr);
    });
    for (int f = 0; f < 3; ++f) {
      // The row filed beforehand equals one of the list's entries, so it adds nothing to the
      // expected number. Slots {1, 0, 1} give one row on the left, two in the middle and none on
      // the right.
      const int64_t InList = std::count(C.Slots.begin(), C.Slots.end(), f);
      const std::vector<TDbDataShortcut> Rows = Shortcuts(Folders[f]);
      EXPECT_EQ(static_cast<int64_t>(Rows.size()), InList) << C.Name << ", folder " << f;
      for (const TDbDataShortcut& Row : Rows) EXPECT_EQ(Row.MessageId, iMessageId) << C.Name;
      const TDbDataFolder Read = ReadFolder(Folders[f]);
      EXPECT_EQ(Read.VisibleShortcuts, InList) << C.Name << ", folder " << f;
      // The message was added as unread, so the unread count must match the visible one.
      EXPECT_EQ(Read.UnreadShortcuts, InList) << C.Name << ", folder " << f;
    }
    // One shortcut event per row added, in the list's order (the row there before: its own).
    std::vector<int32_t> Added;
    for (const TSeenEvent& E : FEvents)
      if (E.Event == zuEventShortcutAdd) Added.push_back(E.FolderId);
    // The row filed beforehand raised its event first, and the list's first entry for that folder
    // raises none. For slots {1, 0, 1} with folder 1 existing, that gives middle, left, middle.
    std::vector<int32_t> Expected;
    if (C.Existing >= 0) Expected.push_back(Folders[C.Existing]);
    bool bSkipped = false;
    for (int Slot : C.Slots) {
      if (Slot == C.Existing && !bSkipped) {
        bSkipped = true;
        continue;
      }
      Expected.push_back(Folders[Slot]);
    }
    EXPECT_EQ(Added, Expected) << C.Name;
  }
}
