/*
 * Checks the process-wide settings object against a registry that lives in files under
 * XDG_CONFIG_HOME, so each fixture test can seed, read and discard its own settings. A typical
 * test seeds raw registry values, calls Instance() to build the object, acts through its entries,
 * and then reads the registry directly to see what was really stored. Order matters: construction
 * fills in missing values and carries old settings over, so seeds must come first. Changes made
 * through an entry reach the registry only at Write(). The object, the registry cache, the hooks
 * and the environment singleton are shared by the whole process, which is why tests free or reset
 * them between cases.
 */
#include "Zu/ZuConfiguration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "KfVersion.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Platform/PlatFolders.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// A std::string rather than a plain literal, so that KF4 + "\\Options" and similar key paths can
// be concatenated.
const std::string KF4 = C_ZuRegistryKey;

// Every test starts from an empty registry of its own (a fresh configuration folder) and with
// no configuration object, and leaves the process as it found it.
class TZuConfigurationTest : public testing::Test {
 protected:
  void SetUp() override {
    // Goes first, so that an object left from earlier code cannot carry settings of the old folder
    // into the new one.
    TZuConfiguration::FreeInstance();
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the same variable.
    FOldConfigHome = Old ? Old : "";
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("config").c_str(), 1);
    // The registry keeps what it has loaded; without the reset it could go on serving values of
    // the previous folder.
    TPlatRegistry::ResetCache();
  }
  void TearDown() override {
    // Runs while the test's own folder is still in force, before the variable is switched back and
    // the cache dropped.
    FinalizeZuConfiguration();
    // Tests install lambdas here, and the provider outlives the object that used it; clearing it
    // keeps one test's pixel density out of the next.
    TZuConfiguration::SetScreenPixelsPerInchFunc(nullptr);
    TLumEnvironment::SetLayoutsSettingHook(nullptr);
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  // Reads the registry itself, past the value an entry may hold in memory. An absent value gives
  // nullopt, so EXPECT_FALSE(User(...)) tests absence, while comparing with a TPlatRegValue tests
  // presence, type and content at once.
  static std::optional<TPlatRegValue> User(const std::string& Key, const std::string& Name) {
    return TPlatRegistry::ReadValue(prrCurrentUser, Key, Name);
  }
  // Writes behind the configuration's back. Where the object already exists and the entry may hold
  // a value, the test calls Clear() on that entry so that it reads again.
  static void SetUser(const std::string& Key, const std::string& Name, const TPlatRegValue& V) {
    TPlatRegistry::WriteValue(prrCurrentUser, Key, Name, V);
  }

  std::string FOldConfigHome;
};

// Gives the whole content as one string; a file that cannot be opened gives an empty string too.
std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

}  // namespace

TEST_F(TZuConfigurationTest, FirstConstructionWritesTheValuesTheAddInAndViewsNeed) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_EQ(&C, Configuration);

  using R = TPlatRegValue;
  struct Case {
    const char* Section;
    const char* Name;
    TPlatRegValue Want;
  };
  // The kind of value counts as well as its content: BtrieveClosingDelay must be the text "-1",
  // not a number, whereas ConflictSyncDelay must be the integer 120.
  const Case Cases[] = {
      {"Options", "CloseKepOnOutlookClose", R::Integer(1)},
      {"Options", "OutlookKepShortcut", R::Integer(1)},
      {"Options", "ConflictSyncDelay", R::Integer(120)},
      {"Options", "BtrieveClosingDelay", R::String("-1")},
      {"Options", "NoResizeColumns", R::Integer(0)},
      {"Options", "InboxHotSort", R::Integer(1)},
      {"Options", "PromoteControl", R::Integer(0)},
      {"Options", "QFFL", R::Integer(1)},
      {"Options", "ConversationMatchMode", R::Integer(3)},
      {"Options", "UseConversationFileIndex", R::Integer(0)},
      {"Options", "ExpandConversationOnNewChild", R::Integer(0)},
      {"Options", "ConversationIntegrity", R::Integer(1)},
      {"Options", "ResolveMethodReg", R::Integer(1)},
      {"Options", "KepPaneFontDef", R::Integer(8)},
      {"Options", "OnOutlookStartup", R::Integer(1)},  // first start
      {"UIState", "UseRibbonGUI", R::Integer(1)},
      {"UIState", "RibbonColor", R::String("Blue")},
      {"UIState", "Frame2Settings", R::String("Y=0")},
      {"UIState", "ForceAltTabTitleRefresh", R::Integer(1)},
      {"UIState", "NoteBackgroundColor", R::Integer(0xCCFFFF)},
      {"UIState", "NoteWordWrap", R::Integer(1)},
  };
  for (const Case& K : Cases)
    EXPECT_EQ(User(KF4 + "\\" + K.Section, K.Name), K.Want) << K.Section << "\\" << K.Name;
  // These have defaults in the entry table but must not be stored by construction, so that absence
  // keeps meaning that nobody has set them.
  for (const char* Unwritten : {"HtmlDefFont", "TipControl", "SyncOnStartup", "LayoutsPathNew"})
    EXPECT_FALSE(User(KF4 + "\\Options", Unwritten)) << Unwritten << " is only read";

  // In force: the written values, not the table's defaults.
  EXPECT_EQ(C.ConflictSyncDelay().AsInteger(), 120);
  EXPECT_EQ(C.BtrieveClosingDelay().AsString(), "-1");
}

