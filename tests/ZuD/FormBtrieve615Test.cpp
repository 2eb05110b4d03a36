// The engine switch dialog, offscreen, driven as a person would with scripted answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "Lum/LumDialogScript.h"
#include "Lum/Ui/LumUi.h"
#include "ZuD/FormBtrieve615.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Fixture that runs the dialog on two scratch folders, one as the program folder and one as the
// engine's backup. A test fills them with Touch, puts a TLumDialogScript on the stack before
// opening the dialog, clicks a button, then checks the recorded message requests, the folder
// listings and whether the dialog is still visible.
class FormBtrieve615Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The binary's one application object, unless another suite made it already.
    if (!QApplication::instance()) {
      // Qt keeps referring to argc and argv for as long as the application object lives, so these
      // are static rather than locals of this function.
      static int Argc = 1;
      static char Arg0[] = "ZuDTests";
      static char* Argv[] = {Arg0, nullptr};
      // Not deleted here, so the application object stays valid for suites that run later in the
      // same binary.
      static QApplication* App = new QApplication(Argc, Argv);
      (void)App;
    }
  }
  void SetUp() override {
    ProgramFolder = KfTestEnv::MakeTempDir("program");
    // Only the path is formed here. The Btrieve-615 folder itself appears when a test calls Touch
    // on it, which lets the first test run without one.
    BackupFolder = KfTestEnv::MakeTempDir("data") / "Btrieve-615";
  }

  static void Touch(const fs::path& Folder, std::initializer_list<const char*> Names) {
    fs::create_directories(Folder);
    for (const char* N : Names) std::ofstream(Folder / N) << "engine";
  }
  // Names only, so a rename shows up but changed contents would not. With the error_code a missing
  // folder gives an empty list instead of an exception, and sorting is needed because directory
  // iteration has no fixed order.
  static std::vector<std::string> Files(const fs::path& Folder) {
    std::vector<std::string> Names;
    std::error_code Ec;
    for (const auto& E : fs::directory_iterator(Folder, Ec)) Names.push_back(E.path().filename());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  std::unique_ptr<TFormBtrieve615> Open() {
    auto Form = std::make_unique<TFormBtrieve615>(nullptr, ProgramFolder.string(),
                                                  BackupFolder.string());
    Form->show();
    return Form;
  }

  fs::path ProgramFolder, BackupFolder;
};

TEST_F(FormBtrieve615Test, WithoutTheBackupFolderTheEngineIsNotOnTheMachine) {
  Touch(ProgramFolder, {"W32mkde.exe", "W32mkrc.dll", "Wbtrv32.dll"});
  TLumDialogScript Script;
  auto Form = Open();
  QTest::mouseClick(Form->BtnActivateBtr615, Qt::LeftButton);
  // ASSERT stops the test here when no message came, before the next line indexes the list.
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_EQ(Script.FMessages[0].Request.Message,
            "Btrieve 6.15 not on your machine.<BR>Please contact Morva Support.")
      << "even with the active files in the program folder";
  EXPECT_EQ(Script.FMessages[0].Request.Kind, mtWarning);
  EXPECT_FALSE(Form->isVisible()) << "the dialog closes";
}

