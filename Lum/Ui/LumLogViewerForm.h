#pragma once
#include <string>
#include <vector>

#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The modal viewer of log texts and error reports: an HTML header above a read-only text in a
// fixed-pitch font, with a button that copies the whole text to the clipboard (so does Ctrl+C
// anywhere in the form). Main thread only.
class TLumLogViewerForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLumLogViewerForm(QWidget* Parent);

  // Shows the lines of every list, in order, under the header; returns when the user closes
  // the form.
  static void CreateAndShowModal(const std::string& Caption, const std::string& HeaderHtml,
                                 const std::vector<std::vector<std::string>>& Lists);

  // Fills the form as CreateAndShowModal does, without showing it.
  void Initialize(const std::string& Caption, const std::string& HeaderHtml,
                  const std::vector<std::vector<std::string>>& Lists);
  // Puts the whole text on the clipboard.
  void CopyToClipboard();

  QFrame* PanelTop = nullptr;
  QLabel* LabelTop = nullptr;
  QPlainTextEdit* MemoReport = nullptr;
  QPushButton* ButtonClose = nullptr;
  QPushButton* ButtonCopy = nullptr;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  bool IsCopyKey(const QKeyEvent* Event) const;
};

// The report viewer of the error report: the log viewer captioned "Error Report Contents"
// with the header that says what the report holds, showing the report's lists.
void LumViewErrorReport(const std::vector<std::vector<std::string>>& Lists);
