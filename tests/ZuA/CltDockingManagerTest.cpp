// The docking layout on a bare main window: contents made and freed, views switched, the focus
// cycled, the docking rules, the panes' sizes, the start strategies and the layout files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QPainter>
#include <QSplitter>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatIniFile.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUIState.h"
#include "ZuA/CltDockingLayout.h"
#include "ZuA/CltDockingManager.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuA/ZuATestContents.h"

namespace fs = std::filesystem;

namespace {

class CltDockingManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatRegistry::ResetCache();
    InitializeZuGlobal();
    InitializeZuConfiguration();
    // The environment sets up its own layout folder on first use; the test's replaces it.
    (void)TLumEnvironment::Instance();
    FLayouts = KfTestEnv::MakeTempDir("layouts");
    Configuration->LayoutsPathNew().SetAsString(FLayouts.string());
    Configuration->Write();
    FWindow = std::make_unique<QMainWindow>();
    FWindow->resize(1000, 700);
    FWindow->show();
  }
  void TearDown() override {
    TCltDockingManager::FreeInstance();
    TCltDockingManager::ResetRegistrations();
    FWindow.reset();
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    InitializeZuGlobal();
    TPlatRegistry::ResetCache();
  }

  TCltDockingManager& Make(bool bBuiltIn = true) {
    TCltDockingManager::CreateInstance(FWindow.get(), bBuiltIn, false);
    EXPECT_NE(DockingManager, nullptr);
    QApplication::processEvents();
    return *DockingManager;
  }

  static bool FocusIn(TCltDockingControl* Control) { return Control->Holds(QApplication::focusWidget()); }

  static std::vector<uint8_t> FileBytes(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

  fs::path FLayouts;
  std::unique_ptr<QMainWindow> FWindow;
};

}  // namespace

TEST_F(CltDockingManagerTest, ContentsLiveFromCreateToDestroyAndNoFreedViewIsShownAgain) {
  TZuATestFactories Factories;
  auto& Log = TZuATestLog::Instance();
  TCltDockingManager& M = Make();
  EXPECT_EQ(M.GetView(cltViewCorresp), nullptr) << "no views before a catalog opens";
  M.CreateContents();
  EXPECT_EQ(Log.Made, 4);
  EXPECT_EQ(M.GetActiveContentId(), cltViewCorresp);
  ASSERT_NE(M.GetActiveView(), nullptr);
  EXPECT_EQ(M.GetActiveView(), M.GetView(cltViewCorresp));
  EXPECT_EQ(M.GetActiveSummaryList(), M.PaneList()->Content());

  // Every content may refuse the close.
  EXPECT_TRUE(M.CloseQuery());
  Log.RefuseExit = true;
  EXPECT_FALSE(M.CloseQuery());
  Log.RefuseExit = false;

  M.FinalizeContents();
  M.DestroyContents();
  EXPECT_EQ(Log.Freed, Log.Made);
  EXPECT_EQ(M.GetActiveView(), nullptr);
  EXPECT_EQ(M.GetActiveContent(), nullptr);
  // Switching tabs and focusing after the close touches no freed content.
  emit FWindow->tabifiedDockWidgetActivated(M.TabSearch()->Dock());
  M.ShowNextTabStop(true);
  QApplication::processEvents();
  EXPECT_EQ(Log.Freed, Log.Made);
  EXPECT_EQ(M.GetView(cltViewSearch), nullptr);

  M.CreateContents();
  EXPECT_EQ(Log.Made, 8) << "the next open makes them again";
}