TEST_F(TZuConfigurationTest, PresentValuesAndACountedLaunchAreLeftAlone) {
  SetUser(KF4 + "\\Options", "ConflictSyncDelay", TPlatRegValue::Integer(5));
  SetUser(KF4 + "\\Options", "BtrieveClosingDelay", TPlatRegValue::String("300"));
  SetUser(KF4 + "\\Options", "KepPaneFontDef", TPlatRegValue::Integer(10));
  // TipControl is the value behind OptionsLaunchCount. With 3 stored this is no first start, so
  // OnOutlookStartup is neither written nor reported as true, unlike in the test above.
  SetUser(KF4 + "\\Options", "TipControl", TPlatRegValue::Integer(3));
  // 144 pixels per inch would yield a font size of 12, so the stored 10 surviving below shows that
  // a present value is not computed again.
  TZuConfiguration::SetScreenPixelsPerInchFunc([] { return 144; });
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_EQ(User(KF4 + "\\Options", "ConflictSyncDelay"), TPlatRegValue::Integer(5));
  EXPECT_EQ(User(KF4 + "\\Options", "BtrieveClosingDelay"), TPlatRegValue::String("300"));
  EXPECT_EQ(User(KF4 + "\\Options", "KepPaneFontDef"), TPlatRegValue::Integer(10));
  EXPECT_FALSE(User(KF4 + "\\Options", "OnOutlookStartup"));
  EXPECT_FALSE(C.OptionsOnOutlookStartup().AsBoolean());
}

TEST_F(TZuConfigurationTest, PaneFontFollowsThePixelsPerInch) {
  struct Case {
    int PixelsPerInch;
    int Want;
  };
  // The expected sizes fit pixels per inch divided by 12, held within 8 to 16: 120 gives 10, 240
  // would give 20 but stops at 16, and 72 would give 6 but is raised to 8.
  for (Case K : {Case{96, 8}, Case{120, 10}, Case{144, 12}, Case{240, 16}, Case{72, 8}}) {
    TZuConfiguration::FreeInstance();
    // The size is computed only when the value is absent, so each case has to remove the one
    // stored by the case before and build a new object.
    TPlatRegistry::DeleteValue(prrCurrentUser, KF4 + "\\Options", "KepPaneFontDef");
    // Captures K by value because the provider stays installed after this loop variable is gone.
    TZuConfiguration::SetScreenPixelsPerInchFunc([K] { return K.PixelsPerInch; });
    TZuConfiguration::Instance();
    EXPECT_EQ(User(KF4 + "\\Options", "KepPaneFontDef"), TPlatRegValue::Integer(K.Want))
        << K.PixelsPerInch << " pixels per inch";
  }
  // A failing provider leaves the setting to its default without failing the construction.
  TZuConfiguration::FreeInstance();
  // Without this the 8 stored by the last case would still be there, and the check below would
  // pass without the provider being asked.
  TPlatRegistry::DeleteValue(prrCurrentUser, KF4 + "\\Options", "KepPaneFontDef");
  // The return type must be spelled out: a lambda that only throws is deduced to return void and
  // would not fit a function that yields an int.
  TZuConfiguration::SetScreenPixelsPerInchFunc([]() -> int { throw std::runtime_error("x"); });
  EXPECT_EQ(TZuConfiguration::Instance().KepPaneFontDef().AsInteger(), 8);
}

