#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <QDialog>

#include "Lum/LumDialogService.h"

class QLabel;
class QPushButton;

// The program's own message dialogs: an icon for the kind of message, the text and a centred
// row of buttons from a button set, sized to the text, captioned with the product's short
// name, answering the modal result of the button pressed.
//
// The functions that show a dialog (LumMessageDlg, LumShowMessage and their HTML relatives)
// go through the dialog service, so they may be called from any thread and are answered by
// script in tests; the forms themselves are main-thread only.

// What both message forms share: the measures in dialog units of their font, the buttons and
// what Enter, Esc, the close box and the help button do.
class TLumMessageForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLumMessageForm(QWidget* Parent);

  // The button of a kind, nullptr when the set has none.
  QPushButton* Button(TMsgDlgBtn Kind) const { return FButtons[Kind]; }
  // The button Enter presses and the one Esc presses; nullptr when the set has none.
  QPushButton* DefaultButton() const { return FDefaultButton; }
  QPushButton* CancelButton() const { return FCancelButton; }

  int32_t HelpContext() const { return FHelpContext; }
  void SetHelpContext(int32_t Value) { FHelpContext = Value; }
  const std::string& HelpFile() const { return FHelpFile; }
  void SetHelpFile(const std::string& Value) { FHelpFile = Value; }

  // The measures of the form's font (filled by Measure).
  int32_t ButtonCount = 0;
  int32_t ButtonGroupWidth = 0;
  int32_t ButtonHeight = 0;
  int32_t ButtonSpacing = 0;
  int32_t ButtonWidth = 0;
  int32_t HorzMargin = 0;
  int32_t HorzSpacing = 0;
  int32_t VertMargin = 0;
  int32_t VertSpacing = 0;

  // The average size of a character of the font: the width of the 52 letters A to Z and a to
  // z written in one run divided by 52 (integer division), and the text height.
  static QSize AverageCharSize(const QFont& Font);

 protected:
  // Fills the measures from the form's font.
  void Measure();
  // The icon of the kind at (HorzMargin, VertMargin), 32 x 32, named "Image"; nothing for a
  // custom message.
  void AddIcon(TMsgDlgType Kind);
  // The buttons of the set in table order, centred in a row at Top of a form ClientWidth
  // wide, with their names, captions and modal results, Enter and Esc buttons.
  void AddButtons(const TMsgDlgButtons& Buttons, int ClientWidth, int Top);
  // Moves the buttons' row to Top.
  void MoveButtons(int Top);

  void keyPressEvent(QKeyEvent* Event) override;

 public:
  // The close box answers mrCancel, as closing the window does.
  void reject() override;

 private:
  void ButtonClicked(TMsgDlgBtn Kind);

  std::array<QPushButton*, 12> FButtons{};
  QPushButton* FDefaultButton = nullptr;
  QPushButton* FCancelButton = nullptr;
  int32_t FHelpContext = 0;
  std::string FHelpFile;
};

// The plain message dialog: the message in the form's font (the system's message font),
// word-wrapped at half the screen's width, the form centred on the screen.
class TMessageForm : public TLumMessageForm {
  Q_OBJECT

 public:
  explicit TMessageForm(QWidget* Parent);

  // The label named "Message".
  QLabel* MessageLabel() const { return FMessage; }

 private:
  friend std::unique_ptr<TMessageForm> LumCreateMessageDialog(const std::string&, TMsgDlgType,
                                                              const TMsgDlgButtons&);
  QLabel* FMessage = nullptr;
};

// Shows a plain message dialog and returns the modal result of the button pressed (from any
// thread, through the dialog service).
TModalResult LumMessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                           const TMsgDlgButtons& Buttons, int32_t HelpCtx);
// As LumMessageDlg, at X and Y when each is 0 or more, with a help file.
TModalResult LumMessageDlgPosHelp(const std::string& Msg, TMsgDlgType DlgType,
                                  const TMsgDlgButtons& Buttons, int32_t HelpCtx, int32_t X,
                                  int32_t Y, const std::string& HelpFileName);
// The message without an icon and an OK button; the modal result (1 when OK closed it).
TModalResult LumShowMessage(const std::string& Msg);
// The laid-out form, not shown. Main thread only.
std::unique_ptr<TMessageForm> LumCreateMessageDialog(const std::string& Msg, TMsgDlgType DlgType,
                                                     const TMsgDlgButtons& Buttons);
