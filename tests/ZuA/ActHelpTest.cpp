// The Help menu on a plain main window, offscreen, with the program's own fillers of its seams:
// F1, Quick Start and What's This reach the help viewer through the program's help link, and
// the update check asks the web service (a fake one here) and shows its answer, or says that no
// service is set up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumUrl.h"
#include "Lum/LumWebService.h"
#include "Platform/PlatRegistry.h"
#include "Prj/VobRoServer/VobHttpChannel.h"
#include "Prj/VobRoServer/VobRoClient.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActHelp.h"
#include "ZuA/ActMenus.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltWebTask.h"
#include "ZuD/FormAbout.h"
#include "ZuD/ZuDOptionsInit.h"
#include "app/KfCommandSeams.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

// The service as the check sees it: a newer release or none, or a failure of the call.
class TFakeUpdateService : public IVobService {
 public:
  bool CheckForSolution(const std::string&, int32_t, int32_t, std::string&) override { return false; }
  bool CheckForUpdate(int32_t, int32_t, std::string&) override { return false; }
  bool CheckForUpdate2(int32_t ProductId, int32_t, int32_t& ReleaseBuild, std::string& ReleaseMessage) override {
    // Counting comes first so that a call that then throws is counted too; the failing case
    // expects one call.
    ++*FCalls;
    EXPECT_EQ(ProductId, 5);
    if (!FFailure.empty()) throw EVobServiceError(FFailure);
    ReleaseBuild = FAvailable ? 4400 : 0;
    ReleaseMessage = FMessage;
    return FAvailable;
  }
  TeVobFixStatus ReportError(const std::string&, const std::string&, const std::string&, int32_t, int32_t, int32_t,
                             const std::string&, int32_t, int32_t, const std::string&, const std::string&,
                             const std::string&, const std::string&, const std::string&, std::string&) override {
    return vobNotFixed;
  }
  bool FAvailable = false;
  std::string FMessage;
  std::string FFailure;
  // Shared with the test because the check owns the service and may destroy it before the count is
  // read. It starts out null and must be set before the first call.
  std::shared_ptr<int> FCalls;
};

class ActHelpTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatRegistry::ResetCache();
    InitializeZuGlobal();
    InitializeZuConfiguration();
    TCltDialogRegistry::Clear();
    // The present services are kept and just ShowHelp is replaced. The replacement captures the
    // fixture, so TearDown has to put the saved set back before the fixture goes.
    FSavedUrls = TLumUrl::Services();
    TLumUrlServices Urls = FSavedUrls;
    Urls.ShowHelp = [this](int Context) { FHelp.push_back(Context); };
    TLumUrl::SetServices(Urls);
  }
  void TearDown() override {
    // The window and its menus go while the configuration and globals they were built on still
    // exist.
    FWindow.reset();
    KfUnregisterCommandSeams();
    FinalizeZuDOptions();
    TCltWebTask::SetServiceFactory(nullptr);
    TVobRoClient::SetConnectedQuery({});
    TLumUrl::SetServices(FSavedUrls);
    TCltDialogRegistry::Clear();
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    // Initializing again after the finalize leaves new globals for whichever test runs next in
    // this process.
    InitializeZuGlobal();
    TPlatRegistry::ResetCache();
  }
  void Build() {
    FWindow = std::make_unique<QMainWindow>();
    FWindow->resize(900, 600);
    auto* Central = new QWidget;
    FPlain = new QLineEdit(Central);
    FPlain->setObjectName("NoTopic");
    auto* Group = new QWidget(Central);
    // The topic sits on the parent, not on the edit inside it, so What's This has to look up the
    // parent chain to find 61. The other edit is given no topic, nor is its parent.
    Group->setProperty("HelpContext", 61);
    Group->move(0, 60);
    FWithTopic = new QLineEdit(Group);
    FWindow->setCentralWidget(Central);
    FMenus = new TActMenus(FWindow.get());
    FMenus->ConfigureActionsAndMenus();
    FWindow->show();
    // Focus and key events depend on the active window, and pending events are processed so that
    // the window is shown and active before a test sends keys.
    QApplication::setActiveWindow(FWindow.get());
    QApplication::processEvents();
  }
  static void SetServiceUrl(const std::string& Url) {
    auto& E = TZuConfiguration::Instance().WebTaskServiceUrl();
    E.SetAsString(Url);
    E.Write();
  }

  TLumUrlServices FSavedUrls;
  std::vector<int> FHelp;
  std::unique_ptr<QMainWindow> FWindow;
  TActMenus* FMenus = nullptr;
  QLineEdit* FPlain = nullptr;
  QLineEdit* FWithTopic = nullptr;
};

}  // namespace

