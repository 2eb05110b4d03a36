/*
 * Checks how window placements, control values, show flags, column layouts and docking data travel
 * between TZuUIState and the per-user registry. The first test calls static helpers only: it feeds
 * stored texts to ApplyFormState and compares the placement that results. The others run on a
 * fixture that points the configuration at a temporary folder and drops the singletons, so that
 * values left by one test do not reach the next. Several write through TZuUIState and then read
 * the registry directly, which pins value names and kinds as well as the round trip.
 */
#include "Zu/ZuUIState.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "tests/Support/KfTestEnv.h"

namespace {

constexpr char C_UIState[] = "Software\\Morva Software\\KEP Vazo\\4.0\\UIState";
constexpr char C_Toolbars[] = "Software\\Morva Software\\KEP Vazo\\4.0\\Toolbars";
// Left, top, width and height: a form 400 wide can start at 1520 at the furthest.
const TrZuDesktopRect Desktop{0, 0, 1920, 1080};

}  // namespace

TEST(ZuFormState, AppliesTheStoredPlacementPartByPart) {
  struct Case {
    const char* Text;
    std::vector<TeZuRestore> Parts;
    TrZuFormPlacement Want;
    const char* Why;
  };
  const TrZuFormPlacement Start{100, 50, 400, 300, 0};
  // Parts are applied in the order listed, and each fit uses the size the form has at that moment.
  // For 1500, 900, 800, 600 with the position first, the start size of 400 by 300 lets 1500 stand
  // but lifts 900 to 780; the size then pulls the form back to 1120, 480.
  const Case Cases[] = {
      {"10, 20, 640, 480, 0, ", {zuRestoreSize, zuRestorePosition, zuRestoreWindowState},
       {10, 20, 640, 480, 0}, "everything"},
      {"", {zuRestoreSize, zuRestorePosition, zuRestoreWindowState}, {100, 50, 400, 300, 2},
       "nothing stored: bounds kept, maximised"},
      {"1900, 20, 400, 300, 0, ", {zuRestorePosition}, {1520, 20, 400, 300, 0},
       "moved back from the right edge"},
      {"10, 1000, 400, 300, 0, ", {zuRestorePosition}, {10, 780, 400, 300, 0},
       "moved back from the bottom edge"},
      {"-50, -10, 400, 300, 0, ", {zuRestorePosition}, {0, 0, 400, 300, 0},
       "not before the desktop's edges"},
      {"1900, 20, 2400, 300, 0, ", {zuRestoreSize, zuRestorePosition}, {0, 20, 1920, 300, 0},
       "wider than the desktop: as wide as the desktop, at its left edge"},
      {"1900, 20, 200, 300, 0, ", {zuRestorePosition, zuRestoreSize}, {1520, 20, 200, 300, 0},
       "a smaller size after the position: the form stays where it was fitted"},
      {"-1875, 0, 32767, 1100, 2, ", {zuRestorePosition, zuRestoreSize, zuRestoreWindowState},
       {0, 0, 1920, 1080, 2}, "a main window stretched by a long folder name comes back on the desktop"},
      {"1500, 900, 800, 600, 0, ", {zuRestorePosition, zuRestoreSize}, {1120, 480, 800, 600, 0},
       "a larger size after the position: moved back so that the whole form is on the desktop"},
      {"x, 20, 640, y, 1, ", {zuRestoreSize, zuRestorePosition, zuRestoreWindowState},
       {100, 20, 640, 300, 1}, "words that are no numbers are skipped"},
      {"10,20,640,480", {zuRestoreWindowState}, {100, 50, 400, 300, 2}, "no fifth word"},
      {"10, 20, 640, 480, 7, ", {zuRestoreWindowState}, {100, 50, 400, 300, 2},
       "an unknown state"},
  };
  for (const Case& C : Cases) {
    // ApplyFormState changes the placement in place, so each case needs its own copy of the start
    // values.
    TrZuFormPlacement Form = Start;
    TZuUIState::ApplyFormState(C.Text, C.Parts, Form, Desktop);
    EXPECT_EQ(Form, C.Want) << C.Why;
  }
  // FormStateText gets no desktop to fit against, so the -2 is written as it is. The text ends
  // with a comma and a blank.
  EXPECT_EQ(TZuUIState::FormStateText({1, -2, 300, 400, 2}), "1, -2, 300, 400, 2, ");
  // A desktop that does not start at 0 (a panel on the left or top, a screen left of the first).
  const TrZuDesktopRect Shifted{-1280, 40, 1280, 984};
  TrZuFormPlacement Form = Start;
  // The right edge is -1280 + 1280 = 0 and the bottom edge 40 + 984 = 1024, so the form lands at 0
  // - 640 = -640 and 1024 - 480 = 544. Taking the width for the right edge would leave -100
  // unchanged.
  TZuUIState::ApplyFormState("-100, 900, 640, 480, 0, ", std::vector<TeZuRestore>{zuRestoreSize, zuRestorePosition},
                             Form, Shifted);
  EXPECT_EQ(Form, (TrZuFormPlacement{-640, 544, 640, 480, 0})) << "fitted to the shifted desktop's far edges";
}

