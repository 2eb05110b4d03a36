/*
 * Offers a small modal dialog that switches the Btrieve engine files between their active and
 * inactive names. The activation click first checks the files on disk; both clicks then ask for
 * confirmation, build a command line as text and pass it to RunElevated, which logs it and throws.
 * The click handler catches that, shows the message and leaves the dialog open. Both folders are
 * fixed in the constructor and then read by the file checks and the command builders. The table of
 * name pairs drives the command builders, while the activation check spells out its file names
 * itself.
 */
#include "ZuD/FormBtrieve615.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>

#include "Lum/LumDialogService.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/Ui/LumUi.h"
#include "Platform/PlatFolders.h"

namespace fs = std::filesystem;

namespace {

constexpr char rsCaption[] = "Activate/Deactivate Btrieve 6.15";
constexpr char rsNotOnMachine[] = "Btrieve 6.15 not on your machine.<BR>Please contact Morva Support.";
constexpr char rsAlreadyActive[] = "Btrieve 6.15 already active.";
constexpr char rsConfirmActivate[] = "Are you sure you want to ACTIVATE Btrieve 6.15? Click OK to proceed";
constexpr char rsConfirmDeactivate[] =
    "Are you sure you want to DEACTIVATE Btrieve 6.15?<BR><BR>Make sure you have Btrieve 12 "
    "installed before clicking OK to proceed.<BR>Otherwise you will need to reinstall or repair "
    "the product.";
constexpr char rsActivated[] = "Btrieve 6.15 successfuly activated<BR>Please restart KEP.";
constexpr char rsDeactivated[] = "Btrieve 6.15 successfuly deactivated<BR>Please restart KEP.";
constexpr char rsActivateFailed[] = "Activation NOT succesful: ";
constexpr char rsDeactivateFailed[] = "Deactivation NOT succesful: ";
// The shell's answer to "runas" on this platform.
constexpr char rsNoElevation[] =
    "running a command with elevated rights (\"runas\") is not available on this platform; "
    "no engine file was changed.";

// One engine file under its two names: the inactive one has an extra "x" before the extension, so
// switching within a folder is a plain rename.
struct TEngineFile {
  const char* Active;
  const char* Inactive;
};
constexpr TEngineFile C_EngineFiles[] = {
    {"W32mkde.exe", "W32mkdex.exe"},
    {"W32mkrc.dll", "W32mkrcx.dll"},
    {"Wbtrv32.dll", "Wbtrv32x.dll"},
};

// Prepares a folder for plain string joining: "C:/KEP" becomes "C:/KEP/" and "C:/KEP/" stays as it
// is. An empty folder stays empty instead of turning into the root "/".
std::string WithSlash(std::string Folder) {
  if (!Folder.empty() && Folder.back() != '/') Folder += '/';
  return Folder;
}

TModalResult Tell(const std::string& Html, TMsgDlgType Kind) {
  return TLumDialogService::HtmlMessageDlg(Html, Kind, TMsgDlgButtons{mbOK});
}

// An answer other than mrOk counts as a refusal.
bool Confirm(const std::string& Html) {
  return TLumDialogService::HtmlMessageDlg(Html, mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}) ==
         mrOk;
}

// The original started "cmd.exe" with the verb "runas"; here the start itself fails.
void RunElevated(const std::string& Parameters, const char* FailurePrefix) {
  // Logged before the throw, so the full command stays on record although the user sees just the
  // prefix and the reason.
  TLumLog::WriteLogFileNoMax("TFormBtrieve615: not run (no elevation): cmd.exe " + Parameters);
  throw ELumMessage(std::string(FailurePrefix) + rsNoElevation);
}

}  // namespace

