#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "Lum/LumDialogService.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTextEdit;
class TLumSupportInfo;

// "Send Error Report": asks how bad the error is, what the user did, and whether the maker may
// contact them, then sends the report through the registered web service and shows its answer.
// Main thread only.
class TLumErrorSendForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLumErrorSendForm(QWidget* Parent);
  ~TLumErrorSendForm() override;

  // Creates the form for the exception, shows it modally and frees it.
  static void CreateAndShowModal(const TLumExceptionDialogRequest& Request);
  // Shows lists of report lines in the report viewer under the report's header.
  static void ViewErrorReport(const std::vector<std::vector<std::string>>& Lists);

  void Initialize(const TLumExceptionDialogRequest& Request);

  // 1 when "Yes" is checked, else track-bar maximum + 2 - position (6 "Low" to 2 "High").
  int32_t Severity() const;
  // "Critical", "High", "Medium high", "Medium", "Medium low", "Low" for 1 to 6.
  static const char* SeverityName(int32_t Severity);
  // Fills FReport: severity, sender, description lines, separator, the full report.
  void BuildSendReport();
  const std::vector<std::string>& Report() const { return FReport; }
  TLumSupportInfo& SupportInfo() { return *FSupportInfo; }

  // The HTML answer shown for a fix status and release message (before product formatting).
  static std::string AnswerText(uint8_t FixStatus, const std::string& ReleaseMessage);

  // Events.
  void RadioYesClick();
  void RadioNoClick();
  void CheckCanContactClick();
  void LabelReportAnchorClick();
  void LabelPrivacyAnchorClick();
  // Sends; closes the form when the report went out, else it stays open.
  void ButtonSendClick();

  QLabel* Label1 = nullptr;
  QLabel* LabelPrivacy = nullptr;
  QLabel* LabelSeverityRadio = nullptr;
  QRadioButton* RadioNo = nullptr;
  QRadioButton* RadioYes = nullptr;
  QLabel* LabelSeverity = nullptr;
  QSlider* TrackBarSeverity = nullptr;
  QLabel* HTMLabel1 = nullptr;
  QTextEdit* EditDescription = nullptr;
  QCheckBox* CheckCanContact = nullptr;
  QLabel* Label14 = nullptr;
  QLineEdit* EditName = nullptr;
  QLineEdit* EditEmail = nullptr;
  QLabel* LabelReport = nullptr;
  QPushButton* ButtonSend = nullptr;
  QPushButton* ButtonClose = nullptr;

 private:
  TLumExceptionDialogRequest FRequest;
  std::unique_ptr<TLumSupportInfo> FSupportInfo;
  std::vector<std::string> FReport;
  int32_t FSeverity = 0;
};

// Registers the send form and the solution check with the exception dialog.
void LumRegisterSupportForms();
