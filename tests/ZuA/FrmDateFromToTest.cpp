// The date filter's dialog offscreen, answered as a person would: a from date after the to
// date is refused and the dialog stays open; OK gives the dates with their times of day kept.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <string>

#include "Lum/LumTimestamp.h"
#include "ZuA/FrmDateFromTo.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

// Builds the double that the dialog call takes. S starts zeroed, so seconds and milliseconds stay
// 0, and leaving out h and m gives midnight.
double LocalDate(int Y, int M, int D, int h = 0, int m = 0) {
  SYSTEMTIME S{};
  S.wYear = uint16_t(Y);
  S.wMonth = uint16_t(M);
  S.wDay = uint16_t(D);
  S.wHour = uint16_t(h);
  S.wMinute = uint16_t(m);
  return TLumTimestamp::SystemTimeToDateTime(S);
}

// A wrong or null widget is recorded as a failure but does not stop the test, so each step must
// check for null before it uses the result.
TFrmDateFromTo* Form(QWidget* W) {
  auto* F = qobject_cast<TFrmDateFromTo*>(W);
  EXPECT_NE(F, nullptr) << (W ? W->metaObject()->className() : "no dialog");
  return F;
}

}  // namespace

TEST(FrmDateFromToTest, AFromDateAfterTheToDateIsRefusedAndTheDialogStaysOpen) {
  std::string Refusal;
  bool bStillOpen = false;
  // The steps follow the order in which modals come up: the dialog, the refusal's box, then the
  // same dialog again. The captured locals carry what the steps saw to the checks after the call.
  TModalScript Script({
      [&](QWidget* W) {
        TFrmDateFromTo* F = Form(W);
        if (!F) return;
        EXPECT_EQ(F->windowTitle().toStdString(), "Date filter from ... to ...");
        EXPECT_EQ(F->LabelFrom->text().toStdString(), "Date from");
        EXPECT_EQ(F->LabelTo->text().toStdString(), "Date to");
        EXPECT_EQ(F->DTPickFrom->date(), QDate(2026, 11, 10));
        EXPECT_EQ(F->DTPickTo->date(), QDate(2026, 12, 10));
        F->grab().save(QString(KEPFIND_TEST_PICTURE_DIR) + "/DateFromTo.png");
        // One day past the to date of 10 December, so the coming OK must be refused.
        F->DTPickFrom->setDate(QDate(2026, 12, 11));
        // After this step returns: the refusal's box is a modal of its own for the next step.
        QTimer::singleShot(0, F->ButtonOK, &QPushButton::click);
      },
      [&](QWidget* Box) {
        // Without a "Message" label Refusal stays empty, and the text comparison at the end fails.
        if (auto* L = Box->findChild<QLabel*>("Message")) Refusal = L->text().toStdString();
        Box->close();
      },
      [&](QWidget* W) {
        TFrmDateFromTo* F = Form(W);
        if (!F) return;
        bStillOpen = F->isVisible();
        EXPECT_EQ(F->DTPickFrom->date(), QDate(2026, 12, 11)) << "the values stay as they were";
        // 1 December lies before 10 December, so this OK is accepted and the call can return.
        F->DTPickFrom->setDate(QDate(2026, 12, 1));
        F->ButtonOK->click();
      },
  });
  double From = LocalDate(2026, 11, 10);
  // Only the to date has a time other than midnight, so it alone shows whether the time survives
  // the date-only edits.
  double To = LocalDate(2026, 12, 10, 15, 30);
  EXPECT_TRUE(TFrmDateFromTo::GetFilterDateFromTo(From, To));
  EXPECT_TRUE(Script.Finished());
  EXPECT_EQ(Refusal, "Wrong date entered.");
  EXPECT_TRUE(bStillOpen);
  EXPECT_DOUBLE_EQ(From, LocalDate(2026, 12, 1));
  EXPECT_NEAR(To, LocalDate(2026, 12, 10, 15, 30), 1e-9) << "the time of day is kept";
}

TEST(FrmDateFromToTest, CancelAnswersFalseYetHandsBackTheDialogsValues) {
  TModalScript Script({[&](QWidget* W) {
    TFrmDateFromTo* F = Form(W);
    if (!F) return;
    F->DTPickTo->setDate(QDate(2026, 12, 8));
    F->ButtonCancel->click();
  }});
  double From = LocalDate(2026, 11, 10);
  double To = LocalDate(2026, 12, 10, 15, 30);
  // Both arguments are read and written: after a false answer To holds 8 December, still at 15:30.
  // A caller that needs its old values must keep copies.
  EXPECT_FALSE(TFrmDateFromTo::GetFilterDateFromTo(From, To));
  EXPECT_TRUE(Script.Finished());
  EXPECT_NEAR(To, LocalDate(2026, 12, 8, 15, 30), 1e-9);
}
