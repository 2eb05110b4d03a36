/*
 * Checks how TCltOutlookConfig reads an Outlook installation and turns it into a version, flags,
 * messages and registry settings. Most tests install a table-driven fixture through Install, build
 * a configuration, call Read or Validate, and compare its getters and the messages gathered in
 * Shown. Read alone is enough where only the derived values matter; Validate is used where
 * warnings, errors or the default-client question count. The installation, the forms, the category
 * cache, the run parameters and the registry are shared by the whole process, so TearDown resets
 * them after each test.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumGlobal.h"
#include "Mdo/CltOutlookConfig.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/Outlook/PlatOutlook.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"

namespace {

// Folds ASCII case for the fixture's registry tables. The cast matters because std::tolower has
// undefined behaviour for a negative char, which a byte above 127 can be.
std::string Lower(std::string S) {
  for (char& C : S) C = char(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

// An installation that answers from tables the test fills: an Outlook of a chosen version,
// registered as the stand-in is unless a test takes a piece away.
class TFixtureInstallation : public TPlatOutlookInstallation {
 public:
  // Registers a complete, healthy Outlook: class id, server path, executable with a version, mail
  // client entry and default client. Tests start from this and take away or overwrite the one
  // piece they are about, so a new check in the configuration may need a new entry here.
  TFixtureInstallation(uint16_t Major, uint16_t Minor, uint16_t MajorBuild = 0, uint16_t MinorBuild = 0) {
    Set(porClassesRoot, "Outlook.Application\\CLSID", "", "{CLSID-1}");
    Set(porClassesRoot, "CLSID\\{CLSID-1}\\LocalServer32", "", "/opt/office/OUTLOOK.EXE");
    Files.insert("/opt/office/OUTLOOK.EXE");
    Versions["/opt/office/OUTLOOK.EXE"] = {Major, Minor, MajorBuild, MinorBuild};
    Set(porLocalMachine, "Software\\Clients\\Mail\\Microsoft Outlook", "", "Microsoft Outlook");
    Set(porLocalMachine, "Software\\Clients\\Mail", "", "Microsoft Outlook");
  }

  // Stores the key next to the value because KeyExists looks only at Keys. Parent keys are not
  // created: setting a value under CLSID\{CLSID-1}\LocalServer32 does not make CLSID\{CLSID-1}
  // exist.
  void Set(TePlatOutlookRoot Root, const std::string& Key, const std::string& Name, const std::string& Text) {
    Values[{Root, Lower(Key), Lower(Name)}] = TPlatRegValue::String(Text);
    Keys.insert({Root, Lower(Key)});
  }
  void SetInt(TePlatOutlookRoot Root, const std::string& Key, const std::string& Name, uint32_t V) {
    Values[{Root, Lower(Key), Lower(Name)}] = TPlatRegValue::Integer(V);
    Keys.insert({Root, Lower(Key)});
  }
  // Removes exactly this key and its values. Subkeys stay, so removing Software\Clients\Mail would
  // leave Software\Clients\Mail\Microsoft Outlook registered.
  void Remove(TePlatOutlookRoot Root, const std::string& Key) {
    Keys.erase({Root, Lower(Key)});
    // The loop header has no increment because erase already returns the next iterator; advancing
    // an erased one would be undefined.
    for (auto It = Values.begin(); It != Values.end();)
      It = std::get<0>(It->first) == Root && std::get<1>(It->first) == Lower(Key) ? Values.erase(It) : std::next(It);
  }

  bool KeyExists(TePlatOutlookRoot Root, const std::string& Key) override { return Keys.count({Root, Lower(Key)}) != 0; }
  // An absent value gives nullopt, while a value set to "" is returned as empty text. The tests
  // rely on the difference to cover both a missing and an empty server path.
  std::optional<TPlatRegValue> ReadValue(TePlatOutlookRoot Root, const std::string& Key,
                                         const std::string& Name) override {
    auto It = Values.find({Root, Lower(Key), Lower(Name)});
    if (It == Values.end()) return std::nullopt;
    return It->second;
  }
  void WriteValue(TePlatOutlookRoot Root, const std::string& Key, const std::string& Name,
                  const TPlatRegValue& Value) override {
    Values[{Root, Lower(Key), Lower(Name)}] = Value;
    Keys.insert({Root, Lower(Key)});
  }
  // File names are compared exactly, unlike registry keys, so a test must spell a path just as the
  // configuration builds it.
  bool FileExists(const std::string& FileName) override { return Files.count(FileName) != 0; }
  // Leaves Version untouched when the file has no entry. Files and Versions are separate tables,
  // so a file can exist without a version resource.
  bool ReadFileVersion(const std::string& FileName, TPlatFileVersion& Version) override {
    auto It = Versions.find(FileName);
    if (It == Versions.end()) return false;
    Version = It->second;
    return true;
  }
  // Remembers the profile asked for, so a test can check which one the configuration chose.
  std::vector<std::u16string> ReadCategories(const std::string& ProfileName) override {
    CategoryProfile = ProfileName;
    return Categories;
  }
  // Ignores the profile name and only appends, with no check for duplicates.
  void AddCategory(const std::string&, const std::u16string& Name) override { Categories.push_back(Name); }

  // Keyed by root, lowercased key and lowercased value name; an empty name is the key's default
  // value.
  std::map<std::tuple<TePlatOutlookRoot, std::string, std::string>, TPlatRegValue> Values;
  std::set<std::pair<TePlatOutlookRoot, std::string>> Keys;
  std::set<std::string> Files;
  std::map<std::string, TPlatFileVersion> Versions;
  std::vector<std::u16string> Categories;
  std::string CategoryProfile;
};

// Gathers every message shown in Shown, prefixed by its kind, so that one vector comparison checks
// the text, the severity, the order and that nothing else was shown.
class TCltOutlookConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    TCltOutlookConfig::SetConfigErrorForm([this](const std::string& Message, bool bError) {
      Shown.push_back((bError ? "error: " : "warning: ") + Message);
    });
  }
  // The forms and hooks are static and their lambdas capture this fixture or locals of a test by
  // reference. Left in place, a later test would call into objects that are gone. The registry
  // branches are deleted for the same reason: values written by one test would be read by the
  // next.
  void TearDown() override {
    TCltOutlookConfig::SetConfigErrorForm(nullptr);
    TCltOutlookConfig::SetNotDefaultClientForm(nullptr);
    TCltOutlookConfig::SetSupportLogWriter(nullptr);
    TCltOutlookConfig::SetExchangeSecurityQuery(nullptr);
    TCltOutlookConfig::ClearMasterCategoriesCache();
    TPlatOutlookInstallation::SetInstance(nullptr);
    TPlatRegistry::DeleteKey(prrCurrentUser, "Software\\Microsoft\\Office");
    TPlatRegistry::DeleteKey(prrCurrentUser, "Software\\Microsoft\\Exchange");
    TPlatRegistry::DeleteKey(prrLocalMachine, "Software\\Clients");
    FinalizeZuRunParameters();
    TZuConfiguration::FreeInstance();
    DestroyOutlookConfig();
  }

  // Installs a fixture Outlook and answers it for changes.
  TFixtureInstallation& Install(uint16_t Major, uint16_t Minor, uint16_t MajorBuild = 0, uint16_t MinorBuild = 0) {
    auto I = std::make_unique<TFixtureInstallation>(Major, Minor, MajorBuild, MinorBuild);
    // The reference is taken before the pointer is moved away and stays good because the object
    // itself does not move. Ownership passes to the installation instance, so do not use a
    // reference from an earlier Install once another has replaced it.
    TFixtureInstallation& Ref = *I;
    TPlatOutlookInstallation::SetInstance(std::move(I));
    return Ref;
  }

  std::vector<std::string> Shown;
};

// Calls no Install, so the platform's default installation answers here instead of the fixture.
TEST_F(TCltOutlookConfigTest, TheStandInValidatesAsOutlook2016In64Bit) {
  // Set to the wrong value first, so that the check for true below proves the configuration sets
  // it.
  bKEP_x64 = false;
  CreateOutlookConfig();
  TCltOutlookConfig* First = OutlookConfig;
  CreateOutlookConfig();
  EXPECT_EQ(OutlookConfig, First) << "made once";
  TCltOutlookConfig& C = *OutlookConfig;
  EXPECT_TRUE(C.Validate());
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(Shown.empty()) << Shown.front();
  EXPECT_EQ(C.OutlookCLSID(), C_PlatOutlookClassId);
  EXPECT_EQ(C.OutlookExe(), TPlatOutlookStandIn::ExecutableFile());
  EXPECT_EQ(C.OutlookVersion(), cltOutlook2016);
  EXPECT_EQ(LongVersionToString(C.OutlookLongVersion()), "16.0.4266.1001");
  EXPECT_TRUE(bKEP_x64);
  EXPECT_TRUE(bOutlook_x64);
  EXPECT_EQ(C.OutlookInterface(), cltOutlookVTable);
  EXPECT_EQ(C.MailSupport(), cltOutlookStandard);
  EXPECT_TRUE(C.SecurityUpdateInstalled());
  EXPECT_TRUE(C.OL07SP2OstEvents());
  EXPECT_FALSE(C.HasBrokenOstEvents());
  EXPECT_FALSE(C.PickLogonProfile());
  EXPECT_TRUE(C.IsConfiguredClient());
  EXPECT_TRUE(C.IsDefaultClient());
  EXPECT_EQ(C.OutlookSubkey(), "Software\\Microsoft\\Office\\16.0\\Outlook\\");
  EXPECT_EQ(C.GetSupportInfo(), "Outlook 2016, 16.0.4266.1001");
  EXPECT_EQ(C.GetSupportKeywords(), " qOL2016 qSupST qComVTab qSec");
  // TearDown destroys the configuration once more, so a second call with the pointer already null
  // must do no harm.
  DestroyOutlookConfig();
  EXPECT_EQ(OutlookConfig, nullptr);
}

// Walks the version boundaries in pairs, one row on each side. For example 8.5 with build 7713 has
// no security update and 7714 has it, while for 9.0 the fourth number decides, between 4104 and
// 4105. The row 8.4.9999 shows that a high build does not help when the minor version still means
// Outlook 97.
TEST_F(TCltOutlookConfigTest, VersionsAndTheirEventAndSecurityFlags) {
  struct Case {
    uint16_t Major, Minor, MajorBuild, MinorBuild;
    TeCltOutlookVersion Version;
    bool OL07SP2, Broken, Security;
    const char* Why;
  };
  const Case Cases[] = {
      {8, 0, 0, 0, cltOutlook97, false, true, false, "8.0 is 97, never with the security update"},
      {8, 4, 9999, 0, cltOutlook97, false, true, false, "8.4 is still 97"},
      {8, 5, 7713, 0, cltOutlook98, false, true, false, "98 before build 7714"},
      {8, 5, 7714, 0, cltOutlook98, false, true, true, "98 from build 7714"},
      {9, 0, 0, 4104, cltOutlook2000, false, true, false, "2000 before minor build 4105"},
      {9, 0, 0, 4105, cltOutlook2000, false, true, true, "2000 from minor build 4105"},
      {10, 0, 0, 0, cltOutlook2002, false, true, true, "2002 has broken offline events"},
      {11, 0, 6358, 0, cltOutlook2003, false, true, true, "2003 before 6359 too"},
      {11, 0, 6359, 0, cltOutlook2003, false, false, true, "2003 from 6359 works"},
      {12, 0, 6300, 5000, cltOutlook2007, false, false, true, "2007 before SP2"},
      {12, 0, 6423, 1000, cltOutlook2007, true, false, true, "2007 SP2"},
      {13, 0, 0, 0, cltOutlookLater, true, false, true, "no 13 was released"},
      {14, 0, 0, 0, cltOutlook2010, true, false, true, "2010"},
      {15, 0, 0, 0, cltOutlook2013, true, false, true, "2013"},
      {17, 0, 0, 0, cltOutlookLater, true, false, true, "beyond 2016"},
  };
  for (const Case& K : Cases) {
    Install(K.Major, K.Minor, K.MajorBuild, K.MinorBuild);
    TCltOutlookConfig C;
    C.Read();
    EXPECT_EQ(C.OutlookVersion(), K.Version) << K.Why;
    EXPECT_EQ(C.OL07SP2OstEvents(), K.OL07SP2) << K.Why;
    EXPECT_EQ(C.HasBrokenOstEvents(), K.Broken) << K.Why;
    EXPECT_EQ(C.SecurityUpdateInstalled(), K.Security) << K.Why;
    // Relies on the order of the version enumeration: 97, 98 and 2000 must come before
    // cltOutlook2002, and cltOutlookLater after it. Reordering the enumerators would change what
    // this line expects.
    EXPECT_EQ(C.OutlookInterface(), K.Version < cltOutlook2002 ? cltOutlookAutomation : cltOutlookVTable) << K.Why;
    EXPECT_FALSE(C.ConfigError()) << K.Why << ": " << C.ConfigErrorMessage();
  }
}

// Each row damages one piece of an otherwise healthy installation and expects exactly one error
// and a false Validate. The rows follow the chain of lookups: class id, server path, executable,
// version resource, supported version.
TEST_F(TCltOutlookConfigTest, InstallationFaultsAreErrorsThatStopTheStart) {
  struct Case {
    std::function<void(TFixtureInstallation&)> Break;
    const char* Message;
    const char* Why;
  };
  const Case Cases[] = {
      {[](TFixtureInstallation& I) { I.Remove(porClassesRoot, "Outlook.Application\\CLSID"); },
       "Outlook Automation not configured. CLSID not in registry.", "no class id"},
      {[](TFixtureInstallation& I) { I.Remove(porClassesRoot, "CLSID\\{CLSID-1}\\LocalServer32"); },
       "Outlook Automation not configured. LocalServer32 not in registry.", "no server"},
      {[](TFixtureInstallation& I) { I.Set(porClassesRoot, "CLSID\\{CLSID-1}\\LocalServer32", "", ""); },
       "Outlook Automation not configured. LocalServer32 not in registry.", "an empty server"},
      {[](TFixtureInstallation& I) { I.Files.clear(); },
       "Invalid Outlook Automation configuration. Outlook.exe not found.", "the executable is gone"},
      {[](TFixtureInstallation& I) { I.Versions.clear(); }, "Invalid version resource for /opt/office/OUTLOOK.EXE.",
       "no version resource"},
      {[](TFixtureInstallation& I) { I.Versions["/opt/office/OUTLOOK.EXE"] = {7, 0, 0, 0}; },
       "Outlook version 7.0 is not supported.", "Outlook 7.x is refused"},
  };
  for (const Case& K : Cases) {
    // A new installation for every row keeps the damage of one row out of the next, and Shown is
    // cleared for the same reason.
    K.Break(Install(16, 0));
    Shown.clear();
    TCltOutlookConfig C;
    EXPECT_FALSE(C.Validate()) << K.Why;
    EXPECT_TRUE(C.ConfigError()) << K.Why;
    EXPECT_EQ(C.ConfigErrorMessage(), K.Message) << K.Why;
    EXPECT_EQ(Shown, std::vector<std::string>{std::string("error: ") + K.Message}) << K.Why;
  }
}

TEST_F(TCltOutlookConfigTest, ServerAndVersionComeFromWhereTheInstallationPutsThem) {
  // A 32-bit Outlook on 64-bit Windows registers its server under Wow6432Node.
  TFixtureInstallation& I = Install(14, 0, 7000, 0);
  // Without the plain key, the path can come only from the Wow6432Node one set next.
  I.Remove(porClassesRoot, "CLSID\\{CLSID-1}\\LocalServer32");
  I.Set(porClassesRoot, "Wow6432Node\\CLSID\\{CLSID-1}\\LocalServer32", "", "/opt/office/OUTLOOK.EXE");
  // Outllib.dll beside the executable carries the version when it is there.
  I.Files.insert("/opt/office/Outllib.dll");
  // The two files disagree on purpose: the executable says 14.0.7000.0 and the library
  // 12.0.6423.1000. The expected Outlook 2007 therefore proves that the library's version wins.
  I.Versions["/opt/office/Outllib.dll"] = {12, 0, 6423, 1000};
  // Starts as true so that the false expected after Read shows the flag being reset, not merely
  // left alone.
  bOutlook_x64 = true;
  TCltOutlookConfig C;
  C.Read();
  EXPECT_FALSE(C.ConfigError()) << C.ConfigErrorMessage();
  EXPECT_EQ(C.OutllibDll(), "/opt/office/Outllib.dll");
  EXPECT_EQ(C.OutlookVersion(), cltOutlook2007);
  EXPECT_FALSE(bOutlook_x64) << "only 2010 and later say their bitness";

  // A 64-bit 2010 says so under its own version's key.
  TFixtureInstallation& J = Install(14, 0);
  // The key is spelled SOFTWARE here and Software elsewhere; the fixture folds case, so both name
  // the same key. The same configuration is read again after each change, which shows that Read
  // does not keep an old bitness.
  J.Set(porLocalMachine, "SOFTWARE\\Microsoft\\Office\\14.0\\Outlook", "Bitness", "x86");
  C.Read();
  EXPECT_FALSE(bOutlook_x64);
  J.Set(porLocalMachine, "SOFTWARE\\Microsoft\\Office\\14.0\\Outlook", "Bitness", "x64");
  C.Read();
  EXPECT_TRUE(bOutlook_x64);
}

TEST_F(TCltOutlookConfigTest, MailSupportOfOutlook98And2000) {
  struct Case {
    std::optional<uint32_t> Mode;
    TeCltOutlookMailSupport Support;
    bool Pick;
    const char* Why;
  };
  const Case Cases[] = {
      {0, cltOutlookInternetOnly, false, "Internet only never picks a profile"},
      {1, cltOutlookCorporateWorkgroup, true, "corporate mode picks as asked"},
      {std::nullopt, cltOutlookNoMail, false, "the default 2 is no mail"},
  };
  // Written to the platform registry, not to the fixture, and left at "1" for all rows. The
  // Internet-only row thus shows the mail mode overruling the user's setting.
  TPlatRegistry::WriteValue(prrCurrentUser, "Software\\Microsoft\\Exchange\\Client\\Options", "PickLogonProfile",
                            TPlatRegValue::String("1"));
  for (const Case& K : Cases) {
    TFixtureInstallation& I = Install(9, 0);
    // Tests whether a mode is given, not its value: mode 0 is written, while nullopt leaves the
    // value absent so that the default applies.
    if (K.Mode) I.SetInt(porLocalMachine, "Software\\Microsoft\\Office\\9.0\\Outlook\\Setup", "MailSupport", *K.Mode);
    Shown.clear();
    TCltOutlookConfig C;
    EXPECT_TRUE(C.Validate()) << K.Why;
    EXPECT_EQ(C.MailSupport(), K.Support) << K.Why;
    // Missing mail support is only a warning, so Validate has already returned true. The remaining
    // checks are skipped because they expect no message.
    if (K.Support == cltOutlookNoMail) {
      EXPECT_EQ(Shown, std::vector<std::string>{"warning: Outlook is not configured with email support."});
      continue;
    }
    EXPECT_TRUE(Shown.empty()) << K.Why;
    EXPECT_EQ(C.PickLogonProfile(), K.Pick) << K.Why;
    EXPECT_EQ(C.GetSupportInfo(), std::string("Outlook 2000, 9.0.0.0, ") + asCltOutlookMailSupport[K.Support]);
  }
  // Every other version is standard, whatever the setting says.
  TFixtureInstallation& I = Install(10, 0);
  // The value 7 is none of the modes tried above; standard support here shows the setting is not
  // consulted for Outlook 2002. PickLogonProfile is now true because the "1" written above is
  // still in force.
  I.SetInt(porLocalMachine, "Software\\Microsoft\\Office\\10.0\\Outlook\\Setup", "MailSupport", 7);
  TCltOutlookConfig C;
  C.Read();
  EXPECT_EQ(C.MailSupport(), cltOutlookStandard);
  EXPECT_TRUE(C.PickLogonProfile());
}

TEST_F(TCltOutlookConfigTest, AnUnregisteredClientWarnsFromOutlook2000On) {
  for (uint16_t Major : {8, 16}) {
    TFixtureInstallation& I = Install(Major, 0);  // 8.0: Outlook 97
    // Outlook is made both unregistered and not the default client. The question about the default
    // client would otherwise be due, so Asked staying false shows that the missing registration
    // suppresses it.
    I.Remove(porLocalMachine, "Software\\Clients\\Mail\\Microsoft Outlook");
    I.Set(porLocalMachine, "Software\\Clients\\Mail", "", "Other Mail");
    bool Asked = false;
    TCltOutlookConfig::SetNotDefaultClientForm([&](TCltOutlookConfig&) { Asked = true; });
    Shown.clear();
    TCltOutlookConfig C;
    EXPECT_TRUE(C.Validate());
    EXPECT_FALSE(C.IsConfiguredClient());
    EXPECT_FALSE(Asked) << "an unregistered client is not offered as the default";
    if (Major == 8)
      EXPECT_TRUE(Shown.empty());
    else
      EXPECT_EQ(Shown, std::vector<std::string>{"warning: Outlook is not configured as a mail client."});
  }
}

// Covers the question itself, the option that silences it, and the rules for recognising Outlook
// as the default client.
TEST_F(TCltOutlookConfigTest, TheDefaultClientQuestion) {
  TFixtureInstallation& I = Install(16, 0);
  I.Set(porLocalMachine, "Software\\Clients\\Mail", "", "Other Mail");
  int Asked = 0;
  // Plays a user who accepts: the form writes Outlook as the default, and Validate must read the
  // state again afterwards for the check below to hold.
  TCltOutlookConfig::SetNotDefaultClientForm([&](TCltOutlookConfig& C) {
    ++Asked;
    C.WriteDefaultClient();
  });
  TCltOutlookConfig C;
  EXPECT_TRUE(C.Validate());
  EXPECT_EQ(Asked, 1);
  EXPECT_TRUE(C.IsDefaultClient()) << "read again after the form";
  EXPECT_EQ(I.ReadValue(porLocalMachine, "Software\\Clients\\Mail", "")->Text, "Microsoft Outlook");
  EXPECT_TRUE(Shown.empty());

  // The option turns the question off.
  I.Set(porLocalMachine, "Software\\Clients\\Mail", "", "Other Mail");
  // With the option on, Validate still succeeds and still finds another default client; only the
  // form is left out, so Asked stays at 1.
  TZuConfiguration::Instance().OptionsNoDefaultClientCheck().SetAsBoolean(true);
  TZuConfiguration::Instance().OptionsNoDefaultClientCheck().Write();
  EXPECT_TRUE(C.Validate());
  EXPECT_EQ(Asked, 1);
  EXPECT_FALSE(C.IsDefaultClient());
  TZuConfiguration::Instance().OptionsNoDefaultClientCheck().SetAsBoolean(false);
  TZuConfiguration::Instance().OptionsNoDefaultClientCheck().Write();

  // The chosen client's own key may name Outlook.
  struct Case {
    const char* Name;
    const char* Default;
    const char* MailAppName;
    bool IsDefault;
  };
  const Case Cases[] = {
      {"MICROSOFT OUTLOOK 2016", nullptr, nullptr, true},
      {"Mail Hub", "Microsoft Outlook via hub", nullptr, true},
      {"Mail Hub", "Hub", "microsoft outlook", true},
      {"Mail Hub", "Hub", "Hub", false},
      {"", nullptr, nullptr, false},
  };
  // Calls ReadIsDefaultClient directly, so no form can change the entries between rows. A match
  // ignores case and allows further text: "MICROSOFT OUTLOOK 2016" counts by its name alone, while
  // "Mail Hub" counts only if its default text or its MailAppName names Outlook.
  for (const Case& K : Cases) {
    I.Set(porLocalMachine, "Software\\Clients\\Mail", "", K.Name);
    // Drops what an earlier row stored for the same client name. For the empty name the key ends
    // in a backslash, which the fixture treats as a different key from Software\Clients\Mail, so
    // the name just set survives.
    I.Remove(porLocalMachine, std::string("Software\\Clients\\Mail\\") + K.Name);
    if (K.Default) I.Set(porLocalMachine, std::string("Software\\Clients\\Mail\\") + K.Name, "", K.Default);
    if (K.MailAppName)
      I.Set(porLocalMachine, std::string("Software\\Clients\\Mail\\") + K.Name, "MailAppName", K.MailAppName);
    EXPECT_EQ(C.ReadIsDefaultClient(), K.IsDefault) << K.Name << " / " << (K.MailAppName ? K.MailAppName : "");
  }
}

TEST_F(TCltOutlookConfigTest, RunParametersChooseTheInterface) {
  Install(14, 0);
  // The first entry is the program name; the switches follow it. Outlook 2010 would get the VTable
  // interface by itself, so Automation here can come only from -i1.
  InitializeZuRunParameters(std::vector<std::string>{"KepFind", "-i1"});
  TCltOutlookConfig C;
  C.Read();
  EXPECT_EQ(C.OutlookInterface(), cltOutlookAutomation);
  // -i2 stands before -i1, so a rule that the last switch wins would fail here.
  InitializeZuRunParameters(std::vector<std::string>{"KepFind", "-i2", "-i1"});
  C.Read();
  EXPECT_EQ(C.OutlookInterface(), cltOutlookVTable) << "-i2 wins";
  EXPECT_EQ(C.GetSupportKeywords(), " qOL2010 qSupST qComVTab qSec");
}

// Feeds server versions in directly, with no fixture installation. The refused versions give an
// error, Exchange 2000 before Service Pack 2 a warning, and a null Shown means that nothing may be
// shown.
TEST_F(TCltOutlookConfigTest, ExchangeServerVersions) {
  struct Case {
    uint16_t Major, Minor, MajorBuild;
    TeCltExchangeVersion Version;
    const char* Shown;
  };
  // Must outlive the table, which keeps only the pointer from c_str().
  const std::string Sp2 = std::string("warning: Your Exchange 2000 server must be running Service Pack 2 or later for ") +
                          C_LumProductName + " to function correctly.";
  const Case Cases[] = {
      {5, 0, 1000, cltExchangeEarlier, "error: Exchange server version 5.0 is not supported."},
      {4, 9, 0, cltExchangeEarlier, "error: Exchange server version 4.9 is not supported."},
      {5, 5, 2653, cltExchange55, nullptr},
      {5, 6, 0, cltExchangeLater, nullptr},
      {6, 0, 5700, cltExchange2000, Sp2.c_str()},
      {6, 0, 5762, cltExchange2000, nullptr},
      {6, 5, 7638, cltExchange2003, nullptr},
      {8, 1, 0, cltExchange2007, nullptr},
      {14, 0, 0, cltExchange2010, nullptr},
      {15, 0, 0, cltExchangeLater, nullptr},
  };
  for (const Case& K : Cases) {
    Shown.clear();
    TCltOutlookConfig C;
    // The fixed fourth part 1 is the ".1" at the end of the expected text: 6.0 with build 5700
    // ends in "6.0.5700.1".
    C.SetExchangeLongVersion(MakeLongVersion(K.Major, K.Minor, K.MajorBuild, 1));
    EXPECT_EQ(C.ExchangeVersion(), K.Version) << K.Major << "." << K.Minor << "." << K.MajorBuild;
    if (K.Shown)
      EXPECT_EQ(Shown, std::vector<std::string>{K.Shown});
    else
      EXPECT_TRUE(Shown.empty()) << Shown.front();
    EXPECT_EQ(C.GetExchangeSupportInfo(),
              std::string(asCltExchangeVersion[K.Version]) + ", " + std::to_string(K.Major) + "." +
                  std::to_string(K.Minor) + "." + std::to_string(K.MajorBuild) + ".1");
  }
  // Maildir stores are never Exchange stores: nothing is found, nothing shown.
  TCltOutlookConfig C;
  Shown.clear();
  C.CheckExchangeVersion();
  EXPECT_EQ(C.GetExchangeSupportInfo(), "");
  EXPECT_TRUE(Shown.empty());
}

TEST_F(TCltOutlookConfigTest, AttachmentSecurityLists) {
  TCltAttachList L;
  // Commas, semicolons and spaces all separate, empty parts are skipped, and the second exe is
  // dropped as a duplicate. The case of the first spelling is kept, which leaves three entries.
  L.AddAttach("exe, BAT;;com  exe");
  EXPECT_EQ(L.CommaText(), "exe,BAT,com");
  EXPECT_EQ(L.FindAttach("bat"), 1);
  EXPECT_EQ(L.FindAttach("zip"), -1);
  // Returns what was really removed, in the order asked for, in the list's own spelling and with a
  // comma after each: "bat" finds BAT, zip is not there, "EXE" finds exe. The result can therefore
  // be added to another list as it is.
  EXPECT_EQ(L.RemoveAttach("bat;zip,EXE"), "BAT,exe,");
  EXPECT_EQ(L.CommaText(), "com");

  // The security update without Exchange settings: the built-in level-1 list.
  Install(16, 0);
  TCltOutlookConfig C;
  C.Read();
  C.LoadAttachSecurity();
  EXPECT_EQ(C.GetAttachSecurity("EXE"), cltAttachLevel1);
  EXPECT_EQ(C.GetAttachSecurity("pdf"), cltAttachSafe);
  EXPECT_EQ(C.GetSecurityInfo(), std::string("Security update installed, Default settings used\r\n     AttachLevel1=") +
                                     C_CltAttachLevel1Default + "\r\n     AttachLevel2=");

  // Exchange settings add, remove and move extensions between the levels.
  TCltOutlookConfig::SetExchangeSecurityQuery([] {
    // Traced through the lists: zip joins level 1; exe and url leave level 1 and move to level 2;
    // doc joins them there; then url is removed from level 2. Level 2 ends as "exe,doc" and url is
    // in neither list. The order matters: removing from level 2 before the move would leave url in
    // it.
    TCltExchangeSecurity S;
    S.Outcome = TCltExchangeSecurity::cltSecurityFound;
    S.InUse = true;
    S.AllowAccessToLevel1 = false;
    S.Level1Add = "zip";
    S.Level1Remove = "exe,url";
    S.Level2Add = "doc";
    S.Level2Remove = "url";
    S.Subject = "Outlook Security Settings";
    S.UserName = u"Ann Example";
    return S;
  });
  // A new configuration is needed because the lists of C are already filled and are not loaded a
  // second time.
  TCltOutlookConfig E;
  E.Read();
  E.LoadAttachSecurity();
  EXPECT_EQ(E.GetAttachSecurity("ZIP"), cltAttachLevel1);
  EXPECT_EQ(E.GetAttachSecurity("exe"), cltAttachLevel2) << "moved to level 2";
  EXPECT_EQ(E.GetAttachSecurity("url"), cltAttachSafe) << "moved, then removed from level 2";
  EXPECT_EQ(E.GetAttachSecurity("doc"), cltAttachLevel2);
  std::string Info = E.GetSecurityInfo();
  EXPECT_EQ(Info.substr(0, Info.find("\r\n")),
            "Security update installed, Exchange Admin settings from \"Outlook Security Settings\" (User \"Ann "
            "Example\")");
  EXPECT_NE(Info.find("\r\n     AttachLevel2=exe,doc"), std::string::npos) << Info;
  // Allowing access does not move anything between the lists; it only makes GetAttachSecurity
  // report a level 1 extension as level 2.
  E.FAllowAccessToLevel1 = true;
  EXPECT_EQ(E.GetAttachSecurity("zip"), cltAttachLevel2);
  EXPECT_NE(E.GetSecurityInfo().find("\r\n     Allow access to Level 1 attachments"), std::string::npos);
  E.LoadAttachSecurity();  // filled once
  EXPECT_EQ(E.GetAttachSecurity("doc"), cltAttachLevel2);

  // Without the security update, level 2 is the configuration's list of risky extensions.
  Install(8, 0);
  // The Exchange query set above is still in place, yet the text speaks of default settings:
  // without the security update those settings are not used.
  TCltOutlookConfig Old;
  Old.Read();
  Old.LoadAttachSecurity();
  EXPECT_EQ(Old.FAttachLevel1.Count(), 0);
  EXPECT_EQ(Old.GetAttachSecurity("exe"), cltAttachLevel2);
  // Compares only the first 45 characters, since the extension lists follow.
  EXPECT_EQ(Old.GetSecurityInfo().substr(0, 45), "Security update not installed, Default settin");
}

TEST_F(TCltOutlookConfigTest, MasterCategoriesFromTheProfileAndTheRegistry) {
  TFixtureInstallation& I = Install(16, 0);
  I.Categories = {u"Red", u"Bl\u00e5"};
  TCltOutlookConfig C;
  C.Read();
  EXPECT_EQ(TPlatMapiValue::ToUtf8(C.ReadMasterCategories()), "Red;Bl\u00e5;");
  EXPECT_EQ(I.CategoryProfile, "Default") << "no session: the default profile";
  // Empties the client's list so that a second read from it would give nothing; the unchanged
  // answer must come from the cache.
  I.Categories.clear();
  EXPECT_EQ(TPlatMapiValue::ToUtf8(C.ReadMasterCategories()), "Red;Bl\u00e5;") << "cached";
  // Takes the whole new list, the one name that changed and whether it was added. The client is
  // given only "Green", while the cache takes the whole list, as the next two checks show.
  C.WriteMasterCategories(u"Red;Bl\u00e5;Green", u"Green", true);
  EXPECT_EQ(TPlatMapiValue::ToUtf8(C.ReadMasterCategories()), "Red;Bl\u00e5;Green;");
  EXPECT_EQ(I.Categories, std::vector<std::u16string>{u"Green"}) << "the change goes to the mail client";
  // From 2002 on a new value is binary UTF-16 with a closing ";".
  auto Stored = TPlatRegistry::ReadValue(prrCurrentUser, C.OutlookSubkey() + "Categories", "MasterList");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Stored->Kind, prkBinary);
  std::string Expected = std::string("R\0e\0d\0;\0B\0l\0\xe5\0;\0G\0r\0e\0e\0n\0;\0", 28);
  EXPECT_EQ(std::string(Stored->Data.begin(), Stored->Data.end()), Expected);
  C.WriteMasterCategories(u"A;B", u"", false);
  Stored = TPlatRegistry::ReadValue(prrCurrentUser, C.OutlookSubkey() + "Categories", "MasterList");
  EXPECT_EQ(std::string(Stored->Data.begin(), Stored->Data.end()), std::string("A\0;\0B\0;\0", 8))
      << "A;B is stored as A;B;";
  // The registry now holds "A;B;", so reading "Fresh;" shows that Outlook 2016 takes its list from
  // the profile and not from there.
  I.Categories = {u"Fresh"};
  EXPECT_EQ(TPlatMapiValue::ToUtf8(C.ReadMasterCategories()), "Fresh;") << "a write without add clears the cache";

  // Before 2007 the registry holds the list; a text value keeps its type.
  TCltOutlookConfig::ClearMasterCategoriesCache();
  Install(11, 0);
  TCltOutlookConfig Old;
  Old.Read();
  TPlatRegistry::WriteValue(prrCurrentUser, Old.OutlookSubkey() + "Categories", "MasterList",
                            TPlatRegValue::String("Work;Home;"));
  EXPECT_EQ(TPlatMapiValue::ToUtf8(Old.ReadMasterCategories()), "Work;Home;");
  Old.WriteMasterCategories(u"Work;Home;Play", u"Play", true);
  Stored = TPlatRegistry::ReadValue(prrCurrentUser, Old.OutlookSubkey() + "Categories", "MasterList");
  EXPECT_EQ(Stored->Kind, prkString);
  // A text value is stored as given, without the closing ";" that the binary form gets.
  EXPECT_EQ(Stored->Text, "Work;Home;Play");
  // Needed because the value below is written past the configuration, which would go on answering
  // from its cache.
  TCltOutlookConfig::ClearMasterCategoriesCache();
  // Five bytes are two whole characters, "X" and ";", and half of a third. The lone 'Y' byte must
  // not be read as a character or past the end.
  TPlatRegistry::WriteValue(prrCurrentUser, Old.OutlookSubkey() + "Categories", "MasterList",
                            TPlatRegValue::Binary({'X', 0, ';', 0, 'Y'}));
  EXPECT_EQ(TPlatMapiValue::ToUtf8(Old.ReadMasterCategories()), "X;") << "an odd byte is dropped";
}

TEST_F(TCltOutlookConfigTest, ReceiptResponseAndOutlookRegistry) {
  Install(8, 5);
  TCltOutlookConfig Old;
  Old.Read();
  // Stores a response that must be ignored, so the answer below comes from the version and not
  // from an absent value.
  TPlatRegistry::WriteValue(prrCurrentUser, Old.OutlookSubkey() + "Options\\Mail", "Receipt Response",
                            TPlatRegValue::Integer(1));
  EXPECT_EQ(Old.ReadReceiptResponse(), C_OutlookReceiptResponseAlways) << "before 2000 never read";

  Install(16, 0);
  TCltOutlookConfig C;
  C.Read();
  EXPECT_EQ(C.ReadReceiptResponse(), C_OutlookReceiptResponseAsk);
  C.WriteReceiptResponse(C_OutlookReceiptResponseNever);
  EXPECT_EQ(C.ReadReceiptResponse(), C_OutlookReceiptResponseNever);

  C.WriteOutlookRegistry(cltHKeyCurrentUser, "Security", "Zone", 3);
  EXPECT_EQ(C.ReadOutlookRegistry(cltHKeyCurrentUser, "Security", "Zone", 0), 3);
  C.WriteOutlookRegistry(cltHKeyLocalMachine, "Security", "Name", std::string("x"));
  EXPECT_EQ(C.ReadOutlookRegistry(cltHKeyLocalMachine, "Security", "Name", std::string()), "x");
  // Nothing was written under this root, so the caller's default comes back; the 3 stored for the
  // current user does not show through.
  EXPECT_EQ(C.ReadOutlookRegistry(cltHKeyClassesRoot, "Security", "Zone", 7), 7);
  // The users root has no registry object behind it. Asking for it gives null, and a write throws
  // instead of being lost silently.
  EXPECT_EQ(C.GetRegIni(cltHKeyUsers), nullptr);
  try {
    C.WriteOutlookRegistry(cltHKeyUsers, "Security", "Zone", 1);
    FAIL();
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "Outlook registry not available.");
  }
  // TearDown deletes the Office branch only for the current user, so the value written above for
  // the local machine has to go here.
  TPlatRegistry::DeleteKey(prrLocalMachine, "Software\\Microsoft\\Office");
}

// Removing the executable forces an error, which is what triggers the support log.
TEST_F(TCltOutlookConfigTest, AShownErrorAlsoWritesTheSupportLog) {
  TFixtureInstallation& I = Install(16, 0);
  I.Files.clear();
  int Logs = 0;
  TCltOutlookConfig::SetSupportLogWriter([&] {
    ++Logs;
    // Thrown after counting, so the test sees both that the writer ran and that Validate still
    // returns false; an exception that got out of Validate would fail the test.
    throw std::runtime_error("disk full");
  });
  TCltOutlookConfig C;
  EXPECT_FALSE(C.Validate());
  EXPECT_EQ(Logs, 1) << "written once, its failure ignored";
}

}  // namespace
