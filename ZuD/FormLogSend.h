#pragma once
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class TLumSupportInfo;

// "Send Log File": sends one log, or all of them combined, to the maker's web service as an
// error report of the type "Log File", with the user's name, address and reason. The contact
// data is saved before every attempt, so it is offered again next time. Main thread only.
class TFormLogSend : public QDialog {
  Q_OBJECT

 public:
  explicit TFormLogSend(QWidget* Parent);
  ~TFormLogSend() override;

  // Shows the form for the lines of the named log; returns when it closes.
  static void CreateAndShowModal(const std::string& LogName, const std::vector<std::string>& Lines);
  // Keeps the log's name and lines (not copied: they must outlive the form) and names the log
  // in the form's text.
  void Initialize(const std::string& LogName, const std::vector<std::string>* Lines);

  // Builds the report from the boxes and the log (FReport), with a new report id.
  void BuildReport();
  const std::vector<std::string>& Report() const { return FReport; }
  const std::string& ReportId() const { return FReportId; }
  // Sends; the form closes when the log went out, else it stays open for another try.
  void ButtonSendClick();

  QLineEdit* EditName = nullptr;
  QLineEdit* EditEmail = nullptr;
  QTextEdit* EditDescription = nullptr;
  QLabel* LabelSupport = nullptr;
  QPushButton* ButtonSend = nullptr;
  QPushButton* ButtonClose = nullptr;

 private:
  std::string FLogFileName;
  const std::vector<std::string>* FLogFile = nullptr;
  std::unique_ptr<TLumSupportInfo> FSupportInfo;
  std::vector<std::string> FReport;
  std::string FReportId;
};