// The program folder gets its slash here because the command builders join strings. The backup
// folder is kept as given, so that an empty one can still be recognised later.
TFormBtrieve615::TFormBtrieve615(QWidget* Parent, std::string ProgramFolder,
                                 std::string BackupFolder)
    : QDialog(Parent),
      FProgramFolder(WithSlash(ProgramFolder.empty() ? TPlatFolders::ProgramFolder()
                                                     : ProgramFolder)),
      FBackupFolder(BackupFolder.empty() ? TLumEnvironment::Instance().FBtrieve615BackupPath
                                         : BackupFolder) {
  setWindowTitle(rsCaption);
  setObjectName("FormBtrieve615");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  const QIcon Shield = style()->standardIcon(QStyle::SP_VistaShield);
  BtnActivateBtr615 = new QPushButton(Shield, " Activate Btrieve 6.15", this);
  BtnActivateBtr615->setObjectName("BtnActivateBtr615");
  BtnDeactivateBtr615 = new QPushButton(Shield, " Deactivate Btrieve 6.15", this);
  BtnDeactivateBtr615->setObjectName("BtnDeactivateBtr615");
  BtnCancel = new QPushButton("Close", this);
  BtnCancel->setObjectName("BtnCancel");
  for (QPushButton* B : {BtnActivateBtr615, BtnDeactivateBtr615, BtnCancel}) {
    // Push buttons in a dialog are auto-default, so Enter could press one of them; with this off,
    // a stray Enter starts no switch.
    B->setAutoDefault(false);
    B->setMinimumWidth(200);
  }
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(BtnActivateBtr615);
  Layout->addWidget(BtnDeactivateBtr615);
  Layout->addSpacing(8);
  auto* Row = new QHBoxLayout;
  Row->addStretch();
  Row->addWidget(BtnCancel);
  Layout->addLayout(Row);
  Layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(BtnActivateBtr615, &QPushButton::clicked, this, &TFormBtrieve615::BtnActivateBtr615Click);
  connect(BtnDeactivateBtr615, &QPushButton::clicked, this,
          &TFormBtrieve615::BtnDeactivateBtr615Click);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TFormBtrieve615::ProgramHas(const char* Name) const {
  // The error_code overload reports an unreadable path as absent instead of throwing out of a
  // click handler.
  std::error_code Ec;
  return fs::exists(fs::path(FProgramFolder) / Name, Ec);
}

bool TFormBtrieve615::BackupHas(const char* Name) const {
  std::error_code Ec;
  // Without the test for an empty folder, the bare file name would be looked up in the current
  // directory.
  return !FBackupFolder.empty() && fs::exists(fs::path(FBackupFolder) / Name, Ec);
}

// Renames in place when the program folder holds all three inactive files; if one is missing, it
// moves all three from the backup folder under their active names. With "C:/KEP/" the first part
// is either rename "C:/KEP/W32mkdex.exe" W32mkde.exe or a move from the backup folder to
// "C:/KEP/W32mkde.exe".
std::string TFormBtrieve615::ActivateCommand() const {
  bool bAllInactive = true;
  for (const TEngineFile& F : C_EngineFiles) bAllInactive = bAllInactive && ProgramHas(F.Inactive);
  std::string Command = "/c ";
  for (size_t I = 0; I < std::size(C_EngineFiles); ++I) {
    const TEngineFile& F = C_EngineFiles[I];
    // In cmd.exe a single "&" runs the next command even if the one before it failed.
    if (I) Command += " & ";
    if (bAllInactive)
      Command += "rename \"" + FProgramFolder + F.Inactive + "\" " + F.Active;
    else
      Command += "move \"" + WithSlash(FBackupFolder) + F.Active + "\" \"" + FProgramFolder +
                 F.Active + "\"";
  }
  return Command;
}

std::string TFormBtrieve615::DeactivateCommand() const {
  std::string Command = "/c ";
  for (size_t I = 0; I < std::size(C_EngineFiles); ++I) {
    const TEngineFile& F = C_EngineFiles[I];
    if (I) Command += " & ";
    Command += "rename \"" + FProgramFolder + F.Active + "\" " + F.Inactive;
  }
  // This extra rename is outside the program folder and uses a fixed path, whatever folder the
  // dialog was given.
  return Command + " & rename C:\\Windows\\SysWOW64\\Wbtrv32.dll Wbtrv32_btr615.dll";
}

void TFormBtrieve615::BtnActivateBtr615Click() {
  std::error_code Ec;
  // The empty test comes first, so the later checks have a folder to look in. Either name of the
  // main engine file will do, but one must be in the backup folder and one in the program folder.
  const bool bMissing =
      FBackupFolder.empty() || !fs::is_directory(FBackupFolder, Ec) ||
      (!BackupHas("W32mkdex.exe") && !BackupHas("W32mkde.exe")) ||
      (!ProgramHas("W32mkdex.exe") && !ProgramHas("W32mkde.exe"));
  if (bMissing) {
    Tell(rsNotOnMachine, mtWarning);
    reject();
    return;
  }
  // A partial set, such as two of the three active files, does not count as active and goes on to
  // the question.
  if (ProgramHas("W32mkde.exe") && ProgramHas("W32mkrc.dll") && ProgramHas("Wbtrv32.dll")) {
    Tell(rsAlreadyActive, mtInformation);
    reject();
    return;
  }
  if (!Confirm(rsConfirmActivate)) return;
  try {
    // The original first copied the inactive names to active ones inside the backup folder
    // when it restored from there; nothing is copied here, since nothing could be moved.
    RunElevated(ActivateCommand(), rsActivateFailed);
  } catch (const ELumMessage& E) {
    Tell(E.Message(), mtWarning);
    return;
  }
  Tell(rsActivated, mtInformation);
  reject();
}

void TFormBtrieve615::BtnDeactivateBtr615Click() {
  if (!Confirm(rsConfirmDeactivate)) return;
  try {
    RunElevated(DeactivateCommand(), rsDeactivateFailed);
  } catch (const ELumMessage& E) {
    // The dialog stays open after a failure, so the user can try again or close it.
    Tell(E.Message(), mtWarning);
    return;
  }
  Tell(rsDeactivated, mtInformation);
  reject();
}

void TFormBtrieve615::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(Event);
}

void TFormBtrieve615::CreateAndShowModal() {
  TFormBtrieve615 Form(LumUiMainForm() ? LumUiMainForm() : QApplication::activeWindow());
  TLumBusyCursor Busy;  // the hourglass stays while the dialog is open
  Form.exec();
}

void ShowFormBtrieve615() { TFormBtrieve615::CreateAndShowModal(); }