TEST_F(TZuConfigurationTest, EntriesHaveTheirSectionsNamesTypesAndDefaults) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  struct Case {
    // A reference, so the checks look at the configuration's own entry and not at a copy.
    TLumRegIniEntry& E;
    const char* SubKey;
    const char* Name;
    int32_t Type;
    TLumRegIniValue Default;
  };
  using V = TLumRegIniValue;
  const std::string O = KF4 + "\\Options";
  // The registry name is what ties an entry to the settings users already have, and it can differ
  // from the accessor: OptionsLaunchCount is stored as TipControl, OptionsIndexFrequency as
  // IndexMaxTimeout, EnableFullLogging as SupportOnly. Changing a name or section here would leave
  // stored values unread.
  const Case Cases[] = {
      {C.HtmlDefFont(), "Options", "HtmlDefFont", varInteger, V(2)},
      {C.LayoutsPathNew(), "Options", "LayoutsPathNew", varString, V("DefaultValue")},
      {C.KeepMessageFocus(), "Options", "MessageFocus", varBoolean, V(false)},
      {C.SyncDateLimitDate(), "Options", "SyncDateLimitDate", varDate, V::DateTime(0)},
      {C.PreviewFontColor(), "Options", "PreviewFontColor", varLongWord, V::Color(0xFF000008)},
      {C.PreviewFontName(), "Options", "PreviewFontName", varString, V("Courier New")},
      {C.OptionsLaunchCount(), "Options", "TipControl", varInteger, V(1)},
      {C.OptionsIndexFrequency(), "Options", "IndexMaxTimeout", varInteger, V(60)},
      {C.EnableFullLogging(), "Options", "SupportOnly", varBoolean, V(false)},
      {C.FormatFilterBackgroundColor(), "Format", "FilterBackgroundColor", varLongWord,
       V::Color(0xF9EDE3)},
      {C.FormatFolderNames(), "Format", "FolderNames", varString, V("+2, 0 1 - 3")},
      {C.NotifyPopupHot(), "Notify", "BalloonHot", varBoolean, V(true)},
      {C.NotifySoundScheme(), "Notify", "SoundScheme", varString, V("Bells")},
      {C.ConfirmUnrecycle(), "Confirm", "Unrecycle", varBoolean, V(true)},
      {C.DbMaxTransactionSize(), "Database", "MaxTransactionSize", varInteger, V(100)},
      {C.FilterNames(), "Filter", "Names", varInteger, V(1)},
      {C.SyncMaxLogSize(), "Sync", "MaxLogSize", varInteger, V(32768)},
      {C.SearchPhraseList(), "Search", "Phrase", varString, V("")},
      {C.DebugUser(), "Debug", "User", varBoolean, V(false)},
      {C.RibbonStyle(), "UIState", "RibbonStyle", varString, V("rs2013")},
      {C.UIStateUsedHelpbarIds(), "UIState", "UsedHelpBarIds", varString, V("")},
      {C.UninstallStatusMsg(), "Uninstall", "StatusMsg", varString, V("")},
      {C.VersionPrevExecution(), "Version", "PrevExecution", varString, V("")},
      {C.WebTaskCheckLastSuccess(), "WebTask", "CheckLastSuccess", varDate, V::DateTime(0)},
      {C.WebTaskSupportSite(), "WebTask", "SupportSite", varString, V("")},
      {C.WebTaskServiceUrl(), "WebTask", "ServiceUrl", varString, V("")},
  };
  for (const Case& K : Cases) {
    EXPECT_EQ(K.E.SubKey(), KF4 + "\\" + K.SubKey) << K.Name;
    EXPECT_EQ(K.E.Name(), K.Name);
    EXPECT_EQ(K.E.ValueType(), K.Type) << K.Name;
    EXPECT_TRUE(K.E.DefaultValue() == K.Default) << K.Name;
    // Compares addresses: the entry must be bound to this object's per-user store, not merely to
    // an equal one.
    EXPECT_EQ(K.E.RegIni(), &C.CurrentUser()) << K.Name;
  }
  EXPECT_EQ(C.InstallPath().SubKey(), KF4 + "\\Install");
  EXPECT_EQ(C.InstallPath().RegIni(), &C.LocalMachine());
  // This setting belongs to the database engine, so its key lies outside the KF4 tree that the
  // other entries use.
  EXPECT_EQ(C.BtrieveCacheSize().SubKey(), "Software\\Btrieve Technologies");
  EXPECT_EQ(C.BtrieveCacheSize().Name(), "Cache Size");
  EXPECT_EQ(C.BtrieveCacheSize().AsInteger(), 1048576);
  EXPECT_EQ(C.FormatNameSeparator().AsChar(), u';');
  // Guards the table as a whole: adding or removing an entry changes the count, and this number
  // has to change with it.
  EXPECT_EQ(C.EntryList().Count(), 146)
      << "the table's entries, the support site and the service address";

  // The command mode's status has no default: it can only be read once written.
  EXPECT_THROW(C.UninstallStatus().AsInteger(), ELumError);
  C.UninstallStatus().SetAsInteger(0);
  C.Write();
  EXPECT_EQ(C.UninstallStatus().AsInteger(), 0);
}