TEST_F(CltDockingManagerTest, ShowViewAnswersOnlyAChangeAndTabCyclesThroughThePanes) {
  TZuATestFactories Factories;
  TCltDockingManager& M = Make();
  M.CreateContents();
  EXPECT_EQ(M.ShowViewOf(cltViewCorresp), nullptr) << "already the active view";
  TCltView* Search = M.ShowViewOf(cltViewSearch);
  ASSERT_NE(Search, nullptr);
  EXPECT_EQ(M.GetActiveView(), Search);
  EXPECT_EQ(M.ContainerCurrentTab(), M.TabSearch());
  EXPECT_EQ(M.ShowViewOf(cltViewSearch), nullptr);
  EXPECT_EQ(M.ShowViewOf(cltViewHot), nullptr) << "a tab that is not made";

  // Each step: the key, then where the focus must be.
  struct Step {
    const char* Key;
    TeCltContentType Then;
    TCltDockingControl* Where;
  };
  TCltDockingControl* SearchTab = M.TabSearch();
  const Step Steps[] = {
      {"Ctrl+Tab", cltContentList, M.PaneList()},
      {"Tab", cltContentPreview, M.PanePreview()},  // from the list to the visible reading pane
      {"Tab", cltContentView, SearchTab},           // from the reading pane to the view
      {"Tab", cltContentList, M.PaneList()},        // from the view to the list
      {"Shift+Tab", cltContentView, SearchTab},     // from the list back to the view
      {"Shift+Tab", cltContentPreview, M.PanePreview()},
      {"Shift+Tab", cltContentList, M.PaneList()},  // from the reading pane to the list
  };
  for (const Step& S : Steps) {
    const std::string Key = S.Key;
    if (Key == "Ctrl+Tab")
      M.ShowNextTabStop(true);
    else if (Key == "Tab")
      M.ShowNextTabStop(false);
    else
      M.ShowPrevTabStop();
    QApplication::processEvents();
    EXPECT_EQ(M.ActiveContentType(), S.Then) << Key;
    EXPECT_TRUE(FocusIn(S.Where)) << Key;
  }
  // Ctrl+Tab refreshes the list at once.
  const auto& Calls = TZuATestLog::Instance().Calls;
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), std::to_string(int(cltPaneList)) + ":Refresh:0"), Calls.end());

  // With the reading pane minimised, Tab from the list and Shift+Tab from a view skip it.
  M.PreviewMinimize();
  QApplication::processEvents();
  EXPECT_TRUE(M.PanePreview()->IsHiddenOrMinimized());
  M.ShowNextTabStop(false);
  EXPECT_EQ(M.ActiveContentType(), cltContentView);
  M.ShowPrevTabStop();
  EXPECT_EQ(M.ActiveContentType(), cltContentList);
  EXPECT_TRUE(FocusIn(M.PaneList()));
}

// A focus restore runs on the next turn of the loop; by then the user may have switched again.
// Only the active view's restore takes the focus: a stale one would switch back to its view.
TEST_F(CltDockingManagerTest, AFocusRestoreForAViewLeftSinceIsDropped) {
  TZuATestFactories Factories;
  TCltDockingManager& M = Make();
  M.CreateContents();
  TCltView* Corresp = M.GetView(cltViewCorresp);
  ASSERT_NE(Corresp, nullptr);
  TCltView* Search = M.ShowViewOf(cltViewSearch);
  ASSERT_NE(Search, nullptr);
  M.PostRestoreFocus(Corresp, cltViewCorresp, cltFocusDefault);
  M.PostRestoreFocus(Search, cltViewSearch, cltFocusDefault);
  TZuATestLog::Instance().Calls.clear();
  for (int I = 0; I < 5; ++I) QApplication::processEvents();
  EXPECT_EQ(M.GetActiveView(), Search) << "the stale restore switched back";
  EXPECT_TRUE(FocusIn(M.TabSearch()));
  const auto& Calls = TZuATestLog::Instance().Calls;
  EXPECT_EQ(
      std::count(Calls.begin(), Calls.end(), std::to_string(int(cltViewCorresp)) + ":SetFocus"), 0);
  EXPECT_EQ(
      std::count(Calls.begin(), Calls.end(), std::to_string(int(cltViewSearch)) + ":SetFocus"), 1);
}

