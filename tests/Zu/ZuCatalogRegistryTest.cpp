/*
 * Exercises the per-catalog settings, the recent-catalog lists and the comma text in which lists
 * are stored. The fixture points the registry at a fresh temp folder, and Reload drops both the
 * catalog registry singleton and the platform registry cache, so that what is read afterwards must
 * have been written to the files. Tests go in through Reg() and then compare either its getters or
 * the raw stored text. Raw writes bring in changes as another process would make them, or text in
 * a form the class would not write itself.
 */
#include "Zu/ZuCatalogRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Lum/LumException.h"
#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"

using TList = std::vector<std::string>;

namespace {

constexpr char C_Catalogs[] = "Software\\Morva Software\\KEP Vazo\\4.0\\Catalogs";
constexpr char C_Mru[] = "Software\\Morva Software\\KEP Vazo\\4.0\\MruCatalogs";

// Gives "<absent>" for a missing value, so a test can tell it from a value that is present with
// empty text, as after the last name leaves a recent list.
std::string RawText(const std::string& Key, const std::string& Name) {
  auto V = TPlatRegistry::ReadValue(prrCurrentUser, Key, Name);
  return V ? V->Text : "<absent>";
}

void PutRawText(const std::string& Key, const std::string& Name, const std::string& Text) {
  TPlatRegistry::WriteValue(prrCurrentUser, Key, Name, TPlatRegValue::String(Text));
}

}  // namespace

TEST(ZuCommaText, WritesAndReadsTheStringListForm) {
  struct Case { TList List; const char* Text; const char* Why; };
  const Case Cases[] = {
      {{}, "", "empty list"},
      {{"A", "B"}, "A,B", "plain items"},
      {{"My Catalog", "Other"}, "\"My Catalog\",Other", "a blank is quoted"},
      {{"a,b"}, "\"a,b\"", "a comma is quoted"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"", "inner quotes doubled"},
      {{""}, "\"\"", "one empty item"},
      {{"A", "", "B"}, "A,,B", "an empty item among others"},
      {{"Ünïcødé"}, "Ünïcødé", "non-ASCII needs no quotes"},
  };
  for (const Case& C : Cases) {
    // Each row is checked in both directions, so the text must be the exact canonical form and
    // must also read back to the same items. A single empty item is written as two quotes because
    // bare empty text already means an empty list.
    EXPECT_EQ(ZuStringsToCommaText(C.List), C.Text) << C.Why;
    EXPECT_EQ(ZuCommaTextToStrings(C.Text), C.List) << C.Why;
  }

  struct ReadCase { const char* Text; TList List; const char* Why; };
  const ReadCase Reads[] = {
      {"a b", {"a", "b"}, "an unquoted blank separates"},
      {"  a ,  b  ", {"a", "b"}, "blanks around commas"},
      {"a,", {"a", ""}, "a trailing comma adds an empty item"},
      {"\"unterminated", {"unterminated"}, "a missing closing quote ends at the end"},
      {"\"x\"y", {"x", "y"}, "text after a closing quote starts an item"},
  };
  // These texts are only read, since writing their lists gives another form: "a b" yields two
  // items, which would be written as "a,b".
  for (const ReadCase& C : Reads) EXPECT_EQ(ZuCommaTextToStrings(C.Text), C.List) << C.Why;
}

class ZuCatalogRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = Old;
    // The folder must be switched before Reload, because the next use of the registry then reads
    // from the new place and not from values cached for the old one.
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("catreg").c_str(), 1);
    Reload();
  }
  void TearDown() override {
    TZuCatalogRegistry::FreeInstance();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }
  // As a new process would start: nothing cached, everything read from the files.
  void Reload() {
    TZuCatalogRegistry::FreeInstance();
    TPlatRegistry::ResetCache();
  }
  TZuCatalogRegistry& Reg() { return TZuCatalogRegistry::Instance(); }
  TList Mru(const std::string& Profile) {
    // The leftover item shows whether GetCatalogMruList replaces the caller's list or merely
    // appends to it.
    TList L{"stale"};
    Reg().GetCatalogMruList(Profile, L);
    return L;
  }
  std::string FOldConfigHome;
};

