// The filter bar through the program's own start-up and close: the main window's first show
// restores UIState "FilterBar" (a damaged value neither stops the start nor reaches it), and
// closing the window writes the filter back.
#include <gtest/gtest.h>

#include <QApplication>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUIState.h"
#include "ZuA/ActFilter.h"
#include "ZuA/KepFormMain.h"
#include "ZuC/CltCatalog.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "tests/ZuA/ZuAMainFormTest.h"
#include "tests/ZuA/ZuATestContents.h"

namespace {

class ActFilterStartupTest : public TZuAMainFormTest {
 protected:
  ActFilterStartupTest() : TZuAMainFormTest("filter") {}
  void SetUp() override {
    TZuAMainFormTest::SetUp();
    StartEngine();
    InitializeActFilter();
    SetRunParameters();
  }
  void TearDown() override {
    FinalizeActFilter();
    TZuAMainFormTest::TearDown();
  }

  static std::string ErrorLog() {
    std::ifstream In(TLumEnvironment::Instance().FErrorLog);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
};

size_t Occurrences(const std::string& Text, const std::string& What) {
  size_t N = 0;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) ++N;
  return N;
}

}  // namespace

TEST_F(ActFilterStartupTest, ADamagedFilterBarStartsTheProgramWithTheFilterOffAndClosingWritesItBack) {
  TLumDialogScript Script;
  TZuATestFactories Factories;
  TZuUIState::Instance().SetFilterBarConfig("<filter><enabled>1</enabled><status>x</status></filter>");
  TActFilterLogic& Filter = TActFilterLogic::Instance();
  // The log is the process's: tests run before this one in the same binary may have written.
  const size_t Logged = Occurrences(ErrorLog(), "UIState FilterBar");
  {
    TKepFormMain Window;
    ASSERT_TRUE(ShowUntilStarted(Window));
    ASSERT_NE(Catalog, nullptr);
    EXPECT_EQ(Catalog->OpenState(), zuCatalogOpen) << "the start went on";
    EXPECT_FALSE(Filter.Enabled());
    EXPECT_FALSE(Filter.AreFiltersSet());
    EXPECT_EQ(Occurrences(ErrorLog(), "UIState FilterBar"), Logged + 1);

    // What the user sets while the program runs is what the close keeps.
    Filter.SetStatusFlags({zuIsUnread});
    Filter.SetAgeInDays(7);
    Filter.SetAgeText(u"1 week");
    Window.close();
  }
  EXPECT_EQ(TZuUIState::Instance().GetFilterBarConfig(),
            "<?xml version=\"1.0\"?><filter><enabled>1</enabled><status>1</status><age>7</age>"
            "<age_text>1 week</age_text></filter>");

  // The next start restores it.
  Filter.Reset();
  {
    TKepFormMain Window;
    ASSERT_TRUE(ShowUntilStarted(Window));
    EXPECT_TRUE(Filter.Enabled());
    EXPECT_EQ(Filter.StatusFlags(), TteZuStatusFlags{zuIsUnread});
    EXPECT_EQ(Filter.AgeInDays(), 7);
    Window.close();
  }
  EXPECT_EQ(Occurrences(ErrorLog(), "UIState FilterBar"), Logged + 1) << "a good value logs nothing";
}
