#pragma once
#include <string>

#include <QDialog>

#include "Lum/LumDialogService.h"

class QLabel;
class QPushButton;

// "Check for Solution": asks the web service whether a solution is known for the error's
// signature and shows the answer under the error message. Main thread only.
class TLumErrorCheckForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLumErrorCheckForm(QWidget* Parent);

  // Creates the form, asks the service (the hourglass covers the call), shows the answer
  // modally and frees the form. A cancelled Internet check shows nothing.
  static void CreateAndShowModal(const TLumExceptionDialogRequest& Request);
  // Asks the service and fills the label; false when the user cancelled the Internet check.
  bool Initialize(const TLumExceptionDialogRequest& Request);
  // The label's text for the error message and the information text.
  static std::string InfoHtml(const std::string& Message, const std::string& InfoOnline);

  void ButtonSendClick();
  void LabelInfoOnlineAnchorClick();
  // Makes the form as tall as its text needs (never smaller than designed).
  void FitToText();

  QLabel* LabelInfoOnline = nullptr;
  QPushButton* ButtonSend = nullptr;
  QPushButton* ButtonClose = nullptr;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  TLumExceptionDialogRequest FRequest;
  int FFormDesignHeight = 0;
  int FLabelDesignHeight = 0;
  bool FFitted = false;
};

inline constexpr char C_LumNoSolutionInfo[] =
    "Currently there is no additional information about this problem.<br><br>Please send an "
    "error report. The information in it may help us resolve the problem.";
