/*
 * Drives the tray notification path from a new-mail event to the pop-up window, with the delay
 * timer stepped by hand. NewMail stores a sender under the message id and passes the event to the
 * manager, whose summary reader looks the id up again. Firing the manual timer then lets the
 * manager show the collected lines. The other tests use a TCltTrayPopup of their own, without a
 * manager, to check sizes, sliding and text. Configuration, work area function and summary reader
 * are process-wide, so the fixture sets them before each test and clears them afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Lum/Ui/LumTrayIcon.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltTrayManager.h"
#include "ZuC/Ui/CltTrayPopup.h"
#include "ZuC/Ui/CltTrayUi.h"
#include "ZuS/Srv/ZuEvent.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Sets an option as the options dialog does: the value is written, then read back.
void SetOption(TLumRegIniEntry& Entry, bool Value) {
  Entry.SetAsBoolean(Value);
  Entry.Write();
}

// QRect counts inclusively, so bottom() is 739 and right() is 1023 here; the position checks add 1
// to get the edges 740 and 1024.
const QRect C_WorkArea(0, 0, 1024, 740);

class TCltTrayUiTest : public testing::Test {
 protected:
  void SetUp() override {
    // The configuration is dropped before the directory is switched and the registry cache is
    // reset before Instance() is called again, so the options set below belong to the temporary
    // directory and not to an earlier test.
    TZuConfiguration::FreeInstance();
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    FOldConfigHome = Old ? Old : "";
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("trayui-config").c_str(), 1);
    TPlatRegistry::ResetCache();
    TCltTrayPopup::SetWorkAreaFunc([] { return C_WorkArea; });
    TZuConfiguration& C = TZuConfiguration::Instance();
    SetOption(C.NotifyIconCorresp(), true);
    SetOption(C.NotifyDisablePopup(), false);
    SetOption(C.NotifyDisableSounds(), false);
  }
  void TearDown() override {
    // The manager goes before the Ui it was built on, the reverse of StartManager, and before
    // FNames, which the reader reaches through the captured fixture.
    FManager.reset();
    FinalizeCltTrayUi();
    TCltTrayManager::SetSummaryReader(nullptr);
    TCltTrayPopup::SetWorkAreaFunc(nullptr);
    TZuConfiguration::FreeInstance();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
    QApplication::processEvents();
  }

  // The Ui's icon, pop-up and sounds, with a manual delay timer so the test steps the delay.
  void StartManager() {
    InitializeCltTrayUi();
    TCltTrayManager::SetSummaryReader([this](const TrZuCid& Cid, TrCltTraySummary& Out) {
      auto It = FNames.find(Cid.MessageId);
      // False tells the manager that there is no summary for this id; only ids passed to NewMail
      // have one.
      if (It == FNames.end()) return false;
      Out.CombinedNames = It->second;
      Out.MailClass = zuMailClassCorresp;
      return true;
    });
    FManager = std::make_unique<TCltTrayManager>(nullptr, "Work");
    auto Manual = std::make_unique<TCltTrayManualTimer>();
    // The manager owns the timer from here on, so FTimer is a borrowed pointer that is valid only
    // until FManager is reset.
    FTimer = Manual.get();
    Manual->OnTimer = [this] { FManager->DelayTimerTimer(); };
    FManager->FDelayTimer = std::move(Manual);
  }
  void NewMail(int32_t Id, const std::u16string& Sender) {
    // The name must be stored before the event is handled, because the reader finds it only
    // through this map.
    FNames[Id] = Sender;
    TZuNewMailEvent E;
    E.MessageCid = BuildCid(zuMessageCid, 0, {0, Id, 0});
    FManager->HandleNewMailEvents(E);
  }
  TCltTrayPopup& Popup() { return *static_cast<TCltTrayPopup*>(FManager->FPopupWindow.get()); }
  static void FinishSlide(TCltTrayPopup& P) {
    // The bound turns a slide that never ends into a failed position check instead of a hang.
    for (int I = 0; I < 1000 && P.SlideStep(); ++I) {
    }
  }

  std::unique_ptr<TCltTrayManager> FManager;
  TCltTrayManualTimer* FTimer = nullptr;
  std::map<int32_t, std::u16string> FNames;
  std::string FOldConfigHome;
};

}  // namespace

TEST_F(TCltTrayUiTest, TwoMessagesOfOneSenderShowOneLineWithTheCountWithoutATray) {
  ASSERT_FALSE(TLumTrayIcon::IsSystemTrayAvailable()) << "the offscreen platform has no tray";
  StartManager();  // the icon stays out of the missing tray, without an error
  NewMail(7, u"Ann Smith");
  NewMail(8, u"Ann Smith");
  EXPECT_EQ(Popup().Window(), nullptr) << "no window before the delay needs one";
  ASSERT_TRUE(FTimer->Fire());
  TCltTrayWindow* W = Popup().Window();
  ASSERT_NE(W, nullptr);
  EXPECT_TRUE(W->isVisible());
  const std::string Html = W->FLabelMain->HTMLText();
  EXPECT_NE(Html.find(">Ann Smith</A> (2)"), std::string::npos) << Html;
  EXPECT_NE(Html.find("href=\"8\""), std::string::npos) << "linked to the later message";
  EXPECT_EQ(Html.find("<BR>"), std::string::npos) << "one line";
  FinishSlide(Popup());
  EXPECT_EQ(W->y() + W->height(), C_WorkArea.bottom() + 1);
  // The window keeps 5 pixels from the right edge, so its right side is at 1023 + 1 - 5 = 1019,
  // while its lower side touches 740.
  EXPECT_EQ(W->x() + W->width(), C_WorkArea.right() + 1 - 5);
  EXPECT_TRUE(W->FTimer.isActive());
  LumUiSavePicture(W, "CltTrayPopup.png");

  // The link of the line reaches the manager as the message id; the close button forgets.
  W->FLabelMain->FOnAnchorClick("8");
  W->FLabelClose->FOnAnchorClick("close");
  EXPECT_FALSE(W->isVisible());
  EXPECT_FALSE(FManager->FCorrespList.HasMessages());
}

TEST_F(TCltTrayUiTest, PopupSizesFromItsLabelsAndSlidesOnlyByWhatItGained) {
  TCltTrayPopup P(nullptr);
  std::vector<std::string> Links;
  P.OnAnchorClick = [&](const std::string& L) { Links.push_back(L); };
  P.Show("<A href=\"1\">One</A>");
  TCltTrayWindow* W = P.Window();
  ASSERT_NE(W, nullptr);
  EXPECT_TRUE(P.Sliding()) << "the first showing starts below the work area";
  EXPECT_FALSE(W->FTimer.isActive()) << "the display time starts once in place";
  FinishSlide(P);
  EXPECT_EQ(W->width(), W->FLabelTitle->width() + 56);
  EXPECT_EQ(W->height(), W->FLabelMain->y() + W->FLabelMain->height() + 20);
  const int Top = W->y();

  // Shown again while up: no move, and the display time starts again.
  P.Show("<A href=\"2\">Two</A>");
  EXPECT_FALSE(P.Sliding());
  EXPECT_EQ(W->y(), Top);
  EXPECT_TRUE(W->FTimer.isActive());

  // After a hide, two more lines slide up by their height only.
  P.Hide();
  EXPECT_FALSE(W->isVisible());
  EXPECT_FALSE(W->FTimer.isActive());
  P.Show("<A href=\"3\">Three</A><BR>Four<BR>Five");
  // Top belongs to the one-line window standing on the lower edge, so 740 - Top is its height.
  // With Top at 640 and a new height of 130, Gained is 30 and the slide must end at 610.
  const int Gained = W->height() - (C_WorkArea.bottom() + 1 - Top);
  EXPECT_GT(Gained, 0);
  FinishSlide(P);
  EXPECT_EQ(W->y(), Top - Gained);

  // The display time ends once per showing.
  W->TimerTimer();
  // Exactly one entry also shows that neither the repeated Show nor the Hide above reported
  // anything.
  EXPECT_EQ(Links, std::vector<std::string>{"timer"});
  EXPECT_FALSE(W->FTimer.isActive());
}

TEST_F(TCltTrayUiTest, SenderNamesAreShortenedAndShownLiterally) {
  TCltTrayPopup P(nullptr);
  EXPECT_EQ(Utf16ToUtf8(P.GetDisplayString("Tom & Jerry <tj>", "")),
            "Tom &amp; Jerry &lt;tj&gt;");
  const std::string Long(300, 'W');
  const std::string Short = Utf16ToUtf8(P.GetDisplayString(Long, " (12)"));
  ASSERT_GE(Short.size(), 3u);
  EXPECT_LT(Short.size(), Long.size());
  // The result ends in the dots, so the count passed as second argument is not part of the
  // returned text.
  EXPECT_EQ(Short.substr(Short.size() - 3), "...");
}
