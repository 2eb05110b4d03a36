#pragma once
#include <cstdint>
#include <functional>

#include <QDialog>

#include "Lum/LumDialogService.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The one dialog through which the exception handler shows an exception. Collapsed it looks
// like a message box (icon, message, OK); expanded it adds the error information (code,
// class, signature), a link to the full report and the buttons to send a report or close. A
// full exception report opens expanded, messages and application errors collapsed; the only
// way back is closing. Main thread only; the form lives for one exception.
class TLumExceptionForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLumExceptionForm(QWidget* Parent);

  // Creates the form, shows it modally for the exception and frees it; the answer says how the
  // user left it.
  static TLumExceptionDialogAnswer CreateAndShowModal(const TLumExceptionDialogRequest& Request);

  // The forms of the report sender and of the solution check (they come with the support
  // dialogs). While none is registered the two buttons only close this form, and the answer
  // tells the caller which one was pressed.
  using TSupportForm = std::function<void(const TLumExceptionDialogRequest& Request)>;
  static void SetErrorSendForm(TSupportForm Form);
  static void SetErrorCheckForm(TSupportForm Form);

  // Fills the form from the exception (initialisation from the handler).
  void Initialize(const TLumExceptionDialogRequest& Request);
  void SetExceptionInfoVisible(bool Value);
  bool ExceptionInfoVisible() const { return FExceptionInfoVisible; }
  // Shows the handler's full report in the report viewer.
  void ViewErrorReport();
  // Redoes the layout when the message's line count or the expanded state changed.
  void ResizeControls();
  // The message's line count as it is wrapped in its memo.
  int MessageLineCount() const;
  TLumExceptionDialogAnswer Answer() const;
  // The close box ends the form as OK and Close do.
  void reject() override;

  // The controls, by their names.
  QFrame* PanelTop = nullptr;
  QLabel* ImageIcon = nullptr;
  QPlainTextEdit* MemoMessage = nullptr;
  QPushButton* ButtonOk = nullptr;
  QLabel* LabelMoreInfo = nullptr;
  QLabel* LabelCheckForSolution = nullptr;
  QFrame* PanelBottom = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* LabelReport = nullptr;
  QFrame* Bevel1 = nullptr;
  QFrame* Bevel = nullptr;
  QPushButton* ButtonSend = nullptr;
  QPushButton* ButtonClose = nullptr;
  QPlainTextEdit* MemoTitle = nullptr;
  QPlainTextEdit* MemoInfo = nullptr;

  // The designed measures taken at creation, and the last layout.
  int FBottomPanelHeight = 0;
  int FTopPanelHeight1 = 0;
  int FTopPanelHeight2 = 0;
  int FPrevMessageLineCount = -1;
  bool FPrevExceptionInfoVisible = false;
  bool FExceptionInfoVisible = false;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  void FormCreate();
  bool FormKeyDown(const QKeyEvent* Event);
  void LabelMoreInfoAnchorClick();
  void LabelCheckForSolutionAnchorClick();
  void LabelReportAnchorClick();
  void ButtonSendClick();
  int ClientWidth() const;

  TLumExceptionDialogRequest FRequest;
  TeLumExceptionDialogAction FAction = lumExceptionDialogClosed;
  int FMessageMemoHeight = 0;
  int FButtonBottomMargin = 0;
};
