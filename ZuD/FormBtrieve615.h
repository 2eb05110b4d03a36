#pragma once
#include <QDialog>
#include <string>

class QPushButton;

// The support dialog that switches the copy of the Btrieve 6.15 workstation engine in the
// program folder on or off. The About box opens it (Ctrl+Shift+B).
//
// Its checks and questions are those of the original platform: activation looks for the
// engine's backup folder and files, tells when the engine is already active, and asks before
// switching. The switch itself renamed and moved engine files through an elevated command
// interpreter; this platform has no elevation ("runas") and no outside engine, so a confirmed
// switch reports "Activation NOT succesful: " (or "Deactivation NOT succesful: ") with the
// reason, and no command runs and no file changes.
//
// Messages go through the dialog service (scripted answers in tests).
class TFormBtrieve615 : public QDialog {
  Q_OBJECT

 public:
  // ProgramFolder and BackupFolder empty: the program's folder and the environment's
  // "Btrieve-615" backup folder.
  explicit TFormBtrieve615(QWidget* Parent = nullptr, std::string ProgramFolder = {},
                           std::string BackupFolder = {});

  // Shows the dialog modally over the active window, with the busy cursor while it is open.
  static void CreateAndShowModal();

  QPushButton* BtnActivateBtr615 = nullptr;
  QPushButton* BtnDeactivateBtr615 = nullptr;
  QPushButton* BtnCancel = nullptr;

  // The commands the original ran elevated, as text (tests and the log show them).
  std::string ActivateCommand() const;
  std::string DeactivateCommand() const;

 public slots:
  void BtnActivateBtr615Click();
  void BtnDeactivateBtr615Click();

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  bool ProgramHas(const char* Name) const;
  bool BackupHas(const char* Name) const;

  std::string FProgramFolder;  // with a trailing "/"
  std::string FBackupFolder;
};

// Shows the engine switch dialog (what the About box's Ctrl+Shift+B calls).
void ShowFormBtrieve615();
