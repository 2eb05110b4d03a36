#include "Lum/LumRegistryDamage.h"

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumMainThread.h"

std::string LumRegistryDamageText(const std::vector<TPlatRegDamage>& Reports) {
  std::string Text;
  for (const TPlatRegDamage& D : Reports) {
    if (!Text.empty()) Text += "\n\n";
    if (!D.KeptAs.empty())
      Text += Format(
          "The settings file \"%s\" was damaged (%s). It has been kept as \"%s\"; %s goes on "
          "with the settings that could be read and the defaults of the others.",
          {D.FileName, D.Fault, D.KeptAs, C_LumProductName});
    else
      Text += Format(
          "The settings file \"%s\" is damaged (%s). %s goes on with the settings that could be "
          "read and the defaults of the others, but cannot save changed settings until the file "
          "is moved away.",
          {D.FileName, D.Fault, C_LumProductName});
  }
  return Text;
}

void LumReportDamagedRegistryFiles() {
  // A root file is read, and recovered, at its first use: the machine's file is often first
  // read after the start-up has told its damage, and its report then waited for ever. Both
  // files are read here, so that the one warning covers them.
  for (TePlatRegRoot Root : {prrCurrentUser, prrLocalMachine}) {
    try {
      TPlatRegistry::KeyExists(Root, "");
    } catch (...) {
      // A file that cannot be read at all leaves its own report.
    }
  }
  try {
    const std::string Text = LumRegistryDamageText(TPlatRegistry::TakeDamageReports());
    if (Text.empty()) return;
    TLumDialogService::MessageDlg(Text, mtWarning, TMsgDlgButtons{mbOK});
  } catch (...) {
    // Telling is best effort: the program runs on the recovered settings either way.
  }
}

std::string LumUnsavedSettingsText(const TPlatRegUnsaved& Unsaved) {
  return Format(
      "The settings file \"%s\" cannot be saved (%s). %s goes on with its settings in memory; "
      "settings changed from now on are lost when it ends.",
      {Unsaved.FileName, Unsaved.Reason, C_LumProductName});
}

void LumKeepUnsavedSettings() {
  TPlatRegistry::SetUnsavedHandler([](const TPlatRegUnsaved& Unsaved) {
    try {
      const std::string Text = LumUnsavedSettingsText(Unsaved);
      TLumExceptionHandler::Instance().LogText(Text);
      // Not in the middle of the change that met it: the write may come from any thread,
      // holding its own locks.
      TLumMainThread::Post([Text] {
        if (!TLumDialogService::Registered()) return;  // the log has it
        TLumDialogService::MessageDlg(Text, mtWarning, TMsgDlgButtons{mbOK});
      });
    } catch (...) {
      // Telling is best effort: the program goes on with the settings in memory either way.
    }
  });
}
