#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Lum/Ui/LumMessageDialog.h"

class QLabel;

// The message dialog whose text is an HTML fragment: bold headlines, line breaks, links.
// Callers escape the values they put in (EscapeHTML) and put the product names in
// (FormatProductName) before the text gets here. The form is scaled by the pane font size
// over 8 and centred over the main form when it is shown.
class THtmlMessageForm : public TLumMessageForm {
  Q_OBJECT

 public:
  explicit THtmlMessageForm(QWidget* Parent);

  // The label showing the HTML text, named "HtmlLabel".
  QLabel* HtmlLabel() const { return FHtmlLabel; }
  // The width of the label and the icon beside it.
  int32_t IconTextWidth = 0;

  // The designed client size and label place (before the pane font scaling).
  static constexpr int C_DesignClientWidth = 359;
  static constexpr int C_DesignClientHeight = 112;
  static constexpr int C_DesignLabelLeft = 9;
  static constexpr int C_DesignLabelTop = 18;
  static constexpr int C_DesignLabelWidth = 337;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  friend std::unique_ptr<THtmlMessageForm> LumCreateMessageDialog(
      const std::string&, TMsgDlgType, const TMsgDlgButtons&, int32_t,
      std::function<void(const std::string&)>);
  // The label's height follows its text at its width; the buttons and the form's height
  // follow the label.
  void FitToLabel();
  // Over the main form; on the screen without one; never left of or above the desktop.
  void CentreOverMainForm();

  QLabel* FHtmlLabel = nullptr;
  bool FHasIcon = false;
  std::function<void(const std::string&)> FLinkHandler;
};

// Shows an HTML message dialog and returns the modal result of the button pressed (from any
// thread, through the dialog service). LabelWidth 0 keeps the form's label width; the link
// handler (may be empty) is called with a link's target when the user clicks it.
TModalResult LumHtmlMessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                               const TMsgDlgButtons& Buttons, int32_t HelpCtx,
                               int32_t LabelWidth = 0,
                               std::function<void(const std::string& Target)> LinkHandler = {});
// As LumHtmlMessageDlg with a position and a help file; the form's own centring over the main
// form takes precedence over X and Y.
TModalResult LumHtmlMessageDlgPosHelp(const std::string& Msg, TMsgDlgType DlgType,
                                      const TMsgDlgButtons& Buttons, int32_t HelpCtx, int32_t X,
                                      int32_t Y, const std::string& HelpFileName,
                                      int32_t LabelWidth,
                                      std::function<void(const std::string& Target)> LinkHandler);
// The laid-out HTML form, not shown. Main thread only.
std::unique_ptr<THtmlMessageForm> LumCreateMessageDialog(
    const std::string& Msg, TMsgDlgType DlgType, const TMsgDlgButtons& Buttons,
    int32_t LabelWidth, std::function<void(const std::string& Target)> LinkHandler);
