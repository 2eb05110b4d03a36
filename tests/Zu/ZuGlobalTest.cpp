/*
 * Pins down values and behaviour that other code or stored data can depend on: enum numbers, name
 * and sort tables indexed by those numbers, set contents and byte layouts. Most tests compare a
 * table of expected rows against globals and need no set-up. The note tests differ: they work on
 * real files in a temporary catalog and steer the code through two process-wide hooks, the catalog
 * path provider and the random source. Their fixture installs the provider before a test and
 * clears both hooks afterwards, so nothing leaks into the next test. The stopwatch test replaces
 * time in a similar way, with a clock it moves by hand.
 */
#include "Zu/ZuGlobal.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "Lum/LumException.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

// Checks the numbers at the edges of the enum ranges, so that inserting or removing a member
// inside a range shifts a later edge and fails. Enumerators of different enums fit in one table
// because they convert to int. Small values therefore repeat across rows: 18 is both
// zuEventSummaryRefresh and zuscConversation.
TEST(ZuGlobal, EnumValuesAtGroupBoundaries) {
  struct Case {
    int Got, Want;
    const char* Name;
  };
  const Case Cases[] = {
      {zuNoFolder, 0, "zuNoFolder"},
      {zuConversationViewFolder, 7, "zuConversationViewFolder"},
      {__Reserved8Folder, 8, "__Reserved8Folder"},
      {__Reserved14Folder, 14, "__Reserved14Folder"},
      {zuVisibleSubtreeFolder, 15, "zuVisibleSubtreeFolder"},
      {__Reserved19Folder, 19, "__Reserved19Folder"},
      {zuStatusRootFolder, 20, "zuStatusRootFolder"},
      {zuDoLaterFinishedFolder, 34, "zuDoLaterFinishedFolder"},
      {__Reserved39Folder, 39, "__Reserved39Folder"},
      {zuCorrespRootFolder, 40, "zuCorrespRootFolder"},
      {zuCorrespFolder, 45, "zuCorrespFolder"},
      {zuBulkRootFolder, 50, "zuBulkRootFolder"},
      {zuBulkFolder, 60, "zuBulkFolder"},
      {__Reserved69Folder, 69, "__Reserved69Folder"},
      {zuDateRootFolder, 70, "zuDateRootFolder"},
      {zuLast30DaysFolder, 77, "zuLast30DaysFolder"},
      {zuAttachRootFolder, 80, "zuAttachRootFolder"},
      {zuAttachFolder, 84, "zuAttachFolder"},
      {zuCategoryRootFolder, 90, "zuCategoryRootFolder"},
      {zuCategoryPrivateFolder, 96, "zuCategoryPrivateFolder"},
      {__Reserved99Folder, 99, "__Reserved99Folder"},
      {zuSearchRootFolder, 100, "zuSearchRootFolder"},
      {__ReservedA2Folder, 102, "__ReservedA2Folder"},
      {zuCurrentSearchFolder, 104, "zuCurrentSearchFolder"},
      {__ReservedA9Folder, 109, "__ReservedA9Folder"},
      {zuOutlookRootFolder, 110, "zuOutlookRootFolder"},
      {zuNotInActiveFolder, 119, "zuNotInActiveFolder"},
      {__ReservedC0Folder, 120, "__ReservedC0Folder"},
      {__ReservedC9Folder, 129, "__ReservedC9Folder"},
      {zuHotRootFolder, 130, "zuHotRootFolder"},
      {zuHotDormantSystemFolder, 132, "zuHotDormantSystemFolder"},
      {__ReservedD3Folder, 133, "__ReservedD3Folder"},
      {__ReservedD9Folder, 139, "__ReservedD9Folder"},
      {zuLastUsedFolder, 140, "zuLastUsedFolder"},
      {zuSubjectCid, 9, "zuSubjectCid"},
      {zuEventSummaryRefresh, 18, "zuEventSummaryRefresh"},
      {zuCatalogMissingFiles, 4, "zuCatalogMissingFiles"},
      {zuCatalogRebuildWordIndex, 1, "zuCatalogRebuildWordIndex"},
      {zuCatalogUpgradeToV2_Phase4, 3, "zuCatalogUpgradeToV2_Phase4"},
      {zuscConversation, 18, "zuscConversation"},
      {zuSelectSetUnRead, 14, "zuSelectSetUnRead"},
      {zuIsFiled, 7, "zuIsFiled"},
      {zuSyncRebuildWordIndex, 6, "zuSyncRebuildWordIndex"},
      {zuScopeSnoozedItems, 5, "zuScopeSnoozedItems"},
      {zuAutoPromoteDormantToCurrent, 5, "zuAutoPromoteDormantToCurrent"},
      {zuTimerItemDeleteIfSpam, 3, "zuTimerItemDeleteIfSpam"},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Got, C.Want) << C.Name;
  EXPECT_EQ(sizeof(TeZuFolderType), 1u);
  // Eighteen bytes give ordinals 0 to 143. The highest member in the table above, 140, falls in
  // byte 17 (140 / 8), the last one.
  EXPECT_EQ(TteZuFolderType().ToBytes().size(), 18u) << "a folder-type set is 144 bits";
  for (size_t Bytes : {TteZuAction().ToBytes().size(), TteZuStatusFlags().ToBytes().size(),
                       TteZuMapiEventProps().ToBytes().size(),
                       TteZuRecipientType().ToBytes().size()})
    EXPECT_EQ(Bytes, 1u) << "the small set types are one byte";
}

