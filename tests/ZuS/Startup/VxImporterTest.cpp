/*
 * Checks the importers for catalogs of earlier editions, from reading the registry through opening
 * a folder to choosing the active importer. The fixture points the registry at a temporary
 * configuration folder and installs a factory that hands out TFakeConfig objects, so no real
 * settings or catalogs are needed. A test sets FIdentities and FBroken before it calls Open,
 * because the factory copies them when the importer asks for a configuration. FLoads and
 * FConfigPaths carry back what the importer did.
 */
#include "ZuS/Startup/VxImporter.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

const std::string C_VazoKey = "Software\\Morva Software\\KEP Vazo\\1.0";
const std::string C_ProKey = "Software\\Morva Software\\KEP Pro\\6.0";

// Creates the folders above the file as needed. An existing file is written anew, which also moves
// its last-write time to now.
void Touch(const fs::path& File) {
  fs::create_directories(File.parent_path());
  std::ofstream(File) << "x";
}

// A null Path creates the catalog's key without a Path value, which is different from storing an
// empty path.
void RegisterOld(const std::string& Product, const std::string& Name, const std::string* Path) {
  const std::string Key = Product + "\\Catalogs\\" + Name;
  if (Path)
    TPlatRegistry::WriteValue(prrCurrentUser, Key, "Path", TPlatRegValue::String(*Path));
  else
    TPlatRegistry::CreateKey(prrCurrentUser, Key);
}

using TIdentities = std::vector<std::vector<TVxAddressConfig>>;

// An old catalog's configuration as the server's reader would present it.
class TFakeConfig : public TVxCatalogConfig {
 public:
  // Loads points to a counter in the fixture, so the count outlives the fake and adds up over
  // several of them.
  TFakeConfig(TIdentities Identities, bool Broken, int* Loads)
      : FIdentities(std::move(Identities)), FBroken(Broken), FLoads(Loads) {}
  void Load() override {
    // Counted before the error is raised, so a failed attempt counts as well.
    ++*FLoads;
    if (FBroken) throw ELumError("Invalid catalog configuration file: unexpected end of file");
  }
  int32_t GetIdentityCount() const override { return int32_t(FIdentities.size()); }
  std::vector<TVxAddressConfig> GetIdentityAddresses(int32_t Index) const override {
    // An index outside the list raises an exception here, so an importer that runs past the count
    // fails visibly.
    return FIdentities.at(size_t(Index));
  }

 private:
  TIdentities FIdentities;
  bool FBroken;
  int* FLoads;
};

// Origin 2 and a filled entry id are there so that a test can see which fields the importer keeps
// and which it drops.
TVxAddressConfig Address(const std::string& Text, int32_t State) {
  return {Text, "SMTP", 2, State, "00AB12"};
}

class VxImporterTest : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, since the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = Old;
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("vxconfig").c_str(), 1);
    // The registry has to forget what it read from the old location, so this follows the change of
    // the variable, both here and in TearDown.
    TPlatRegistry::ResetCache();
    // The factory refers to the fixture's members and reads them at each call. TearDown must
    // remove it, because the fixture object is gone afterwards.
    TVxImporter::SetCatalogConfigFactory([this](const std::string& Path) {
      FConfigPaths.push_back(Path);
      return std::make_unique<TFakeConfig>(FIdentities, FBroken, &FLoads);
    });
  }
  void TearDown() override {
    TVxImporter::SetCatalogConfigFactory(nullptr);
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  std::string FOldConfigHome;
  TIdentities FIdentities;
  bool FBroken = false;
  int FLoads = 0;
  std::vector<std::string> FConfigPaths;
};

}  // namespace