// A remote image tells its sender that the message was read: none is fetched unless the user
// chose so. A value the user stored, either way, stays in force.
TEST_F(TZuConfigurationTest, RemoteImagesAreOffUnlessTheUserStoredOn) {
  struct Case {
    // nullopt stands for a user who never stored a choice, which must behave like a stored 0 but
    // stay distinguishable from it in the registry.
    std::optional<int> Stored;
    bool Want;
  };
  for (const Case& K : {Case{std::nullopt, false}, Case{1, true}, Case{0, false}}) {
    TZuConfiguration::FreeInstance();
    TPlatRegistry::DeleteValue(prrCurrentUser, KF4 + "\\Options", "GetInternetImages");
    if (K.Stored) SetUser(KF4 + "\\Options", "GetInternetImages", TPlatRegValue::Integer(*K.Stored));
    TZuConfiguration& C = TZuConfiguration::Instance();
    EXPECT_EQ(C.OptionsGetInternetImages().AsBoolean(), K.Want) << (K.Stored ? *K.Stored : -1);
    // Nothing was changed through an entry, so this must not turn the default in force into a
    // stored value.
    C.Write();
    // The explicit optional gives both branches of the conditional a common type; a bare
    // TPlatRegValue and nullopt have none.
    EXPECT_EQ(User(KF4 + "\\Options", "GetInternetImages"),
              K.Stored ? std::optional<TPlatRegValue>(TPlatRegValue::Integer(*K.Stored)) : std::nullopt)
        << "the stored value is kept, and none is written in its place";
  }
}

TEST_F(TZuConfigurationTest, WriteStoresOnlyChangedValues) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_TRUE(C.OptionsSyncOnStartup().AsBoolean());
  // True is already in force by default, so the assignment leaves nothing to store and the value
  // is still absent after Write(). The 7 below differs from the value in force and is written.
  C.OptionsSyncOnStartup().SetAsBoolean(true);  // equal to the value in force
  C.SyncMaxErrors().SetAsInteger(7);
  C.Write();
  EXPECT_FALSE(User(KF4 + "\\Options", "SyncOnStartup"));
  EXPECT_EQ(User(KF4 + "\\Sync", "MaxErrors"), TPlatRegValue::Integer(7));
}

TEST_F(TZuConfigurationTest, SettingsOfVersion3AreCarriedOverWithoutStringLists) {
  const std::string KF3 = C_ZuRegistryKeyKF3;
  SetUser(KF3 + "\\Options", "ProxyAddress", TPlatRegValue::String("proxy"));
  // The third argument marks the text as expandable. The copy must arrive without that mark and
  // with %HOME% left unexpanded.
  SetUser(KF3 + "\\Options", "Expanded", TPlatRegValue::String("%HOME%", true));
  // 4 differs from the default of 2, so reading 4 later proves that the value was carried over.
  SetUser(KF3 + "\\Options", "HtmlDefFont", TPlatRegValue::Integer(4));
  SetUser(KF3 + "\\UIState", "Docking", TPlatRegValue::Binary({1, 2, 3}));
  // Lies two levels below the root, so the copy has to descend into subkeys of subkeys.
  SetUser(KF3 + "\\Catalogs\\Mail", "Path", TPlatRegValue::String("/mail"));
  SetUser(KF3 + "\\Options", "List", TPlatRegValue::MultiString({"a", "b"}));

  // Construction does the carrying over, and only while no version 4 key exists, so all old values
  // must be in place before this line and nothing may be seeded under KF4.
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_EQ(User(KF4 + "\\Options", "ProxyAddress"), TPlatRegValue::String("proxy"));
  EXPECT_EQ(User(KF4 + "\\Options", "Expanded"), TPlatRegValue::String("%HOME%"))
      << "an expandable text arrives as plain text";
  EXPECT_EQ(User(KF4 + "\\UIState", "Docking"), TPlatRegValue::Binary({1, 2, 3}));
  EXPECT_EQ(User(KF4 + "\\Catalogs\\Mail", "Path"), TPlatRegValue::String("/mail"));
  EXPECT_FALSE(User(KF4 + "\\Options", "List"));
  EXPECT_EQ(C.HtmlDefFont().AsInteger(), 4);
  EXPECT_TRUE(TPlatRegistry::KeyExists(prrCurrentUser, KF3)) << "the old tree stays";
}

TEST_F(TZuConfigurationTest, SettingsOfVersion1LoseTheirToolbarsAndWindowState) {
  const std::string KF1 = C_ZuRegistryKeyKF1;
  SetUser(KF1 + "\\Options", "HtmlDefFont", TPlatRegValue::Integer(3));
  SetUser(KF1 + "\\UIState", "FormMain", TPlatRegValue::String("1, 2, 3, 4, 0, "));
  SetUser(KF1 + "\\Toolbars\\Main", "Visible", TPlatRegValue::Integer(1));
  // The toolbars key and the stored form position are dropped on the way from version 1, whereas
  // an ordinary option such as HtmlDefFont keeps its 3.
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_EQ(C.HtmlDefFont().AsInteger(), 3);
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, KF4 + "\\Toolbars"));
  EXPECT_FALSE(User(KF4 + "\\UIState", "FormMain"));
  EXPECT_TRUE(User(KF4 + "\\UIState", "UseRibbonGUI")) << "written afresh after the upgrade";
}

