#pragma once
#include <QDateEdit>
#include <QDialog>
#include <QTimeEdit>

class QLabel;

// The snooze dialog's time box: its arrows step by quarter hours, while typed minutes stay as
// typed (08:14 is kept; an arrow then moves it to 08:15 or 08:00).
class TSnoozeTimeEdit : public QTimeEdit {
  Q_OBJECT
 public:
  explicit TSnoozeTimeEdit(QWidget* Parent = nullptr);
  void stepBy(int Steps) override;

 protected:
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
};

// "Snooze item until...": the date and time until which the selected messages are snoozed.
// Opens at tomorrow 08:00; OK refuses a moment that is not later than now ("You cannot set a
// date/time before now.") and the dialog stays open.
class TFrmDoLaterDateTime : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmDoLaterDateTime(QWidget* Parent = nullptr);

  // The chosen moment as a local date-time (days since 1899-12-30).
  double LocalDateTime() const;

  QDateEdit* DTPickDate = nullptr;
  TSnoozeTimeEdit* DTPickTime = nullptr;
  QLabel* LabelDate = nullptr;
  QLabel* LabelTime = nullptr;

 private:
  void OkClick();
};

// Shows the snooze dialog modally; true when the user confirmed. UtcDateTime receives the
// chosen moment in UTC (days since 1899-12-30), also when the dialog was cancelled (callers
// ignore it then).
bool GetFilterDoLaterDateTime(double& UtcDateTime);