TEST(ZuGlobal, FolderTypeNamesAndTreeOrder) {
  struct Case {
    TeZuFolderType Type;
    const char* Name;
    int32_t Order;
  };
  // The order value is independent of the enum number and of the text. Two types named "Bulk Spam"
  // sort at 2 and 81, and different types may share a key, as the two with 31 do. Reserved numbers
  // have an empty text and key 0.
  const Case Cases[] = {
      {zuNoFolder, "None", 0},
      {zuConversationViewFolder, "", 0},
      {__Reserved8Folder, "", 0},
      {zuStatusGroupFolder, "Status Group", 18},
      {zuNewSinceFolder, "Active Mail", 11},
      {zuDoNowFolder, "To Do", 12},
      {zuRecycledFolder, "", 17},
      {zuDoLaterFinishedFolder, "", 14},
      {zuCorrespRootFolder, "Correspondent Root", 70},
      {zuBulkSpamSystemFolder, "Bulk Spam", 2},
      {zuBulkSpamFolder, "Bulk Spam", 81},
      {zuBulkFolder, "Bulk", 87},
      {zuLast30DaysFolder, "", 24},
      {zuCategoryPrivateFolder, "Private Category", 45},
      {__ReservedA2Folder, "", 0},
      {zuSavedSearchFolder, "Saved Search", 67},
      {zuSyncNonEmailFolder, "Sync Non-Email Folder", 31},
      {zuNotInActiveFolder, "", 31},
      {zuHotDormantSystemFolder, "Hot Dormant", 2},
      {__ReservedD9Folder, "", 0},
      {zuLastUsedFolder, "Last Used", 0},
  };
  for (const Case& C : Cases) {
    // Both tables are indexed directly by the enum number, so they need an entry for the reserved
    // gaps too. Dropping one would shift the texts or keys of the types after it.
    EXPECT_STREQ(asZuFolderType[C.Type], C.Name) << int(C.Type);
    EXPECT_EQ(aiZuFolderSortKey[C.Type], C.Order) << int(C.Type);
  }
  size_t Named = 0;
  // Looks at the first character of each entry, so an unnamed slot has to be an empty string and
  // not a null pointer.
  for (const char* Name : asZuFolderType) Named += *Name ? 1 : 0;
  EXPECT_EQ(Named, 71u) << "79 named members, 8 of them without a text";
}