TEST_F(TZuConfigurationTest, AnExistingVersion4KeyIsNeverTouched) {
  SetUser(C_ZuRegistryKeyKF3 + std::string("\\Options"), "HtmlDefFont", TPlatRegValue::Integer(4));
  // One unrelated value is enough to make the version 4 key exist. That blocks the whole
  // carry-over, so HtmlDefFont reads its default 2 and not the old 4, and the Toolbars key is not
  // removed either.
  SetUser(KF4 + "\\Toolbars", "Kept", TPlatRegValue::Integer(1));
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_EQ(C.HtmlDefFont().AsInteger(), 2);
  EXPECT_TRUE(User(KF4 + "\\Toolbars", "Kept"));
}

TEST_F(TZuConfigurationTest, VersionResourceGivesBuildAndVersionNumbers) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_EQ(C.FileVersion(), KF_FILE_VERSION);
  EXPECT_EQ(C.Build(), "Bld " + std::to_string(KF_VERSION_BUILD));
  EXPECT_EQ(C.BuildInfo(), "");
  EXPECT_EQ(C.MajorVersion(), KF_VERSION_MAJOR);
  EXPECT_EQ(C.MinorVersion(), KF_VERSION_MINOR);
  // The four parts of the file version map in this order: major, minor, release as MajorBuild,
  // build as MinorBuild. Build() shows only the last of them, after "Bld ".
  EXPECT_EQ(C.MajorBuild(), KF_VERSION_RELEASE);
  EXPECT_EQ(C.MinorBuild(), KF_VERSION_BUILD);
}

TEST_F(TZuConfigurationTest, PreviousInstalledVersionIsTheHighestBelowTheCurrentOne) {
  struct Case {
    std::vector<const char*> History;
    uint16_t Minor;
    const char* Want;
    const char* Why;
  };
  // In the first case 04.0 counts as 04.0.0, which is above 03.1.0 and below the current 04.0.4,
  // so it wins and is returned with the third part added. In the last case two spellings of the
  // same version tie, and the one expected is 4.10.3, without the leading zero.
  const Case Cases[] = {
      {{"03.1.0", "04.0", "04.0.4"}, 0, "04.0.0", "a two-part name gets .0"},
      {{"04.0.4"}, 0, "04.0.4", "nothing below: the current version"},
      {{}, 0, "04.0.4", "no history"},
      {{"04.9.4", "04.10.4"}, 10, "04.9.4", "4.10 is above 4.9"},
      {{"04.11.0", "04.9.0", "04.10.4"}, 10, "04.9.0", "4.11 is above 4.10"},
      {{"04.10.3", "4.10.3", "04.2.0"}, 10, "4.10.3", "leading zeros do not count"},
  };
  const std::string History = C_ZuInstallHistoryKey;
  for (const Case& K : Cases) {
    // Removes the names of the previous case, which would otherwise still compete for the highest
    // version.
    TPlatRegistry::DeleteKey(prrLocalMachine, History);
    for (const char* Name : K.History)
      TPlatRegistry::WriteValue(prrLocalMachine, History, Name, TPlatRegValue::String(""));
    TZuConfiguration& C = TZuConfiguration::Instance();
    // Overwrites the numbers taken from the version resource, so the cases do not depend on the
    // version being built. The same object serves all cases, so Initialize() must work out both
    // strings afresh on each call; 4, 10 and 4 become "04.10.4", with only the major part padded.
    C.FMajorVersion = 4;
    C.FMinorVersion = K.Minor;
    C.FMajorBuild = 4;
    C.Initialize();
    EXPECT_EQ(C.CurrVersionString(), K.Minor == 0 ? "04.0.4" : "04.10.4");
    EXPECT_EQ(C.PrevInstallVersionString(), K.Want) << K.Why;
  }

  // The 32-bit view's key is preferred when it exists.
  TPlatRegistry::WriteValue(prrLocalMachine, C_ZuInstallHistoryKeyWow, "03.0.1",
                            TPlatRegValue::String(""));
  TZuConfiguration& C = TZuConfiguration::Instance();
  // Makes the current version 04.0.4 again. The names left by the last case are all above it, so
  // the ordinary key alone would give 04.0.4; getting 03.0.1 shows that the other key was used.
  C.FMinorVersion = 0;
  C.Initialize();
  EXPECT_EQ(C.PrevInstallVersionString(), "03.0.1");
}

TEST_F(TZuConfigurationTest, VersionThatRanLastIsRememberedAtTheNextWrite) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  C.Initialize();
  EXPECT_EQ(C.PrevVersionString(), "0.0.0.0");
  C.RememberVersion();
  EXPECT_FALSE(User(KF4 + "\\Version", "PrevExecution")) << "pending until Write";
  C.Write();
  EXPECT_EQ(User(KF4 + "\\Version", "PrevExecution"),
            TPlatRegValue::String(C.CurrVersionString()));

  // A new object stands for the next program start: it can know the version only from what Write()
  // stored.
  TZuConfiguration::FreeInstance();
  TZuConfiguration& Next = TZuConfiguration::Instance();
  Next.Initialize();
  EXPECT_EQ(Next.PrevVersionString(), Next.CurrVersionString());
}

