/*
 * Drives the progress form with scripted requests and a clock set by hand. A request reports
 * through FProgressNotify, which leads to the form; the form refreshes its labels and bar when
 * enough ticks have passed and writes its answer into the cancel argument. RunModal and
 * ProcessShowProgress wrap the request's run, showing the form for its length, and hand back a
 * failure of the request. Tests that call RunModal directly must connect the callback themselves
 * first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <initializer_list>

#include "Lum/LumException.h"
#include "ZuS/Srv/Ui/FormTxnProgress.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

// A request whose whole run is a function of the test (it never reaches a catalog).
class TTxnScripted : public TTxn {
 public:
  explicit TTxnScripted(std::function<void(TTxnScripted&)> Body) : FBody(std::move(Body)) {
    FCanShowProgress = true;
  }
  // As ProcessShowProgress sets it, for tests that run the form directly.
  void UseFormCallback() { FProgressNotify = TxnProgressNotify; }
  void Process(TZuSession*, TeZuEventMode eMode) override {
    FModeSeen = eMode;
    FBody(*this);
  }
  void ProcessServer(TSrvSession*) override {}
  // The callback as the request calls it.
  TeZuCancel Notify(int32_t Total, float Count, TeZuCancel eCancel = zuCancelDisabled) {
    FProgressNotify(Total, Count, "Working", eCancel);
    return eCancel;
  }
  TeZuEventMode FModeSeen = zuDeferredEvents;

 private:
  std::function<void(TTxnScripted&)> FBody;
};

std::string Text(QLabel* Label) { return Label->text().toStdString(); }

class FormTxnProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    FForm = std::make_unique<TFormTxnProgress>();
    // The form reads FTick through this function, so a test moves time by changing the field and
    // does not depend on the real clock.
    FForm->SetTickCount([this] { return FTick; });
  }
  void TearDown() override { FForm.reset(); }
  std::unique_ptr<TFormTxnProgress> FForm;
  uint32_t FTick = 100000;
};

}  // namespace

TEST_F(FormTxnProgressTest, RegistersItselfWhileItLives) {
  EXPECT_EQ(FormTxnProgress(), FForm.get());
  FForm.reset();
  EXPECT_EQ(FormTxnProgress(), nullptr);
}

TEST_F(FormTxnProgressTest, CountsAndRefreshesAtMostEvery200Ms) {
  TeZuCancel Cancel = zuCancelDisabled;
  FForm->Notify(10, 3, "Filing", Cancel);
  EXPECT_EQ(Text(FForm->LabelCount), "3 of 10");
  EXPECT_EQ(Text(FForm->LabelMessage), "Filing");
  EXPECT_EQ(FForm->ProgressBar->value(), 30);
  struct TCase {
    uint32_t Advance;
    float Count;
    const char* Expected;
    const char* Why;
  };
  // The advances add up from the last refresh: 100, 200, then 201 ms, where the text changes. A
  // refresh starts the distance anew, so the last step lies just 10 ms after the one at 100 %.
  const TCase Cases[] = {
      {100, 5, "3 of 10", "100 ms later: not refreshed"},
      {100, 6, "3 of 10", "200 ms after the refresh: not yet"},
      {1, 7, "7 of 10", "201 ms after it"},
      {10, 10, "10 of 10", "100 % always refreshes"},
      {10, 9.9f, "10 of 10", "soon after: not refreshed"},
  };
  for (const TCase& C : Cases) {
    FTick += C.Advance;
    FForm->Notify(10, C.Count, "Filing", Cancel);
    EXPECT_EQ(Text(FForm->LabelCount), C.Expected) << C.Why;
  }
  // The tick count wraps: the distance is taken in 32 bits.
  FTick = 0xFFFFFF00u;
  FForm->Notify(10, 1, "Filing", Cancel);
  FTick = 0x00000050u;  // 0x150 ms later
  // 0x50 less 0xFFFFFF00 wraps to 0x150, which is 336 ms and past the limit of 200; a wider signed
  // type would give a negative distance.
  FForm->Notify(10, 2, "Filing", Cancel);
  EXPECT_EQ(Text(FForm->LabelCount), "2 of 10");
}

TEST_F(FormTxnProgressTest, WithoutATotalCountsWhatWasProcessed) {
  TeZuCancel Cancel = zuCancelDisabled;
  // A total of 0 means unknown: there is no share to show, so the bar is disabled, and the count
  // is cut to 42, not rounded to 43.
  FForm->Notify(0, 42.7f, "Reading", Cancel);
  EXPECT_EQ(Text(FForm->LabelCount), "42 processed");
  EXPECT_FALSE(FForm->ProgressBar->isEnabled());
  EXPECT_EQ(FForm->ProgressBar->value(), 0);
  FTick += 1000;
  // A negative total does not count as unknown. -5 is shown as it is, and the share of 3 in it,
  // -60 %, leaves the bar at 0.
  FForm->Notify(-5, 3, "Reading", Cancel);
  EXPECT_EQ(Text(FForm->LabelCount), "3 of -5");
  EXPECT_TRUE(FForm->ProgressBar->isEnabled());
  EXPECT_EQ(FForm->ProgressBar->value(), 0);
}

TEST_F(FormTxnProgressTest, CancelButtonCancelsARequestThatAllowsIt) {
  TeZuCancel Seen = zuCancelDisabled;
  bool bButtonEnabled = false;
  TTxnScripted Txn([&](TTxnScripted& T) {
    // The click reaches the form while the request refreshes it.
    QMetaObject::invokeMethod(FForm->ButtonCancel, "click", Qt::QueuedConnection);
    // Ends at the first notification that answers zuCancelled; 50 is a limit that keeps a lost
    // click from looping for ever.
    for (int I = 1; I <= 50 && Seen != zuCancelled; ++I) {
      FTick += 300;
      Seen = T.Notify(50, float(I), zuCancelEnabled);
      bButtonEnabled = FForm->ButtonCancel->isEnabled();
    }
  });
  Txn.UseFormCallback();
  std::exception_ptr Failure;
  // A cancel is no failure: RunModal returns false and leaves Failure empty.
  EXPECT_FALSE(FForm->RunModal(Txn, nullptr, zuDeferredEvents, Failure));
  EXPECT_FALSE(Failure);
  EXPECT_EQ(Seen, zuCancelled);
  EXPECT_TRUE(bButtonEnabled);
  // Deferred events were asked for; RunModal runs the request with immediate ones all the same.
  EXPECT_EQ(Txn.FModeSeen, zuImmediateEvents);
  EXPECT_FALSE(FForm->isVisible());
}

TEST_F(FormTxnProgressTest, EarlierClickIsNotReportedToARequestThatCannotCancel) {
  // Both start at the opposite of what is expected, so a body that never ran would fail the test.
  TeZuCancel Seen = zuCancelEnabled;
  bool bButtonEnabled = true;
  TTxnScripted Txn([&](TTxnScripted& T) {
    FForm->FCancel = true;  // pressed before
    FTick += 300;
    Seen = T.Notify(10, 1, zuCancelDisabled);
    bButtonEnabled = FForm->ButtonCancel->isEnabled();
  });
  Txn.UseFormCallback();
  std::exception_ptr Failure;
  FForm->RunModal(Txn, nullptr, zuImmediateEvents, Failure);
  EXPECT_EQ(Seen, zuCancelDisabled);
  EXPECT_FALSE(bButtonEnabled);
}

TEST_F(FormTxnProgressTest, RequestsThatCanShowProgressRunUnderTheForm) {
  bool bRanUnderForm = false;
  TTxnScripted Txn([&](TTxnScripted& T) {
    bRanUnderForm = FForm->isVisible() && T.FProgressForm == FForm.get();
    FTick += 300;
    T.Notify(2, 2);
  });
  Txn.ProcessShowProgress(nullptr, zuDeferredEvents);
  EXPECT_TRUE(bRanUnderForm);
  EXPECT_EQ(Text(FForm->LabelCount), "2 of 2");
  // The callback is connected just for the run and taken off again after it.
  EXPECT_FALSE(Txn.FProgressNotify);
}

TEST_F(FormTxnProgressTest, FailureIsShownAndStillReachesTheCaller) {
  TTxnScripted Txn([&](TTxnScripted&) { throw ELumError("The store is gone."); });
  // The user closes the error the form shows. (The progress form may come and go before the
  // script looks, so each step closes only the error dialog.)
  bool bErrorShown = false;
  auto CloseError = [&](QWidget* Dialog) {
    if (std::string(Dialog->metaObject()->className()) != "TLumExceptionForm") return;
    bErrorShown = true;
    Dialog->close();
  };
  TModalScript Script({CloseError, CloseError});
  // The form has already shown the message, so the caller gets EAbort in place of the ELumError.
  EXPECT_THROW(Txn.ProcessShowProgress(nullptr, zuImmediateEvents), EAbort);
  EXPECT_TRUE(bErrorShown);
  EXPECT_FALSE(FForm->isVisible());
}

TEST_F(FormTxnProgressTest, Picture) {
  FForm->show();
  TeZuCancel Cancel = zuCancelEnabled;
  FForm->Notify(240, 96, "Synchronizing Inbox...", Cancel);
  QApplication::processEvents();
  // What the picture shows: the step, the count, a bar two fifths full and a live Cancel.
  EXPECT_EQ(Text(FForm->LabelMessage), "Synchronizing Inbox...");
  EXPECT_EQ(Text(FForm->LabelCount), "96 of 240");
  EXPECT_EQ(FForm->ProgressBar->value(), 40);
  EXPECT_TRUE(FForm->ProgressBar->isEnabled());
  EXPECT_TRUE(FForm->ButtonCancel->isVisible());
  EXPECT_TRUE(FForm->ButtonCancel->isEnabled());
  for (QWidget* Part : std::initializer_list<QWidget*>{FForm->LabelMessage, FForm->LabelCount,
                                                       FForm->ProgressBar, FForm->ButtonCancel})
    EXPECT_TRUE(FForm->rect().contains(Part->mapTo(FForm.get(), Part->rect().bottomRight())))
        << Part->objectName().toStdString() << " lies outside the form";
  const QImage Picture = FForm->grab().toImage();
  ASSERT_FALSE(Picture.isNull());
  bool bDrawn = false;  // more than one colour: the form painted its parts
  // Compares with the corner pixel and stops at the first that differs; a form that painted
  // nothing would have one colour throughout.
  for (int Y = 0; Y < Picture.height() && !bDrawn; ++Y)
    for (int X = 0; X < Picture.width() && !bDrawn; ++X)
      bDrawn = Picture.pixel(X, Y) != Picture.pixel(0, 0);
  EXPECT_TRUE(bDrawn);
  LumUiSavePicture(FForm.get(), "FormTxnProgress.png");
  FForm->hide();
}