TEST_F(ZuCatalogRegistryTest, KeepsEachCatalogsValues) {
  TList Names{"stale"};
  Reg().GetCatalogNames(Names);
  EXPECT_TRUE(Names.empty()) << "no Catalogs key yet";
  EXPECT_EQ(Reg().GetCatalogPath("Main"), "") << "absent values give their default";
  EXPECT_EQ(Reg().GetCatalogLastIndexTime("Main"), 0);

  Reg().RegisterCatalog("Main", "/home/u/Catalogs/Main");
  Reg().RegisterCatalogBackup("Main", "/backup/Main");
  Reg().RegisterCatalog("Other", "/data/Other");
  Reg().SetCatalogQuickFileSettings("Main", "qf");
  Reg().SetCatalogDoLaterFileSettings("Main", "later");
  // The times are day counts with fractions of a quarter, a half and three quarters, which a
  // double holds exactly, so the equality checks after the reload need no tolerance.
  Reg().SetCatalogLastIndexTime("Main", 45000.25);
  Reg().SetCatalogLastSyncUtcTime("Main", 45001.5);
  Reg().SetCatalogLastFolderOrganizeTime("Main", 45002.75);
  Reg().SetCatalogWordCount("Main", 123456);
  Reg().SetCatalogProfiles("Main", {"Outlook", "Work Mail"});
  Reg().SetCatalogViewState("Main", "Inbox", "cols=3");
  Reload();

  Reg().GetCatalogNames(Names);
  EXPECT_EQ(Names, (TList{"Main", "Other"}));
  EXPECT_EQ(Reg().GetCatalogPath("main"), "/home/u/Catalogs/Main") << "names ignore case";
  EXPECT_EQ(Reg().GetCatalogPathBackup("Main"), "/backup/Main");
  EXPECT_EQ(Reg().GetCatalogPath("Other"), "/data/Other");
  EXPECT_EQ(Reg().GetCatalogPathBackup("Other"), "");
  EXPECT_EQ(Reg().GetCatalogQuickFileSettings("Main"), "qf");
  EXPECT_EQ(Reg().GetCatalogDoLaterFileSettings("Main"), "later");
  EXPECT_EQ(Reg().GetCatalogLastIndexTime("Main"), 45000.25);
  EXPECT_EQ(Reg().GetCatalogLastSyncUtcTime("Main"), 45001.5);
  EXPECT_EQ(Reg().GetCatalogLastFolderOrganizeTime("Main"), 45002.75);
  // The word count is read straight from the catalog's key, which also checks the value name it is
  // kept under.
  auto Count = TPlatRegistry::ReadValue(prrCurrentUser, std::string(C_Catalogs) + "\\Main",
                                        "WordCount");
  ASSERT_TRUE(Count);
  EXPECT_EQ(Count->Int, 123456u);
  EXPECT_EQ(RawText(std::string(C_Catalogs) + "\\Main", "Profiles"), "Outlook,\"Work Mail\"");
  TList Profiles{"stale"};
  Reg().GetCatalogProfiles("Main", Profiles);
  EXPECT_EQ(Profiles, (TList{"Outlook", "Work Mail"}));
  EXPECT_EQ(Reg().GetCatalogViewState("Main", "Inbox"), "cols=3");
  EXPECT_EQ(Reg().GetCatalogViewState("Main", "Sent"), "");
  EXPECT_EQ(Reg().GetCatalogViewState("Other", "Inbox"), "") << "view states are per catalog";
  EXPECT_EQ(Reg().GetCatalogLastIndexTime("Other"), 0) << "the entry follows the catalog asked for";

  // Values are read fresh each time: another process's change is seen at once.
  PutRawText(std::string(C_Catalogs) + "\\Main", "Path", "/moved");
  // Only the platform cache is dropped; the same catalog registry object stays alive and must
  // fetch the moved path instead of giving one it read earlier.
  TPlatRegistry::ResetCache();
  EXPECT_EQ(Reg().GetCatalogPath("Main"), "/moved");
}

TEST_F(ZuCatalogRegistryTest, DeclaresTheCleanupValuesWithoutUsingThem) {
  struct Case {
    const TLumRegIniEntry& Entry;
    const char* Name;
    int32_t Type;
  };
  const Case Cases[] = {
      {Reg().CatalogLastCleanupTime(), "LastCleanupTime", varDate},
      {Reg().CatalogLastCleanupWord(), "LastCleanupWord", varString},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(C.Entry.Name(), C.Name);
    EXPECT_EQ(C.Entry.ValueType(), C.Type) << C.Name;
    EXPECT_EQ(C.Entry.SubKey(), C_Catalogs) << C.Name;
  }
  // These two calls make Main's key and write into it, so the missing cleanup values below do not
  // merely follow from a missing key.
  Reg().RegisterCatalog("Main", "/m");
  Reg().SetCatalogWordCount("Main", 1);
  const std::string MainKey = std::string(C_Catalogs) + "\\Main";
  for (const Case& C : Cases)
    EXPECT_FALSE(TPlatRegistry::ReadValue(prrCurrentUser, MainKey, C.Name))
        << C.Name << " is never written";
}