// A plain TEST without the fixture, since the comparison is static and needs neither registry nor
// configuration object.
TEST(TZuConfiguration, VersionsCompareAsNumbers) {
  struct Case {
    const char* A;
    const char* B;
    int Want;
  };
  // Parts are compared one by one as numbers, so 10 is above 9 and 04 equals 4; a missing part
  // counts as 0, which makes 04.0 equal to 04.0.0. A part that is not a number ranks above one
  // that is, as in 04.x against 04.1, and two such parts compare as text.
  const Case Cases[] = {
      {"04.10.0", "04.9.0", 1}, {"04.0", "04.0.0", 0},   {"4.0.4", "04.0.4", 0},
      {"03.1.0", "04.0.4", -1}, {"04.0.4", "04.0.4.1", -1}, {"0.0.0.0", "04.0.4", -1},
      {"04.x", "04.1", 1},      {"04.a", "04.b", -1},
  };
  for (const Case& K : Cases) {
    int Got = TZuConfiguration::CompareVersionStrings(K.A, K.B);
    // Reduces the result to -1, 0 or 1, because only its sign is meaningful.
    EXPECT_EQ((Got > 0) - (Got < 0), K.Want) << K.A << " vs " << K.B;
    // Swapping the arguments must flip the sign; an ordering without that property would make the
    // highest version depend on the order of the names.
    int Back = TZuConfiguration::CompareVersionStrings(K.B, K.A);
    EXPECT_EQ((Back > 0) - (Back < 0), -K.Want) << K.B << " vs " << K.A;
  }
}

TEST_F(TZuConfigurationTest, VirusExtensionListOfAnOlderVersionIsReplaced) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  C.GetVirusExtensionList(nullptr);
  EXPECT_FALSE(User(KF4 + "\\Options", "AlertExtensionList")) << "no list: nothing happens";

  // The first item is the version of the list, not an extension. A list marked 1 is outdated and
  // gets replaced in the registry by the default list.
  SetUser(KF4 + "\\Options", "AlertExtensionList", TPlatRegValue::String("1,exe,doc"));
  C.AlertExtensionList().Clear();
  std::vector<std::string> List;
  C.GetVirusExtensionList(&List);
  // The count excludes the leading version item, so the first element is already an extension.
  ASSERT_EQ(List.size(), 51u);
  EXPECT_EQ(List.front(), "ade");
  EXPECT_EQ(List.back(), "xsl");
  EXPECT_EQ(User(KF4 + "\\Options", "AlertExtensionList"),
            TPlatRegValue::String(C_ZuDefaultAlertExtensionList));

  // A list marked 2 is current and stays as the user wrote it. Only the returned items are tidied:
  // the space before bat is trimmed, the empty item is skipped and the 2 is left out, giving three
  // extensions.
  SetUser(KF4 + "\\Options", "AlertExtensionList", TPlatRegValue::String("2,exe, bat,,js"));
  C.AlertExtensionList().Clear();
  List.clear();
  C.GetVirusExtensionList(&List);
  EXPECT_EQ(List, (std::vector<std::string>{"exe", "bat", "js"}));
  EXPECT_EQ(User(KF4 + "\\Options", "AlertExtensionList"),
            TPlatRegValue::String("2,exe, bat,,js"));
}

TEST_F(TZuConfigurationTest, UpgradeToSqlIsNeededForOldRecordFilesOnly) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  std::filesystem::path Old = KfTestEnv::MakeTempDir("old-catalog");
  std::filesystem::path Both = KfTestEnv::MakeTempDir("migrated-catalog");
  std::filesystem::path Empty = KfTestEnv::MakeTempDir("empty-catalog");
  // KAD.dat marks a catalog in the old format and Catalog.db one already converted. The upgrade is
  // due only when the first exists without the second, so Both needs none although its old file is
  // still there.
  std::ofstream(Old / "KAD.dat") << "x";
  std::ofstream(Both / "KAD.dat") << "x";
  std::ofstream(Both / "Catalog.db") << "x";
  // The check receives a catalog name and finds the folder through the Path value under Catalogs.
  // "Unknown" has no such value and must give false rather than fail.
  for (auto [Name, Path] : {std::pair{"Old", Old}, {"Both", Both}, {"Empty", Empty}})
    SetUser(KF4 + "\\Catalogs\\" + Name, "Path", TPlatRegValue::String(Path.string()));
  EXPECT_TRUE(C.CheckUpgradeToSql("Old"));
  EXPECT_FALSE(C.CheckUpgradeToSql("Both"));
  EXPECT_FALSE(C.CheckUpgradeToSql("Empty"));
  EXPECT_FALSE(C.CheckUpgradeToSql("Unknown"));
}

