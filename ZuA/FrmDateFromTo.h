#pragma once
#include <QDialog>

class QDateEdit;
class QLabel;
class QPushButton;

// The date filter's small dialog: a from and a to date. The values are local date-times (days
// since 1899-12-30); the pickers change the dates and keep each value's time of day. OK
// refuses a from date later than the to date ("Wrong date entered.") and stays open. Main
// thread only.
class TFrmDateFromTo : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmDateFromTo(QWidget* Parent = nullptr);

  // Shows the dialog with the two values; afterwards both hold the dialog's values, whatever
  // the outcome. True when the user confirmed.
  static bool GetFilterDateFromTo(double& DateFrom, double& DateTo);

  void SetValues(double DateFrom, double DateTo);
  double DateFrom() const;
  double DateTo() const;

  QLabel* LabelFrom = nullptr;
  QLabel* LabelTo = nullptr;
  QDateEdit* DTPickFrom = nullptr;
  QDateEdit* DTPickTo = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;

 private:
  void OKClick();

  double FTimeFrom = 0;
  double FTimeTo = 0;
};
