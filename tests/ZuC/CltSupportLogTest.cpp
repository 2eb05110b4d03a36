#include "ZuC/CltSupportLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumStRegIni.h"
#include "Platform/PlatFolders.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuC/CltCatalog.h"
#include "ZuS/Srv/ZuRouter.h"

namespace {

std::vector<std::string> LinesOf(const std::string& Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) {
    if (!L.empty() && L.back() == '\r') L.pop_back();
    Lines.push_back(L);
  }
  return Lines;
}

class CltSupportLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TZuConfiguration::FreeInstance();
    ASSERT_EQ(Catalog, nullptr);
    // 2024-03-05 14:07:09 local time.
    SetZuClock([] { return 45356.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0; });
  }
  void TearDown() override {
    SetZuClock({});
    TZuConfiguration::FreeInstance();
  }
  std::vector<std::string> Build(const TteCltSupportLogOptions& Options) {
    std::ostringstream Out;
    {
      TCltSupportLog Log(Out);
      Log.Build(Options);
      Log.Close();
    }
    return LinesOf(Out.str());
  }
};

TEST_F(CltSupportLogTest, HeaderOnlyWritesTwoLines) {
  auto Lines = Build({cltSupportLogHeader});
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], "Support Log created 2024-03-05 14:07:09");
  EXPECT_EQ(Lines[1], TLumExceptionHandler::GetReportSeparator());
}

TEST_F(CltSupportLogTest, BeforeAnyCatalogBothCatalogPathsAreEmptyQuotes) {
  auto Lines = Build({cltSupportLogPathInfo});
  ASSERT_GE(Lines.size(), 5u);
  EXPECT_EQ(Lines[0].rfind("Application Path \"", 0), 0u);
  EXPECT_EQ(Lines[1], "Catalog Path \"\"");
  EXPECT_EQ(Lines[2], "Catalog Backup Path \"\"");
  EXPECT_EQ(Lines[3], "Local Data Path \"" + TLumEnvironment::Instance().FProductDataPath + "\"");
  EXPECT_EQ(Lines.back(), TLumExceptionHandler::GetReportSeparator());
}

// The program's key: values and sub-keys sorted, 8 blanks per depth, "UIState" left out by
// its exact name at every depth while "uistate" is written (the registry, as Windows', knows
// one key per name whatever its case: the name as created counts); the classes root is
// absent on this platform.
TEST_F(CltSupportLogTest, RegistrySubtreesSkipExactNamesAndIndentByDepth) {
  const std::string Key = C_ZuRegistryKey;
  {
    TStRegIni Reg(TStRegIni::RICUser, false);
    Reg.WriteString(Key + "\\Options", "Zeta", "last");
    Reg.WriteInteger(Key + "\\Options", "Alpha", 7);
    Reg.WriteString(Key + "\\Options\\Deep", "Inner", "x");
    Reg.WriteString(Key + "\\Options\\UIState", "Hidden", "no");
    Reg.WriteString(Key + "\\uistate", "Shown", "yes");
    Reg.WriteString(Key + "\\Options\\Deep\\Search", "AlsoHidden", "no");
  }
  auto Lines = Build({cltSupportLogRegistryInfo});
  std::string All;
  for (const auto& L : Lines) All += L + "\n";
  EXPECT_EQ(All.rfind("Registry - KEP Vazo\n"
                      " HKEY_CURRENT_USER\\Software\\Morva Software\\KEP Vazo\\4.0\n"
                      "        Options\n"
                      "                Alpha=7\n",
                      0),
            0u)
      << All;
  EXPECT_NE(All.find("                Zeta=last\n"
                     "                Deep\n"
                     "                        Inner=x\n"
                     "        uistate\n"),
            std::string::npos)
      << All;
  EXPECT_NE(All.find("                Shown=yes\n"), std::string::npos) << All;
  EXPECT_EQ(All.find("Hidden"), std::string::npos) << All;
  EXPECT_NE(All.find("Registry - Outlook Object Library\n"
                     " HKEY_CLASSES_ROOT\\Outlook.Application\n" +
                     TLumExceptionHandler::GetReportSeparator() + "\n"),
            std::string::npos)
      << All;
  // A subtree without a title writes an empty line in its place.
  EXPECT_NE(All.find("\n\n HKEY_LOCAL_MACHINE\\Software\\Morva Software\\KEP Vazo\\4.0\n"),
            std::string::npos)
      << All;
}

