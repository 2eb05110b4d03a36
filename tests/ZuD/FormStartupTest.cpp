// The start-up forms offscreen, and the registrations the dialogs' initialiser makes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "Lum/LumDialogScript.h"
#include "Lum/LumMainThread.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUIState.h"
#include "Mdo/CltOutlookConfig.h"
#include "Platform/PlatRegistry.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuD/FormStartup.h"
#include "ZuD/ZuDInit.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {


// Runs the start-up forms offscreen against real configuration, UI state and registry objects. The
// fixture builds the globals anew for each test, while its static helpers set the add-in's
// registry key and play one scripted answer to the start-first notice. TearDown does not touch the
// registry, so a test that registers the add-in removes the key again as its last step.
class FormStartupTest : public testing::Test {
 protected:
  void SetUp() override {
    // TearDown undoes these in reverse order, so the configuration goes while the globals and the
    // main-thread object still exist.
    TLumMainThread::Initialize();
    InitializeZuGlobal();
    InitializeZuConfiguration();
  }
  void TearDown() override {
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    TLumMainThread::Finalize();
  }
  // The mail client's add-in as its registration leaves it; LoadBehavior nullopt: none.
  static void RegisterAddIn(std::optional<uint32_t> LoadBehavior) {
    const std::string Key = "Software\\Microsoft\\Office\\Outlook\\Addins\\CmdAddInKF.TCmdAddInKF";
    // Deleting first lets each call start from nothing: nullopt leaves no key at all, and a
    // LoadBehavior from an earlier call cannot survive.
    TPlatRegistry::DeleteKey(prrLocalMachine, Key);
    if (LoadBehavior)
      TPlatRegistry::WriteValue(prrLocalMachine, Key, "LoadBehavior", TPlatRegValue::Integer(*LoadBehavior));
  }
  static bool ShowFlag() { return TZuUIState::Instance().GetShowForm(TFormStartOutlookFirst::C_ClassName); }
  // Shows the notice the way the start-up does and answers it with Step; whether it appeared.
  static bool ShowNotice(const TModalScript::TStep& Step) {
    // The script must be in place before the modal call, which returns only once the notice is
    // closed. If no notice appears the step stays unused, StepsRun() is 0 and the result is false.
    TModalScript Modal({Step});
    TFormStartOutlookFirst::CreateAndShowModal();
    return Modal.StepsRun() == 1;
  }
};

}  // namespace

TEST_F(FormStartupTest, TheStartFirstNoticeAppearsOnlyWhereAClientThatLoadsTheAddInIsExpected) {
  const struct {
    std::optional<uint32_t> LoadBehavior;
    bool Shown;
    const char* Why;
  } Cases[] = {
      {std::nullopt, false, "the desktop's mailto: handler: nothing to start first"},
      {2, false, "the add-in is registered but not loaded at the client's start"},
      {3, true, "a client that loads the add-in is expected and not running"},
  };
  for (const auto& C : Cases) {
    RegisterAddIn(C.LoadBehavior);
    EXPECT_EQ(ShowNotice([](QWidget* D) { D->close(); }), C.Shown) << C.Why;
  }
  RegisterAddIn(std::nullopt);
}

// The steps build on each other: two launches answered with a plain OK keep the flag, a third with
// the box touched clears it, and a fourth must show nothing.
TEST_F(FormStartupTest, TheStartFirstNoticeAppearsUntilTheUserSilencesIt) {
  RegisterAddIn(3);
  EXPECT_TRUE(ShowFlag()) << "never stored: shown";
  int Shown = 0;
  // The second launch shows the notice only if OK in the first left the flag alone, so Shown ends
  // at 2.
  for (int Launch = 0; Launch < 2; ++Launch)
    Shown += ShowNotice([](QWidget* D) { static_cast<TFormStartOutlookFirst*>(D)->ButtonOK->click(); });
  EXPECT_EQ(Shown, 2);
  // Checking and clearing the box again before OK still silences the notice for good.
  EXPECT_TRUE(ShowNotice([](QWidget* D) {
    auto* Form = static_cast<TFormStartOutlookFirst*>(D);
    LumUiSavePicture(Form, "FormStartOutlookFirst.png");
    // The box is unchecked again when OK is clicked, so the outcome comes from its having been
    // changed, not from its final state.
    Form->CheckDoNotShow->setChecked(true);
    Form->CheckDoNotShow->setChecked(false);
    Form->ButtonOK->click();
  }));
  EXPECT_FALSE(ShowFlag());
  // Reads the same flag by its literal name, so a changed C_ClassName, under which a stored choice
  // would no longer be found, fails here.
  EXPECT_FALSE(TZuUIState::Instance().GetShowForm("TFormStartOutlookFirst"));
  // The step is there to close the notice should it appear after all; otherwise the modal call
  // would wait for an answer.
  TModalScript Never({[](QWidget* D) { D->close(); }});
  TFormStartOutlookFirst::CreateAndShowModal();
  EXPECT_EQ(Never.StepsRun(), 0u) << "silenced";
  RegisterAddIn(std::nullopt);
}