// Only the ids 1, 2 and 5 of those tried name an edition; 0, 3, 4 and 6 make the constructor
// raise.
TEST_F(VxImporterTest, EachEditionHasItsCaptionKeyAndFiles) {
  struct Case {
    int32_t Id;
    const char* Caption;
    const char* Subkey;
  };
  const Case Cases[] = {
      {1, "KEP 3.x catalog", "Software\\Morva Software\\KEP\\3.0"},
      {2, "KEP Pro catalog", "Software\\Morva Software\\KEP Pro\\6.0"},
      {5, "KEP Vazo catalog", "Software\\Morva Software\\KEP Vazo\\1.0"},
  };
  for (const Case& C : Cases) {
    TV3Importer I(C.Id);
    EXPECT_EQ(I.FCaption, C.Caption);
    EXPECT_EQ(I.FProductSubkey, C.Subkey);
    EXPECT_EQ(I.FBrowseFilename, "CatalogConfig.XML");
    EXPECT_EQ(I.FLastUsedFilename, "KFL.dat");
    EXPECT_FALSE(I.FIsActive);
    EXPECT_EQ(I.FCatalogConfig, nullptr) << "closed after construction";
  }
  for (int32_t Id : {0, 3, 4, 6}) EXPECT_THROW(TV3Importer{Id}, ELumException) << Id;
}