TEST_F(ActHelpTest, HelpCommandsOpenTheirTopicsThroughTheHelpViewer) {
  Build();
  struct Case {
    const char* What;
    std::function<void()> Do;
    std::vector<int> Topics;
  };
  const Case Cases[] = {
      {"F1 outside the Search view", [this] { QTest::keyClick(FWindow.get(), Qt::Key_F1); }, {12}},
      {"Quick Start", [] { Actions->Find("MHelpGettingStarted")->Execute(); }, {18}},
      {"What's This on a control inside a part with a topic",
       [this] {
         FWithTopic->setFocus();
         QTest::keyClick(FWithTopic, Qt::Key_F1, Qt::ShiftModifier);
       },
       {61}},
      {"What's This on a control without a topic: the viewer's start page",
       [this] {
         FPlain->setFocus();
         QTest::keyClick(FPlain, Qt::Key_F1, Qt::ShiftModifier);
       },
       {0}},
  };
  for (const Case& C : Cases) {
    // Emptied for each case, so the comparison also shows that the viewer opened once and no more.
    FHelp.clear();
    C.Do();
    EXPECT_EQ(FHelp, C.Topics) << C.What;
  }
  LumUiReleaseKeys(FWindow.get());
}

TEST_F(ActHelpTest, TheUpdateCheckAsksTheServiceAndShowsItsAnswer) {
  InitializeZuDOptions();
  struct Case {
    const char* Why;
    bool bRegistered;        // the program's start-up filled the check
    const char* ServiceUrl;  // WebTask "ServiceUrl"
    bool bConnected;         // a network interface is up
    bool bAvailable;
    const char* Failure;     // the service call fails with this
    int Calls;               // calls of the service
    const char* Said;        // the message box's text (a part of it), "" for none
    bool bNotice;            // the update notice was shown
  };
  const Case Cases[] = {
      {"no check registered", false, "https://updates.example.org", true, false, "", 0,
       "The check for updates is not available.", false},
      {"no service address: said so, nothing sent", true, "", true, false, "", 0,
       "The web service is not set up", false},
      {"a newer release: the notice with its message", true, "https://updates.example.org", true, true, "", 1, "",
       true},
      {"no newer release", true, "https://updates.example.org", true, false, "", 1, "No updates are available.",
       false},
      {"no connection and the user declines to connect: nothing more", true, "https://updates.example.org", false,
       false, "", 0, "You must be connected to the Internet", false},
      {"the service fails: its reason in a warning", true, "https://updates.example.org", true, false,
       "The service is down.", 1, "The service is down.", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    if (C.bRegistered)
      KfRegisterCommandSeams();
    else
      KfUnregisterCommandSeams();
    // The setting is written to the configuration, so it is set in every case, even to the empty
    // address; otherwise the last case's address would carry over.
    SetServiceUrl(C.ServiceUrl);
    // The query refers to this round's case; the next round replaces it, and TearDown clears it
    // after the last.
    TVobRoClient::SetConnectedQuery([&C] { return C.bConnected; });
    auto Calls = std::make_shared<int>(0);
    // Each call of the factory builds a service of its own, and they add to the one counter of
    // this case.
    TCltWebTask::SetServiceFactory([&C, Calls] {
      auto Service = std::make_unique<TFakeUpdateService>();
      Service->FAvailable = C.bAvailable;
      Service->FMessage = C.bAvailable ? "<B>Build 4400</B> mends the search." : "";
      Service->FFailure = C.Failure;
      Service->FCalls = Calls;
      return std::unique_ptr<IVobService>(std::move(Service));
    });
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrCancel);  // the connection question, when asked
    QString Notice;
    // Starts as true so that the check below fails if the notice was never examined.
    bool bBoxes = true;
    // Runs while CheckForUpdate has a modal dialog open. It reads the text if the dialog is the
    // update notice and closes the dialog either way, since the call below would not return
    // otherwise.
    TModalScript Modal({[&](QWidget* Dialog) {
      if (auto* Form = qobject_cast<TFormUpdateAvailable*>(Dialog)) {
        Notice = Form->LabelMain->text();
        bBoxes = Form->CheckDontNotify->isVisible() || Form->CheckDisable->isVisible();
      }
      Dialog->close();
    }});
    TActHelp::CheckForUpdate();
    EXPECT_EQ(*Calls, C.Calls);
    const auto Messages = Script.Messages();
    // An empty Said means no box at all; otherwise exactly one box must hold the text, so a second
    // warning fails the case too.
    if (*C.Said) {
      ASSERT_EQ(Messages.size(), 1u);
      EXPECT_NE(Messages[0].Request.Message.find(C.Said), std::string::npos) << Messages[0].Request.Message;
    } else {
      EXPECT_TRUE(Messages.empty()) << Messages.front().Request.Message;
    }
    // Notice is filled in the modal script alone, so an empty text means that the update form did
    // not appear.
    EXPECT_EQ(!Notice.isEmpty(), C.bNotice);
    if (C.bNotice) {
      EXPECT_EQ(Notice, "<B>Build 4400</B> mends the search.");
      EXPECT_FALSE(bBoxes) << "the manual check's notice has no do-not-notify choices";
    }
    // A dialog left open would stay modal into the next case.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}
