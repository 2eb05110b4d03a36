// The error box of a mail-client action that failed (no program opens what the action handed to
// the desktop): the box is shown while the action's wait runs, and must answer the keys and the
// click a person closes it with, as the window system delivers them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>

#include "Lum/LumMainThread.h"
#include "Lum/Ui/LumExceptionForm.h"
#include "Lum/Ui/LumUi.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Outlook/PlatOutlookClient.h"
#include "Zu/ZuUserKeys.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/CltThread.h"
#include "ZuC/Ui/CltOutlookUi.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Platform/PlatTestOpener.h"

namespace {

class CltOutlookErrorBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    // The program's main-thread wiring: a worker's request to show the box reaches the event
    // loop of the wait, where the box runs its own loop.
    InitializeLumUi();
    InitializeCltOutlookUi();
    TCltThread::SetSleep([](int32_t) {});
    WriteMapiTestProfile("Boxes", {TMapiTestProfileStore(FStore.Root().string(), "Personal", true)});
    TPlatMapiProfile P;
    std::string Error;
    ASSERT_TRUE(TPlatMapiProfile::Load("Boxes", P, Error)) << Error;
    FGuid = P.FStores[0].Guid;
    FStoreId = TPlatMapiEntryId::Store(FGuid);
    TCltOutlook::SetProfileName("Boxes");
    // The stand-in as the program has it: the desktop is reached through the opener in PATH.
    TPlatOutlookClient::SetInstance(std::make_unique<TPlatOutlookMaildirClient>());
  }
  void TearDown() override {
    TCltOutlook::Terminate();
    FinalizeCltOutlookUi();
    TCltOutlook::SetProfileName("");
    TPlatOutlookClient::SetInstance(nullptr);
    TCltThread::SetSleep(nullptr);
    TZuUserKeys::FreeInstance();
  }

  std::string AddMessage(const std::string& Unique, const std::string& Text) {
    FStore.AddMessage("", Unique, Text, "S");
    return TPlatMapiEntryId::Message(FGuid, Unique);
  }

  static size_t CountOf(const std::string& Text, const std::string& Part) {
    size_t N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) ++N;
    return N;
  }

  TMapiTestStore FStore{"clt-outlook-box"};
  GUID FGuid;
  std::string FStoreId;
};

}  // namespace

TEST_F(CltOutlookErrorBoxTest, TheBoxOfAFailedActionClosesOnReturnEscapeAndAClickOnOk) {
  const std::string Id = AddMessage("1700000001.M1P1.test",
                                    "From: Carol <carol@example.org>\nTo: ann@example.org, dave@example.org\n"
                                    "Subject: Plans\nMessage-ID: <m1@example.org>\n\nShall we?\n");
  struct TAction {
    TeZuEditAction Action;
    const char* Name;
    std::string What;  // what the box says could not be opened
    std::string Mark;  // a part of the target, which the opener's reason quotes once
  } Actions[] = {
      {zuEditReply, "Reply", "the new message", "mailto:carol@example.org?subject=Re%3A%20Plans"},
      {zuEditReplyAll, "Reply All", "the new message", "mailto:carol@example.org?cc=dave@example.org"},
      {zuEditForward, "Forward", "the new message", "/Draft-"},
      {zuEditOpenPhase2, "Open", "the message", "/Message-"},
  };
  struct TCloser {
    const char* How;
    std::function<void(TLumExceptionForm* Box)> Close;
  } Closers[] = {
      {"Return", [](TLumExceptionForm* Box) { QTest::keyClick(Box->windowHandle(), Qt::Key_Return); }},
      {"Escape", [](TLumExceptionForm* Box) { QTest::keyClick(Box->windowHandle(), Qt::Key_Escape); }},
      {"a click on OK", [](TLumExceptionForm* Box) { QTest::mouseClick(Box->ButtonOk, Qt::LeftButton); }},
  };
  TPlatTestOpener Opener("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  for (const TAction& A : Actions) {
    for (const TCloser& C : Closers) {
      const std::string Case = std::string(A.Name) + ", closed with " + C.How;
      bool Closed = false;
      std::string Text;
      TModalScript Person({[&](QWidget* Dialog) {
        auto* Box = qobject_cast<TLumExceptionForm*>(Dialog);
        ASSERT_NE(Box, nullptr) << Case << ": " << Dialog->metaObject()->className();
        Text = Box->MemoMessage->toPlainText().toStdString();
        C.Close(Box);
        Closed = !Box->isVisible();
        // A box the input did not reach is closed here, so the test fails instead of waiting.
        if (!Closed) Box->done(QDialog::Rejected);
      }});
      EXPECT_FALSE(TCltOutlook::EditItem(FStoreId, Id, A.Action, "")) << Case;
      EXPECT_TRUE(Person.Finished()) << Case << ": no error box was shown";
      EXPECT_TRUE(Closed) << Case << ": the box did not answer";
      EXPECT_NE(Text.find("No program could open " + A.What + ": xdg-open: no method available for opening '"),
                std::string::npos)
          << Case << ": " << Text;
      EXPECT_EQ(CountOf(Text, A.Mark), 1u) << Case << ": the target once, in the opener's words: " << Text;
    }
  }
}
