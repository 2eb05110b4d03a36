#pragma once
#include <string>
#include <vector>

#include <QDialog>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

// The log viewer: shows the program's logs (an older part first), regenerates the support log
// each time it opens, and hands one log or all of them to the log-send form. Main thread only.
class TFormLogViewer : public QDialog {
  Q_OBJECT

 public:
  explicit TFormLogViewer(QWidget* Parent);
  ~TFormLogViewer() override;

  // Shows the viewer; with a path that file is shown (and the memo focused) instead of
  // "Support.log".
  static void CreateAndShowModal(const std::string& LogFilePath = {});
  // Writes a fresh "Support.log" with every section of the support log.
  static void BuildSupportLog();
  // Appends the older part and then the log; "-- log file is empty --" when nothing was read.
  static void ReadLogFile(const std::string& FilePath, std::vector<std::string>& Lines);
  // Opens the log-send form with the four logs combined.
  static void SendAllLogFiles();

  // Shows the file (a bare name lies in the log folder).
  void OpenLogFile(const std::string& FilePath);
  // Puts the memo's whole text on the clipboard.
  void CopyToClipboard();
  std::vector<std::string> MemoLines() const;
  const std::string& LogFileName() const { return FLogFileName; }

  QComboBox* ComboLogFile = nullptr;
  QPlainTextEdit* Memo = nullptr;
  QPushButton* ButtonBrowse = nullptr;
  QPushButton* ButtonCopy = nullptr;
  QPushButton* ButtonSendCurrent = nullptr;
  QPushButton* ButtonSendAll = nullptr;
  QPushButton* ButtonClose = nullptr;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ComboChanged(int Index);
  void ButtonBrowseClick();

  std::string FLogFileName;
};
