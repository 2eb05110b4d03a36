#pragma once
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QComboBox;
class QPlainTextEdit;
class QScreen;

// The modeless status window: one line of text, shown while a catalog is opened, created,
// imported, rebuilt, restored, deleted or closed, and while the program shuts down. One
// window at a time; every operation runs on the main thread.
class TFormStatus : public QDialog {
  Q_OBJECT

 public:
  // Creates the window when there is none, shows it without waiting, moves it to the screen
  // when one is given, and paints it at once.
  static void CreateAndShow(QScreen* Monitor = nullptr);
  // Sets the line of text and paints it at once; nothing without a window.
  static void ShowState(const std::string& sText);
  static void UpdateForm();
  // Closes and frees the window; errors swallowed.
  static void CloseAndFree();
  // Centres the window on the screen when it is another than the one it is on.
  static void SetMonitor(QScreen* Monitor);
  // The one window, or nullptr.
  static TFormStatus* Instance();

  QLabel* ImageIcon = nullptr;
  QLabel* LabelState = nullptr;

 private:
  TFormStatus();
};

// The texts of the subject-rule actions: while working and when done.
enum TSubjectAction : uint8_t { saUpdate, saDelete, saExecute };
extern const char* const ActionWorking[3];
extern const char* const ActionDone[3];

// One flat look for the edit, button-edit, combo-box and memo controls of the forms: a single
// line border in the highlight colour while active and the button-shadow colour otherwise.
void ConfigureEditControl(QLineEdit* Control);
void ConfigureButtonEditControl(QLineEdit* Control);
void ConfigureComboBox(QComboBox* Control);
void ConfigureMemoControl(QPlainTextEdit* Control);
