// The options dialog's neighbours as the program fills them (KfRegisterCommandSeams) over the
// real command registry and view filter, offscreen: "Font..." runs the View menu's Plain Text
// Font command, and a new filter colour makes the filter commands announce both filters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDialog>
#include <QMainWindow>
#include <QPushButton>

#include <memory>
#include <string>

#include "Lum/LumDialogScript.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActFilter.h"
#include "ZuA/ActFilterLogic.h"
#include "ZuA/ActMenus.h"
#include "ZuD/FormOptions.h"
#include "app/KfCommandSeams.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

class OptionsSeamsTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatRegistry::ResetCache();
    InitializeZuGlobal();
    InitializeZuConfiguration();
    InitializeActFilter();
    FWindow = std::make_unique<QMainWindow>();
    FWindow->setCentralWidget(new QWidget);
    FMenus = new TActMenus(FWindow.get());
    FMenus->ConfigureActionsAndMenus();
    KfRegisterCommandSeams();
    FForm = std::make_unique<TFormOptions>(nullptr);
    FForm->Initialize(nullptr, dlgOptionsTabDefault);
    FForm->show();
  }
  void TearDown() override {
    FForm.reset();
    KfUnregisterCommandSeams();
    FWindow.reset();
    FinalizeActFilter();
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    InitializeZuGlobal();
    TPlatRegistry::ResetCache();
  }

  TLumDialogScript FScript;
  std::unique_ptr<QMainWindow> FWindow;
  TActMenus* FMenus = nullptr;
  std::unique_ptr<TFormOptions> FForm;
};

}  // namespace

TEST_F(OptionsSeamsTest, PlainTextFontRunsTheViewCommandsFontDialog) {
  bool bFontDialog = false;
  TModalScript Modal({[&](QWidget* Dialog) {
    bFontDialog = qobject_cast<QFontDialog*>(Dialog) != nullptr;
    Dialog->close();
  }});
  FForm->ButtonPlainTextFont->click();
  EXPECT_TRUE(Modal.Finished()) << "no dialog opened";
  EXPECT_TRUE(bFontDialog);
}

TEST_F(OptionsSeamsTest, ANewFilterColourMakesTheFilterCommandsAnnounceTheFilters) {
  // A filter switched on again owes the other kind of view its refresh until the next
  // announcement pays it.
  TActFilterLogic& Filter = TActFilterLogic::Instance();
  Filter.SetEnabled(true);
  Filter.SetWasDisabled(true);
  FForm->ComboFilterBackgroundColor->SelectColor(0x00FFFF);
  FForm->ButtonApplyColor->click();
  EXPECT_FALSE(Filter.WasDisabled()) << "the filter commands announced nothing";
}
