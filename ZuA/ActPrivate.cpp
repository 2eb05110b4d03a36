// The private commands: only with the run parameter for private features ("-p"). The save
// commands write next to the program's fast-save files (OpenFastSaveAsFile names them).
#include "Lum/LumFormat.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "ZuA/ActActions.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuC/Ui/CltSummaryList.h"

namespace {

bool PrivateOn() { return RunParameters && RunParameters->PrivateFeatures(); }

// A file for the export, closed at once: the list writes it by name.
std::string FastSaveName(const char* Extension) {
  if (!Configuration) return {};
  std::string Name;
  Configuration->OpenFastSaveAsFile(Extension, &Name);
  return Name;
}

// Tells where the save went: the file's place is a setting the user cannot see elsewhere.
void ShowWritten(const std::string& FileName) {
  if (StatusBar)
    StatusBar->DisplayStatus(Format(
        "File \"%s\" written. Output file is configured in HKCU\\...\\Options\\FastSaveAsFilename", {FileName}));
}

// The active list writes the command's file, and the status bar says so.
TActAction::TfHandler FastSave(const char* Extension, void (*Write)(TCltSummaryList&, const std::string&)) {
  return [Extension, Write](TActAction*) {
    TCltSummaryList* L = TCltSummaryList::Active();
    if (!L) return;
    const std::string Name = FastSaveName(Extension);
    Write(*L, Name);
    ShowWritten(Name);
  };
}

}  // namespace

std::unique_ptr<TActGroup> CreateActPrivate(TActActions& R) {
  TActActions* P = &R;
  auto Update = [P](TActAction* A) {
    A->setVisible(PrivateOn());
    A->setEnabled(PrivateOn() && P->SelectedMessageCount() > 0);
  };
  const std::vector<TActRow> Rows = {
      {"MPrivateFastSaveAsText", "Fast Save As Text", "Save selected messages as text", {-1, actImageSingle, "Ctrl+Shift+Y"}, actCustom,
       FastSave("txt", [](TCltSummaryList& L, const std::string& Name) { L.SaveSelectedAsText(Name); })},
      {"MPrivateFastSaveAsVobXml", "Fast Save As VOB \"XML\"", "Save selected messages as VOB XML", {-1, actImageSingle, "Ctrl+Shift+X"},
       actCustom, FastSave("xml", [](TCltSummaryList& L, const std::string& Name) { L.SaveFocusedAsXML(Name, true); })},
      {"MPrivateFastSaveAsDiagnostics", "Fast Save As Diagnostics", "Save selected messages as diagnostics",
       {-1, actImageSingle, "Ctrl+Shift+Z"}, actCustom,
       FastSave("dgn", [](TCltSummaryList& L, const std::string& Name) { L.SaveFocusedAsDiagnostics(Name); })},
      {"MPrivateImportCorrespondents", "Import Correspondents...", "", {}, actCustom,
       [](TActAction*) { TCltDialogRegistry::Show("ImportCorrespondents"); }},
  };
  std::vector<TActAction*> Made = ActCreateRows(R, Rows);
  for (size_t I = 0; I < 3; ++I) {
    Made[I]->FOnUpdate = Update;
    Made[I]->Update();
  }
  Made[3]->FOnUpdate = [](TActAction* A) {
    A->setVisible(PrivateOn());
    A->setEnabled(PrivateOn() && TCltDialogRegistry::IsRegistered("ImportCorrespondents"));
  };
  Made[3]->Update();
  return std::make_unique<TActGroup>();
}