TEST(ZuGlobal, FolderTypeSetsHoldExactlyTheirMembers) {
  struct Case {
    const TteZuFolderType& Set;
    std::vector<int> Members;
    const char* Name;
  };
  // Both ends are included: Span(20, 34) yields 15 numbers. A First greater than Last yields an
  // empty list.
  auto Span = [](int First, int Last) {
    std::vector<int> V;
    for (int I = First; I <= Last; ++I) V.push_back(I);
    return V;
  };
  // Appends B to its own copy of A without sorting. The lower run has to come first, because the
  // result is compared in order: Join(Span(22, 26), Span(30, 33)) gives 22 to 26, then 30 to 33.
  auto Join = [](std::vector<int> A, const std::vector<int>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  // Members are written as plain numbers, so a set built from the wrong enumerator shows up even
  // if its name looks right. Sets may overlap: 112 and 113 belong to both teZuOutlookSubtree and
  // teZuRecycleSubtree.
  const Case Cases[] = {
      {teZuStatusSubtree, Span(20, 34), "teZuStatusSubtree"},
      {teZuCorrespSubtree, Span(40, 45), "teZuCorrespSubtree"},
      {teZuBulkSubtree, Span(50, 60), "teZuBulkSubtree"},
      {teZuDateSubtree, Span(70, 77), "teZuDateSubtree"},
      {teZuAttachSubtree, Span(80, 84), "teZuAttachSubtree"},
      {teZuCategorySubtree, Span(90, 96), "teZuCategorySubtree"},
      {teZuSearchSubtree, {100, 101, 103, 104}, "teZuSearchSubtree"},
      {teZuOutlookSubtree, Span(110, 119), "teZuOutlookSubtree"},
      {teZuRecycleSubtree, {30, 112, 113}, "teZuRecycleSubtree"},
      {teZuHotSubtree, {130, 131, 132}, "teZuHotSubtree"},
      {teZuStatusFolders, Join(Span(22, 26), Span(30, 33)), "teZuStatusFolders"},
      {teZuToDoFolders, {27, 28, 29, 34}, "teZuToDoFolders"},
      {teZuNameFolders, Join({45}, Span(56, 60)), "teZuNameFolders"},
      {teZuCorrespFolders, {45}, "teZuCorrespFolders"},
      {teZuBulkFolders, Span(56, 60), "teZuBulkFolders"},
      {teZuBulkSpamFolders, {57, 58, 59}, "teZuBulkSpamFolders"},
      {teZuDateFolders, Span(72, 77), "teZuDateFolders"},
      {teZuAttachFolders, {82, 83, 84}, "teZuAttachFolders"},
      {teZuCategoryFolders, {95, 96}, "teZuCategoryFolders"},
      {teZuSearchFolders, {103, 104}, "teZuSearchFolders"},
      {teZuOutlookFolders, Span(111, 119), "teZuOutlookFolders"},
      {teZuRootFolders, {15, 20, 40, 50, 70, 80, 90, 100, 110, 130}, "teZuRootFolders"},
      {teZuExposedRootFolders, {20, 70, 80, 100}, "teZuExposedRootFolders"},
      {teZuGroupFolders, {21, 44, 55, 71, 81, 94, 101}, "teZuGroupFolders"},
      {teZuSystemFolders, {41, 42, 43, 51, 52, 53, 54, 91, 92, 93, 131, 132},
       "teZuSystemFolders"},
      {teZuNewSystemFolders, {41, 51, 91}, "teZuNewSystemFolders"},
      {teZuCurrentSystemFolders, {42, 53, 92, 131}, "teZuCurrentSystemFolders"},
      {teZuDormantSystemFolders, {43, 54, 93, 132}, "teZuDormantSystemFolders"},
      {teZuEmailFolders, {110, 111, 112, 113, 114, 115, 117, 119}, "teZuEmailFolders"},
      {teZuSyncFolders, Span(111, 119), "teZuSyncFolders"},
      {teZuNotIndexedFolders, {116}, "teZuNotIndexedFolders"},
      {teZuHotNewMailFolders, {45, 60, 115}, "teZuHotNewMailFolders"},
      {teZuPromotedFolders, {45, 60, 95, 96}, "teZuPromotedFolders"},
      {teZuFoldersUserCanAddDeleteShortcuts, {}, "teZuFoldersUserCanAddDeleteShortcuts"},
      {teZuFoldersClientCanAddDeleteShortcuts, {25, 74, 75, 103, 104},
       "teZuFoldersClientCanAddDeleteShortcuts"},
      {teZuFoldersUserCreatedShortcuts, {103, 104}, "teZuFoldersUserCreatedShortcuts"},
  };
  for (const Case& C : Cases) {
    // Members() has to deliver ascending numbers. Comparing the whole vector catches a missing
    // member, an extra one and a wrong order at once, which single Contains calls would not.
    std::vector<int> Got;
    for (TeZuFolderType T : C.Set.Members()) Got.push_back(T);
    EXPECT_EQ(Got, C.Members) << C.Name;
  }
  EXPECT_FALSE(teZuEmailFolders.Contains(zuSyncNonEmailFolder)) << "non-e-mail is no mail";
  EXPECT_FALSE(teZuEmailFolders.Contains(zuSyncExcludedFolder)) << "excluded is no mail";
  // The reserved number 102 lies between the members 101 and 103, so a subtree filled as one
  // unbroken range from 100 to 104 would fail here.
  EXPECT_FALSE(teZuSearchSubtree.Contains(__ReservedA2Folder));
}

TEST(ZuGlobal, SmallSetsAndNameTables) {
  EXPECT_EQ(teZuFolderEvents.Members(),
            (std::vector<TeZuEvent>{zuEventFolderAdd, zuEventFolderDelete, zuEventFolderModify,
                                    zuEventFolderMove, zuEventFolderRefresh}));
  EXPECT_FALSE(teZuFolderEvents.Contains(zuEventNewMail));
  EXPECT_EQ(teZuHotOn, (TteZuHotType{zuHot, zuHotDormant}));
  EXPECT_EQ(teZuMailClassCorresp, TteZuMailClass{zuMailClassCorresp});
  EXPECT_EQ(teZuMailClassBulk, TteZuMailClass{zuMailClassBulk});
  EXPECT_EQ(teZuValidMessageCids,
            (TteZuCidType{zuAttachCid, zuShortcutCid, zuMessageCid, zuContentCid}));
  // 200 is not among the four members. Contains has to answer false for such a number.
  EXPECT_FALSE(teZuValidMessageCids.Contains(static_cast<TeZuCidType>(200)));

  EXPECT_STREQ(asZuAddressPattern[zuPatternDomain], "Domain pattern");
  EXPECT_STREQ(asZuAddressRule[zuAddressRuleSubject], "Suject");
  EXPECT_STREQ(asZuMailClass[zuMailClassBulk], "Bulk Mail");
  EXPECT_STREQ(asZuSyncType[zuResyncFolder], "Resynchronize folder");
  EXPECT_STREQ(asZuSyncType[zuSyncRebuildWordIndex], "Rebuild word index");
  // The leading space comes from the prefix and the closing bracket from the suffix, so the two
  // constants have to be used as a pair around a name.
  EXPECT_EQ(std::u16string(C_ZuBothNamesPrefix) + u"Original" + C_ZuBothNamesSuffix,
            u" [Original]");
}

TEST(TrZuCid, SameObjectIgnoresRowVersion) {
  // The fields are, in order, kind, row version, folder id, message id and other id. Each row
  // below changes one of them against this base, so a failure points to the field that operator==
  // treats wrongly.
  const TrZuCid Base{zuShortcutCid, 7, 100, 200, 3};
  struct Case {
    TrZuCid Other;
    bool Same;
    const char* Why;
  };
  const Case Cases[] = {
      {{zuShortcutCid, 8, 100, 200, 3}, true, "only the row version differs"},
      {{zuShortcutCid, 0xFFFF, 100, 200, 3}, true, "folder-style row version"},
      {{zuMessageCid, 7, 100, 200, 3}, false, "another kind"},
      {{zuShortcutCid, 7, 101, 200, 3}, false, "another folder"},
      {{zuShortcutCid, 7, 100, 201, 3}, false, "another message"},
      {{zuShortcutCid, 7, 100, 200, 4}, false, "another attachment"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Base == C.Other, C.Same) << C.Why;
}

TEST(TrZuCid, SixteenByteFormIsLittleEndian) {
  // The values make byte order and sign visible. 0x01020304 must come out as 04 03 02 01, and -2
  // as FE FF FF FF in two's complement. The kind takes byte 0, byte 1 is written as zero, the row
  // version takes bytes 2 and 3, and the three 32-bit ids start at bytes 4, 8 and 12.
  const TrZuCid Cid{zuAttachCid, 0xFFFE, 0x01020304, -2, 0x7FFFFFFF};
  const TrZuCid::TBytes Want = {0x03, 0x00, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01,
                                0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(Cid.ToBytes(), Want);

  // Writing puts zero in the alignment byte, but reading has to accept any value there. The dirty
  // copy must therefore give the same five fields.
  TrZuCid::TBytes Dirty = Want;
  Dirty[1] = 0xAA;  // the alignment byte carries nothing
  TrZuCid Back = TrZuCid::FromBytes(Dirty.data());
  EXPECT_EQ(Back.CidType, zuAttachCid);
  EXPECT_EQ(Back.RowVersion, 0xFFFE);
  EXPECT_EQ(Back.FolderId, 0x01020304);
  EXPECT_EQ(Back.MessageId, -2);
  EXPECT_EQ(Back.OtherId, 0x7FFFFFFF);
}

TEST(TrBtrSpecs, SixteenByteFormsFollowThePublishedLayout) {
  // Even the unused and reserved fields get distinct values, because they have to survive the
  // round trip and hold their place. NotUsed fills bytes 6 to 9, which puts Flags at byte 10, low
  // byte first: 0xA0B0 becomes B0 A0.
  TrBtrFileSpec F;
  F.RecLength = 0x0102;
  F.PageSize = 4096;
  F.IndexCount = 3;
  F.NotUsed = {9, 9, 9, 9};
  F.Flags = 0xA0B0;
  F.ExtraDupPointers = 5;
  F.Reserved = 6;
  F.Allocation = 0x0708;
  const std::array<uint8_t, 16> FWant = {0x02, 0x01, 0x00, 0x10, 0x03, 0x00, 9, 9,
                                         9,    9,    0xB0, 0xA0, 5,    6,    0x08, 0x07};
  EXPECT_EQ(F.ToBytes(), FWant);
  // Reading the expected bytes and writing them again proves that FromBytes uses the same offsets
  // as ToBytes, without comparing field by field.
  EXPECT_EQ(TrBtrFileSpec::FromBytes(FWant.data()).ToBytes(), FWant);

  // Bytes 6 to 9 belong to no field set here and are expected as zero, so a default-constructed
  // spec must not leave them undefined.
  TrBtrKeySpec K;
  K.KeyPosition = 1;
  K.KeyLength = 0x0304;
  K.Flags = 0x0506;
  K.ExtendedType = 14;
  K.NullValue = 0x20;
  K.Reserved = 0x0B0C;
  K.KeyNumber = 2;
  K.ACSNumber = 0xEE;
  const std::array<uint8_t, 16> KWant = {1,  0,    0x04, 0x03, 0x06, 0x05, 0, 0,
                                         0,  0,    14,   0x20, 0x0C, 0x0B, 2, 0xEE};
  EXPECT_EQ(K.ToBytes(), KWant);
  EXPECT_EQ(TrBtrKeySpec::FromBytes(KWant.data()).ToBytes(), KWant);
}

TEST(TrZuShortcutSortKey, ThreeReadingsOfFourBytes) {
  TrZuShortcutSortKey K;
  // -2 is FFFFFFFE; flipping the sign bit gives 7FFFFFFE. With the high byte first, a plain
  // byte-by-byte comparison then follows numeric order: -2 starts with 7F and sorts before
  // 0x01020304, which starts with 81. Storing the number unflipped or low byte first would break
  // that order.
  K.SetIntegerKey(-2);
  EXPECT_EQ(K.Bytes, (std::array<uint8_t, 4>{0x7F, 0xFF, 0xFF, 0xFE}))
      << "the integer key is stored most significant byte first, sign bit flipped";
  EXPECT_EQ(K.IntegerKey(), -2);
  K.SetIntegerKey(0x01020304);
  EXPECT_EQ(K.Bytes, (std::array<uint8_t, 4>{0x81, 2, 3, 4}));
  EXPECT_EQ(K.IntegerKey(), 0x01020304);

  // The same four bytes now hold a byte key in the first position and a three-byte date-time key
  // behind it. Setting the second part must leave the first alone, so 7A has to survive.
  K.SetByteKey(0x7A);
  K.SetDateTimeSubKey(TrZuShortcutDateTimeKey{{0x00, 0x00, 0x78}});
  EXPECT_EQ(K.Bytes, (std::array<uint8_t, 4>{0x7A, 0x00, 0x00, 0x78}));
  EXPECT_EQ(K.ByteKey(), 0x7A);
  EXPECT_EQ(K.DateTimeSubKey(), (TrZuShortcutDateTimeKey{{0x00, 0x00, 0x78}}));
}

namespace {

// Allocates with new, so the caller has to hand the pointer to a list whose FreeData releases it.
TrZuCid* NewCid(int32_t Folder) { return new TrZuCid{zuShortcutCid, 0, Folder, 1, 0}; }

}  // namespace

TEST(TZuCidList, RaiseErrorIfMultipleFolders) {
  TZuCidList List;
  EXPECT_NO_THROW(List.RaiseErrorIfMultipleFolders(5, "mixed")) << "an empty list passes";
  List.Add(NewCid(5));
  // A second object with equal content, not the same pointer again, because FreeData releases the
  // entries one by one.
  List.Add(NewCid(5));
  EXPECT_NO_THROW(List.RaiseErrorIfMultipleFolders(5, "mixed"));
  List.Add(NewCid(6));
  try {
    // The message holds a format placeholder on purpose: it has to reach the exception as it is,
    // without being expanded.
    List.RaiseErrorIfMultipleFolders(5, "Items of several folders: %0:s");
    FAIL() << "one foreign id must raise";
  } catch (const ELumError& E) {
    EXPECT_EQ(E.Message(), "Items of several folders: %0:s") << "the text is passed unchanged";
  }
  // FreeData releases the objects but keeps the slots, now null. The count stays 3, index 0 reads
  // as null, and index 3 is still one past the end and throws.
  List.FreeData();
  EXPECT_EQ(List.Count(), 3u);
  EXPECT_EQ(List.Get(0), nullptr);
  List.FreeData();  // frees nothing twice
  EXPECT_THROW(List.Get(3), ELumException);
}

namespace {

// A catalog folder of its own for every test, and a scripted random source.
class ZuMessageNotes : public testing::Test {
 protected:
  // The Notes folder is created here because Touch opens files without creating directories. The
  // provider captures its own copy of the path, so it does not depend on the fixture object
  // staying alive.
  void SetUp() override {
    InitializeZuGlobal();
    FCatalog = KfTestEnv::MakeTempDir("notes");
    fs::create_directories(FCatalog / "Notes");
    std::string Path = FCatalog.string();
    SetZuCatalogPathProvider([Path] { return Path; });
  }
  // Both hooks outlive the fixture, so they are emptied here. Without a provider the note
  // functions throw; without a random source GenerateNewNoteId still works, as the loop in the id
  // test shows.
  void TearDown() override {
    SetZuCatalogPathProvider({});
    SetZuRandomSource({});
  }
  // Replaces the random source with a fixed list, handed out front to back. The queue sits behind
  // a shared pointer so that copies of the callback draw from one sequence. Each draw must be
  // below the requested range, which also catches a script that has got out of step with the
  // digits.
  void Script(std::deque<uint32_t> Draws) {
    auto Queue = std::make_shared<std::deque<uint32_t>>(std::move(Draws));
    SetZuRandomSource([Queue](uint32_t Range) {
      EXPECT_FALSE(Queue->empty()) << "more draws than scripted";
      // EXPECT_FALSE reports but does not stop, and calling front() on an empty queue is
      // undefined, so 0 is returned instead.
      if (Queue->empty()) return uint32_t(0);
      uint32_t V = Queue->front();
      Queue->pop_front();
      EXPECT_LT(V, Range);
      return V;
    });
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next step looks for it.
  static void Touch(const fs::path& P) { std::ofstream(P) << "note"; }
  fs::path Notes() const { return FCatalog / "Notes"; }

  fs::path FCatalog;
};

}  // namespace

TEST_F(ZuMessageNotes, NamesLiveInTheCatalogsNotesFolder) {
  EXPECT_EQ(GetMessageNotePath(), (FCatalog / "Notes").string());
  EXPECT_EQ(MakeMessageNoteFileName(12345678, ".note"), (Notes() / "12345678.note").string());
  SetZuCatalogPathProvider({});
  EXPECT_THROW(GetMessageNotePath(), ELumException) << "no catalog, no notes folder";
  // A provider that returns an empty path has to be refused like a missing one. Otherwise "Notes"
  // would be resolved against some other folder and its temp files deleted.
  SetZuCatalogPathProvider([] { return std::string(); });
  EXPECT_THROW(DeleteTempNotes(), ELumException) << "never the current folder or the root";
}

TEST_F(ZuMessageNotes, NewNoteIdSkipsExistingNotes) {
  // The first draw of each digit: 0 gives the leading digit 1; then seven digits.
  Touch(Notes() / "10000000.note");
  Touch(Notes() / "23456789.temp");  // a deleted note does not hold its id
  // The first draw is raised by one, so an id never starts with 0 and keeps eight digits. Eight
  // zeros give 10000000, whose .note file exists, so all eight digits are drawn again: 8 becomes
  // 9, followed by seven nines.
  Script({0, 0, 0, 0, 0, 0, 0, 0,    // 10000000: exists, drawn again
          8, 9, 9, 9, 9, 9, 9, 9});  // 99999999
  EXPECT_EQ(GenerateNewNoteId(), 99999999);

  // 1 becomes the leading 2, followed by 3 to 9. This id has only a .temp file, so it is accepted
  // at once.
  Script({1, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(GenerateNewNoteId(), 23456789);

  SetZuRandomSource({});
  // With the scripted source removed, the ids cannot be predicted, so just the eight-digit bounds
  // are checked.
  for (int I = 0; I < 200; ++I) {
    int32_t Id = GenerateNewNoteId();
    EXPECT_GE(Id, 10000000);
    EXPECT_LE(Id, 99999999);
  }
}

TEST_F(ZuMessageNotes, DeleteKeepsATempUntilDeleteTempNotes) {
  Touch(Notes() / "11111111.note");
  Touch(Notes() / "22222222.note");
  Touch(Notes() / "33333333.TEMP");
  Touch(Notes() / "keep.txt");
  // A folder whose name matches the pattern, to show that matching by name alone is not enough for
  // deletion.
  fs::create_directories(Notes() / "dir.temp");

  // With false, the note changes its extension from .note to .temp and stays on disk until
  // DeleteTempNotes runs. With true, as in the next call, no .temp file is left either.
  EXPECT_TRUE(DeleteMessageNote(11111111, false));
  EXPECT_FALSE(fs::exists(Notes() / "11111111.note"));
  EXPECT_TRUE(fs::exists(Notes() / "11111111.temp")) << "kept as a temp note";

  EXPECT_TRUE(DeleteMessageNote(22222222, true));
  EXPECT_FALSE(fs::exists(Notes() / "22222222.note"));
  EXPECT_FALSE(fs::exists(Notes() / "22222222.temp")) << "permanent leaves nothing";

  // Returns true although there was nothing to delete, and must not create a .temp file for the
  // unknown id.
  EXPECT_TRUE(DeleteMessageNote(44444444, false)) << "a missing note is not an error";
  EXPECT_FALSE(fs::exists(Notes() / "44444444.temp"));

  DeleteTempNotes();
  EXPECT_FALSE(fs::exists(Notes() / "11111111.temp"));
  EXPECT_FALSE(fs::exists(Notes() / "33333333.TEMP")) << "the pattern ignores case";
  EXPECT_TRUE(fs::exists(Notes() / "keep.txt"));
  EXPECT_TRUE(fs::is_directory(Notes() / "dir.temp")) << "only files are removed";

  // A missing Notes folder inside a known catalog is harmless, unlike a missing catalog path,
  // which makes DeleteTempNotes throw.
  fs::remove_all(Notes());
  EXPECT_NO_THROW(DeleteTempNotes()) << "no Notes folder: nothing to do";
}

TEST(ZuGlobal, StartUpClearsTheFlags) {
  // The globals are first set to other values; otherwise the checks could pass merely because
  // nothing had touched them yet.
  bSqlLogic = true;
  bRebuildActive = true;
  iInboxFolderId = 77;
  sRebuildHotList = std::make_unique<std::vector<std::string>>();
  InitializeZuGlobal();
  EXPECT_FALSE(bSqlLogic);
  EXPECT_FALSE(bRebuildActive);
  EXPECT_EQ(iInboxFolderId, 0);
  // The list is owned by a unique_ptr, and finalizing has to release it and leave the pointer
  // null.
  FinalizeZuGlobal();
  EXPECT_EQ(sRebuildHotList, nullptr);
}

TEST(TZuStopwatch, AddsUpRunningSpans) {
  // The stopwatch reads this variable by reference as its clock, so T has to outlive W. Time moves
  // only where the test adds to it, which allows exact comparisons without sleeping.
  auto T = std::chrono::steady_clock::time_point{};
  TZuStopwatch W([&T] { return T; });
  T += std::chrono::milliseconds(5);
  EXPECT_EQ(W.ElapsedMilliseconds(), 0) << "not started";
  W.Start();
  T += std::chrono::milliseconds(40);
  EXPECT_EQ(W.ElapsedMilliseconds(), 40) << "read while running";
  W.Stop();
  // This second falls between Stop and the next Start and must not count. The total is 40 + 2 =
  // 42, which also shows that a new Start continues the sum instead of clearing it.
  T += std::chrono::milliseconds(1000);
  W.Start();
  T += std::chrono::milliseconds(2);
  W.Stop();
  EXPECT_EQ(W.ElapsedMilliseconds(), 42) << "stopped time is not counted";
  W.Reset();
  EXPECT_EQ(W.ElapsedMilliseconds(), 0);
  EXPECT_FALSE(W.IsRunning());
}
