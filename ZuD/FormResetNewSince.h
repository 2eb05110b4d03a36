#pragma once
#include <QDialog>

#include <exception>

class QCheckBox;
class QLabel;

// "Reset %s Active Mail": confirms taking the older correspondent and/or bulk-mail messages
// out of the Active Mail folder, and runs the reset.
class TFormResetNewSince : public QDialog {
  Q_OBJECT
 public:
  static constexpr int C_NewSinceFolderId = 25;

  explicit TFormResetNewSince(QWidget* Parent = nullptr);
  // The reference time (UTC: mail dated after it stays active) and what is reset; the check
  // box follows the option OnDeactivateMarkRead.
  void Initialize(double MruDateTime, bool bResetCorresp, bool bResetBulkMail);
  // Shows the dialog; "&Yes" runs the reset and the dialog ends with Accepted even when the
  // reset failed: that failure is raised after the dialog has closed.
  int ShowModal();

  QLabel* LabelText = nullptr;
  QCheckBox* CheckMarkRead = nullptr;

 private:
  void YesClick();

  double FMruDateTime = 0;
  bool FResetCorresp = false;
  bool FResetBulkMail = false;
  std::exception_ptr FFailure;
};