TEST_F(TZuConfigurationTest, QuickSaveFileIsMadeExclusivelyInThePrivateFolder) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  const std::string Private = TPlatFolders::PrivateTempFolder();
  EXPECT_EQ(C.OptionsFastSaveAsFilename().AsString(), Private + "/Message.xml");

  // A link planted under the file's name must not lead the save to another file.
  std::filesystem::path Victim = KfTestEnv::MakeTempDir("victim") / "secret";
  std::ofstream(Victim) << "keep";
  // create_symlink fails if the name is already taken, for example by a file from an earlier run;
  // removing a name that does not exist is harmless.
  std::filesystem::remove(Private + "/Message.txt");
  std::filesystem::create_symlink(Victim, Private + "/Message.txt");

  std::string Name;
  {
    // The inner block closes the file before the checks, so buffered text has been written out by
    // the time the victim file is read. The second argument receives the path actually used: the
    // configured Message.xml with its extension changed to txt.
    TZuFilePtr F = C.OpenFastSaveAsFile("txt", &Name);
    ASSERT_TRUE(F);
    std::fputs("first", F.get());
  }
  EXPECT_EQ(Name, Private + "/Message.txt");
  EXPECT_EQ(ReadFile(Victim.string()), "keep");
  struct stat St {};
  // lstat describes the name itself. stat would follow a link and report a regular file even if
  // the link were still there.
  ASSERT_EQ(lstat(Name.c_str(), &St), 0);
  EXPECT_TRUE(S_ISREG(St.st_mode));
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Private.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);

  // The next save starts a new file.
  C.OpenFastSaveAsFile("txt").reset();
  EXPECT_EQ(ReadFile(Name), "");

  // A configured file elsewhere is used as configured, with the command's extension.
  std::filesystem::path Mine = KfTestEnv::MakeTempDir("saves") / "Out.xml";
  C.OptionsFastSaveAsFilename().SetAsString(Mine.string());
  C.Write();
  C.OpenFastSaveAsFile("dgn", &Name).reset();
  EXPECT_EQ(Name, (Mine.parent_path() / "Out.dgn").string());
  EXPECT_TRUE(std::filesystem::exists(Name));

  // Occupies the name the next save would use. The file in the way may be replaced, but a folder
  // there must raise an error.
  std::filesystem::create_directory(Mine.parent_path() / "Out.txt");
  EXPECT_THROW(C.OpenFastSaveAsFile("txt"), ELumError) << "a folder is not replaced";
}

TEST_F(TZuConfigurationTest, LogFileNamesLieInTheLogsFolder) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  const std::string Logs = TLumEnvironment::Instance().FLogDataPath;
  // Only the names are compared; the folder comes from the environment object and not from a
  // setting.
  EXPECT_EQ(C.FilesSyncLog(), Logs + "/Synchronize.log");
  EXPECT_EQ(C.FilesSyncLogOld(), Logs + "/Synchronize.OLD");
  EXPECT_EQ(C.FilesSupportLog(), Logs + "/Support.log");
}

TEST_F(TZuConfigurationTest, LayoutsSettingFollowsTheEnvironmentUntilTheUserChoosesAFolder) {
  struct Case {
    std::optional<std::string> Stored;
    bool Replaced;
    bool ConfigurationExists;
  };
  // "DefaultValue" is the entry's default and means that no folder was chosen, so it is treated
  // like an absent value; any other text is the user's choice and must survive. Each of the three
  // states runs without and with a living configuration object.
  const Case Cases[] = {
      {std::nullopt, true, false},
      {"DefaultValue", true, false},
      {"/home/me/layouts", false, false},
      {std::nullopt, true, true},
      {"DefaultValue", true, true},
      {"/home/me/layouts", false, true},
  };
  for (const Case& K : Cases) {
    FinalizeZuConfiguration();
    // Has to follow the freeing of the old object and come before the new start-up, so that each
    // case begins with just its own stored value.
    TPlatRegistry::DeleteKey(prrCurrentUser, KF4);
    if (K.Stored) SetUser(KF4 + "\\Options", "LayoutsPathNew", TPlatRegValue::String(*K.Stored));
    InitializeZuConfiguration();
    if (K.ConfigurationExists) {
      // The option was read before the environment is set up again.
      EXPECT_EQ(Configuration->LayoutsPathNew().AsString(), K.Stored.value_or("DefaultValue"));
    } else {
      // Removes only the object. The start-up code has still run, so the setting must be updated
      // even when no configuration exists.
      TZuConfiguration::FreeInstance();
    }
    // Forces the environment to be set up again by the next Instance() call, which is the moment
    // when the layouts setting is brought up to date.
    TLumEnvironment::FreeSingleton();
    const std::string Layouts = TLumEnvironment::Instance().FLayoutsDataPathNew;
    // Dereferencing Stored is valid because each case with Replaced false has a stored folder.
    std::string Want = K.Replaced ? Layouts : *K.Stored;
    EXPECT_EQ(User(KF4 + "\\Options", "LayoutsPathNew"), TPlatRegValue::String(Want))
        << K.Stored.value_or("(absent)") << (K.ConfigurationExists ? " with" : " without")
        << " a configuration";
    if (K.ConfigurationExists) {
      // The entry was already read above, so this catches an object that keeps its old value while
      // the registry has the new one.
      EXPECT_EQ(Configuration->LayoutsPathNew().AsString(), Want);
    }
  }
}

