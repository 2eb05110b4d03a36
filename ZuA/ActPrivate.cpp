// The private commands: only with the run parameter for private features ("-p"). The save
// commands write next to the program's fast-save files (OpenFastSaveAsFile names them).
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "ZuA/ActActions.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltDialogRegistry.h"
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

}  // namespace

std::unique_ptr<TActGroup> CreateActPrivate(TActActions& R) {
  TActActions* P = &R;
  auto Update = [P](TActAction* A) {
    A->setVisible(PrivateOn());
    A->setEnabled(PrivateOn() && P->SelectedMessageCount() > 0);
  };
  const std::vector<TActRow> Rows = {
      {"MPrivateFastSaveAsText", "Fast Save As Text", "Save selected messages as text", {-1, actImageSingle, "Ctrl+Shift+Y"}, actCustom,
       [](TActAction*) {
         if (TCltSummaryList* L = ActActiveSummaryList()) L->SaveSelectedAsText(FastSaveName("txt"));
       }},
      {"MPrivateFastSaveAsVobXml", "Fast Save As VOB \"XML\"", "Save selected messages as VOB XML", {-1, actImageSingle, "Ctrl+Shift+X"},
       actCustom,
       [](TActAction*) {
         if (TCltSummaryList* L = ActActiveSummaryList()) L->SaveFocusedAsXML(FastSaveName("xml"), true);
       }},
      {"MPrivateFastSaveAsDiagnostics", "Fast Save As Diagnostics", "Save selected messages as diagnostics",
       {-1, actImageSingle, "Ctrl+Shift+Z"}, actCustom,
       [](TActAction*) {
         if (TCltSummaryList* L = ActActiveSummaryList()) L->SaveFocusedAsDiagnostics(FastSaveName("dgn"));
       }},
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