TEST_F(CltDockingManagerTest, TheTabbedPairStaysDockedAndTheOutlookTabFloats) {
  TZuATestFactories Factories;
  TCltDockingManager& M = Make();
  M.CreateContents();
  for (TCltDockingControl* Fixed : std::initializer_list<TCltDockingControl*>{
           M.TabCorresp(), M.TabSearch(), M.PaneList(), M.PanePreview(), M.PaneShared()}) {
    EXPECT_FALSE(M.MayUndock(Fixed));
    EXPECT_FALSE(M.Undock(Fixed));
  }
  EXPECT_FALSE(M.TabCorresp()->IsFloating());
  EXPECT_TRUE(M.Undock(M.TabOutlook()));
  QApplication::processEvents();
  EXPECT_TRUE(M.TabOutlook()->IsFloating());
  EXPECT_GE(M.TabOutlook()->Dock()->height(), 400);

  // The floating tab carries the filter mark while the folder filter is on.
  TCltDockingManager::SetFolderFilterHooks([] { return true; }, [](const std::u16string& C) { return C + u" (filter)"; });
  M.FolderFilterChanged();
  EXPECT_EQ(M.TabOutlook()->Dock()->windowTitle(), "Outlook (filter)");
  EXPECT_EQ(M.TabCorresp()->Dock()->windowTitle(), "Correspondents") << "docked: no mark";

  // A picture of the window with the floating tab beside it.
  QImage Picture(FWindow->width() + M.TabOutlook()->Dock()->width() + 10,
                 std::max(FWindow->height(), M.TabOutlook()->Dock()->height()), QImage::Format_RGB32);
  Picture.fill(Qt::darkGray);
  {
    QPainter P(&Picture);
    P.drawPixmap(0, 0, FWindow->grab());
    P.drawPixmap(FWindow->width() + 10, 0, M.TabOutlook()->Dock()->grab());
  }
  Picture.save(QString(KEPFIND_TEST_PICTURE_DIR) + "/MainWindowOutlookFloating.png");

  EXPECT_THROW(M.GetDockingTab(cltPaneList), std::exception) << "\"Software error.\"";
  EXPECT_EQ(M.GetDockingTab(cltViewBulk), nullptr);
  std::u16string Name;
  EXPECT_TRUE(M.GetDockingTabName(cltViewCorresp, Name));
  EXPECT_EQ(Name, u"Correspondents");
  EXPECT_FALSE(M.GetDockingTabName(cltViewDate, Name));
}

TEST_F(CltDockingManagerTest, ListSizesStayWithinTheirLimits) {
  TCltDockingManager& M = Make();
  const int32_t Total = M.ListExtent() + M.PreviewExtent();
  ASSERT_GT(Total, 400);
  struct Case {
    int32_t Value;
    bool bRelative;
    int32_t Expected;
  };
  const Case Cases[] = {
      {Total, false, Total - 300},  // at least the width less 300: cut to that
      {50, false, 100},             // 100 or less: 100
      {150, false, 150},
      {20, true, 170},  // relative to the current width
  };
  for (const Case& C : Cases) {
    M.ListSetWidthEx(C.Value, C.bRelative);
    EXPECT_EQ(M.ListExtent(), C.Expected) << C.Value;
  }
  M.PreviewPanePosition(cltPreviewBottom);
  EXPECT_FALSE(M.GetIsRightAlign());
  const int32_t Height = M.ListExtent() + M.PreviewExtent();
  M.ListSetHeightEx(-5, false);
  EXPECT_EQ(M.ListExtent(), 0) << "nothing left: minimised";
  M.ListSetHeightEx(Height, false);
  EXPECT_EQ(M.PreviewExtent(), 0) << "all of it: maximised";
  M.PreviewRestore();
  EXPECT_GE(M.PreviewExtent(), 20);
  EXPECT_GE(M.ListExtent(), 20);
  M.PreviewMaximize();
  EXPECT_EQ(M.ListExtent(), 0);
  M.ListRestore();
  EXPECT_GE(M.ListExtent(), 20);
}