TEST_F(FormStartupTest, EscapeCountsAsOKButTheCloseBoxWritesNothing) {
  struct Case {
    const char* How;
    std::function<void(TFormStartOutlookFirst*)> Close;
    bool bWritten;
  };
  const Case Cases[] = {
      {"OK", [](TFormStartOutlookFirst* F) { F->ButtonOK->click(); }, true},
      {"Escape",
       [](TFormStartOutlookFirst* F) {
         // sendEvent() delivers at once and does not take ownership, so the event can live on the
         // stack and the form has handled it before the checks below.
         QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(F, &Esc);
       },
       true},
      {"close box", [](TFormStartOutlookFirst* F) { F->close(); }, false},
  };
  for (const Case& C : Cases) {
    // Stored as false before the form is made, because the box must start out showing the stored
    // option. A true left by the case before would also hide whether this way of closing wrote
    // anything.
    Configuration->OptionsOnOutlookStartup().SetAsBoolean(false);
    Configuration->Write();
    TFormStartOutlookFirst Form;
    Form.show();
    EXPECT_FALSE(Form.CheckOnOutlookStartup->isChecked()) << C.How;
    EXPECT_EQ(Form.CheckOnOutlookStartup->text(), "&Start KEP Vazo when Outlook starts");
    Form.CheckOnOutlookStartup->setChecked(true);
    C.Close(&Form);
    EXPECT_FALSE(Form.isVisible()) << C.How;
    EXPECT_EQ(Configuration->OptionsOnOutlookStartup().AsBoolean(), C.bWritten) << C.How;
  }
}

TEST_F(FormStartupTest, TheOtherNoticesShowTheirTexts) {
  TFormBadConfig Bad("");
  Bad.show();
  EXPECT_NE(Bad.LabelTop->text().indexOf("In order for KEP Vazo to work"), -1);
  LumUiSavePicture(&Bad, "FormBadConfig.png");
  // This form is never shown, so its label must be filled on construction, with the markup kept as
  // given.
  TFormBadConfig WithMessage("The mail client is <B>not configured</B>.");
  EXPECT_EQ(WithMessage.LabelErrorMessage->text(), "The mail client is <B>not configured</B>.");

  EXPECT_EQ(TFormSplash::Instance(), nullptr);
  // With no splash up this must do nothing, so progress can be reported whether or not one exists.
  TFormSplash::ShowState("nothing to show it on");
  TFormSplash::CreateAndShow();
  ASSERT_NE(TFormSplash::Instance(), nullptr);
  EXPECT_EQ(TFormSplash::Instance()->LabelState->text(), "Initializing...");
  {
    // Centred on the screen, then up by 105 pixels at 96 dpi and left by 40.
    QScreen* Screen = QGuiApplication::primaryScreen();
    const QRect Frame = TFormSplash::Instance()->frameGeometry();
    // Scales with the screen: 105 pixels at 96 dpi, 131 at 120 dpi (131.25 cut down).
    const int Up = int(Screen->logicalDotsPerInch() * 105 / 96);
    // Adding the shift back should land on the screen's centre, so Off is zero but for rounding.
    // One pixel on each axis gives a manhattanLength() of 2, the most allowed.
    const QPoint Off = Frame.center() + QPoint(40, Up) - Screen->availableGeometry().center();
    EXPECT_LE(Off.manhattanLength(), 2) << Off.x() << "," << Off.y() << " (rounding of the halves only)";
    EXPECT_TRUE(TFormSplash::Instance()->isVisible());
  }
  TFormSplash::ShowState("Opening catalog...");
  EXPECT_EQ(TFormSplash::Instance()->LabelState->text(), "Opening catalog...");
  LumUiSavePicture(TFormSplash::Instance(), "FormSplash.png");
  TFormSplash::CloseAndFree();
  EXPECT_EQ(TFormSplash::Instance(), nullptr);
  // A second close finds no instance and must do nothing.
  TFormSplash::CloseAndFree();

  TFormCommand Command;
  EXPECT_EQ(Command.size(), QSize(205, 20));
}

TEST_F(FormStartupTest, TheInitialiserRegistersTheDialogsAndTakesThemBack) {
  // Emptied first, so the names found below can only come from InitializeZuD().
  TCltDialogRegistry::Clear();
  InitializeZuD();
  EXPECT_TRUE(TCltDialogRegistry::IsRegistered("NewCatalog"));
  EXPECT_TRUE(TCltDialogRegistry::IsRegistered("YourAddresses"));
  FinalizeZuD();
  EXPECT_FALSE(TCltDialogRegistry::IsRegistered("NewCatalog"));
  EXPECT_FALSE(TCltDialogRegistry::IsRegistered("YourAddresses"));
}

TEST_F(FormStartupTest, DoNotChangeLeavesTheDefaultMailProgram) {
  // Declared before the form that is given it, so it is destroyed after the form.
  TCltOutlookConfig Config;
  TFormNotDefaultClient Form(Config);
  Form.show();
  LumUiSavePicture(&Form, "FormNotDefaultClient.png");
  EXPECT_EQ(Form.windowTitle(), "Palvik Email Organizer");
  Form.ButtonCancel->click();
  EXPECT_EQ(Form.result(), QDialog::Rejected);
}