TEST_F(VxImporterTest, ListsTheRegisteredCatalogsOnce) {
  const std::string Work = "/home/u/Catalogs/Work", Home = "/home/u/Catalogs/Home";
  // Work is registered before Home, so a list sorted by name would not match the expected order.
  RegisterOld(C_VazoKey, "Work", &Work);
  RegisterOld(C_VazoKey, "Home", &Home);
  RegisterOld(C_VazoKey, "NoPath", nullptr);
  TPlatRegistry::CreateKey(prrCurrentUser, C_ProKey);  // an edition without catalogs

  // Three different situations: Vazo has registered catalogs, Pro has its key but no Catalogs
  // below it, and for id 1 there is no key at all.
  TV3Importer Vazo(5), Pro(2), Old(1);
  EXPECT_EQ(Vazo.FCatalogs, nullptr) << "nothing is read before it is asked for";
  const auto& List = Vazo.GetCatalogs();
  ASSERT_EQ(List.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> Want = {
      {"Work", Work}, {"Home", Home}, {"NoPath", ""}};
  for (size_t I = 0; I < Want.size(); ++I) {
    EXPECT_EQ(List[I]->FCatalogName, Want[I].first) << "in the registry's order";
    EXPECT_EQ(List[I]->FCatalogPath, Want[I].second);
    EXPECT_EQ(List[I]->FLastUsedFilename, "KFL.dat");
    EXPECT_EQ(List[I]->FLastUsedDateTIme, 0);
  }
  EXPECT_TRUE(Pro.GetCatalogs().empty()) << "no Catalogs key";
  EXPECT_TRUE(Old.GetCatalogs().empty()) << "no edition key at all";

  const std::string Later = "/home/u/Catalogs/Later";
  // Added after the first listing. The existing importer still shows 3 entries, while a new one
  // finds Work, Home, NoPath and Later.
  RegisterOld(C_VazoKey, "Later", &Later);
  EXPECT_EQ(Vazo.GetCatalogs().size(), 3u) << "the list is built once per importer";
  EXPECT_EQ(TV3Importer(5).GetCatalogs().size(), 4u) << "a new importer sees it";
}

TEST_F(VxImporterTest, LastUsedDateComesFromTheCatalogsLastUsedFile) {
  const fs::path Used = KfTestEnv::MakeTempDir("used"), Fresh = KfTestEnv::MakeTempDir("fresh");
  // The name differs in case from "KFL.dat": the catalogs come from a file system that ignores
  // case.
  Touch(Used / "kfl.DAT");
  // 2024-01-01 11:00:00 UTC is 12:00:00 in the tests' zone (CET): day 45292.5.
  const timeval Times[2] = {{1704106800, 0}, {1704106800, 0}};
  ASSERT_EQ(utimes((Used / "kfl.DAT").c_str(), Times), 0);

  TVxCatalogInfo UsedInfo{"Used", Used.string(), "KFL.dat"};
  EXPECT_DOUBLE_EQ(UsedInfo.GetLastUsedDateTime(), 45292.5);
  TVxCatalogInfo FreshInfo{"Fresh", Fresh.string(), "KFL.dat"};
  EXPECT_EQ(FreshInfo.GetLastUsedDateTime(), 0) << "no KFL.dat: 0 even for a good catalog";
  TVxCatalogInfo NoPath{"NoPath", "", "KFL.dat"};
  EXPECT_EQ(NoPath.GetLastUsedDateTime(), 0);

  Touch(Fresh / "KFL.dat");
  // A result of 0 is not remembered, so a file that appears later is found on the next call.
  EXPECT_GT(FreshInfo.GetLastUsedDateTime(), 0) << "0 is asked again";
  Touch(Used / "kfl.DAT");
  // The file was just written again and now has a new time, but a date found once is not read
  // again.
  EXPECT_DOUBLE_EQ(UsedInfo.GetLastUsedDateTime(), 45292.5) << "a known date is kept";
}

// Follows the addresses from the configuration into the importer, then checks that opening again
// replaces the list.
TEST_F(VxImporterTest, OpenTakesTheEnabledAddressesOfEveryIdentity) {
  const fs::path Folder = KfTestEnv::MakeTempDir("v3");
  Touch(Folder / "CatalogConfig.xml");
  Touch(Folder / "Catalog.db");
  const int32_t On = TVxAddressConfig::C_AddressEnabled, Off = TVxAddressConfig::C_AddressDisabled;
  // A disabled address and an identity without addresses are mixed in. Three addresses must
  // remain, in the order of the identities.
  FIdentities = {{Address("a@work.example", On), Address("old@work.example", Off),
                  Address("b@work.example", On)},
                 {},
                 {Address("me@home.example", On)}};

  TV3Importer I(5);
  I.FCatalogPath = Folder.string();
  // Stands in for the user while it is in scope and records the dialogs; a good folder must not
  // raise one.
  TLumDialogScript Script;
  I.Open();
  EXPECT_TRUE(Script.Messages().empty());
  ASSERT_NE(I.FCatalogConfig, nullptr);
  // The factory receives the folder, not the path of the configuration file.
  EXPECT_EQ(FConfigPaths, std::vector<std::string>{Folder.string()});
  std::vector<std::string> Own;
  for (const TVxAddressConfig& A : I.FYourAddresses) {
    Own.push_back(A.FAddress);
    EXPECT_EQ(A.FNameSpace, "SMTP");
    EXPECT_EQ(A.FAddressOrigin, 2);
    EXPECT_EQ(A.FAddressState, On);
    EXPECT_EQ(A.FEntryId, "") << "the old catalog's entry ids are not taken";
  }
  EXPECT_EQ(Own, (std::vector<std::string>{"a@work.example", "b@work.example", "me@home.example"}));

  // Reopening loads again and does not add the addresses twice.
  I.Reopen();
  // One load from Open and one from Reopen; the list still has 3 addresses, not 6.
  EXPECT_EQ(FLoads, 2);
  EXPECT_EQ(I.FYourAddresses.size(), 3u);
  I.Close();
  EXPECT_EQ(I.FCatalogConfig, nullptr);
}

// Each folder lacks at least one of the two files needed. Open must show one warning and then end
// with EAbort.
TEST_F(VxImporterTest, OpenRefusesFoldersWithoutTheCatalogFiles) {
  struct Case {
    std::vector<std::string> Files;
    const char* Why;
  };
  const Case Cases[] = {
      {{}, "an empty folder"},
      {{"CatalogConfig.xml"}, "no Catalog.db"},
      {{"Catalog.db"}, "no configuration file"},
      {{"Catalog.CFG", "KAD.dat"}, "a catalog of an older generation"},
  };
  for (const Case& C : Cases) {
    const fs::path Folder = KfTestEnv::MakeTempDir("refused");
    for (const std::string& F : C.Files) Touch(Folder / F);
    TV3Importer I(5);
    I.FCatalogPath = Folder.string();
    TLumDialogScript Script;
    EXPECT_THROW(I.Open(), EAbort) << C.Why;
    const auto Messages = Script.Messages();
    ASSERT_EQ(Messages.size(), 1u) << C.Why;
    EXPECT_TRUE(Messages[0].Request.Html);
    EXPECT_EQ(Messages[0].Request.Kind, mtWarning);
    EXPECT_EQ(Messages[0].Request.Buttons, TMsgDlgButtons{mbOK});
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves the rest open.
    EXPECT_EQ(Messages[0].Request.Message.rfind("<B>Not all catalog files could be found.</B>", 0),
              0u);
    EXPECT_EQ(I.FCatalogConfig, nullptr) << C.Why;
    // The factory was never called, so the file check comes before any configuration is created.
    EXPECT_TRUE(FConfigPaths.empty()) << C.Why;
  }
}

// Covers two failures past the file check: a configuration that cannot be loaded, and no reader
// installed.
TEST_F(VxImporterTest, ConfigurationErrorsReachTheCaller) {
  const fs::path Folder = KfTestEnv::MakeTempDir("broken");
  Touch(Folder / "CatalogConfig.xml");
  Touch(Folder / "Catalog.db");
  TV3Importer I(5);
  I.FCatalogPath = Folder.string();
  // Left over from an earlier opening, as it were. It must be gone after the failed Open, so that
  // old addresses are not taken for those of this catalog.
  I.FYourAddresses = {Address("stale@example", TVxAddressConfig::C_AddressEnabled)};

  FBroken = true;
  // Caught by hand because the start of the message is checked too, which EXPECT_THROW does not
  // offer.
  try {
    I.Open();
    ADD_FAILURE() << "a broken configuration file must raise";
  } catch (const ELumError& E) {
    EXPECT_EQ(std::string(E.what()).rfind("Invalid catalog configuration file: ", 0), 0u);
  }
  EXPECT_NE(I.FCatalogConfig, nullptr) << "the copy stays until Close";
  EXPECT_TRUE(I.FYourAddresses.empty());

  TVxImporter::SetCatalogConfigFactory(nullptr);
  TV3Importer Other(5);
  Other.FCatalogPath = Folder.string();
  // Both files exist in the folder, so the error comes from the missing factory and not from the
  // file check.
  EXPECT_THROW(Other.Open(), ELumError) << "no reader, no import";
}

// Moves the choice from one importer to another and then to none, checking the flag and the path
// each time.
TEST_F(VxImporterTest, OnlyTheChosenImporterIsActive) {
  TV3Importer A(5), B(2), C(1);
  const std::vector<TVxImporter*> List = {&A, &B, &C};
  EXPECT_EQ(TVxImporter::GetActiveImporter(List), nullptr);

  // The path is set before the importer is made active, and activation must keep it. Only the
  // importer that loses the choice has its path cleared.
  A.FCatalogPath = "/old/a";
  TVxImporter::SetActiveImporter(List, &A);
  EXPECT_EQ(TVxImporter::GetActiveImporter(List), &A);

  B.FCatalogPath = "/old/b";
  TVxImporter::SetActiveImporter(List, &B);
  EXPECT_EQ(TVxImporter::GetActiveImporter(List), &B);
  EXPECT_FALSE(A.FIsActive);
  EXPECT_EQ(A.FCatalogPath, "") << "the previous choice is forgotten";
  EXPECT_EQ(B.FCatalogPath, "/old/b");

  // A null choice clears the importer that was active, including its path, and leaves the whole
  // list inactive.
  TVxImporter::SetActiveImporter(List, nullptr);
  EXPECT_EQ(TVxImporter::GetActiveImporter(List), nullptr) << "the user chose nothing";
  EXPECT_EQ(B.FCatalogPath, "");
}