TEST_F(CltDockingManagerTest, AStartTriesTheSavedLayoutThenTheDefaultFileThenTheBuiltInOne) {
  // A layout with the reading pane below, as the default file and as the saved value.
  std::vector<uint8_t> Below;
  {
    TCltDockingManager& M = Make();
    M.PreviewPanePosition(cltPreviewBottom);
    Below = M.SaveLayout();
    TCltDockingManager::FreeInstance();
  }
  struct Case {
    const char* Why;
    std::vector<uint8_t> Saved;
    bool bDefaultFile;
    bool bRightAlign;
  };
  const Case Cases[] = {
      {"saved layout", Below, false, false},
      {"no saved layout, no default file: built in", {}, false, true},
      {"no saved layout: the default file", {}, true, false},
      {"an unreadable saved layout: the default file", {'K', 'F', 'D', 'L', 9}, true, false},
  };
  for (const Case& C : Cases) {
    TZuUIState::Instance().SetDockingConfig(C.Saved);
    std::error_code Ec;
    fs::remove(FLayouts / "DockingDefault.cfg", Ec);
    if (C.bDefaultFile) std::ofstream(FLayouts / "DockingDefault.cfg", std::ios::binary)
                            .write(reinterpret_cast<const char*>(Below.data()), std::streamsize(Below.size()));
    TCltDockingManager::CreateInstance(FWindow.get(), false, false);
    ASSERT_NE(DockingManager, nullptr) << C.Why;
    EXPECT_EQ(DockingManager->GetIsRightAlign(), C.bRightAlign) << C.Why;
    EXPECT_TRUE(DockingManager->InContainer(DockingManager->TabCorresp())) << C.Why;
    TCltDockingManager::FreeInstance();
  }
  // Closing stores the arrangement for the next start.
  TZuUIState::Instance().SetDockingConfig({});
  TCltDockingManager& M = Make();
  M.Terminate();
  EXPECT_EQ(TZuUIState::Instance().GetDockingConfig(), M.SaveLayout());
}

namespace {

// What the user sees of an arrangement: where each pane and tab is, not its pixel sizes.
struct TArrangement {
  bool bRightAlign;
  Qt::DockWidgetArea Corresp, Search, Outlook;
  bool bOutlookFloating, bOutlookHidden;
  bool bPairTabbed;
  bool bCorrespInFront;
  bool operator==(const TArrangement&) const = default;
};

TArrangement ArrangementOf(TCltDockingManager& M, QMainWindow& Form) {
  const QList<QDockWidget*> Pair = Form.tabifiedDockWidgets(M.TabCorresp()->Dock());
  return {M.GetIsRightAlign(),
          Form.dockWidgetArea(M.TabCorresp()->Dock()),
          Form.dockWidgetArea(M.TabSearch()->Dock()),
          Form.dockWidgetArea(M.TabOutlook()->Dock()),
          M.TabOutlook()->Dock()->isFloating(),
          M.TabOutlook()->Dock()->isHidden(),
          Pair.contains(M.TabSearch()->Dock()),
          M.ContainerCurrentTab() == M.TabCorresp()};
}

const fs::path ShippedDefaultLayout() {
  return fs::path(KEPFIND_SOURCE_DIR) / "app" / "Layouts" / "DockingDefault.cfg";
}

}  // namespace

// The program ships its default layout (a first start and Reset Layout load it). It must be
// the built-in arrangement, readable by this build's widgets.
TEST_F(CltDockingManagerTest, TheShippedDefaultLayoutIsTheBuiltInArrangement) {
  const std::vector<uint8_t> Shipped = FileBytes(ShippedDefaultLayout());
  ASSERT_TRUE(CltDecodeLayout(Shipped)) << ShippedDefaultLayout();
  TArrangement BuiltIn;
  {
    TCltDockingManager& M = Make();
    BuiltIn = ArrangementOf(M, *FWindow);
    EXPECT_TRUE(M.LoadLayout(Shipped));
    TCltDockingManager::FreeInstance();
  }
  // A first start: no saved arrangement, the shipped file in the user's layout folder.
  TZuUIState::Instance().SetDockingConfig({});
  fs::copy_file(ShippedDefaultLayout(), FLayouts / "DockingDefault.cfg");
  TCltDockingManager& M = Make(false);
  QApplication::processEvents();
  EXPECT_EQ(ArrangementOf(M, *FWindow), BuiltIn);
  EXPECT_TRUE(M.GetIsRightAlign());
  EXPECT_EQ(M.ContainerCurrentTab(), M.TabCorresp());
  EXPECT_FALSE(M.TabOutlook()->Dock()->isFloating());
  // The folder pane's two parts share its height.
  EXPECT_NEAR(M.TabCorresp()->Dock()->height(), M.TabOutlook()->Dock()->height(), 40);
}

