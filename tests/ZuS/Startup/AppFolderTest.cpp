/*
 * Tests how TAppFolder adds, reads, finds and updates folder rows, against a real catalog in a
 * temporary folder. Each test starts from a new catalog: SetUp creates the folder table, takes it
 * from the session into Tables and adds the system folders that later rows use as parents. The
 * tests then write through TAppFolder and often read the row back by its id, so that they check
 * what was stored and not just the struct passed in. Tables.Folder comes from the session inside
 * Catalog, so it is taken after the catalog is made and cleared before the catalog goes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Lum/LumException.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Startup/StartupTestSupport.h"

namespace {

// A catalog with only the folder table, holding a root (1), the status root (20) under it, a
// correspondent "New" folder (41, promotion state New), the Outlook root (110) and the search
// root (100).
class TAppFolderTest : public TStartupTest {
 protected:
  void SetUp() override {
    TStartupTest::SetUp();
    Catalog = std::make_unique<TStartupCatalog>(KfTestEnv::MakeTempDir("appfolder"));
    TBtrTableFolder::CreateTable(&Catalog->Session(), "KFLv620.dat", false);
    Tables.Folder = Catalog->Session().UseTable(dbTableIdFolder);
    // Parents come before their children, because Add throws when the parent row is missing. The
    // root gives parent 0 and is accepted without one.
    AddSystem(1, 0, zuRootFolder, u"Root");
    AddSystem(20, 1, zuStatusRootFolder, u"Status Folders");
    // Built by hand because AddSystem sets no promotion state.
    // AddCompletesTheRowFromOptionsAndParent relies on this value being inherited by a folder
    // added under 41.
    TDbDataFolder New = Folder(41, 1, zuCorrespNewSystemFolder, u"New");
    New.PromotionState = zuStateNew;
    TAppFolder::Add(Tables, New, appDuplicatesAllowed, {});
    AddSystem(110, 1, zuOutlookRootFolder, u"Outlook Folders");
    AddSystem(100, 1, zuSearchRootFolder, u"Search Folders");
  }
  void TearDown() override {
    Tables.Folder = nullptr;
    Catalog.reset();
    TStartupTest::TearDown();
  }

  // An Id of 0 lets the table give the id, and any other value is used as it stands. Fields not
  // set here keep their defaults, which leaves them for Add to complete.
  static TDbDataFolder Folder(int32_t Id, int32_t Parent, TeZuFolderType eType,
                              const std::u16string& Name) {
    TDbDataFolder F;
    F.FolderId = Id;
    F.ParentFolderId = Parent;
    F.FolderType = eType;
    F.FolderName = Name;
    return F;
  }
  void AddSystem(int32_t Id, int32_t Parent, TeZuFolderType eType, const std::u16string& Name) {
    TDbDataFolder F = Folder(Id, Parent, eType, Name);
    TAppFolder::Add(Tables, F, appDuplicatesAllowed, {});
  }
  // With appException a missing row throws, so a test cannot pass by comparing the default values
  // of a row that was never read.
  TDbDataFolder Read(int32_t Id) {
    TDbDataFolder F;
    F.FolderId = Id;
    TAppFolder::ReadPK(Tables, F, dbNoLock, appException);
    return F;
  }

  std::unique_ptr<TStartupCatalog> Catalog;
  TDbTables Tables;
};

TEST_F(TAppFolderTest, NameKeyIsTheLowerCasedNameAndItsCrcRegister) {
  // Reference values: CRC-32 of the UTF-16LE bytes of the lower-cased name, without the
  // final inversion (zlib's crc32 inverted).
  struct Case {
    const char16_t* Name;
    const char16_t* Key;
    // The register is kept as a signed 32-bit value, so one with its top bit set reads as
    // negative, and -1 means that all 32 bits are set.
    int32_t Crc;
  };
  const Case Cases[] = {
      {u"Unread", u"unread", -1012216458},
      {u"SMITH", u"smith", 744985742},
      {u"M\u00dcller", u"m\u00fcller", -786145551},
      {u"", u"", -1},
  };
  for (const Case& C : Cases) {
    TDbDataFolder F;
    F.FolderName = C.Name;
    TAppFolder::SetNameCrc(F);
    EXPECT_EQ(F.FolderNameKey, C.Key);
    EXPECT_EQ(F.FolderNameKeyCrc, C.Crc);
  }
  // The key is cut to 1024 characters: a name of 1500 gives a key of 1024 lower-case letters.
  TDbDataFolder Long;
  Long.FolderName = std::u16string(1500, u'A');
  TAppFolder::SetNameCrc(Long);
  EXPECT_EQ(Long.FolderNameKey, std::u16string(1024, u'a'));
}

TEST_F(TAppFolderTest, DuplicateNamesAreRefusedWithinTheTypesAndPlaceAsked) {
  TDbDataFolder Smith = Folder(0, 41, zuCorrespFolder, u"Smith");
  // A correspondent folder is named from its name parts, so the last name has to be set as well as
  // FolderName for the row to be called Smith.
  Smith.LastName = u"Smith";
  TAppFolder::Add(Tables, Smith, appNoDuplicateSiblings, {zuCorrespFolder});
  ASSERT_GE(Smith.FolderId, 1) << "the table gives the id";

  struct Case {
    int32_t Parent;
    TeZuFolderType eType;
    const char16_t* Name;
    TeAppDuplicateHandling eHandling;
    TteZuFolderType Types;
    bool bDuplicate;
    const char* Why;
  };
  // The cases share one table and accepted rows stay in it, so their order matters. The second
  // case leaves a correspondent Smith under 20 and the fourth a public category Smith there, both
  // of which the fifth case can meet.
  const Case Cases[] = {
      {41,
       zuCorrespFolder,
       u"smith",
       appNoDuplicateSiblings,
       {zuCorrespFolder},
       true,
       "letter case does not make a name different"},
      {20,
       zuCorrespFolder,
       u"Smith",
       appNoDuplicateSiblings,
       {zuCorrespFolder},
       false,
       "another parent is no sibling"},
      {20,
       zuCorrespFolder,
       u"Smith",
       appNoDuplicatesAnywhere,
       {zuCorrespFolder},
       true,
       "anywhere means under any parent"},
      {20,
       zuCategoryPublicFolder,
       u"Smith",
       appNoDuplicatesAnywhere,
       {zuCategoryPublicFolder},
       false,
       "a folder of another type does not count"},
      {20,
       zuCategoryPublicFolder,
       u"Smith",
       appNoDuplicatesAnywhere,
       {},
       true,
       "an empty type set counts every type"},
      {41,
       zuCorrespFolder,
       u"Smith",
       appDuplicatesAllowed,
       {zuCorrespFolder},
       false,
       "no test asked"},
  };
  for (const Case& C : Cases) {
    TDbDataFolder F = Folder(0, C.Parent, C.eType, C.Name);
    F.LastName = C.Name;
    if (C.bDuplicate) {
      EXPECT_THROW(TAppFolder::Add(Tables, F, C.eHandling, C.Types), EZuErrorDuplicateFolderName)
          << C.Why;
      EXPECT_EQ(F.FolderId, 0) << C.Why << ": nothing written";
    } else {
      EXPECT_NO_THROW(TAppFolder::Add(Tables, F, C.eHandling, C.Types)) << C.Why;
      // An id above Smith's shows that a new row was written, not that the id of an existing
      // folder came back.
      EXPECT_GT(F.FolderId, Smith.FolderId) << C.Why;
    }
  }
}

TEST_F(TAppFolderTest, AddCompletesTheRowFromOptionsAndParent) {
  // The user's default count is "total" for this test only.
  struct TDefaultCount {
    explicit TDefaultCount(int32_t Value) { Set(Value); }
    // Runs on every way out of the test, an exception included, because the option lives in a
    // singleton that outlasts the test. It sets 0 and not whatever value was there before.
    ~TDefaultCount() { Set(0); }
    static void Set(int32_t Value) {
      TZuConfiguration::Instance().OptionsDefaultFolderCount().SetAsInteger(Value);
      TZuConfiguration::Instance().Write();
    }
  } DefaultCount(1);

  TDbDataFolder Person = Folder(0, 41, zuCorrespFolder, u"ignored");
  Person.FirstName = u"Ann";
  Person.LastName = u"Lee";
  Person.OrganizationName = u"Acme";
  // Like the name "ignored", this is a value that Add has to overwrite: the stored row version is
  // 0.
  Person.RowVersion = 7;
  TAppFolder::Add(Tables, Person, appNoDuplicateSiblings, {zuCorrespFolder});
  const TDbDataFolder Stored = Read(Person.FolderId);
  // The name is the last name, a comma and the first name, then a hyphen and the organization. The
  // key below is the lower-cased form of this built name, so it has to be made after the name.
  EXPECT_EQ(Stored.FolderName, u"Lee,Ann-Acme") << "a name folder is named from its parts";
  EXPECT_EQ(Stored.FolderNameKey, u"lee,ann-acme");
  EXPECT_EQ(Stored.RowVersion, 0);
  EXPECT_EQ(Stored.SummaryNameDisplay, zuSummaryDisplayOriginalName);
  EXPECT_EQ(Stored.CountDisplay, zuDisplayTotalCount) << "from the default-folder-count option";
  EXPECT_EQ(Stored.SummarySortColumn, zuscDateTime);
  EXPECT_EQ(Stored.SummarySortDirection, zuSortDescending);
  EXPECT_EQ(Stored.PromotionState, zuStateNew) << "inherited from the parent";

  TDbDataFolder Preset = Folder(0, 20, zuFlaggedFolder, u"Preset");
  Preset.CountDisplay = zuDisplayUnreadCount;
  // This flag makes Add keep the given CountDisplay. The option still says "total" here, so
  // reading back "unread" shows that the preset wins over it.
  Preset.CountDisplayPreset = true;
  Preset.SummarySortColumn = zuscToDo;
  Preset.SummarySortDirection = zuSortAscending;
  TAppFolder::Add(Tables, Preset, appDuplicatesAllowed, {});
  EXPECT_EQ(Read(Preset.FolderId).CountDisplay, zuDisplayUnreadCount);
  EXPECT_EQ(Read(Preset.FolderId).SummarySortColumn, zuscToDo);
  EXPECT_EQ(Read(Preset.FolderId).SummarySortDirection, zuSortAscending);

  struct TypeCase {
    int32_t Parent;
    TeZuFolderType eExpected;
  };
  // A folder without a type takes one from its parent: 110 gives a sync folder and 100 a saved
  // search. The status root (20) implies no type, so Add throws for Stray below.
  for (const TypeCase& C : {TypeCase{110, zuSyncUserFolder}, TypeCase{100, zuSavedSearchFolder}}) {
    TDbDataFolder Untyped = Folder(0, C.Parent, zuNoFolder, u"Untyped");
    TAppFolder::Add(Tables, Untyped, appDuplicatesAllowed, {});
    EXPECT_EQ(Read(Untyped.FolderId).FolderType, C.eExpected) << "under " << C.Parent;
  }
  TDbDataFolder Stray = Folder(0, 20, zuNoFolder, u"Stray");
  EXPECT_THROW(TAppFolder::Add(Tables, Stray, appDuplicatesAllowed, {}), ELumException);
}

TEST_F(TAppFolderTest, AddRefusesAMissingParentAndATakenId) {
  TDbDataFolder Orphan = Folder(0, 4711, zuFlaggedFolder, u"Orphan");
  // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
  try {
    TAppFolder::Add(Tables, Orphan, appDuplicatesAllowed, {});
    FAIL() << "a folder under a missing parent was added";
  } catch (const ELumError& E) {
    EXPECT_EQ(E.Message(), "Parent folder not found.");
  }

  // The table ignores an insert whose id is taken: that must read as a duplicate, and the
  // folder that has the id stays as it was.
  TDbDataFolder Again = Folder(20, 1, zuStatusRootFolder, u"Renamed Status");
  // No other folder is called "Renamed Status", so the name test finds nothing even under all
  // parents, and only the taken id 20 can cause the refusal.
  EXPECT_THROW(TAppFolder::Add(Tables, Again, appNoDuplicatesAnywhere, {zuStatusRootFolder}),
               EZuErrorDuplicateFolderName);
  EXPECT_EQ(Read(20).FolderName, u"Status Folders");
}

TEST_F(TAppFolderTest, FindAndUpdateFollowTheStoredNameKey) {
  TDbDataFolder Kept = Folder(0, 20, zuKeptFolder, u"Kept");
  TAppFolder::Add(Tables, Kept, appDuplicatesAllowed, {});

  // The change starts from the stored row, so the fields it does not touch go back with their
  // stored values.
  TDbDataFolder Row = Read(Kept.FolderId);
  Row.FolderName = u"Keepers";
  Row.VisibleShortcuts = 5;
  TAppFolder::Update(Tables, Row, dbFolderPrimaryKey, false);
  // Parent 0 with an empty type set searches under all parents and in all types. The name is
  // matched by its lower-cased key, and a result of 0 means that no folder was found.
  EXPECT_EQ(TAppFolder::FindByFolderName(Tables, 0, {}, u"KEEPERS"), Kept.FolderId);
  EXPECT_EQ(TAppFolder::FindByFolderName(Tables, 0, {}, u"Kept"), 0) << "the old key is gone";
  EXPECT_EQ(TAppFolder::FindByFolderName(Tables, 41, {}, u"Keepers"), 0) << "another parent";
  EXPECT_EQ(TAppFolder::FindByFolderName(Tables, 20, {zuFlaggedFolder}, u"Keepers"), 0)
      << "another type";
  EXPECT_EQ(Read(Kept.FolderId).VisibleShortcuts, 5);

  // Only the struct in memory is cleared, so a caller who wants the zeros stored has to call
  // Update afterwards.
  TAppFolder::ClearFolderShortcutCounts(Tables, Row);
  EXPECT_EQ(Row.VisibleShortcuts + Row.UnreadShortcuts + Row.CorrespondentShortcuts +
                Row.UnreadCorrespShortcuts + Row.ActiveShortcuts,
            0);
  EXPECT_EQ(Read(Kept.FolderId).VisibleShortcuts, 5) << "clearing writes nothing";

  TDbDataFolder Missing;
  Missing.FolderId = 4711;
  // The last argument decides what a missing row does: appNoException returns false, and
  // appException throws.
  EXPECT_FALSE(TAppFolder::ReadPK(Tables, Missing, dbNoLock, appNoException));
  EXPECT_THROW(TAppFolder::ReadPK(Tables, Missing, dbNoLock, appException), EZuErrorFolderNotFound);
}

}  // namespace