TEST_F(FormBtrieve615Test, WithTheActiveFilesItSaysSoWithoutAsking) {
  // One file is enough to make the backup folder exist. The three names without the trailing x in
  // the program folder are what should count as active.
  Touch(BackupFolder, {"W32mkdex.exe"});
  Touch(ProgramFolder, {"W32mkde.exe", "W32mkrc.dll", "Wbtrv32.dll"});
  TLumDialogScript Script;
  auto Form = Open();
  QTest::mouseClick(Form->BtnActivateBtr615, Qt::LeftButton);
  ASSERT_EQ(Script.FMessages.size(), 1u) << "no question";
  EXPECT_EQ(Script.FMessages[0].Request.Message, "Btrieve 6.15 already active.");
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(FormBtrieve615Test, CancelInEitherQuestionLeavesEveryFileAndTheDialogOpen) {
  Touch(BackupFolder, {"W32mkdex.exe", "W32mkrcx.dll", "Wbtrv32x.dll"});
  // A mixed set, one name with the x and one without, so neither button may treat its work as
  // already done and both have to ask.
  Touch(ProgramFolder, {"W32mkdex.exe", "W32mkrc.dll"});
  const auto Before = Files(ProgramFolder);
  const auto BackupBefore = Files(BackupFolder);
  for (QPushButton* TFormBtrieve615::*Button :
       {&TFormBtrieve615::BtnActivateBtr615, &TFormBtrieve615::BtnDeactivateBtr615}) {
    // Script and dialog are new for each button, so the count of one message below belongs to this
    // click alone.
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrCancel);
    auto Form = Open();
    QTest::mouseClick((*Form).*Button, Qt::LeftButton);
    ASSERT_EQ(Script.FMessages.size(), 1u);
    EXPECT_EQ(Script.FMessages[0].Request.Kind, mtConfirmation);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Files(ProgramFolder), Before);
    EXPECT_EQ(Files(BackupFolder), BackupBefore);
  }
}

TEST_F(FormBtrieve615Test, AConfirmedSwitchReportsThatItCannotBeDone) {
  Touch(BackupFolder, {"W32mkdex.exe", "W32mkrcx.dll", "Wbtrv32x.dll"});
  Touch(ProgramFolder, {"W32mkdex.exe", "W32mkrcx.dll", "Wbtrv32x.dll"});
  const auto Before = Files(ProgramFolder);
  struct Case { QPushButton* TFormBtrieve615::*Button; const char* Prefix; };
  for (const Case& C : {Case{&TFormBtrieve615::BtnActivateBtr615, "Activation NOT succesful: "},
                        Case{&TFormBtrieve615::BtnDeactivateBtr615, "Deactivation NOT succesful: "}}) {
    TLumDialogScript Script;
    // Answers the confirmation, which is message 0; the failure report then follows as message 1.
    Script.PushMessageAnswer(mrOk);
    auto Form = Open();
    QTest::mouseClick((*Form).*C.Button, Qt::LeftButton);
    ASSERT_EQ(Script.FMessages.size(), 2u) << C.Prefix;
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(Script.FMessages[1].Request.Message.rfind(C.Prefix, 0), 0u)
        << Script.FMessages[1].Request.Message;
    EXPECT_NE(Script.FMessages[1].Request.Message.find("runas"), std::string::npos);
    EXPECT_EQ(Files(ProgramFolder), Before) << "no file moved";
    EXPECT_TRUE(Form->isVisible()) << "the failure leaves the dialog open";
  }
  // The command the original ran: the three renames back, in the table's order.
  TFormBtrieve615 Form(nullptr, ProgramFolder.string(), BackupFolder.string());
  // Each rename takes a quoted full path first and a bare file name second, because the Windows
  // rename command accepts no path in its target.
  const std::string P = ProgramFolder.string() + "/";
  EXPECT_EQ(Form.ActivateCommand(), "/c rename \"" + P + "W32mkdex.exe\" W32mkde.exe & rename \"" +
                                        P + "W32mkrcx.dll\" W32mkrc.dll & rename \"" + P +
                                        "Wbtrv32x.dll\" Wbtrv32.dll");
}

TEST_F(FormBtrieve615Test, EscapeClosesAndAPictureIsKept) {
  auto Form = Open();
  // Lets the shown dialog finish its pending layout and paint events before it is grabbed.
  QApplication::processEvents();
  const QString Dir = QString::fromStdString(
#ifdef KEPFIND_TEST_PICTURE_DIR
      KEPFIND_TEST_PICTURE_DIR
#else
      fs::temp_directory_path().string()
#endif
  );
  EXPECT_TRUE(Form->grab().save(Dir + "/FormBtrieve615.png"));
  EXPECT_EQ(Form->windowTitle(), "Activate/Deactivate Btrieve 6.15");
  QTest::keyClick(Form.get(), Qt::Key_Escape);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->result(), QDialog::Rejected);
}

}  // namespace