// Writes the shipped default layout from the built-in arrangement; run by hand after the
// arrangement or the layout block changes (docs/development.md).
TEST_F(CltDockingManagerTest, DISABLED_WriteTheShippedDefaultLayout) {
  TCltDockingManager& M = Make();
  const std::vector<uint8_t> Bytes = M.SaveLayout();
  fs::create_directories(ShippedDefaultLayout().parent_path());
  std::ofstream(ShippedDefaultLayout(), std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Without a shipped layout, Reset Layout makes the manager again; the open catalog's views
// come back in the new one instead of leaving the window empty.
TEST_F(CltDockingManagerTest, AResetWithoutAShippedLayoutKeepsTheViews) {
  TZuATestFactories Factories;
  TCltDockingManager& M = Make();
  M.CreateContents();
  M.PreviewPanePosition(cltPreviewBottom);
  ASSERT_FALSE(
      fs::exists(fs::path(TPlatFolders::ProgramFolder()) / "Layouts" / "DockingDefault.cfg"));
  M.ResetConfiguration();
  QApplication::processEvents();
  ASSERT_NE(DockingManager, nullptr);
  EXPECT_TRUE(DockingManager->GetIsRightAlign()) << "the built-in arrangement";
  EXPECT_TRUE(DockingManager->HasContents());
  EXPECT_NE(DockingManager->PaneList()->Content(), nullptr);
  EXPECT_NE(DockingManager->PanePreview()->Content(), nullptr);
  EXPECT_NE(DockingManager->GetActiveView(), nullptr);
}

TEST(CltDockingLayoutText, ColumnKeysHold260CharactersAndTheLastTheRest) {
  struct Case {
    size_t Length;
    std::vector<size_t> Keys;
  };
  const Case Cases[] = {
      {0, {0}}, {2, {2}}, {260, {260}}, {261, {260, 1}}, {520, {260, 260}}, {521, {260, 260, 1}},
  };
  for (const Case& C : Cases) {
    const std::vector<std::string> Keys = CltSplitColumnsText(std::string(C.Length, 'A'));
    std::vector<size_t> Lengths;
    for (const auto& K : Keys) Lengths.push_back(K.size());
    EXPECT_EQ(Lengths, C.Keys) << C.Length;
  }
  EXPECT_EQ(CltColumnsToKeys({0x0A, 0xFF}), std::vector<std::string>{"0AFF"});
  for (const char* Name : {"DockingDefault.cfg", "/x/y/dockingdefault.CFG", "DOCKINGDEFAULT.CFG"})
    EXPECT_TRUE(CltIsDefaultLayoutName(Name)) << Name;
  for (const char* Name : {"DockingDefault.cfg.bak", "MyDockingDefault.cfg", "/DockingDefault.cfg/x.cfg"})
    EXPECT_FALSE(CltIsDefaultLayoutName(Name)) << Name;
  EXPECT_FALSE(CltDecodeLayout({'K', 'F', 'D', 'L', 1, 0, 0, 0, 9, 0, 0, 0}));
}

TEST(CltDockingLayoutText, ColumnsAreReadUpToTheFirstMissingKey) {
  const fs::path Bar = KfTestEnv::MakeTempDir("bar") / "x.bar";
  TPlatIniFile Ini(Bar.string());
  Ini.WriteString("COLUMNS", "Bin1", "0102");
  Ini.WriteString("COLUMNS", "Bin3", "0304");
  EXPECT_EQ(CltReadColumns(Ini), (std::vector<uint8_t>{1, 2})) << "Bin3 without Bin2 is not read";
  std::vector<uint8_t> Header(131);
  for (size_t I = 0; I < Header.size(); ++I) Header[I] = uint8_t(I * 7);
  CltWriteColumns(Ini, Header);
  EXPECT_EQ(Ini.ReadString("COLUMNS", "Bin1")->size(), 260u);
  EXPECT_EQ(Ini.ReadString("COLUMNS", "Bin2")->size(), 2u);
  EXPECT_FALSE(Ini.ReadString("COLUMNS", "Bin3")) << "the section is written afresh";
  EXPECT_EQ(CltReadColumns(Ini), Header);
}

TEST_F(CltDockingManagerTest, LayoutFilesAreSavedLoadedAndDeletedWithTheirColumns) {
  TZuATestFactories Factories;
  TLumDialogScript Script;
  TCltDockingManager& M = Make();
  M.CreateContents();
  auto* List = dynamic_cast<TZuATestList*>(M.PaneList()->Content());
  ASSERT_NE(List, nullptr);
  List->Header.assign(131, 0x5A);

  // Saved elsewhere: the folder becomes the layout folder.
  const fs::path Other = KfTestEnv::MakeTempDir("other-layouts");
  const fs::path Cfg = Other / "mine.cfg";
  M.PreviewPanePosition(cltPreviewBottom);
  Script.PushSaveFileAnswer(Cfg.string());
  M.SaveConfiguration();
  ASSERT_TRUE(fs::exists(Cfg));
  ASSERT_TRUE(fs::exists(Other / "mine.bar"));
  EXPECT_TRUE(CltDecodeLayout(FileBytes(Cfg)));
  TPlatIniFile Bar((Other / "mine.bar").string());
  EXPECT_EQ(Bar.ReadString("COLUMNS", "Bin1")->size(), 260u);
  EXPECT_EQ(Bar.ReadString("COLUMNS", "Bin2")->size(), 2u);
  EXPECT_EQ(Configuration->LayoutsPathNew().AsString(), Other.string());
  EXPECT_EQ(Script.FSaveFiles.back().Filter, "Configuration files (*.cfg)|*.cfg");

  // The default layout's name is refused in any folder and case; an existing file is asked for.
  for (const fs::path& Refused : {Other / "DockingDefault.cfg", FLayouts / "dockingDEFAULT.cfg"}) {
    const size_t Asked = Script.FMessages.size();
    Script.PushSaveFileAnswer(Refused.string());
    M.SaveConfiguration();
    EXPECT_FALSE(fs::exists(Refused));
    ASSERT_EQ(Script.FMessages.size(), Asked + 1);
    EXPECT_EQ(Script.FMessages.back().Request.Message, "You can not overwrite the default configuration files.");
  }
  const auto Before = FileBytes(Cfg);
  M.PreviewPanePosition(cltPreviewRight);
  Script.PushSaveFileAnswer(Cfg.string());
  Script.PushMessageAnswer(mrNo);
  M.SaveConfiguration();
  EXPECT_EQ(Script.FMessages.back().Request.Message, "mine.cfg already exists, continue?");
  EXPECT_EQ(FileBytes(Cfg), Before) << "No keeps the file";

  // Loading brings the arrangement and the columns back.
  List->Header.clear();
  Script.PushOpenFileAnswer(Cfg.string());
  M.LoadConfiguration("", true);
  QApplication::processEvents();
  EXPECT_FALSE(M.GetIsRightAlign());
  List = dynamic_cast<TZuATestList*>(M.PaneList()->Content());
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->Header, std::vector<uint8_t>(131, 0x5A));

  // A file that is no layout: its name is said, the window keeps its arrangement.
  const fs::path Corrupt = Other / "broken.cfg";
  std::ofstream(Corrupt) << "not a layout";
  const std::vector<uint8_t> Arrangement = M.SaveLayout();
  const size_t Asked = Script.FMessages.size();
  M.LoadConfiguration(Corrupt.string(), false);
  ASSERT_EQ(Script.FMessages.size(), Asked + 1);
  EXPECT_NE(Script.FMessages.back().Request.Message.find(Corrupt.string()), std::string::npos);
  EXPECT_EQ(M.SaveLayout(), Arrangement);
  EXPECT_EQ(DockingManager, &M);

  // Deleting removes the companion even when the layout itself cannot go.
  const fs::path Stuck = Other / "stuck.cfg";
  fs::create_directories(Stuck / "inside");
  std::ofstream(Other / "stuck.bar") << "[COLUMNS]\n";
  Script.PushOpenFileAnswer(Stuck.string());
  Script.PushMessageAnswer(mrYes);
  M.DeleteConfiguration();
  EXPECT_FALSE(fs::exists(Other / "stuck.bar"));
  EXPECT_TRUE(fs::exists(Stuck));
  Script.PushOpenFileAnswer(Cfg.string());
  Script.PushMessageAnswer(mrYes);
  M.DeleteConfiguration();
  EXPECT_FALSE(fs::exists(Cfg));
  EXPECT_FALSE(fs::exists(Other / "mine.bar"));
  EXPECT_EQ(Script.FOpenFiles.back().Title, "Delete");
}