TEST_F(TZuConfigurationTest, WorkersReadSettingsWhileTheMainThreadWritesThem) {
  TZuConfiguration& C = TZuConfiguration::Instance();
  constexpr int Writes = 100;
  std::atomic<bool> Done{false};
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Workers;
  for (int W = 0; W < 3; ++W)
    Workers.emplace_back([&] {
      // One thread writes 101, 102 and so on up to 200, starting from the default of 100. A worker
      // may miss steps but must never see the number fall or leave that range. Last is local to
      // each worker, since workers advance at different speeds.
      int Last = 100;
      while (!Done.load()) {
        int N = C.DbMaxTransactionSize().AsInteger();
        if (N < Last || N > 100 + Writes) ++Wrong;
        Last = N;
        // This entry and the next are never written, so they must keep their defaults while
        // another entry is being stored.
        if (C.SyncMaxLogSize().AsInteger() != 32768) ++Wrong;
        if (C.FormatNameSeparator().AsString() != ";") ++Wrong;
      }
    });
  for (int I = 1; I <= Writes; ++I) {
    C.DbMaxTransactionSize().SetAsInteger(100 + I);
    C.Write();
  }
  // Must come before the joins: the workers loop until they see it, and joining first would wait
  // forever. The joins in turn keep the captured locals alive for as long as a worker uses them.
  Done = true;
  for (auto& T : Workers) T.join();
  EXPECT_EQ(Wrong.load(), 0);
  EXPECT_EQ(User(KF4 + "\\Database", "MaxTransactionSize"), TPlatRegValue::Integer(100 + Writes));
}

TEST_F(TZuConfigurationTest, UnitStartUpCreatesAndFreesTheGlobal) {
  // Holds because SetUp has freed any earlier object, and freeing it also clears the global
  // pointer.
  EXPECT_EQ(Configuration, nullptr);
  InitializeZuConfiguration();
  ASSERT_NE(Configuration, nullptr);
  EXPECT_EQ(&TZuConfiguration::Instance(), Configuration);
  FinalizeZuConfiguration();
  EXPECT_EQ(Configuration, nullptr);
}

TEST_F(TZuConfigurationTest, APaneFontSizeEditedByHandIsReadWithinTheOfferedSizes) {
  // The file holds a DWORD: a negative size is written as its 32-bit pattern.
  struct Case {
    // Kept as text because it goes into the settings file unchanged.
    const char* Stored;
    int32_t Read;
    const char* Why;
  };
  const Case Cases[] = {
      {"800", 16, "pictures of 1,600 pixels took 3.6 GB and the ribbon left the screen"},
      {"30000", 16, "past 19 GB"},
      {"46341", 16, "its square overflows a 32-bit integer"},
      {"22", 16, "the largest size the dialog once offered: the window leaves a 1,400-pixel screen"},
      {"17", 16, "one above the largest size offered"},
      {"16", 16, "the largest size offered"},
      {"12", 12, "an offered size is read as it is"},
      {"8", 8, "the smallest size offered"},
      {"7", 8, "one below the smallest size offered"},
      {"0", 8, "no size"},
      {"4294967291", 8, "a negative size (-5)"},
  };
  for (const Case& C : Cases) {
    // An object that lived on could answer from memory; the next Instance() call has to meet the
    // edited file.
    TZuConfiguration::FreeInstance();
    // The settings file as a person leaves it after editing it by hand.
    const std::string Folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/kepfind";
    std::filesystem::create_directories(Folder);
    // Truncating leaves a file with the header line and this single value, so nothing from an
    // earlier case remains.
    std::ofstream(Folder + "/HKCU.reg", std::ios::trunc)
        << "KepFind registry 1\n[" << KF4 << "\\Options]\n\"KepPaneFontDef\"=integer:" << C.Stored << "\n";
    // The file was changed without the registry's knowledge, so its loaded copy must be dropped
    // before the next read.
    TPlatRegistry::ResetCache();
    // The registry itself returns the number as stored, which shows that the limits are applied
    // when the entry is read. stoll is needed because 4294967291, which is 2^32 - 5, does not fit
    // a signed 32-bit integer; as a DWORD it is the pattern of -5.
    ASSERT_EQ(User(KF4 + "\\Options", "KepPaneFontDef"),
              TPlatRegValue::Integer(static_cast<uint32_t>(std::stoll(C.Stored))))
        << C.Why;
    EXPECT_EQ(TZuConfiguration::Instance().KepPaneFontDef().AsInteger(), C.Read) << C.Stored << ": " << C.Why;
  }
}
