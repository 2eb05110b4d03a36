#pragma once
#include <string>

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class TCltOutlookConfig;

// The small forms around the program's start: the splash window, the notice that the mail
// client is best started first, the warning about an inconsistent mail configuration, the
// question whether the mail client should become the default mail program, and the empty
// form of the command mode.

class TFormSplash : public QWidget {
  Q_OBJECT

 public:
  explicit TFormSplash(QWidget* Parent = nullptr);
  // Creates the one splash when there is none, shows it and sets "Initializing...".
  static void CreateAndShow();
  // Sets the state line when a splash exists (repainted at once); nothing otherwise.
  static void ShowState(const std::string& sText);
  static void UpdateForm();
  // Closes and frees the splash; errors are swallowed, the splash is forgotten in any case.
  static void CloseAndFree();
  static TFormSplash* Instance();

  QLabel* LabelVersion = nullptr;
  QLabel* LabelState = nullptr;
};

class TFormStartOutlookFirst : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* C_ClassName = "TFormStartOutlookFirst";
  explicit TFormStartOutlookFirst(QWidget* Parent = nullptr);
  // Shows the notice modally unless the user silenced it.
  static void CreateAndShowModal();
  // OK (also Escape): writes "&Start ... when Outlook starts" to OnOutlookStartup.
  void ButtonOKClick();

  QCheckBox* CheckOnOutlookStartup = nullptr;
  QCheckBox* CheckDoNotShow = nullptr;
  QPushButton* ButtonOK = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
};

class TFormBadConfig : public QDialog {
  Q_OBJECT

 public:
  TFormBadConfig(const std::string& sHtmlMessage, QWidget* Parent = nullptr);
  static void CreateAndShowModal(const std::string& sHtmlMessage);

  QLabel* LabelTop = nullptr;
  QLabel* LabelErrorMessage = nullptr;
  QPushButton* ButtonHelp = nullptr;
  QPushButton* ButtonOK = nullptr;
};

class TFormNotDefaultClient : public QDialog {
  Q_OBJECT

 public:
  TFormNotDefaultClient(TCltOutlookConfig& Config, QWidget* Parent = nullptr);
  // "&Change Now": the mail client becomes the default mail program; closes with OK.
  void ButtonChangeNowClick();

  QPushButton* ButtonChangeNow = nullptr;
  QPushButton* ButtonCancel = nullptr;

 private:
  TCltOutlookConfig& FConfig;
};

class TFormCommand : public QWidget {
  Q_OBJECT

 public:
  explicit TFormCommand(QWidget* Parent = nullptr);
};
