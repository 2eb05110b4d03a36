#include "ZuD/ZuDItemDialogs.h"

#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderTreeLogic.h"
#include "Lum/LumException.h"
#include "ZuD/FormFolderLists.h"
#include "ZuD/FormFolderNames.h"
#include "ZuD/FormImportCorrespondents.h"

void InitializeZuDItemDialogs() {
  TCltDialogRegistry::Register("ImportCorrespondents", [] { TFormImportCorrespondents::CreateAndShowModal(); });
  TCltFolder::SetEnterNameDialog([](const std::string& Caption) { return TFormEnterName::CreateAndShowModal(Caption); });
  TCltFolder::SetNewCorrespDialog(&TFormNewCorresp::Ask);
  TCltFolderTreeLogic::SetCorrespRenameDialog([](TCltFolder* F) { TFormRenameCorresp::CreateAndShowModal(F); });
  TCltFolder::SetFolderTargetDialog([](const TrCltFolderTargetRequest& Request) -> TCltFolder* {
    try {
      return TFormFolderTarget::CreateAndShowModal(Request);
    } catch (const EAbort&) {
      return nullptr;  // cancelled: the operation ends quietly
    }
  });
}

void FinalizeZuDItemDialogs() {
  TCltDialogRegistry::Register("ImportCorrespondents", nullptr);
  TCltFolder::SetEnterNameDialog(nullptr);
  TCltFolder::SetNewCorrespDialog(nullptr);
  TCltFolderTreeLogic::SetCorrespRenameDialog(nullptr);
  TCltFolder::SetFolderTargetDialog(nullptr);
}
