/*
 * Drives the update notice and the About window with clicks and key presses, and checks what they
 * store, how they are laid out and which dialogs get registered. The forms are shown without a
 * modal loop, so each click takes effect before the next line runs. Stored values are read back
 * through a separate registry object rather than from the form. The configuration instance and the
 * engine switch are shared by the process, so the fixture resets them.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Lum/LumStRegIni.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuD/FormAbout.h"
#include "ZuD/ZuDOptionsInit.h"

namespace {

class AboutUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { TZuConfiguration::FreeInstance(); }
  void TearDown() override {
    // The switch set by a test captures a local counter by reference and must not outlive the
    // test.
    TFormAbout::SetEngineSwitch({});
    TZuConfiguration::FreeInstance();
  }
};

// The default of -99 keeps a missing value apart from a stored 0, which one check expects.
int32_t StoredInt(const char* Section, const char* Name) {
  TStRegIni Reg(TStRegIni::RICUser, false);
  return Reg.ReadInteger(std::string(C_ZuRegistryKey) + "\\" + Section, Name, -99);
}

}  // namespace

TEST_F(AboutUpdateTest, DontNotifyWritesTheIgnoredBuildAtOnce) {
  TFormUpdateAvailable Form(nullptr);
  Form.Initialize("<B>Build 4321</B> is available.<BR>It mends the search.", 4321, true);
  Form.show();
  LumUiSavePicture(&Form, "FormUpdateAvailable.png");
  Form.CheckDontNotify->click();
  EXPECT_EQ(StoredInt("WebTask", "CheckIgnoreBuild"), 4321);
  // Clearing the box again undoes nothing; a second click keeps the build.
  Form.CheckDontNotify->click();
  EXPECT_EQ(StoredInt("WebTask", "CheckIgnoreBuild"), 4321);
  Form.CheckDisable->click();
  EXPECT_EQ(StoredInt("Options", "CheckForUpdatesOnStartup"), 0);
}

TEST_F(AboutUpdateTest, TheNoticeFitsItsMessageAndTheManualCheckHasNoBoxes) {
  const std::string Short = "A new release is available.";
  const std::string Long = Short + std::string("<BR>More about it.").append("<BR>Line") +
                           "<BR>a<BR>b<BR>c<BR>d<BR>e<BR>f";
  TFormUpdateAvailable WithBoxes(nullptr), Manual(nullptr), Taller(nullptr);
  WithBoxes.Initialize(Short, 10, true);
  Manual.Initialize(Short, 0, false);
  Taller.Initialize(Long, 10, true);
  for (QWidget* W : {static_cast<QWidget*>(&WithBoxes), static_cast<QWidget*>(&Manual),
                     static_cast<QWidget*>(&Taller)})
    W->show();
  // Meaningful because the form is shown: a child of a hidden form would report false as well.
  EXPECT_FALSE(Manual.CheckDontNotify->isVisible());
  EXPECT_LT(Manual.height(), WithBoxes.height());
  EXPECT_GT(Taller.height(), WithBoxes.height());
  // The same margin below the message whatever its length.
  const int Below = WithBoxes.height() - WithBoxes.LabelMain->geometry().bottom();
  // Both bottoms are measured within their own form, so the difference is the space below the
  // text. It stays equal only if the form grows by as much as its label.
  EXPECT_EQ(Taller.height() - Taller.LabelMain->geometry().bottom(), Below);
  LumUiSavePicture(&Manual, "FormUpdateAvailableManual.png");
}

TEST_F(AboutUpdateTest, OnlyCtrlShiftBOpensTheEngineSwitch) {
  int Opened = 0;
  TFormAbout::SetEngineSwitch([&] { ++Opened; });
  TFormAbout Form(nullptr);
  Form.show();
  LumUiSavePicture(&Form, "FormAbout.png");
  // The keys go to a button rather than to the form, so the shortcut has to work while a child has
  // the focus. Either modifier alone must leave the count at 0.
  QTest::keyClick(Form.Button1, Qt::Key_B, Qt::ControlModifier);
  QTest::keyClick(Form.Button1, Qt::Key_B, Qt::ShiftModifier);
  EXPECT_EQ(Opened, 0);
  QTest::keyClick(Form.Button1, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Opened, 1);
  LumUiReleaseKeys(&Form);
  // Without a registered switch the key does nothing at all.
  TFormAbout::SetEngineSwitch({});
  QTest::keyClick(Form.Button1, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(Form.isVisible());
  LumUiReleaseKeys(&Form);
}

TEST_F(AboutUpdateTest, TheInitialiserRegistersEveryDialogByName) {
  // Empties the registry first, so the names found below can only come from the initializer.
  TCltDialogRegistry::Clear();
  InitializeZuDOptions();
  for (const char* Name : {"OpenCatalog", "DeleteCatalog", "RebuildCatalog", "RestoreCatalog",
                           "ImportCatalog", "Options", "LogViewer", "ReportProblem", "SendLogs",
                           "About"})
    EXPECT_TRUE(TCltDialogRegistry::IsRegistered(Name)) << Name;
  FinalizeZuDOptions();
  EXPECT_FALSE(TCltDialogRegistry::IsRegistered("Options"));
}