TEST_F(CltSupportLogTest, VersionKeywords) {
  const auto Plain = std::filesystem::temp_directory_path() / "no-version.bin";
  std::ofstream(Plain) << "data";
  EXPECT_EQ(TCltSupportLog::GetVersionKeyword(" qKep", Plain.string()), "0");
  EXPECT_EQ(TCltSupportLog::GetVersionKeyword(" qKep", (Plain.string() + ".missing")), "0");
  // The running program carries the build's version (4.0.4.4261 in this tree's build).
  const std::string Own =
      TCltSupportLog::GetVersionKeyword(" qKep", TPlatFolders::ExecutableFile());
  EXPECT_EQ(Own.rfind(" qKep", 0), 0u);
  EXPECT_NE(Own.find(" qKepS"), std::string::npos);
  EXPECT_NE(Own.find(" qKepB"), std::string::npos);
  // The Windows keyword follows the registry stand-in's reported version, then the program's.
  EXPECT_EQ(TCltSupportLog::GetKeywords(), "qWinWindows10" + Own);
}

TEST_F(CltSupportLogTest, CreatingDeletesAnOldSupportLogEvenForAStream) {
  const std::string File = TZuConfiguration::Instance().FilesSupportLog();
  std::filesystem::create_directories(std::filesystem::path(File).parent_path());
  std::ofstream(File) << "old";
  std::ostringstream Out;
  TCltSupportLog Log(Out);
  EXPECT_FALSE(std::filesystem::exists(File));
  Log.Close();
}

// Every support log refreshes the catalog's lines of the user information (which error reports
// carry too): written three times, the log and the user information hold one current copy of
// each, the catalog's lines that no longer apply are gone, and other units' lines stay once.
TEST_F(CltSupportLogTest, WritingItAgainReplacesTheCatalogsUserInfoLines) {
  const bool bOwnRouter = Router == nullptr;
  auto OwnCatalog = std::make_unique<TCltCatalog>();
  int Refreshes = 0;
  TCltCatalog::SetKeywordsText([&] { return "qKw" + std::to_string(++Refreshes); });
  TLumEnvironment& Env = TLumEnvironment::Instance();
  Env.ClearUserInfo();
  // As opening a catalog left them, when Outlook and a store were still there; then a line
  // of the record engine's.
  Env.AddUserInfo("Outlook", "Outlook 16 (gone since)", false);
  Env.AddUserInfo("Store 3", "Archive (Maildir)", false);
  Env.AddUserInfo("Keywords", "qKw0", false);
  Env.AddUserInfo("SQL DB engine", "SQLite 3", true);

  std::vector<std::string> Lines;
  for (int i = 0; i < 3; ++i) Lines = Build({cltSupportLogSysInfo});

  struct Case {
    const char* Title;
    int Count;
  };
  const Case Cases[] = {{"Keywords", 1}, {"SQL DB engine", 1}, {"Outlook", 0}, {"Store 3", 0}};
  for (const Case& C : Cases) {
    const std::string Start = TLumExceptionHandler::FormatReportTitle(C.Title);
    EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                            [&](const std::string& L) { return L.rfind(Start, 0) == 0; }),
              C.Count)
        << C.Title;
  }
  const std::string Current = TLumExceptionHandler::FormatReportTitle("Keywords") + "qKw3";
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), Current), Lines.end());
  EXPECT_EQ(Env.FUserInfoTitles, (std::vector<std::string>{"Keywords", "SQL DB engine"}));
  EXPECT_EQ(Env.FUserInfoData, (std::vector<std::string>{"qKw3", "SQLite 3"}));

  Env.ClearUserInfo();
  TCltCatalog::SetKeywordsText(nullptr);
  OwnCatalog.reset();
  if (bOwnRouter) {
    delete Router;
    Router = nullptr;
  }
}

}  // namespace