TEST_F(ZuCatalogRegistryTest, KeepsARecentListPerProfileAcrossAReload) {
  // Both profiles open the same catalog: the second list's text equals the first one's.
  Reg().RememberCatalogOpen("Main", "Home");
  // Work goes from Main to Archive, Main. Home goes from Main to Old Mail, Main and last to main,
  // Old Mail, where the reopened name takes its newest spelling.
  Reg().RememberCatalogOpen("Main", "Work");
  Reg().RememberCatalogOpen("Archive", "Work");
  Reg().RememberCatalogOpen("Old Mail", "Home");
  Reg().RememberCatalogOpen("main", "Home");  // moves to the front, any case
  Reload();

  EXPECT_EQ(Mru("Home"), (TList{"main", "Old Mail"}));
  EXPECT_EQ(Mru("Work"), (TList{"Archive", "Main"}));
  EXPECT_EQ(Reg().GetMruCatalogName("Work"), "Archive");
  EXPECT_EQ(Reg().GetMruCatalogName("Nobody"), "");
  EXPECT_EQ(RawText(C_Mru, "Home"), "main,\"Old Mail\"") << "a blank keeps the name one item";

  // The same text again for a profile whose list was changed meanwhile.
  PutRawText(C_Mru, "Home", "");
  // The text was emptied from outside, so the first call has to write main again, and the second
  // must leave it a single entry.
  Reg().RememberCatalogOpen("main", "Home");
  Reg().RememberCatalogOpen("main", "Home");
  Reload();
  EXPECT_EQ(Mru("Home"), (TList{"main"}));
}

TEST_F(ZuCatalogRegistryTest, MergesAllProfilesWithoutDuplicates) {
  EXPECT_TRUE(Mru("").empty()) << "no MruCatalogs key";
  PutRawText(C_Mru, "P1", "B,A");
  PutRawText(C_Mru, "P2", "b,C");
  // B,A and b,C give A, B, C: the merged list is sorted, and b is dropped as a repeat of B without
  // regard to case.
  EXPECT_EQ(Mru(""), (TList{"A", "B", "C"}));
  EXPECT_EQ(Mru("P2"), (TList{"b", "C"})) << "one profile's list keeps its order";
}

TEST_F(ZuCatalogRegistryTest, RemovesACatalogFromRegistryAndRecentLists) {
  Reg().RegisterCatalog("Main", "/m");
  Reg().SetCatalogViewState("Main", "Inbox", "x");
  Reg().RegisterCatalog("Other", "/o");
  PutRawText(C_Mru, "Home", "Other,Main");
  PutRawText(C_Mru, "Work", "MAIN");
  PutRawText(C_Mru, "Laptop", "Other ,  Third");  // not in canonical form: shows a rewrite
  Reg().GetMruCatalogName("Home");                 // the entry has cached something

  Reg().RemoveCatalog("main");

  TList Names;
  Reg().GetCatalogNames(Names);
  EXPECT_EQ(Names, TList{"Other"});
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, std::string(C_Catalogs) + "\\Main\\ViewState"));
  EXPECT_EQ(RawText(C_Mru, "Home"), "Other");
  EXPECT_EQ(RawText(C_Mru, "Work"), "");
  EXPECT_EQ(RawText(C_Mru, "Laptop"), "Other ,  Third") << "a list without it is not rewritten";
  EXPECT_EQ(Reg().GetMruCatalogName("Home"), "Other");
}

TEST_F(ZuCatalogRegistryTest, RefusesNamesThatAreNoKeyName) {
  Reg().RegisterCatalog("Main", "/m");
  Reg().SetCatalogViewState("Main", "Inbox", "x");
  // Names become one part of a registry path in which a backslash separates keys. An empty name
  // would address the Catalogs key itself, and Main\ViewState a key inside Main, so each such name
  // must be refused by reading, writing and removing calls alike.
  const char* const BadNames[] = {"", "Main\\ViewState", "\\", "a\\b", "Main\\"};
  for (const char* Name : BadNames) {
    SCOPED_TRACE(std::string("name \"") + Name + "\"");
    EXPECT_THROW(Reg().RemoveCatalog(Name), ELumError);
    EXPECT_THROW(Reg().RegisterCatalog(Name, "/x"), ELumError);
    EXPECT_THROW(Reg().GetCatalogPath(Name), ELumError);
    EXPECT_THROW(Reg().SetCatalogLastIndexTime(Name, 1.0), ELumError);
    EXPECT_THROW(Reg().SetCatalogViewState(Name, "Inbox", "y"), ELumError);
    EXPECT_THROW(Reg().RememberCatalogOpen(Name, "Home"), ELumError);
  }
  // Nothing above reached another key.
  TList Names;
  // The stored values are checked again after all the refused calls, since an exception alone does
  // not show that nothing was written or deleted first.
  Reg().GetCatalogNames(Names);
  EXPECT_EQ(Names, TList{"Main"});
  EXPECT_EQ(Reg().GetCatalogPath("Main"), "/m");
  EXPECT_EQ(Reg().GetCatalogViewState("Main", "Inbox"), "x");
  EXPECT_FALSE(TPlatRegistry::ReadValue(prrCurrentUser, C_Catalogs, "Path"))
      << "no value was written to the Catalogs key itself";
  EXPECT_TRUE(Mru("Home").empty());
}
