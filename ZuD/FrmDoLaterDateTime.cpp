/*
 * Asks for the date and time until which an item is snoozed and returns it in UTC. The dialog
 * opens at 08:00 tomorrow, OkClick lets only a later moment than now through, and
 * GetFilterDoLaterDateTime converts the accepted local value. Dates travel as a double: whole days
 * since day zero plus the fraction of the day.
 */
#include "ZuD/FrmDoLaterDateTime.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Lum/LumDialogService.h"
#include "Lum/LumUrl.h"
#include "Zu/ZuConfiguration.h"
#include "ZuD/ZuDSnooze.h"

namespace {

constexpr int C_HelpContext = 10;
// Days from the catalog's day zero (1899-12-30) to the Julian day number's.
constexpr qint64 C_JulianDayOfDayZero = 2415019;

// Sizes outside 6 to 48, and a setting that cannot be read, give 8, so the dialog stays legible
// and still opens.
int PaneFontSize() {
  try {
    const int32_t Size = TZuConfiguration::Instance().KepPaneFontDef().AsInteger();
    return Size >= 6 && Size <= 48 ? Size : 8;
  } catch (...) {
    return 8;
  }
}

}  // namespace

TSnoozeTimeEdit::TSnoozeTimeEdit(QWidget* Parent) : QTimeEdit(Parent) {}

void TSnoozeTimeEdit::stepBy(int Steps) {
  const QTime T = time();
  // The step is computed on minutes since midnight: 08:00 goes in as 480, and a result of 510
  // would show 08:30. The result must lie in 0 to 1439 to form a valid time.
  const int Minutes = ZuDSnoozeStep(T.hour() * 60 + T.minute(), Steps);
  setTime(QTime(Minutes / 60, Minutes % 60, 0));
}

TFrmDoLaterDateTime::TFrmDoLaterDateTime(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FrmDoLaterDateTime");
  setWindowTitle("Snooze item until...");
  // The dialog follows the reading pane's font size (8 is the designed size).
  QFont F = font();
  // A pane size of 8 leaves the font unchanged; 12 enlarges it by half.
  F.setPointSizeF(F.pointSizeF() * PaneFontSize() / 8.0);
  setFont(F);
  QFont Bold = F;
  Bold.setBold(true);
  LabelDate = new QLabel("Date: ", this);
  LabelTime = new QLabel("Time: ", this);
  DTPickDate = new QDateEdit(this);
  DTPickDate->setObjectName("DTPickDate");
  DTPickDate->setDisplayFormat("dd-MMM-yyyy");
  DTPickDate->setCalendarPopup(true);
  DTPickDate->setFont(Bold);
  DTPickDate->setDate(QDate::currentDate().addDays(1));
  DTPickTime = new TSnoozeTimeEdit(this);
  DTPickTime->setObjectName("DTPickTime");
  DTPickTime->setDisplayFormat("HH:mm");
  DTPickTime->setFont(Bold);
  DTPickTime->setTime(QTime(8, 0));
  auto* Grid = new QGridLayout;
  Grid->addWidget(LabelDate, 0, 0);
  Grid->addWidget(DTPickDate, 0, 1);
  Grid->addWidget(LabelTime, 1, 0);
  Grid->addWidget(DTPickTime, 1, 1);
  auto* Buttons = new QDialogButtonBox(this);
  QPushButton* Ok = Buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  Ok->setObjectName("ButtonOK");
  Ok->setDefault(true);
  Buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("ButtonCancel");
  QPushButton* Help = Buttons->addButton("Help", QDialogButtonBox::HelpRole);
  Help->setObjectName("ButtonHelp");
  // OK goes through OkClick instead of straight to accept, so a refused time keeps the dialog
  // open.
  connect(Ok, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(Help, &QPushButton::clicked, this, [] {
    // The help service is optional; without one the button does nothing.
    if (auto Show = TLumUrl::Services().ShowHelp) Show(C_HelpContext);
  });
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Grid);
  Layout->addWidget(Buttons);
}

double TFrmDoLaterDateTime::LocalDateTime() const {
  const QTime T = DTPickTime->time();
  // 1 January 1900 at 06:00 has Julian day 2415021, giving 2 days, plus 21600 / 86400 = 0.25, so
  // 2.25.
  return double(DTPickDate->date().toJulianDay() - C_JulianDayOfDayZero) +
         (T.hour() * 3600 + T.minute() * 60 + T.second()) / 86400.0;
}

void TFrmDoLaterDateTime::OkClick() {
  const QDateTime Chosen(DTPickDate->date(), QTime(DTPickTime->time().hour(), DTPickTime->time().minute(),
                                                   DTPickTime->time().second()));
  // The current moment itself is refused too; at 08:00:20, today's 08:00 is already past.
  if (Chosen <= QDateTime::currentDateTime()) {
    TLumDialogService::MessageDlg("You cannot set a date/time before now.", mtError, {mbOK});
    return;
  }
  accept();
}

bool GetFilterDoLaterDateTime(double& UtcDateTime) {
  TFrmDoLaterDateTime Form(QApplication::activeWindow());
  const bool bOk = Form.exec() == QDialog::Accepted;
  // The result is written even after Cancel, so callers must test the return value before using
  // it.
  UtcDateTime = ZuDSnoozeLocalToUtc(Form.LocalDateTime());
  return bOk;
}