class ZuUIStateTest : public testing::Test {
 protected:
  // The variable changes before the cache and the singletons are dropped, so that whatever the
  // test loads next comes from the new folder.
  void SetUp() override {
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = Old;
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("uistate").c_str(), 1);
    TPlatRegistry::ResetCache();
    TZuUIState::FreeInstance();
    TZuConfiguration::FreeInstance();
  }
  // The singletons go while the temporary folder is still the configured one; the cache is dropped
  // last, once the old path is back.
  void TearDown() override {
    TZuUIState::FreeInstance();
    TZuConfiguration::FreeInstance();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }
  TZuUIState& UI() { return TZuUIState::Instance(); }
  // Stays empty when the variable was not set: getenv then returns null, which must not be
  // assigned to a string.
  std::string FOldConfigHome;
};

TEST_F(ZuUIStateTest, RemembersAndRestoresForms) {
  UI().RememberFormPlacement("FormMain", {30, 40, 800, 600, 0}, Desktop);
  EXPECT_EQ(UI().ReadFormState("FormMain"), "30, 40, 800, 600, 0, ");

  // Maximised now: the normal bounds stored before stay, with the new state.
  UI().RememberFormPlacement("FormMain", {0, 0, 1920, 1080, 2}, Desktop);
  EXPECT_EQ(UI().ReadFormState("FormMain"), "30, 40, 800, 600, 2, ");

  // Differs from the stored placement in all five fields, so none can match by having been left
  // alone.
  TrZuFormPlacement Form{5, 5, 100, 100, 0};
  UI().RestoreFormPlacement("FormMain", {zuRestoreSize, zuRestorePosition, zuRestoreWindowState},
                            Form, Desktop);
  EXPECT_EQ(Form, (TrZuFormPlacement{30, 40, 800, 600, 2}));

  // A form with nothing stored keeps its placement. The window state is not asked for here,
  // because ApplyFormState turns an empty text into state 2 for that part.
  TrZuFormPlacement Never{5, 6, 100, 200, 0};
  UI().RestoreFormPlacement("FormNever", {zuRestoreSize, zuRestorePosition}, Never, Desktop);
  EXPECT_EQ(Never, (TrZuFormPlacement{5, 6, 100, 200, 0}));
}

TEST_F(ZuUIStateTest, RemembersControlValuesByType) {
  // The value name is form, control and type code joined by dots, as in "FormFind.Depth.3". Depth
  // is written twice: the text "42" is converted to an integer and replaces the 3.
  UI().RememberControlValue("FormFind", "Depth", TLumRegIniValue::Integer(3), varInteger);
  UI().RememberControlValue("FormFind", "Case", TLumRegIniValue::Boolean(true), varBoolean);
  UI().RememberControlValue("FormFind", "Text", TLumRegIniValue::String("abc"), varString);
  UI().RememberControlValue("FormFind", "Depth", TLumRegIniValue::String("42"), varInteger);
  UI().RememberControlValue("FormFind", "Odd", TLumRegIniValue::Integer(1), 19);
  UI().RememberControlValue("FormFind", "Bad", TLumRegIniValue::String("no"), varInteger);

  EXPECT_TRUE(TPlatRegistry::ReadValue(prrCurrentUser, C_UIState, "FormFind.Depth.3"));
  EXPECT_FALSE(TPlatRegistry::ReadValue(prrCurrentUser, C_UIState, "FormFind.Odd.19"))
      << "another type code stores nothing";
  EXPECT_FALSE(TPlatRegistry::ReadValue(prrCurrentUser, C_UIState, "FormFind.Bad.3"))
      << "a value that is no integer is not stored";

  struct Case { const char* Control; int32_t Type; TLumRegIniValue Default, Want; const char* Why; };
  // The default counts only for a missing value of a supported type, and is converted to that type
  // first. Type 19 ignores its default of 9 and gives 0.
  const Case Cases[] = {
      {"Depth", varInteger, TLumRegIniValue::Integer(0), TLumRegIniValue::Integer(42), "integer"},
      {"Case", varBoolean, TLumRegIniValue::Boolean(false), TLumRegIniValue::Boolean(true),
       "boolean"},
      {"Text", varString, TLumRegIniValue::String(""), TLumRegIniValue::String("abc"), "text"},
      {"Missing", varInteger, TLumRegIniValue::String("7"), TLumRegIniValue::Integer(7),
       "the default converted to the type"},
      {"Missing", varString, TLumRegIniValue::Integer(5), TLumRegIniValue::String("5"),
       "an integer default of a text"},
      {"Odd", 19, TLumRegIniValue::Integer(9), TLumRegIniValue::Integer(0),
       "another type code gives 0"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(UI().RestoreControlValue("FormFind", C.Control, C.Type, C.Default), C.Want) << C.Why;
}

TEST_F(ZuUIStateTest, KeepsShowFlagsLayoutsAndDocking) {
  EXPECT_TRUE(UI().GetShowForm("TFormSearch")) << "shown unless stored otherwise";
  UI().SetShowForm("TFormSearch", false);
  EXPECT_FALSE(UI().GetShowForm("TFormSearch"));
  EXPECT_TRUE(TPlatRegistry::ReadValue(prrCurrentUser, C_UIState, "FormSearch.Show"))
      << "named after the class without its T";
  struct Case {
    const char* ClassName;
    const char* ValueName;
  };
  // Just one leading upper-case T is removed, so a class named only "T" leaves an empty form name
  // and the value ".Show".
  const Case Cases[] = {
      {"TFormLog", "FormLog.Show"},
      {"toolbox", "toolbox.Show"},  // only the upper-case prefix of the convention goes
      {"FormPlain", "FormPlain.Show"},
      {"T", ".Show"},
  };
  for (const Case& C : Cases) {
    UI().SetShowForm(C.ClassName, false);
    EXPECT_TRUE(TPlatRegistry::ReadValue(prrCurrentUser, C_UIState, C.ValueName)) << C.ClassName;
  }

  EXPECT_EQ(UI().GetDefaultColumns(), "");
  // All three texts are written before any is read back, so two settings sharing one value name
  // would show up.
  UI().SetDefaultColumns("Subject,From");
  UI().SetAttachColumns("Name,Size");
  UI().SetFilterBarConfig("f=1");
  EXPECT_EQ(UI().GetDefaultColumns(), "Subject,From");
  EXPECT_EQ(UI().GetAttachColumns(), "Name,Size");
  EXPECT_EQ(UI().GetFilterBarConfig(), "f=1");

  EXPECT_TRUE(UI().GetDockingConfig().empty());
  // The zero bytes inside and at the end would be lost if the layout were handled as
  // zero-terminated text.
  const std::vector<uint8_t> Layout{0, 1, 2, 0xFF, 0};
  UI().SetDockingConfig(Layout);
  EXPECT_EQ(UI().GetDockingConfig(), Layout);
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, C_UIState, "Docking")->Kind, prkBinary);
}

TEST_F(ZuUIStateTest, ResetForgetsWindowStateButNotTheOpenCatalogMark) {
  // This entry belongs to TZuConfiguration but lives in the same UIState key that ResetUIConfig
  // clears, which is why the reset has to write it back.
  TLumRegIniEntry& Aborted = TZuConfiguration::Instance().UIStateAborted();
  Aborted.SetAsBoolean(true);
  Aborted.Write();
  UI().SetDefaultColumns("Subject");
  UI().RememberFormPlacement("FormMain", {1, 2, 3, 4, 0}, Desktop);
  // The value sits in a subkey, so the KeyExists check below also proves that the reset removes
  // Toolbars together with what is beneath it.
  TPlatRegistry::WriteValue(prrCurrentUser, std::string(C_Toolbars) + "\\Main", "Row",
                            TPlatRegValue::Integer(1));

  UI().ResetUIConfig();

  EXPECT_EQ(UI().GetDefaultColumns(), "");
  EXPECT_EQ(UI().ReadFormState("FormMain"), "");
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, C_Toolbars));
  auto Stored = TPlatRegistry::ReadValue(prrCurrentUser, C_UIState, "Aborted");
  // ASSERT rather than EXPECT, because the next line dereferences Stored.
  ASSERT_TRUE(Stored) << "the mark of an open catalog is written back at once";
  EXPECT_EQ(Stored->Int, 1u);

  EXPECT_NO_THROW(UI().ResetUIConfig()) << "a second reset finds no Toolbars key";
}
